// The high coding's frame: lowpass, mid/side or left/right, allowed noise, bit grants and the
// loops of every granule and channel (see high_loop.h).
#include <cstring>

#include "common/mathfn.h"
#include "quantize/global_gain.h"
#include "quantize/high_loop.h"
#include "quantize/high_mask.h"
#include "quantize/loop.h"
#include "quantize/reservoir.h"

namespace svs {

namespace {

constexpr double SAMPLE_RATES_HZ[3] = {44100.0, 48000.0, 32000.0};
constexpr double LN2 = 0.6931471805599453;

// The band the coding keeps, by bits per channel and granule: what cannot be coded well is
// better left out than coded with audible noise. Frequencies in Hz by kbit/s per channel
// (measured on the quality corpus: at 56 and 64 kbit/s per channel 16 and 17 kHz grade about
// 0.01 better than 15.5 and 16.5, at 64 mono and 96 stereo).
struct CutoffRow {
    int kbps_per_channel;
    double hz;
};
constexpr CutoffRow CUTOFFS[] = {{16, 7000.0},  {20, 8500.0},   {24, 10000.0}, {28, 11000.0}, {32, 12500.0},
                                 {40, 14000.0}, {48, 15000.0},  {56, 16000.0}, {64, 17000.0}, {80, 17500.0},
                                 {96, 18500.0}, {112, 19500.0}, {128, 20000.0}};

// Joint stereo codes two nearly equal channels in little more than the bits of one.
int kbps_per_channel(int bitrate_kbps, int channels, bool joint) {
    return channels == 1 ? bitrate_kbps : joint ? (bitrate_kbps * 5) / 8 : bitrate_kbps / 2;
}

double cutoff_hz(int per_channel) {
    double hz = 7000.0;
    for (const CutoffRow &row : CUTOFFS)
        if (per_channel >= row.kbps_per_channel) hz = row.hz;
    if (per_channel > 128) hz = 1.0e9;
    return hz;
}

void lowpass(double xr[LINES_PER_GRANULE], const GranuleInfo &info, double hz, double rate) {
    const double nyquist = rate / 2.0;
    if (hz >= nyquist) return;
    if (!is_short_block(info)) {
        int from = static_cast<int>(hz / nyquist * LINES_PER_GRANULE);
        for (int i = from; i < LINES_PER_GRANULE; i++) xr[i] = 0.0;
    } else {
        int from = static_cast<int>(hz / nyquist * (LINES_PER_GRANULE / 3));
        for (int i = 3 * from; i < LINES_PER_GRANULE; i++) xr[i] = 0.0;
    }
}

// Binaural unmasking: noise in the side signal reaches the ears in opposite phase while the
// music it hides under is mostly in phase, and the ear tells the two apart best at low
// frequencies. The side signal's allowed noise is lowered by up to BMLD_DB there.
constexpr double BMLD_DB = 6.0;
constexpr double BMLD_TOP_HZ = 2000.0;
double side_factor(double hz) {
    if (hz >= BMLD_TOP_HZ) return 1.0;
    const double db = BMLD_DB * (1.0 - hz / BMLD_TOP_HZ);
    return m_exp(-db * LN10_OVER_10);
}

// The demand of a granule: its perceptual entropy in bits, from the band energies over their
// allowed noise.
double band_demand(double energy, double mask, int width) {
    if (energy <= 0.0) return 0.0;
    if (mask <= 0.0) mask = energy * 1e-3;
    return width * 0.5 * high_log(1.0 + energy / mask) / LN2;
}

double granule_demand(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], const HighMask &mask,
                      const GranuleInfo &info) {
    double d = 0.0;
    if (!is_short_block(info)) {
        for (int b = 0; b < LONG_BANDS; b++) {
            double e = 0.0;
            for (int i = bands.l[b]; i < bands.l[b + 1]; i++) e += xr[i] * xr[i];
            d += band_demand(e, mask.l[b], bands.l[b + 1] - bands.l[b]);
        }
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++) {
                double e = 0.0;
                for (int j = bands.s[b]; j < bands.s[b + 1]; j++) e += xr[3 * j + w] * xr[3 * j + w];
                d += band_demand(e, mask.s[b][w], bands.s[b + 1] - bands.s[b]);
            }
    }
    return d;
}

// Centre frequency of long band b and short band b.
double long_band_hz(const SfbBounds &bands, int b, double rate) {
    return 0.5 * (bands.l[b] + bands.l[b + 1]) * rate / (2.0 * LINES_PER_GRANULE);
}
double short_band_hz(const SfbBounds &bands, int b, double rate) {
    return 0.5 * (bands.s[b] + bands.s[b + 1]) * rate / (2.0 * (LINES_PER_GRANULE / 3));
}

// The masks of mid and side from those of left and right: noise of either spreads to both
// ears at half its energy, so each may have the smaller of the two allowances; the side's is
// lowered further for binaural unmasking.
void mid_side_masks(const SfbBounds &bands, double rate, const GranuleInfo &info, const HighMask &l,
                    const HighMask &r, HighMask &m, HighMask &s) {
    std::memset(&m, 0, sizeof m);
    std::memset(&s, 0, sizeof s);
    if (!is_short_block(info)) {
        for (int b = 0; b < LONG_BANDS; b++) {
            const double least = l.l[b] < r.l[b] ? l.l[b] : r.l[b];
            m.l[b] = least;
            s.l[b] = least * side_factor(long_band_hz(bands, b, rate));
        }
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++) {
                const double least = l.s[b][w] < r.s[b][w] ? l.s[b][w] : r.s[b][w];
                m.s[b][w] = least;
                s.s[b][w] = least * side_factor(short_band_hz(bands, b, rate));
            }
    }
}

constexpr double INV_SQRT2 = 0.7071067811865476;

void to_mid_side(double l[LINES_PER_GRANULE], double r[LINES_PER_GRANULE]) {
    for (int i = 0; i < LINES_PER_GRANULE; i++) {
        const double m = (l[i] + r[i]) * INV_SQRT2;
        const double s = (l[i] - r[i]) * INV_SQRT2;
        l[i] = m;
        r[i] = s;
    }
}

constexpr int MAX_GRANULE_BITS = 4095;

// scfsi: the groups of long bands whose scalefactors the second granule has the same as the
// first are not sent again; the bits that saves (and a smaller scalefac_compress for the
// groups still sent) go back to the reservoir. Both granules must be long blocks.
void share_scalefactors(const int sf0[LONG_BANDS + 1], const int sf1[LONG_BANDS + 1], const GranuleInfo &first,
                        GranuleInfo &second, int scfsi[SCFSI_BANDS]) {
    for (int g = 0; g < SCFSI_BANDS; g++) scfsi[g] = 0;
    if (is_short_block(first) || is_short_block(second) || second.part2_3_length == 0 ||
        first.part2_3_length == 0)
        return;
    bool any = false;
    for (int g = 0; g < SCFSI_BANDS; g++) {
        bool same = true;
        for (int b = scfsi_band_bounds[g]; b < scfsi_band_bounds[g + 1]; b++) same = same && sf0[b] == sf1[b];
        scfsi[g] = same ? 1 : 0;
        any = any || same;
    }
    if (!any) return;
    // The largest scalefactor still sent in bands 0..10 and 11..20, and the cheapest lengths
    // that hold them.
    int max1 = 0, max2 = 0;
    for (int g = 0; g < SCFSI_BANDS; g++) {
        if (scfsi[g]) continue;
        for (int b = scfsi_band_bounds[g]; b < scfsi_band_bounds[g + 1]; b++) {
            int &m = b < 11 ? max1 : max2;
            if (sf1[b] > m) m = sf1[b];
        }
    }
    const int group_lines[SCFSI_BANDS] = {6, 5, 5, 5};
    int best = -1, best_bits = 0;
    for (int c = 0; c < 16; c++) {
        if (max1 >= (1 << slen_table[c][0]) || max2 >= (1 << slen_table[c][1])) continue;
        int bits = 0;
        for (int g = 0; g < SCFSI_BANDS; g++)
            if (!scfsi[g]) bits += group_lines[g] * slen_table[c][g < 2 ? 0 : 1];
        if (best < 0 || bits < best_bits) {
            best = c;
            best_bits = bits;
        }
    }
    const int huffman = second.part2_3_length - second.scalefac_bits;
    second.scalefac_compress = best;
    second.scalefac_bits = best_bits;
    second.part2_3_length = best_bits + huffman;
}

// The low regime: up to CLASSIC_LONG_UP_TO kbit/s per channel the bits keep no band near its
// mask, and the frames of long blocks only take the classic loops' allocation (every band's
// noise against its allowed distortion, the step coarsened until the granule fits), on left and
// right. Measured on the quality corpus against the noise-to-mask loops there, high - classic
// 32 kbit/s stereo -0.70 -> +0.26 (no file more than 0.05 below, 11 were), 40 stereo -0.20 ->
// +0.29, 48 stereo +0.34 -> +0.30 with the worst file -1.14 -> -0.04, 32 mono +0.29 -> +0.20
// with the worst -0.88 -> -0.04; mid/side under the classic loops cost 0.1 to 0.4. Frames with
// a short block keep the high coding's loops: they gain 0.2 to 2 on clicks and square waves.
constexpr int CLASSIC_LONG_UP_TO = 32;

// How far a granule's grant follows its demand: share * (1 - w + w * demand / mean demand).
// Measured on the quality corpus: 0.6 against 0.4 gains at every rate with a reservoir (most at
// 96 kbit/s and at 48 and 32 kHz), 0.8 and more cost at 192.
constexpr double DEMAND_WEIGHT = 0.6;
// Above CLASSIC_LONG_UP_TO and up to LOW_WEIGHT_UP_TO kbit/s per channel they follow it by
// LOW_DEMAND_WEIGHT: the share is then too small to give much of it away (measured on the
// quality corpus at 56 kbit/s stereo, high - classic and the worst file: 0.6 +1.16 / -0.16,
// 0.4 +1.05 / -0.08, 0.3 +0.98 / -0.02, 0.2 no better; in the short-block frames of the rates
// below, 0.6 keeps their worst files 0.04 higher).
constexpr double LOW_DEMAND_WEIGHT = 0.3;
constexpr int LOW_WEIGHT_UP_TO = 36;
// A granule asks at most this many shares: an attack (a click, a square wave's edge) needs
// that much where its demand is many times the mean; measured, 3 shares left clicks audibly
// noisier at 64 to 128 kbit/s, and more than 4 bought nothing.
constexpr double MAX_GRANT_SHARES = 4.0;
// The loops aim under the mask by up to FULL_MARGIN_DB, in proportion to the reservoir's
// fullness (measured: from empty on gains against starting at 40 % full, most at 64 mono).
constexpr double FULL_MARGIN_DB = 6.0;
// Up to NO_MARGIN_UP_TO kbit/s per channel they aim at the mask itself: there the reservoir's
// bits buy more where the noise is over the mask than under it (measured against the margin:
// 40 kbit/s mono +0.60 -> +0.71 against the classic coding and its worst file -0.38 -> +0.22,
// 64 stereo +1.31 -> +1.44).
constexpr int NO_MARGIN_UP_TO = 40;
// Without a reservoir the frame's bits are shared among its granules and channels by
// share * (1 - w + w * demand / the frame's mean demand), and the loops spend what their step
// leaves on the bands of largest NMR (HIGH_FILL_REST): otherwise what a granule does not
// use is stuffed away. Measured at 320 kbit/s: 0.4 to 0.8 grade alike; with the fill of the
// worst bands the square wave goes from -1.8 to -0.2 and the mean over the corpus up by 0.17.
constexpr double FRAME_DEMAND_WEIGHT = 0.6;

// Lowpass and the allowed noise of every granule and channel, from the model's ratios and the
// refinements of high_mask.h.
void frame_masks(HighState &state, const SfbBounds &bands, int sampling_frequency, double hz,
                 const HighShaping &shaping, double rate, int channels,
                 double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                 SideInfo &side, HighMask mask[GRANULES_PER_FRAME][MAX_CHANNELS]) {
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) {
            GranuleInfo &info = side.granule[gr][ch];
            lowpass(spectrum[gr][ch], info, hz, rate);
            high_mask_from_ratios(bands, sampling_frequency, spectrum[gr][ch], ratio.l[gr][ch], ratio.s[gr][ch], info,
                                  mask[gr][ch]);
            high_refine_mask(state, bands, rate, ch, info, spectrum[gr][ch], shaping, mask[gr][ch]);
        }
}

// Mid/side where both channels have the same blocks, unless left/right asks clearly fewer
// bits of the ear (less than MID_SIDE_PREFERENCE times mid/side's demand): then the spectrum
// and the masks are turned into mid and side. Returns whether it did. The demand of mid/side
// counts the side's allowance lowered for binaural unmasking, and mid/side puts the same noise
// in both ears, which the demand does not see: measured on the quality corpus, 0.75 against 1
// gains 0.05 at 96, 0.01 at 128 and 192 kbit/s and 0.13 on the 32 kHz inputs, and lifts the
// worst file at 192 above the classic coding's; 0.5 and below gain no more.
constexpr double MID_SIDE_PREFERENCE = 0.75;
bool choose_mid_side(const SfbBounds &bands, double rate, const SideInfo &side,
                     double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                     HighMask mask[GRANULES_PER_FRAME][MAX_CHANNELS]) {
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        if (side.granule[gr][0].block_type != side.granule[gr][1].block_type) return false;
    HighMask ms_mask[GRANULES_PER_FRAME][MAX_CHANNELS];
    double lr = 0.0, ms = 0.0;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
        const GranuleInfo &info = side.granule[gr][0];
        mid_side_masks(bands, rate, info, mask[gr][0], mask[gr][1], ms_mask[gr][0], ms_mask[gr][1]);
        double m[LINES_PER_GRANULE], s[LINES_PER_GRANULE];
        std::memcpy(m, spectrum[gr][0], sizeof m);
        std::memcpy(s, spectrum[gr][1], sizeof s);
        to_mid_side(m, s);
        lr += granule_demand(bands, spectrum[gr][0], mask[gr][0], info) +
              granule_demand(bands, spectrum[gr][1], mask[gr][1], info);
        ms += granule_demand(bands, m, ms_mask[gr][0], info) + granule_demand(bands, s, ms_mask[gr][1], info);
    }
    if (!(MID_SIDE_PREFERENCE * ms < lr)) return false;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
        to_mid_side(spectrum[gr][0], spectrum[gr][1]);
        mask[gr][0] = ms_mask[gr][0];
        mask[gr][1] = ms_mask[gr][1];
    }
    return true;
}

// The demand of every granule and channel; the running mean of the state follows the frame's.
void frame_demands(HighState &state, const SfbBounds &bands, int channels,
                   const double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                   const HighMask mask[GRANULES_PER_FRAME][MAX_CHANNELS], const SideInfo &side,
                   double demand[GRANULES_PER_FRAME][MAX_CHANNELS]) {
    double frame_demand = 0.0;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) {
            demand[gr][ch] = granule_demand(bands, spectrum[gr][ch], mask[gr][ch], side.granule[gr][ch]);
            frame_demand += demand[gr][ch];
        }
    frame_demand /= GRANULES_PER_FRAME * channels;
    state.mean_demand = state.frames == 0 ? frame_demand : 0.9 * state.mean_demand + 0.1 * frame_demand;
    state.frames++;
}

// The savings account: a granule asks in proportion to its demand against the running mean;
// easy granules save, hard ones draw on what was saved.
int granule_grant(const HighState &state, const ReservoirState &res, int share, double demand, double weight) {
    int grant = share;
    if (res.max > 0) {
        const double mean = state.mean_demand > 1.0 ? state.mean_demand : 1.0;
        double want = share * (1.0 - weight + weight * demand / mean);
        if (want > MAX_GRANT_SHARES * share) want = MAX_GRANT_SHARES * share;
        grant = static_cast<int>(want);
        if (grant > share) {
            const int extra_room = 6 * res.size / 10;
            if (grant - share > extra_room) grant = share + extra_room;
        } else {
            const int room = res.max - res.size;
            if (share - grant > room) grant = share - (room > 0 ? room : 0);
        }
        const int excess = res.size - 8 * res.max / 10;
        if (excess > 0) grant += excess;
        // Never more than the granule's share and what is saved: within a frame whose first
        // granules left bits over the reservoir holds more than its limit, and the share of
        // the surplus on top of the extra room could otherwise spend bits the frame lacks.
        const int available = share + (res.size > 0 ? res.size : 0);
        if (grant > available) grant = available;
    }
    if (grant > MAX_GRANULE_BITS) grant = MAX_GRANULE_BITS;
    if (grant < 0) grant = 0;
    return grant;
}

// The frame's own bits shared by demand, for frames without a reservoir.
struct FrameGrants {
    bool by_frame;
    int channels;
    double weight[GRANULES_PER_FRAME][MAX_CHANNELS];
    double weight_left; // of the granules still to code
};

void frame_grants_begin(FrameGrants &g, const ReservoirState &res, int channels,
                        const double demand[GRANULES_PER_FRAME][MAX_CHANNELS]) {
    g.by_frame = res.max == 0;
    g.channels = channels;
    g.weight_left = 0.0;
    if (!g.by_frame) return;
    double mean = 0.0;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) mean += demand[gr][ch];
    mean /= GRANULES_PER_FRAME * channels;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) {
            g.weight[gr][ch] =
                mean > 1.0 ? 1.0 - FRAME_DEMAND_WEIGHT + FRAME_DEMAND_WEIGHT * demand[gr][ch] / mean : 1.0;
            g.weight_left += g.weight[gr][ch];
        }
}

// The grant of granule gr, channel ch: its part of what the frame has left (the shares of the
// granules still to code and what the ones before left over, which res.size holds).
int frame_grant(FrameGrants &g, const ReservoirState &res, int share, int gr, int ch) {
    const int left = share * (GRANULES_PER_FRAME * g.channels - (gr * g.channels + ch)) + res.size;
    int grant = static_cast<int>(left * g.weight[gr][ch] / g.weight_left);
    g.weight_left -= g.weight[gr][ch];
    if (grant > left) grant = left;
    if (grant > MAX_GRANULE_BITS) grant = MAX_GRANULE_BITS;
    if (grant < 0) grant = 0;
    return grant;
}

// The loops fill the grant (what a granule leaves over goes back to the reservoir); the fuller
// the reservoir, the further under the mask they aim, so that the bits it gives away are spent
// where they lower the noise most.
HighMask granule_target(const HighMask &mask, const ReservoirState &res, double margin_db) {
    HighMask target = mask;
    if (res.max > 0 && margin_db > 0.0) {
        double fullness = static_cast<double>(res.size) / res.max;
        if (fullness < 0.0) fullness = 0.0;
        if (fullness > 1.0) fullness = 1.0;
        const double f = m_exp(-margin_db * fullness * LN10_OVER_10);
        for (int b = 0; b < LONG_BANDS; b++) target.l[b] *= f;
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++) target.s[b][w] *= f;
    }
    return target;
}

// The first call of a stream: nothing in the reservoir, the Huffman tables read.
void first_call_marks(QuantizeStage &stage, SideInfo &side) {
    if (!stage.loop.marks.first_frame_done) {
        side.main_data_begin = 0;
        stage.loop.marks.first_frame_done = 1;
    }
    if (!stage.loop.marks.tables_parsed) {
        parse_huffman_text(stage.huffman);
        stage.loop.marks.tables_parsed = 1;
    }
}

// Whether the frame takes the classic loops (the low regime above).
bool takes_classic_loops(const SideInfo &side, int channels, int per_channel) {
    if (per_channel > CLASSIC_LONG_UP_TO) return false;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++)
            if (is_short_block(side.granule[gr][ch])) return false;
    return true;
}

// The classic loops on the frame; their grants draw on the reservoir only where it overflows
// (no perceptual entropy given: measured, giving it costs). The high coding's masks and running
// demand still follow the frame (on a lowpassed copy of its lines: the classic loops take them
// whole), so that the next frame of short blocks has its pre-attack mask and asks for its bits
// against the mean of all frames (measured: +0.03 to +0.07 at 32 to 48 kbit/s, the worst
// files of 32 mono and 48 stereo -0.05 -> -0.04).
void classic_frame(HighState &state, QuantizeStage &stage, double hz, const HighShaping &shaping, double rate,
                   double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                   SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], int mean_bits,
                   ScaleFactors &sf, FrameSettings &settings, int frame_bits) {
    const int channels = settings.channels;
    const SfbBounds &bands = *stage.quantizer.bands;
    double lines[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE];
    std::memcpy(lines, spectrum, sizeof lines);
    HighMask mask[GRANULES_PER_FRAME][MAX_CHANNELS];
    frame_masks(state, bands, settings.header->sampling_frequency, hz, shaping, rate, channels, lines, ratio, side,
                mask);
    double demand[GRANULES_PER_FRAME][MAX_CHANNELS] = {};
    frame_demands(state, bands, channels, lines, mask, side, demand);

    double pe[GRANULES_PER_FRAME][MAX_CHANNELS] = {};
    settings.header->mode_extension = 0;
    iteration_loop(stage, pe, spectrum, ratio, side, quant, mean_bits, channels, sf, settings, frame_bits);
}

} // namespace

void high_iteration_loop(HighState &state, QuantizeStage &stage,
                         double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                         SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                         int mean_bits, ScaleFactors &sf, FrameSettings &settings, int frame_bits, int bitrate_kbps) {
    FrameHeader &header = *settings.header;
    const int channels = settings.channels;
    const bool joint = channels == 2 && header.mode == 1;
    const int per_channel = kbps_per_channel(bitrate_kbps, channels, joint);
    const double rate = SAMPLE_RATES_HZ[header.sampling_frequency];
    if (takes_classic_loops(side, channels, per_channel)) {
        classic_frame(state, stage, cutoff_hz(per_channel), high_shaping_of(per_channel), rate, spectrum, ratio, side,
                      quant, mean_bits, sf, settings, frame_bits);
        return;
    }
    first_call_marks(stage, side);
    const SfbBounds &bands = *stage.quantizer.bands;

    HighMask mask[GRANULES_PER_FRAME][MAX_CHANNELS];
    frame_masks(state, bands, header.sampling_frequency, cutoff_hz(per_channel), high_shaping_of(per_channel), rate,
                channels, spectrum, ratio, side, mask);
    const bool mid_side = joint && choose_mid_side(bands, rate, side, spectrum, mask);
    header.mode_extension = mid_side ? 2 : 0;

    double demand[GRANULES_PER_FRAME][MAX_CHANNELS] = {};
    frame_demands(state, bands, channels, spectrum, mask, side, demand);

    for (int ch = 0; ch < MAX_CHANNELS; ch++)
        for (int g = 0; g < SCFSI_BANDS; g++) side.scfsi[ch][g] = 0;

    ReservoirState &res = stage.reservoir;
    reservoir_frame_begin(res, frame_bits);
    const int share = mean_bits / channels;
    FrameGrants grants;
    frame_grants_begin(grants, res, channels, demand);
    const bool low_weight = per_channel > CLASSIC_LONG_UP_TO && per_channel <= LOW_WEIGHT_UP_TO;
    const double weight = low_weight ? LOW_DEMAND_WEIGHT : DEMAND_WEIGHT;
    const double margin_db = per_channel <= NO_MARGIN_UP_TO ? 0.0 : FULL_MARGIN_DB;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) {
            GranuleInfo &info = side.granule[gr][ch];
            const int grant = grants.by_frame ? frame_grant(grants, res, share, gr, ch)
                                              : granule_grant(state, res, share, demand[gr][ch], weight);
            const HighMask target = granule_target(mask[gr][ch], res, margin_db);
            info.quant_step = state.last_step[ch]; // where the search begins
            high_quantize_granule(bands, stage.huffman, spectrum[gr][ch], target, grant,
                                  grants.by_frame ? HIGH_FILL_REST : HIGH_FILL, info,
                                  sf.l[gr][ch], sf.s[gr][ch], quant[gr][ch], nullptr);
            if (info.part2_3_length > 0) state.last_step[ch] = info.quant_step;
            if (gr == 1)
                share_scalefactors(sf.l[0][ch], sf.l[1][ch], side.granule[0][ch], info, side.scfsi[ch]);
            reservoir_adjust(res, info.part2_3_length, mean_bits, channels);
        }
    reservoir_frame_end(res, side);
}

} // namespace svs
