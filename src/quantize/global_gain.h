// The global_gain field of a granule: the quantizer step plus 210, which the side information
// holds in 8 bits.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"

namespace svs {

// The largest global_gain the field holds, and the step it stands for.
constexpr int GLOBAL_GAIN_LIMIT = 255;
constexpr double GLOBAL_GAIN_STEP_LIMIT = GLOBAL_GAIN_LIMIT - 210;

// Sets info.global_gain from info.quant_step for the granule's quantized values. A granule
// whose values are all 0 decodes to silence at every gain; when its step lies beyond what the
// field holds (the step search of a nearly silent short block climbs as far as 150), the step
// is lowered to the field's largest, which changes no decoded sample. Returns the gain.
int set_global_gain(GranuleInfo &info, const int values[LINES_PER_GRANULE]);

} // namespace svs
