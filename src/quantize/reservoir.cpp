#include "quantize/reservoir.h"

namespace svs {
int reservoir_size;
int reservoir_max;
void reservoir_reset() { reservoir_size = reservoir_max = 0; }
} // namespace svs
