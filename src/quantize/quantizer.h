// Quantizer arithmetic: power tables, the quantizer, step estimate, noise, allowed distortion,
// pre-emphasis, band amplification, scalefac_compress, scalefactor bits and scfsi.
//
// Every routine works on one granule and channel: xr is that granule and channel's 576 working
// spectral values (the loops amplify a copy of the spectrum, never the spectrum itself), values
// its 576 quantized magnitudes and info its GranuleInfo. The band boundaries are those of the
// current sfb_long / sfb_short rows.
#pragma once

#include <cstdint>

#include "encoder/frame_data.h"

namespace svs {

// Rounds half away from zero.
int nint(double y);

// i^(4/3) for i = 0..8205, built at every encoder start.
extern double four_thirds_table[8206];
void build_four_thirds_table();

// The quantizer's decision thresholds T[k] = (k - 0.4054)^(4/3) as the nearest floats,
// k = 1..8191, stored as a balanced search tree in pre-order: T[4096] first, then the tree of
// T[1..4095], then the tree of T[4097..8191]. Element 5 is T[128], the root of the small tree
// that serves values below it.
extern const float quant_thresholds[8191];

// Raised by the quantizer, cleared only by the loops: a value above 8192 (too large for a
// trustworthy count) and a value above 8205 (too large for four_thirds_table) was produced.
extern int count_overflow;
extern int table_overflow;

// The largest |value| of the 576 (0 for an all-zero granule).
double max_magnitude(const double xr[576]);

// The first estimate of quant_step, from the ratio of the geometric to the arithmetic mean of
// the squared values.
int initial_step(const double xr[576]);

// Quantizes all 576 values with info.quant_step (and subblock_gain for short blocks).
void quantize_granule(const double xr[576], int values[576], const GranuleInfo &info);

// One magnitude: the largest k with T[k] <= x (0 below T[1]); nint(x^0.75 - 0.0946) from
// T[8191] up, raising the overflow flags.
int quantize_value(float x);

// Noise energy per line of every band in use: row 0 the long bands, rows 1..3 the short bands
// of windows 0..2.
void band_noise(const double xr[576], const int values[576], const GranuleInfo &info, double noise[4][21]);

// Allowed noise energy per line of every band in use, from the band energy and the masking ratio.
void allowed_distortion(const double xr[576], const PsyRatio &ratio, const GranuleInfo &info,
                        AllowedDistortion &xmin, int gr, int ch);

// Sets preflag and pre-emphasizes xr and xmin when bands 17..20 all exceed their allowed noise.
void decide_preemphasis(double xr[576], const double noise[4][21], AllowedDistortion &xmin, int gr, int ch,
                        SideInfo &side);

// Amplifies every band whose noise exceeds its allowed distortion; returns how many it amplified.
// Bands that granule 1 takes over from granule 0 (scfsi) are never tested or amplified.
int amplify_bands(double xr[576], const double noise[4][21], AllowedDistortion &xmin, SideInfo &side,
                  ScaleFactors &sf, int gr, int ch, int iteration);

// 1 when every band in use has a scalefactor other than 0.
int all_bands_amplified(const ScaleFactors &sf, const GranuleInfo &info, int gr, int ch);

// Stores the first scalefac_compress whose lengths hold the scalefactors and returns 0, or
// returns 2 (unchanged) when none does.
int choose_scalefac_compress(const ScaleFactors &sf, GranuleInfo &info, int gr, int ch);

// Bits the scalefactors of gr, ch take with its scalefac_compress (groups that granule 1 takes
// over through scfsi cost nothing).
int scalefac_bit_count(int gr, int ch, const SideInfo &side);

// Keeps the energy figures of gr, ch and, at granule 1, decides scfsi[ch].
void decide_scfsi(const double xr[576], SideInfo &side, const AllowedDistortion &xmin, int ch, int gr);

// Granule 1 of ch, before its first quantization: copies granule 0's scalefactors of every scfsi
// group that is set (and preflag when any is) and scales xr and xmin of granule 1 as the
// amplification and pre-emphasis those values stand for would have, so that what a decoder
// reconstructs from the taken-over values is what was quantized. Nothing happens without scfsi.
void take_over_scalefactors(double xr[576], AllowedDistortion &xmin, SideInfo &side, ScaleFactors &sf, int ch);

} // namespace svs
