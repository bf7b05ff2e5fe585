#include "quantize/vbr_frame.h"

#include <cstring>

#include "common/mathfn.h"
#include "quantize/high_loop.h"
#include "quantize/high_mask.h"
#include "quantize/loop.h"
#include "quantize/reservoir.h"

namespace svs {

namespace {

constexpr int RATES_HZ[3] = {44100, 48000, 32000};
constexpr int FRAME_BUFFER_BITS = 7680;  // the decoder's buffer beside a frame
constexpr int MAX_RESERVOIR = 4088;      // 511 bytes of main_data_begin
constexpr int MAX_GRANULE_BITS = 4095;
constexpr int ROOMY_RESERVOIR = 768;     // a rate whose frames may still take this much is "not top"

// What each level allows: the mask's offset in dB (noise allowed above the masking threshold;
// below 0 a margin under it), the band kept, in Hz, how far the mask is drawn towards the
// band energy, a granule's base of bits, and how far mid/side is preferred to left/right (as
// the high coding prefers it, and more at the low levels: +0.01 to +0.34 ODG from 130 kbit/s
// down, the same at 190 and 175, -0.01 at 245 and 225, which keep the plain choice). The
// offsets were set on music so that the levels' averages come near the figures people know
// from other encoders' levels.
//
// The masks are refined as the high coding refines its own (post-masking, pre-echo control
// in short blocks: +0.01 to +0.02 ODG at most levels, the square and castanets cleaner at
// all), and drawn towards the band energy by what the high coding takes at the level's rate
// per channel, under the high coding's ceiling there (+0.01 to +0.13 from 190 to 65 kbit/s),
// but not at 245 and 225, where that measured worse. Measured with PEAQ on seven music
// excerpts, the same bytes against the same bytes. Tried and left out for their bytes' worth beside those: a floor of
// 13 dB signal-to-noise in every band up to 6 kHz (-0.005 at 190, -0.013 at 175), short
// blocks' masks 10 dB finer (castanets -0.15 to +0.03 at 190, the music 0.004 lower).
struct Level {
    double offset_db;
    double cutoff_hz;
    double flatten;     // the mask drawn this far towards the band energy (high_refine_mask)
    int base_bits;      // a granule's bits beside those of its perceptual entropy
    double lr_share;    // left/right only where it asks less than this share of mid/side's demand
    int kbps; // the typical mean at 44.1 kHz stereo, for an average's starting point
};
constexpr Level LEVELS[VBR_LEVELS] = {
    {-9.92, 19500.0, 0.0, 100, 1.0, 245},    {-8.59, 19000.0, 0.0, 100, 1.0, 225},
    {-6.72, 18000.0, 0.17, 100, 0.75, 190},  {-5.34, 18000.0, 0.21, 100, 0.75, 175},
    {-4.47, 17500.0, 0.24, 100, 0.75, 165},  {-0.98, 17500.0, 0.33, 100, 0.75, 130},
    {-0.42, 16000.0, 0.37, 50, 0.5, 115},    {-0.1, 15000.0, 0.4, 50, 0.5, 100},
    {1.67, 13500.0, 0.4, 50, 0.5, 85},       {3.13, 11500.0, 0.4, 50, 0.5, 65},
};

// The average's mask may move this far from its starting point, and follows the bits it is
// ahead of or behind its target by this many dB per frame's worth of bits.
constexpr double AVERAGE_RANGE_DB = 10.0;
constexpr double AVERAGE_GAIN_DB = 0.5;

// Around an attack (short blocks and the long blocks that start and stop them) the noise the
// low bands may carry, as a fraction of each band's own energy: 20 dB under it. There a band
// spans hundreds of Hz, its energy may sit below what the ear hears (a step's DC) and still
// count as a masker, and its noise spreads over the whole window, ahead of the attack; the
// model's ratios let the loops quantize such bands to a few bits, and a step or a beat became
// a thump at every edge.
constexpr double ATTACK_LOW_NOISE = 0.01;
constexpr int ATTACK_LOW_LONG_BANDS = 5;
constexpr int ATTACK_LOW_SHORT_BANDS = 3;

// Bits the reservoir would drain as stuffing that are worth another pass of the loops.
constexpr int SPARE_WORTH_SPENDING = 64;

// A granule's bits: BITS_PER_PE for each bit of its perceptual entropy against the level's
// mask and the level's base_bits beside them (for the scalefactors and tables), quantized
// as finely as they allow; around an attack at least the least bits that keep it under the
// mask, where the mask is what keeps pre-echo away. Measured at the same bytes: bits by the
// entropy grade better than the least bits under the mask from 225 to 85 kbit/s (+0.03 at
// 190 and 165, +0.02 at 130, +0.07 at 85): those leave the noise at the mask in every band,
// audible in some, where the entropy's bits hold it as far under as they allow. At 245 the least bits
// under the mask graded better (+0.01), but the two part differently on other sounds (speech
// and synthetic tones take far fewer bits by the entropy), and a level must never give more
// bytes than the one above it, so every level spends one way. A base of 50 bits against 100
// grades better from 115 down (+0.004 at 115, +0.05 at 85, +0.15 at 65), the same from 190
// to 130 and worse above (-0.017 at 245 and 225).
//
// The search for the least bits under the mask starts from UNDER_MASK_BITS_PER_PE bits per
// bit of entropy (START_BITS beside them) and tries at most MAX_TRIALS larger budgets.
constexpr double BITS_PER_PE = 1.3;
constexpr double UNDER_MASK_BITS_PER_PE = 1.5;
constexpr int START_BITS = 100;
constexpr int MAX_TRIALS = 5;

constexpr double INV_SQRT2 = 0.7071067811865476;

// A level's figure at a fractional level (an average's), between the two levels beside it.
double level_figure_at(double level, double Level::*figure) {
    if (level <= 0) return LEVELS[0].*figure;
    if (level >= VBR_LEVELS - 1) return LEVELS[VBR_LEVELS - 1].*figure;
    const int i = static_cast<int>(level);
    const double f = level - i;
    return LEVELS[i].*figure + f * (LEVELS[i + 1].*figure - LEVELS[i].*figure);
}

// The fractional level whose typical mean is kbps.
double level_for_kbps(int kbps) {
    if (kbps >= LEVELS[0].kbps) return 0.0;
    for (int i = 0; i + 1 < VBR_LEVELS; i++)
        if (kbps >= LEVELS[i + 1].kbps)
            return i + double(LEVELS[i].kbps - kbps) / (LEVELS[i].kbps - LEVELS[i + 1].kbps);
    return VBR_LEVELS - 1;
}

// The figures a stream codes with now: its level's, the offset where an average has moved it.
// An average takes the band of the level below its target and the flatten between the two
// levels beside it.
Level stream_level(const VbrState &vbr) {
    Level at = LEVELS[vbr.level];
    if (vbr.average) {
        const double level = level_for_kbps(vbr.target_kbps);
        at = LEVELS[static_cast<int>(level)];
        at.flatten = level_figure_at(level, &Level::flatten);
        at.lr_share = level_figure_at(level, &Level::lr_share);
    }
    at.offset_db = vbr.offset_db;
    return at;
}

void lowpass(double xr[LINES_PER_GRANULE], const GranuleInfo &info, double hz, double rate) {
    const double nyquist = rate / 2.0;
    if (hz >= nyquist) return;
    if (!is_short_block(info)) {
        for (int i = static_cast<int>(hz / nyquist * LINES_PER_GRANULE); i < LINES_PER_GRANULE; i++) xr[i] = 0.0;
    } else {
        for (int i = 3 * static_cast<int>(hz / nyquist * (LINES_PER_GRANULE / 3)); i < LINES_PER_GRANULE; i++)
            xr[i] = 0.0;
    }
}

void scale_mask(HighMask &m, double f) {
    for (int b = 0; b < LONG_BANDS; b++) m.l[b] *= f;
    for (int b = 0; b < SHORT_BANDS; b++)
        for (int w = 0; w < SHORT_WINDOWS; w++) m.s[b][w] *= f;
}

// Mid and side masks from left and right: the smaller allowance of the two for both, so that
// each channel's noise, half of mid's and half of side's, stays under its own. (A side mask
// lowered further at low frequencies, for binaural unmasking, measured worse for its bits.)
void mid_side_masks(const GranuleInfo &info, const HighMask &l, const HighMask &r, HighMask &m, HighMask &s) {
    std::memset(&m, 0, sizeof m);
    std::memset(&s, 0, sizeof s);
    if (!is_short_block(info)) {
        for (int b = 0; b < LONG_BANDS; b++) {
            const double least = l.l[b] < r.l[b] ? l.l[b] : r.l[b];
            m.l[b] = least;
            s.l[b] = least;
        }
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++) {
                const double least = l.s[b][w] < r.s[b][w] ? l.s[b][w] : r.s[b][w];
                m.s[b][w] = least;
                s.s[b][w] = least;
            }
    }
}

// Holds the noise of an attack's low bands under their own energy.
void limit_low_bands(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], const GranuleInfo &info,
                     HighMask &m) {
    if (info.block_type == 0) return;
    if (!is_short_block(info)) {
        for (int b = 0; b < ATTACK_LOW_LONG_BANDS; b++) {
            double e = 0.0;
            for (int i = bands.l[b]; i < bands.l[b + 1]; i++) e += xr[i] * xr[i];
            if (m.l[b] > ATTACK_LOW_NOISE * e) m.l[b] = ATTACK_LOW_NOISE * e;
        }
    } else {
        for (int b = 0; b < ATTACK_LOW_SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++) {
                double e = 0.0;
                for (int j = bands.s[b]; j < bands.s[b + 1]; j++) e += xr[3 * j + w] * xr[3 * j + w];
                if (m.s[b][w] > ATTACK_LOW_NOISE * e) m.s[b][w] = ATTACK_LOW_NOISE * e;
            }
    }
}

// The reservoir a frame at bitrate_index may start with: within 511 bytes, and within the
// decoder's buffer beside the frame.
int reservoir_room(int frame_bits) {
    if (frame_bits >= FRAME_BUFFER_BITS) return 0;
    const int room = FRAME_BUFFER_BITS - frame_bits;
    return room > MAX_RESERVOIR ? MAX_RESERVOIR : room;
}

// One frame's work in progress: what the steps below read and fill.
struct VbrFrame {
    QuantizeStage &stage;
    double (*spectrum)[MAX_CHANNELS][LINES_PER_GRANULE];
    SideInfo &side;
    int (*quant)[MAX_CHANNELS][LINES_PER_GRANULE];
    ScaleFactors &sf;
    FrameHeader &header;
    const SfbBounds &bands;
    int channels;
    HighMask mask[GRANULES_PER_FRAME][MAX_CHANNELS];
    int need[GRANULES_PER_FRAME][MAX_CHANNELS];
    int total; // the sum of need
};

// Quantizes granule gr of channel ch within grant bits, the way spend says.
int quantize(VbrFrame &fr, int gr, int ch, int grant, HighSpend spend, HighOutcome *outcome) {
    return high_quantize_granule(fr.bands, fr.stage.huffman, fr.spectrum[gr][ch], fr.mask[gr][ch], grant, spend,
                                 fr.side.granule[gr][ch], fr.sf.l[gr][ch], fr.sf.s[gr][ch], fr.quant[gr][ch],
                                 outcome);
}

// The masks, after the band the level keeps, refined as the high coding refines its own (with
// the level's flatten and the high coding's ceiling of the drawn mask at the level's rate per
// channel), from the masks carried from the granules before.
void masks_after_lowpass(VbrFrame &fr, HighState &carried, const PsyRatio &ratio, double hz,
                         const HighShaping &shaping) {
    const int sf_code = fr.header.sampling_frequency;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < fr.channels; ch++) {
            const GranuleInfo &info = fr.side.granule[gr][ch];
            lowpass(fr.spectrum[gr][ch], info, hz, RATES_HZ[sf_code]);
            high_mask_from_ratios(fr.bands, sf_code, fr.spectrum[gr][ch], ratio.l[gr][ch], ratio.s[gr][ch], info,
                                  fr.mask[gr][ch]);
            high_refine_mask(carried, fr.bands, RATES_HZ[sf_code], ch, info, fr.spectrum[gr][ch], shaping,
                             fr.mask[gr][ch]);
        }
}

// Joint stereo: mid/side for the frame where both channels switch blocks alike, unless left/
// right asks less than lr_share of its demand. Sets mode_extension.
void choose_stereo(VbrFrame &fr, double lr_share) {
    fr.header.mode_extension = 0;
    if (fr.channels != 2 || fr.header.mode != 1) return;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        if (fr.side.granule[gr][0].block_type != fr.side.granule[gr][1].block_type) return;
    HighMask ms_mask[GRANULES_PER_FRAME][MAX_CHANNELS];
    double lr = 0.0, ms = 0.0;
    double mid[GRANULES_PER_FRAME][LINES_PER_GRANULE], sid[GRANULES_PER_FRAME][LINES_PER_GRANULE];
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
        const GranuleInfo &info = fr.side.granule[gr][0];
        const double(&xr)[MAX_CHANNELS][LINES_PER_GRANULE] = fr.spectrum[gr];
        mid_side_masks(info, fr.mask[gr][0], fr.mask[gr][1], ms_mask[gr][0], ms_mask[gr][1]);
        for (int i = 0; i < LINES_PER_GRANULE; i++) {
            mid[gr][i] = (xr[0][i] + xr[1][i]) * INV_SQRT2;
            sid[gr][i] = (xr[0][i] - xr[1][i]) * INV_SQRT2;
        }
        lr += high_granule_demand(fr.bands, xr[0], fr.mask[gr][0], info) +
              high_granule_demand(fr.bands, xr[1], fr.mask[gr][1], info);
        ms += high_granule_demand(fr.bands, mid[gr], ms_mask[gr][0], info) +
              high_granule_demand(fr.bands, sid[gr], ms_mask[gr][1], info);
    }
    if (lr <= lr_share * ms) return;
    fr.header.mode_extension = 2;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
        std::memcpy(fr.spectrum[gr][0], mid[gr], sizeof mid[gr]);
        std::memcpy(fr.spectrum[gr][1], sid[gr], sizeof sid[gr]);
        fr.mask[gr][0] = ms_mask[gr][0];
        fr.mask[gr][1] = ms_mask[gr][1];
    }
}

// The least bits that keep granule gr of channel ch under its mask: the coarsest quantization
// that is, within the largest granule. The loops look for the coarsest step under the mask a
// limited way above the step that fits their budget, so the budget starts from the granule's
// perceptual entropy pe and grows only while the mask is not met.
int bits_under_mask(VbrFrame &fr, int gr, int ch, double pe) {
    int grant = static_cast<int>(UNDER_MASK_BITS_PER_PE * pe) + START_BITS;
    int bits = 0;
    for (int trial = 0; trial < MAX_TRIALS; trial++) {
        if (grant > MAX_GRANULE_BITS) grant = MAX_GRANULE_BITS;
        HighOutcome o;
        bits = quantize(fr, gr, ch, grant, HIGH_SAVE, &o);
        if (o.under_mask || grant == MAX_GRANULE_BITS) break;
        grant = grant * 8 / 5;
    }
    return bits;
}

// What each granule needs at the level: the bits its perceptual entropy against the mask
// asks, around an attack at least the least bits under the mask.
void measure_needs(VbrFrame &fr, const Level &at) {
    const double f = m_exp(at.offset_db * LN10_OVER_10);
    fr.total = 0;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < fr.channels; ch++) {
            const GranuleInfo &info = fr.side.granule[gr][ch];
            scale_mask(fr.mask[gr][ch], f);
            limit_low_bands(fr.bands, fr.spectrum[gr][ch], info, fr.mask[gr][ch]);
            const double pe = high_granule_demand(fr.bands, fr.spectrum[gr][ch], fr.mask[gr][ch], info);
            int need = info.block_type != 0 ? bits_under_mask(fr, gr, ch, pe) : 0;
            int grant = static_cast<int>(BITS_PER_PE * pe) + at.base_bits;
            if (grant > MAX_GRANULE_BITS) grant = MAX_GRANULE_BITS;
            if (grant > need) need = quantize(fr, gr, ch, grant, HIGH_FILL, nullptr);
            fr.need[gr][ch] = need;
            fr.total += need;
        }
}

// The main-data bits a frame gives, as the reservoir counts them: each granule and channel
// its share of mean_bits.
int main_bits(int mean_bits, int channels) { return GRANULES_PER_FRAME * channels * (mean_bits / channels); }

// The least bitrate that holds the frame's need with the reservoir, among those the reservoir
// may start (a frame too large for the bits saved up behind it is not a choice); an average
// never below half its target, so that the bits saved for the passages that need them are
// not spent on silence. 0 when none holds it; largest is then the largest choice.
int least_bitrate(const VbrState &vbr, const VbrFrame &fr, int saved, int &largest) {
    int least = 1;
    if (vbr.average)
        while (least < 14 && BITRATE_KBPS[least] * 2 < vbr.target_kbps) least++;
    largest = least;
    for (int b = least; b <= 14; b++) {
        const int bits = vbr_frame_bits(fr.header.sampling_frequency, b);
        if (saved > reservoir_room(bits)) continue;
        largest = b;
        const int mean = vbr_mean_bits(bits, fr.channels, fr.header.error_protection);
        if (main_bits(mean, fr.channels) + saved >= fr.total) return b;
    }
    return 0;
}

// Shares have bits among the granules by their need: with more a finer quantization for each
// (filling its grant), capped at what is left. Granules whose grant does not exceed their need
// keep their quantization when keep_below is set.
void share_by_need(VbrFrame &fr, int have, bool keep_below) {
    int left = have;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < fr.channels; ch++) {
            const int need = fr.need[gr][ch];
            int grant = static_cast<int>(static_cast<long long>(need) * have / fr.total);
            if (keep_below) grant += need;
            if (grant > left + (keep_below ? need : 0)) grant = left + (keep_below ? need : 0);
            if (grant > MAX_GRANULE_BITS) grant = MAX_GRANULE_BITS;
            if (keep_below && grant <= need) continue;
            const int bits = quantize(fr, gr, ch, grant, HIGH_FILL, nullptr);
            left -= keep_below ? bits - need : bits;
        }
}

// The reservoir behind this frame: at most what the next frames may start with. Behind a
// frame at the top rates it is emptied, so that the next may take any rate up to 320.
void limit_reservoir(ReservoirState &res, int sf_code, int chosen, int frame_bits) {
    reservoir_frame_begin(res, frame_bits);
    int top = 14;
    while (top > 1 && reservoir_room(vbr_frame_bits(sf_code, top)) < ROOMY_RESERVOIR) top--;
    const int keep = chosen >= top ? 0 : reservoir_room(vbr_frame_bits(sf_code, top));
    if (res.max > keep) res.max = keep;
}

// An average follows its target: the mask moves by the bits the stream is ahead or behind.
void follow_average(VbrState &vbr, int frame_bits, double rate) {
    const double per_frame = vbr.target_kbps * 1000.0 * SAMPLES_PER_FRAME / rate;
    vbr.spent_bits += frame_bits;
    vbr.target_bits += per_frame;
    const double start = level_figure_at(level_for_kbps(vbr.target_kbps), &Level::offset_db);
    double offset = start + AVERAGE_GAIN_DB * (vbr.spent_bits - vbr.target_bits) / per_frame;
    if (offset > start + AVERAGE_RANGE_DB) offset = start + AVERAGE_RANGE_DB;
    if (offset < start - AVERAGE_RANGE_DB) offset = start - AVERAGE_RANGE_DB;
    vbr.offset_db = offset;
}

} // namespace

void vbr_reset_level(VbrState &vbr, int level) {
    vbr = VbrState{};
    high_reset(vbr.masks);
    vbr.level = level < 0 ? 0 : level >= VBR_LEVELS ? VBR_LEVELS - 1 : level;
    vbr.offset_db = LEVELS[vbr.level].offset_db;
}

void vbr_reset_average(VbrState &vbr, int target_kbps) {
    vbr = VbrState{};
    high_reset(vbr.masks);
    vbr.average = 1;
    vbr.target_kbps = target_kbps;
    vbr.offset_db = level_figure_at(level_for_kbps(target_kbps), &Level::offset_db);
}

int vbr_frame_bits(int sampling_frequency, int bitrate_index) {
    return 8 * (144000 * BITRATE_KBPS[bitrate_index] / RATES_HZ[sampling_frequency]);
}

int vbr_mean_bits(int frame_bits, int channels, int error_protection) {
    const int side_bytes = HEADER_BYTES + (channels == 1 ? SIDE_INFO_BYTES_MONO : SIDE_INFO_BYTES_STEREO);
    return (frame_bits - 8 * side_bytes - CRC_BITS * error_protection) / GRANULES_PER_FRAME;
}

int vbr_iteration_loop(VbrState &vbr, QuantizeStage &stage,
                       double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                       SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                       ScaleFactors &sf, FrameSettings &settings) {
    loop_frame_start(stage, side);
    VbrFrame fr{stage, spectrum, side, quant, sf, *settings.header, *stage.quantizer.bands, settings.channels,
                {}, {}, 0};
    FrameHeader &header = fr.header;
    const int sf_code = header.sampling_frequency;

    const Level at = stream_level(vbr);
    // The level's rate per channel as the high coding counts joint stereo's: 5/8 of the frame's.
    HighShaping shaping = high_shaping_of((vbr.average ? vbr.target_kbps : at.kbps) * 5 / 8);
    shaping.flatten = at.flatten;
    masks_after_lowpass(fr, vbr.masks, ratio, at.cutoff_hz, shaping);
    choose_stereo(fr, at.lr_share);
    for (int ch = 0; ch < MAX_CHANNELS; ch++)
        for (int g = 0; g < SCFSI_BANDS; g++) side.scfsi[ch][g] = 0;
    measure_needs(fr, at);

    ReservoirState &res = stage.reservoir;
    const int saved = reservoir_size(res);
    int largest = 0;
    const int least = least_bitrate(vbr, fr, saved, largest);
    const bool fits = least != 0;
    const int chosen = fits ? least : largest;
    header.bitrate_index = chosen;
    header.padding_bit = 0;
    const int frame_bits = vbr_frame_bits(sf_code, chosen);
    const int mean_bits = vbr_mean_bits(frame_bits, fr.channels, header.error_protection);

    // Even the largest frame cannot hold it all: each granule gets its share of what there is,
    // by its need, and the finest quantization within it.
    if (!fits && fr.total > 0) share_by_need(fr, main_bits(mean_bits, fr.channels) + saved, false);

    limit_reservoir(res, sf_code, chosen, frame_bits);
    // What the reservoir cannot keep would be stuffing: the granules spend it instead, each in
    // proportion to its need, on a finer quantization.
    const int spare = saved + main_bits(mean_bits, fr.channels) - fr.total - res.max;
    if (fits && spare > SPARE_WORTH_SPENDING && fr.total > 0) share_by_need(fr, spare, true);

    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < fr.channels; ch++)
            reservoir_adjust(res, side.granule[gr][ch].part2_3_length, mean_bits, fr.channels);
    reservoir_frame_end(res, side);

    if (vbr.average) follow_average(vbr, frame_bits, RATES_HZ[sf_code]);
    vbr.frames++;
    return frame_bits;
}

} // namespace svs
