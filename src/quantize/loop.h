// The iteration loop: per granule and channel, the step size and scalefactors that fit the
// bits the reservoir grants.
#pragma once

#include "encoder/frame_data.h"

namespace svs {

// Clears first_frame_done and tables_parsed (encoder start): the first frame of the run gets
// main_data_begin 0 and parses the Huffman table text.
void loop_reset();

// Quantizes every granule and channel of the frame; results are left in the records.
void iteration_loop(double pe[2][2], double spec[2][2][576], PsyRatio &ratio, SideInfo &side,
                    int quant[2][2][576], int mean_bits, int channels, ScaleFactors &sf,
                    FrameSettings &settings, int frame_bits);

} // namespace svs
