#include "quantize/quantizer.h"

#include "encoder/mathfn.h"

namespace svs {

double four_thirds_table[8206];

int nint(double y) { return y >= 0 ? static_cast<int>(y + 0.5) : static_cast<int>(y - 0.5); }

void build_four_thirds_table() {
    for (int i = 0; i < 8206; i++) four_thirds_table[i] = m_pow(static_cast<double>(i), 1.3333333333333333);
}

} // namespace svs
