// Quantizer arithmetic: power tables, the quantizer, step estimate, noise, allowed distortion,
// pre-emphasis, band amplification, scalefac_compress, scalefactor bits and scfsi.
//
// Every routine works on one granule and channel: xr is that granule and channel's 576 working
// spectral values (the loops amplify a copy of the spectrum, never the spectrum itself), values
// its 576 quantized magnitudes and info its GranuleInfo. The band boundaries are those of the
// row the QuantizerState was given (the context's rate).
#pragma once

#include <cstdint>

#include "common/layer3.h"
#include "frame/frame_data.h"

namespace svs {

// The largest quantized value the noise measure can reconstruct (four_thirds covers 0..8205),
// and the largest the bit count is trusted with (the escape tables end at 8206).
constexpr int MAX_QUANTIZED = 8205;
constexpr int MAX_COUNTED = 8192;

// What a quantization raised: a value above MAX_COUNTED (the step search takes the trial as too
// many bits) and a value above MAX_QUANTIZED (the inner loop rejects the trial).
enum QuantOverflow { COUNT_OVERFLOW = 1, TABLE_OVERFLOW = 2 };

// The overflow flags one quantized value raises.
inline int overflow_flags(int value) {
    return (value > MAX_COUNTED ? COUNT_OVERFLOW : 0) | (value > MAX_QUANTIZED ? TABLE_OVERFLOW : 0);
}

// Rounds half away from zero.
int nint(double y);

// The quantizer's record in an encoder context: the band boundaries of the context's rate and
// the figures the scfsi decision of granule 1 compares with those of granule 0.
struct QuantizerState {
    const SfbBounds *bands; // the context's row of the band table
    int peak_int[GRANULES_PER_FRAME][MAX_CHANNELS];
    int energy_log[GRANULES_PER_FRAME][MAX_CHANNELS];
    int band_energy_log[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS];
    int band_xmin_log[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS];
};

// Clears q and gives it the band boundaries it quantizes by.
void quantizer_reset(QuantizerState &q, const SfbBounds &bands);

// Builds the quantizer's tables (i^(4/3) for i = 0..MAX_QUANTIZED and the step factors) if no
// caller has yet. They depend on nothing, so every conversion reads the same one set; the
// encoder builds them when it opens a context, so that no frame waits for them.
void build_four_thirds_table();

// i^(4/3) for 0 <= i <= MAX_QUANTIZED, as built by build_four_thirds_table.
double four_thirds(int i);

// The same values as one array of MAX_QUANTIZED + 1, for loops that read many.
const double *four_thirds_row();

// 2^(step / 4): the same double as m_pow(2.0, step / 4) for every step.
double step_power(double step);

// The quantizer's decision thresholds T[k] = (k - 0.4054)^(4/3) as the nearest floats,
// k = 1..8191, stored as a balanced search tree in pre-order: T[4096] first, then the tree of
// T[1..4095], then the tree of T[4097..8191]. Element 5 is T[128], the root of the small tree
// that serves values below it.
extern const float quant_thresholds[8191];

// The largest |value| of the 576 (0 for an all-zero granule).
double max_magnitude(const double xr[LINES_PER_GRANULE]);

// The first estimate of quant_step, from the ratio of the geometric to the arithmetic mean of
// the squared values.
int initial_step(const double xr[LINES_PER_GRANULE]);

// Quantizes all 576 values with info.quant_step (and subblock_gain for short blocks); returns
// the overflow flags of the values it wrote.
int quantize_granule(const double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], const GranuleInfo &info);

// Quantizes again only the lines of [begin, end) (the other lines keep what values holds), with
// the same step rule as quantize_granule; returns the overflow flags of the lines it wrote.
int quantize_lines(const double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], const GranuleInfo &info,
                   int begin, int end);

// What quantizing a granule's lines needs that no step changes: |xr[i]|^(3/4) of every line
// (within quantizer_detail::ROOT_ERROR), from which each trial step estimates its results with
// one multiply and add per line, and the largest of them from each block of ROOT_BLOCK lines to
// the granule's end, which tells from which block on every line quantizes to 0 at a step. The
// outer loop takes them once per granule; the pre-emphasis and the amplification scale them
// with the lines they scale.
constexpr int ROOT_BLOCK = 8;
constexpr int ROOT_BLOCKS = LINES_PER_GRANULE / ROOT_BLOCK;
struct LineRoots {
    float root[LINES_PER_GRANULE];
    // The same roots in double precision: the scalings multiply these and round them to root
    // afresh, so that their roundings do not pile up in the single-precision ones.
    double wide[LINES_PER_GRANULE];
    float block_max[ROOT_BLOCKS];    // the largest root of block b
    float tail_max[ROOT_BLOCKS + 1]; // the largest root from block b on (0 past the end)
    // Where the last quantization found its lines to turn 0 for good: only a starting point
    // for the next search, which a trial at a nearby step ends close to.
    mutable int zero_hint;
    // The bands whose lines the pre-emphasis or the amplification scaled since the loop last
    // cleared this: bit b for long band b of a long block, for short band b (any window) of a
    // short block. take_line_roots clears it.
    uint32_t scaled_bands;
};

// Takes the roots of the 576 lines of xr, and their maxima.
void take_line_roots(const double xr[LINES_PER_GRANULE], LineRoots &roots);

// The roots of a granule's lines and their maxima as take_line_roots gives them, without the
// wide copy (which holds the roots themselves until a scaling): what the analysis threads take
// ahead of the loops, in a third of the memory.
struct TakenRoots {
    float root[LINES_PER_GRANULE];
    float block_max[ROOT_BLOCKS];
    float tail_max[ROOT_BLOCKS + 1];
};
void take_line_roots(const double xr[LINES_PER_GRANULE], TakenRoots &taken);

// roots as take_line_roots(xr, roots) leaves them, from what take_line_roots(xr, taken) took.
void restore_line_roots(const TakenRoots &taken, LineRoots &roots);

// quantize_lines of lines [begin, end) (the same values and flags), from roots of the very
// xr given.
int quantize_rooted(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                    const GranuleInfo &info, int begin, int end);

// The same as quantize_rooted for a run of bands whose neighbours are quantized at other
// steps: the search for the lines that turn 0 stays within [begin, end) (and leaves
// roots.zero_hint as it is), which costs less when every band has a step of its own.
int quantize_rooted_band(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                         const GranuleInfo &info, int begin, int end);

// One magnitude: the largest k with T[k] <= x (0 below T[1]); nint(x^0.75 - 0.0946) from
// T[8191] up (see overflow_flags for what such a value means to the loops).
int quantize_value(float x);

// Noise energy per line of every band in use: row 0 the long bands, rows 1..3 the short bands
// of windows 0..2.
void band_noise(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE],
                const GranuleInfo &info, double noise[4][LONG_BANDS]);

// The same for the bands whose bit is set in changed (the other entries of noise are left as
// they are): after a requantization at the same step, only the bands whose lines changed can
// measure otherwise. Bit b stands for long band b of a long block, for short band b (all three
// windows) of a short block.
void band_noise_changed(const QuantizerState &q, const double xr[LINES_PER_GRANULE],
                        const int values[LINES_PER_GRANULE], const GranuleInfo &info, uint32_t changed,
                        double noise[4][LONG_BANDS]);

// Allowed noise energy per line of every band in use, from the band energy and the masking ratio.
// The energies of the long bands in use go to long_energy when it is given.
void allowed_distortion(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const PsyRatio &ratio,
                        const GranuleInfo &info, AllowedDistortion &xmin, int gr, int ch,
                        double *long_energy = nullptr);

// The same for one granule, from its rows of the ratios into its rows of the allowed noise.
void allowed_granule(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const double ratio_l[LONG_BANDS],
                     const double ratio_s[SHORT_BANDS][SHORT_WINDOWS], const GranuleInfo &info,
                     double xmin_l[LONG_BANDS], double xmin_s[SHORT_BANDS][SHORT_WINDOWS], double *long_energy);

// Sets preflag and pre-emphasizes xr and xmin when bands 17..20 all exceed their allowed noise
// (and the roots of xr, when given, with the lines).
void decide_preemphasis(const QuantizerState &q, double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS],
                        AllowedDistortion &xmin, int gr, int ch, SideInfo &side, LineRoots *roots = nullptr);

// Amplifies every band whose noise exceeds its allowed distortion; returns how many it amplified.
// Bands that granule 1 takes over from granule 0 (scfsi) are never tested or amplified. The
// roots of xr, when given, are scaled with the lines.
int amplify_bands(const QuantizerState &q, double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS],
                  AllowedDistortion &xmin, SideInfo &side, ScaleFactors &sf, int gr, int ch, int iteration,
                  LineRoots *roots = nullptr);

// 1 when every band in use has a scalefactor other than 0.
int all_bands_amplified(const ScaleFactors &sf, const GranuleInfo &info, int gr, int ch);

// Stores the first scalefac_compress whose lengths hold the scalefactors and returns 0, or
// returns 2 (unchanged) when none does.
int choose_scalefac_compress(const ScaleFactors &sf, GranuleInfo &info, int gr, int ch);

// Bits the scalefactors of gr, ch take with its scalefac_compress (groups that granule 1 takes
// over through scfsi cost nothing).
int scalefac_bit_count(int gr, int ch, const SideInfo &side);

// Keeps the energy figures of gr, ch and, at granule 1, decides scfsi[ch].
// long_energy, when given, holds the energies of long bands 0..20 of xr (as allowed_distortion
// leaves them for a long block).
// peak, when given, is max_magnitude of xr.
void decide_scfsi(QuantizerState &q, const double xr[LINES_PER_GRANULE], SideInfo &side, const AllowedDistortion &xmin,
                  int ch, int gr, const double *long_energy = nullptr, const double *peak = nullptr);

// The energy figures decide_scfsi keeps of one granule (the band figures of a long block only).
struct ScfsiFigures {
    int peak_int;
    int energy_log;
    int band_energy_log[LONG_BANDS];
    int band_xmin_log[LONG_BANDS];
};

// decide_scfsi in two steps: the figures of a granule, whose block type is that of info, from
// its lines and its row of xmin (long_energy and peak as above), which depend on the analysis
// alone; and the decision from them.
void scfsi_figures(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const GranuleInfo &info,
                   const double xmin_l[LONG_BANDS], const double *long_energy, const double *peak,
                   ScfsiFigures &figures);
void decide_scfsi_from(QuantizerState &q, const ScfsiFigures &figures, SideInfo &side, int ch, int gr);

// log2 of v truncated toward zero, 0 for 0: the measure the scfsi decision compares energies by.
int int_log2(double v);

// Granule 1 of ch, before its first quantization: copies granule 0's scalefactors of every scfsi
// group that is set (and preflag when any is) and scales xr and xmin of granule 1 as the
// amplification and pre-emphasis those values stand for would have, so that what a decoder
// reconstructs from the taken-over values is what was quantized. Nothing happens without scfsi.
void take_over_scalefactors(const QuantizerState &q, double xr[LINES_PER_GRANULE], AllowedDistortion &xmin,
                            SideInfo &side, ScaleFactors &sf, int ch);

} // namespace svs
