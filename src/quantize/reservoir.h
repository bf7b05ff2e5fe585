// The bit reservoir: bits a granule leaves unspent, granted to later granules.
#pragma once

#include "encoder/frame_data.h"

namespace svs {

extern int reservoir_size; // bits saved up
extern int reservoir_max;  // the largest size allowed for the current frame

void reservoir_reset();

} // namespace svs
