// Variable and average bitrate, modes of the high coding: each frame gets the least bitrate
// whose bits, with what the reservoir holds, keep every granule's noise under its mask (the
// mask raised or lowered by the level), within the bounds the standard puts on every frame.
//
// The reservoir runs across frames of different sizes. A frame's main_data_begin must stay
// within 511 bytes and within the decoder's buffer of 7680 bits beside the frame itself, so a
// large frame can take little from the reservoir (a 320 kbit/s frame at 44.1 kHz nothing at
// all): the reservoir is kept small enough at every frame's end for the frames a passage may
// need next, and emptied behind a frame at the top rates, so that a hard passage can always
// go on at 320 kbit/s.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/high_loop.h"

namespace svs {

struct QuantizeStage;

// The levels: 0 best (largest) to 9 smallest.
constexpr int VBR_LEVELS = 10;

struct VbrState {
    int average;           // 0: the level's variable bitrate; 1: an average of target_kbps
    int level;             // 0..9 (variable)
    int target_kbps;       // the mean aimed at (average)
    double offset_db;      // the mask's offset now: above 0 allows more noise
    double spent_bits;     // the frames' bits so far (average)
    double target_bits;    // what the target gives the frames so far (average)
    long frames;
    HighState masks; // the masks carried from granule to granule (post-masking, pre-echo control)
};

// A variable stream at level (0..9), or an average one of target_kbps (32..320).
void vbr_reset_level(VbrState &vbr, int level);
void vbr_reset_average(VbrState &vbr, int target_kbps);

// Codes one frame: chooses its bitrate_index (written into settings' header, padding 0), its
// joint stereo (mode_extension, when the header's mode is 1), quantizes every granule and
// channel and settles the reservoir. Returns the frame's length in bits. The results are in the
// frame records as the formatter reads them.
int vbr_iteration_loop(VbrState &vbr, QuantizeStage &stage,
                       double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                       SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                       ScaleFactors &sf, FrameSettings &settings);

// The bits of a frame at bitrate_index without padding, and its main-data bits (one granule's
// share, all channels: the mean_bits of the frame).
int vbr_frame_bits(int sampling_frequency, int bitrate_index);
int vbr_mean_bits(int frame_bits, int channels, int error_protection);

} // namespace svs
