// Quantizer arithmetic: power tables, the quantizer, step estimate, noise, allowed distortion,
// pre-emphasis, band amplification, scalefac_compress, scalefactor bits and scfsi.
//
// Every routine works on one granule and channel: xr is that granule and channel's 576 working
// spectral values (the loops amplify a copy of the spectrum, never the spectrum itself), values
// its 576 quantized magnitudes and info its GranuleInfo. The band boundaries are those of the
// current sfb_long / sfb_short rows.
#pragma once

#include <cstdint>

#include "common/layer3.h"
#include "encoder/frame_data.h"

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

// Builds the quantizer's tables (i^(4/3) for i = 0..MAX_QUANTIZED and the step factors) at every
// encoder start, so a run never depends on what an earlier run left.
void build_four_thirds_table();

// i^(4/3) for 0 <= i <= MAX_QUANTIZED, as built by build_four_thirds_table.
double four_thirds(int i);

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

// One magnitude: the largest k with T[k] <= x (0 below T[1]); nint(x^0.75 - 0.0946) from
// T[8191] up (see overflow_flags for what such a value means to the loops).
int quantize_value(float x);

// Noise energy per line of every band in use: row 0 the long bands, rows 1..3 the short bands
// of windows 0..2.
void band_noise(const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE], const GranuleInfo &info,
                double noise[4][LONG_BANDS]);

// The same for the bands whose bit is set in changed (the other entries of noise are left as
// they are): after a requantization at the same step, only the bands whose lines changed can
// measure otherwise. Bit b stands for long band b of a long block, for short band b (all three
// windows) of a short block.
void band_noise_changed(const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE],
                        const GranuleInfo &info, uint32_t changed, double noise[4][LONG_BANDS]);

// Allowed noise energy per line of every band in use, from the band energy and the masking ratio.
void allowed_distortion(const double xr[LINES_PER_GRANULE], const PsyRatio &ratio, const GranuleInfo &info,
                        AllowedDistortion &xmin, int gr, int ch);

// Sets preflag and pre-emphasizes xr and xmin when bands 17..20 all exceed their allowed noise.
void decide_preemphasis(double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS], AllowedDistortion &xmin,
                        int gr, int ch, SideInfo &side);

// Amplifies every band whose noise exceeds its allowed distortion; returns how many it amplified.
// Bands that granule 1 takes over from granule 0 (scfsi) are never tested or amplified.
int amplify_bands(double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS], AllowedDistortion &xmin,
                  SideInfo &side, ScaleFactors &sf, int gr, int ch, int iteration);

// 1 when every band in use has a scalefactor other than 0.
int all_bands_amplified(const ScaleFactors &sf, const GranuleInfo &info, int gr, int ch);

// Stores the first scalefac_compress whose lengths hold the scalefactors and returns 0, or
// returns 2 (unchanged) when none does.
int choose_scalefac_compress(const ScaleFactors &sf, GranuleInfo &info, int gr, int ch);

// Bits the scalefactors of gr, ch take with its scalefac_compress (groups that granule 1 takes
// over through scfsi cost nothing).
int scalefac_bit_count(int gr, int ch, const SideInfo &side);

// Keeps the energy figures of gr, ch and, at granule 1, decides scfsi[ch].
void decide_scfsi(const double xr[LINES_PER_GRANULE], SideInfo &side, const AllowedDistortion &xmin, int ch, int gr);

// log2 of v truncated toward zero, 0 for 0: the measure the scfsi decision compares energies by.
int int_log2(double v);

// Granule 1 of ch, before its first quantization: copies granule 0's scalefactors of every scfsi
// group that is set (and preflag when any is) and scales xr and xmin of granule 1 as the
// amplification and pre-emphasis those values stand for would have, so that what a decoder
// reconstructs from the taken-over values is what was quantized. Nothing happens without scfsi.
void take_over_scalefactors(double xr[LINES_PER_GRANULE], AllowedDistortion &xmin, SideInfo &side, ScaleFactors &sf,
                            int ch);

} // namespace svs
