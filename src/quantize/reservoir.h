// The bit reservoir: bits a granule leaves unspent, granted to later granules. Sizes are in
// bits; the channel count is given with each frame.
#pragma once

#include "encoder/frame_data.h"

namespace svs {

extern int reservoir_size; // bits saved up
extern int reservoir_max;  // the largest size allowed for the current frame

// Both values 0 (encoder start).
void reservoir_reset();

// Sets the limit of the frame: 7680 - frame_bits, at most 4088, 0 above 7680, and the channel
// count (1 or 2) that shares each granule's mean_bits.
void reservoir_frame_begin(int frame_bits, int channels);

// The bits one granule and channel may spend: its share of mean_bits plus what its perceptual
// entropy draws from the reservoir, at most 4095.
int reservoir_max_bits(double pe, int mean_bits);

// Takes back what a granule and channel left of its share.
void reservoir_adjust(int part2_3_length, int mean_bits);

// Drains what exceeds the limit (and the odd bits below a byte) into stuffing_bits, written as
// zero bits after the frame's main data.
void reservoir_frame_end(SideInfo &side);

} // namespace svs
