// Hybrid MDCT with alias reduction: the subband samples of each granule become 576 lines.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"

namespace svs {

// Granule slots of the subband buffer: the previous frame's second granule, then the current
// frame's two granules.
constexpr int SUBBAND_SLOTS = GRANULES_PER_FRAME + 1;

// Inputs of one long transform: the 18 samples of the previous granule and the 18 new ones.
constexpr int MDCT_INPUTS = 2 * SAMPLES_PER_SUBBAND;

// Subband samples per channel, [channel][slot][k][subband]; slot 0 is the overlap carried from
// the previous frame.
using SubbandSamples = double[MAX_CHANNELS][SUBBAND_SLOTS][SAMPLES_PER_SUBBAND][SUBBANDS];


// Transforms all granules of the frame by the block types in side, writes spectrum, and hands
// slot 2 over to slot 0 for the next frame. The current slots are frequency-inverted in place
// (odd samples of odd subbands negated).
void mdct_granules(SubbandSamples &sb, double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                   int channels, const SideInfo &side, int granules);

// The same for channel ch alone, by the block types granule[gr][ch].block_type; the channels'
// calls share nothing, so they may run on two threads.
void mdct_channel_granules(SubbandSamples &sb, double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                           int ch, const GranuleInfo (&granule)[GRANULES_PER_FRAME][MAX_CHANNELS], int granules);

// The windowed MDCT of one subband: 36 inputs, 18 outputs (interleaved by window for type 2:
// line m of window w at 3m + w).
void transform_subband(const double in[MDCT_INPUTS], double out[SAMPLES_PER_SUBBAND], int block_type);

// The 36-point window of block_type 0..3 (built first if need be). For tests.
const double *mdct_block_window(int block_type);

} // namespace svs
