// The iteration loop: per granule and channel, the step size and scalefactors that fit the
// bits the reservoir grants.
#pragma once

#include "encoder/frame_data.h"

namespace svs {

// Set once the first frame of the run has written main_data_begin 0, and the count of parses
// of the Huffman table text in this run.
extern int first_frame_done;
extern int tables_parsed;

// Clears first_frame_done and tables_parsed (encoder start): the first frame of the run gets
// main_data_begin 0 and parses the Huffman table text.
void loop_reset();

// Quantizes every granule and channel of the frame; results are left in the records.
void iteration_loop(double pe[2][2], double spec[2][2][576], PsyRatio &ratio, SideInfo &side,
                    int quant[2][2][576], int mean_bits, int channels, ScaleFactors &sf,
                    FrameSettings &settings, int frame_bits);

// Amplifies the bands whose noise exceeds the allowed distortion and quantizes again until no
// band exceeds, every band is amplified, or the scalefactors would no longer fit (their table,
// or the bits granted). Leaves the last quantization that fit, and returns its part2_3_length.
int outer_loop(double xr[2][2][576], int max_bits, AllowedDistortion &xmin, int quant[2][2][576],
               FrameSettings &settings, ScaleFactors &sf, int gr, int ch, SideInfo &side);

// Raises quant_step one unit at a time from its value on entry until the Huffman bits are at
// most target (target must not be negative); returns those bits.
int inner_loop(double xr[576], int values[576], int target, GranuleInfo &info);

// Bisection for a first step between start and 200; leaves its last trial in quant_step.
void step_search(int desired, double start, int values[576], double xr[576], GranuleInfo &info);

} // namespace svs
