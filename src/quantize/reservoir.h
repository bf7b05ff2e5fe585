// The bit reservoir: bits a granule leaves unspent, granted to later granules. Sizes are in
// bits; channels is the frame's channel count (1 or 2), given by the caller.
#pragma once

#include "frame/frame_data.h"

namespace svs {

// The reservoir's record in an encoder context.
struct ReservoirState {
    int size; // bits saved up; compared and divided as a signed value
    int max;  // the largest size allowed for the current frame
};

// Both the size and the limit 0 (encoder start).
void reservoir_reset(ReservoirState &reservoir);

// Sets the limit of the frame: 7680 - frame_bits, at most 4088, 0 above 7680.
void reservoir_frame_begin(ReservoirState &reservoir, int frame_bits);

// The bits one granule and channel may spend: its share of mean_bits plus what its perceptual
// entropy draws from the reservoir, at most 4095.
int reservoir_max_bits(ReservoirState &reservoir, double pe, int mean_bits, int channels);

// Takes back what a granule and channel left of its share.
void reservoir_adjust(ReservoirState &reservoir, int part2_3_length, int mean_bits, int channels);

// Drains what exceeds the limit (and the odd bits below a byte) into stuffing_bits, written as
// zero bits after the frame's main data; sets stuffing_bits at every frame, 0 included.
void reservoir_frame_end(ReservoirState &reservoir, SideInfo &side);

// The bits saved up, and the limit of the current frame.
int reservoir_size(const ReservoirState &reservoir);
int reservoir_limit(const ReservoirState &reservoir);

} // namespace svs
