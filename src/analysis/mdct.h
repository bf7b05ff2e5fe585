// Hybrid MDCT with alias reduction: the subband samples of each granule become 576 lines.
#pragma once

#include "encoder/frame_data.h"

namespace svs {

// Subband samples per channel: slot 0 holds the previous frame's second granule, slots 1 and 2
// the current frame's two granules. [channel][slot][k][subband].
using SubbandSamples = double[2][3][18][32];

// Clears alias_ready and kernels_ready: the tables are built again at the next call.
void mdct_reset();

// Transforms all granules of the frame by the block types in side, writes spec, and hands
// slot 2 over to slot 0 for the next frame. The current slots are frequency-inverted in place
// (odd samples of odd subbands negated).
void mdct_granules(SubbandSamples &sb, double spec[2][2][576], int channels, const SideInfo &side,
                   int granules);

// The windowed MDCT of one subband: 36 inputs, 18 outputs (interleaved by window for type 2:
// line m of window w at 3m + w).
void transform_subband(const double in[36], double out[18], int block_type);

// The 36-point window of block_type 0..3 (built first if need be). For tests.
const double *mdct_block_window(int block_type);

} // namespace svs
