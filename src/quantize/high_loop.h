// The loops of the high coding: noise allocation against the masking threshold, band by band.
//
// Where the classic loops amplify every band whose noise exceeds its allowed distortion until
// all fit or all are amplified, these measure each band's noise-to-mask ratio (NMR), amplify
// the worst bands first and keep, among the quantizations they tried, the one of least
// perceptual cost (the excess of noise over the mask, in dB, summed over the bands plus the
// worst band's excess weighted again). They choose scalefac_scale and preflag where the
// scalefactors need them or save bits with them, and stop as soon as every band is under its
// mask; a granule that is under its mask with bits to spare can give the spare back (the
// reservoir then keeps it for the granules that need more).
//
// The quantizer never scales the lines: each band is quantized at its own effective step
// (the global step less the band's amplification), exactly as a decoder will reconstruct it,
// so the noise measured is the noise the listener gets.
//
// VBR builds on high_quantize_granule below: one granule at a given bit budget, with the
// resulting worst and total NMR and the bits used. Its signature and the meaning of
// HighMask and HighOutcome are kept stable for it.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/huffman.h"

namespace svs {

// Allowed noise energy of every band of one granule and channel, as a sum over the band's
// lines (for short blocks over the band's lines of one window): the masking threshold
// carried into the MDCT domain. 0 means "no mask known": the band's noise then counts as
// under its mask.
struct HighMask {
    double l[LONG_BANDS];
    double s[SHORT_BANDS][SHORT_WINDOWS];
};

// What one granule's loops came to.
struct HighOutcome {
    int bits;             // part2_3_length: scalefactor plus Huffman bits
    double worst_nmr_db;  // largest noise-to-mask ratio over the masked bands, in dB
    double total_nmr_db;  // sum over the masked bands of their NMR in dB above 0 (the excess)
    double mean_nmr_db;   // mean NMR in dB over the masked bands with signal
    int under_mask;       // 1 when every masked band's noise is within its mask
};

// How the loops may spend the budget: FILL uses the finest quantization that fits (CBR with
// nothing to save), SAVE stops at the coarsest step that keeps every band under its mask
// once the budget allows that.
// FILL_REST is FILL that then spends what the step leaves of the budget on the bands of
// largest NMR, one scalefactor unit at a time (for a budget nothing else can take).
enum HighSpend { HIGH_FILL = 0, HIGH_SAVE = 1, HIGH_FILL_REST = 2 };

// Quantizes one granule and channel of lines xr (block type given by info's
// window_switching_flag and block_type, which stay as they are) within max_bits
// (part2_3_length at most that, and at most 4095), against mask. Writes the granule's
// syntax elements into info (part2_3_length, big_values, count1, global_gain,
// scalefac_compress, table_select, region counts, preflag, scalefac_scale,
// count1table_select, subblock_gain 0, and the working fields), its scalefactors into sf_l
// (long bands 0..20, 21 left 0) or sf_s (short bands 0..11 of each window, 12 left 0), and
// the quantized magnitudes into values. Returns part2_3_length; outcome (when given) gets
// the figures. An all-zero granule returns 0 with global_gain 210. info.quant_step on entry,
// when it is a whole step other than 0 (the step of a granule coded before), is where the
// search for the step begins: it saves trials, and changes the result at most where the bit
// count of the steps is not monotonic. The result depends on the arguments alone: the same
// bytes on every build, SIMD level and thread.
// VBR uses this entry: keep it stable.
int high_quantize_granule(const SfbBounds &bands, const HuffmanState &huff, const double xr[LINES_PER_GRANULE],
                          const HighMask &mask, int max_bits, HighSpend spend, GranuleInfo &info,
                          int sf_l[LONG_BANDS + 1], int sf_s[SHORT_BANDS + 1][SHORT_WINDOWS],
                          int values[LINES_PER_GRANULE], HighOutcome *outcome);

// The allowed noise of one granule and channel from the model's masking ratios (allowed
// noise over signal energy per band) and the lines: ratio times the band's energy in the
// MDCT domain, at least the threshold of hearing at a normal listening level.
void high_mask_from_ratios(const SfbBounds &bands, int sampling_frequency, const double xr[LINES_PER_GRANULE],
                           const double ratio_l[LONG_BANDS], const double ratio_s[SHORT_BANDS][SHORT_WINDOWS],
                           const GranuleInfo &info, HighMask &mask);

// The demand of a granule and channel against its allowed noise: its perceptual entropy in
// bits, the sum over the bands of half their width times log2(1 + energy / allowed noise).
double high_granule_demand(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], const HighMask &mask,
                           const GranuleInfo &info);

// The natural logarithm of x > 0 to about 1e-10, by the exponent and a short series: the
// same bits on every build (no library call), and far cheaper than the exact one, for the
// loops' many decibel figures.
double high_log(double x);

// The high coding's state across frames: the bit reservoir seen as a savings account.
struct HighState {
    int reservoir;      // bits saved, behind the current frame
    double mean_demand; // running mean of the granules' demand (perceptual entropy in bits)
    int frames;         // frames coded
    double last_step[MAX_CHANNELS]; // quant_step of each channel's latest granule with lines
    // The allowed noise of each channel's latest granule (long bands, left/right), which
    // carries over into the next as post-masking; 0 after a short block.
    double post_l[MAX_CHANNELS][LONG_BANDS];
    // The allowed noise of each channel's latest short window (short bands), from a short
    // block's last window or a long block's bands: it bounds the next short window's.
    double pre_s[MAX_CHANNELS][SHORT_BANDS];
};

void high_reset(HighState &state);

struct QuantizeStage;

// The high coding of one frame: lowpass, per-frame choice of mid/side or left/right (joint
// when the stream's mode is joint stereo: header->mode 1), allowed noise, bit grants from the
// demand of each granule, the loops and the reservoir's frame end. The results are left in the
// frame records as the formatter reads them; header.mode_extension is set for the frame
// (2: mid/side on).
void high_iteration_loop(HighState &state, QuantizeStage &stage,
                         double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                         SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                         int mean_bits, ScaleFactors &sf, FrameSettings &settings, int frame_bits, int bitrate_kbps);

} // namespace svs
