// The iteration loop: per granule and channel, the step size and scalefactors that fit the
// bits the reservoir grants.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/huffman.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"

namespace svs {

// The marks of the run that encoder start clears.
struct LoopMarks {
    int first_frame_done; // the first frame of the run has written main_data_begin 0
    int tables_parsed;    // the Huffman table text has been parsed for this run
};

// The iteration loop's own record: its marks and the work areas of a granule.
struct LoopState {
    LoopMarks marks;
    AllowedDistortion allowed;
    LineRoots roots;
};

// The quantization stage of an encoder context: the loop, the quantizer, the Huffman tables and
// the bit reservoir, each with its own record.
struct QuantizeStage {
    LoopState loop;
    QuantizerState quantizer;
    HuffmanState huffman;
    ReservoirState reservoir;
};

// Clears the marks (encoder start): the first frame of the run gets main_data_begin 0 and parses
// the Huffman table text again, so no run depends on what an earlier one left. Empties the
// reservoir and gives the quantizer and the counting the band boundaries of sampling_frequency
// (0 = 44100, 1 = 48000, 2 = 32000 Hz).
void loop_reset(QuantizeStage &stage, int sampling_frequency);

const LoopMarks &loop_marks(const QuantizeStage &stage);

// Builds the Huffman tables of the run now rather than at its first frame, so that a shortage
// of memory ends the run at its start (encoder start). Returns 0 when they cannot be built.
int loop_prepare(QuantizeStage &stage);

// Releases the Huffman tables of the run (encoder exit).
void loop_release(QuantizeStage &stage);

// The fields of a granule that the loops fill in (lengths, tables, regions, scalefactor choices,
// the step), back to 0: a granule the loops leave silent, in either coding.
void clear_coded_fields(GranuleInfo &info);

// What the loops take of one granule's spectrum before they scale any of it. It depends on the
// lines alone, so the analysis takes it with the lines, ahead of the loops (prepare_lines), on
// the analysis threads when there are any.
struct PreparedLines {
    TakenRoots roots; // take_line_roots of the lines
    double peak;     // max_magnitude of the lines
    int step;        // initial_step of the lines (0 when peak is 0)
    // allowed_distortion and scfsi_figures of the granule, when allowed_ready
    // (prepare_allowed): they depend on the lines and the model's ratios alone.
    int allowed_ready;
    double xmin_l[LONG_BANDS];
    double xmin_s[SHORT_BANDS][SHORT_WINDOWS];
    ScfsiFigures scfsi;
};

// Leaves allowed_ready 0.
void prepare_lines(const double xr[LINES_PER_GRANULE], PreparedLines &prepared);

// Adds the allowed distortion of the granule, whose block type is that of blocks, from its
// rows of the model's ratios, and the granule's scfsi figures.
void prepare_allowed(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const double ratio_l[LONG_BANDS],
                     const double ratio_s[SHORT_BANDS][SHORT_WINDOWS], const GranuleInfo &blocks,
                     PreparedLines &prepared);

// Quantizes every granule and channel of the frame; results are left in the records. The
// lines of spectrum are left amplified as the last pass of their loop scaled them: their signs,
// all the formatter reads of them, stay as they were.
// prepared, when given, holds prepare_lines of every granule and channel of spectrum: the loop
// takes from it what it would otherwise compute (the same values).
void iteration_loop(QuantizeStage &stage, double pe[GRANULES_PER_FRAME][MAX_CHANNELS],
                    double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                    SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], int mean_bits,
                    int channels, ScaleFactors &sf, FrameSettings &settings, int frame_bits,
                    const PreparedLines (*prepared)[MAX_CHANNELS] = nullptr);

// Amplifies the bands whose noise exceeds the allowed distortion and quantizes again until no
// band exceeds, every band is amplified, or the scalefactors would no longer fit (their table,
// or the bits granted). Leaves the last quantization that fit, and returns its part2_3_length.
// roots, when given, are take_line_roots of the granule's lines as they are on entry.
int outer_loop(QuantizeStage &stage, double xr[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], int max_bits,
               AllowedDistortion &xmin, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
               FrameSettings &settings, ScaleFactors &sf, int gr, int ch, SideInfo &side,
               const TakenRoots *roots = nullptr);

// Raises quant_step one unit at a time from its value on entry until the Huffman bits are at
// most target (target must not be negative); returns those bits.
int inner_loop(QuantizeStage &stage, double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], int target,
               GranuleInfo &info);

// Bisection for a first step between start and 200; leaves its last trial in quant_step.
void step_search(QuantizeStage &stage, int desired, double start, int values[LINES_PER_GRANULE],
                 double xr[LINES_PER_GRANULE], GranuleInfo &info);

} // namespace svs
