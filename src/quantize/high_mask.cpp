#include "quantize/high_mask.h"

#include "common/mathfn.h"

namespace svs {

namespace {

// Post-masking: the carried mask decays by exp(-t / tau) over a granule's t, with tau from
// POST_TAU_S at high frequencies up to POST_TAU_S + POST_TAU_LOW_S at 100 Hz (the time
// constants of the ear's excitation, longer for the lower bands). The carried mask never
// takes a band above its own energy.
constexpr double POST_TAU_S = 0.008;
constexpr double POST_TAU_LOW_S = 0.022;
constexpr double POST_TAU_FROM_HZ = 100.0;

// Pre-echo control: a short window's allowed noise at most PRE_RISE times the previous
// window's, and lowered by at most PRE_FLOOR (10 dB): a window after near silence would
// otherwise ask for bits no rate has. Measured against 4 and 30: 10 keeps a square wave's
// edges cleanest at 192 and 320 kbit/s without costing the music at 64 to 128.
constexpr double PRE_RISE = 10.0;
constexpr double PRE_FLOOR = 0.1;

// Flattening towards the band energy: the exponent of energy / mask taken into the mask, by
// kbit/s per channel: FLATTEN_LOW up to 64, falling to 0 at 160. Measured on the quality
// corpus: 0.4 gains most at 96 kbit/s stereo (0.3 was 0.02 worse there, 0.2 0.06), 0.3 and
// 0.4 alike at 64 mono and 128 stereo, about half as much suits 192, and at 320 (every band
// under its mask) it only costs.
constexpr double FLATTEN_LOW = 0.4;
constexpr int FLATTEN_FULL_UP_TO = 64;
constexpr int FLATTEN_NONE_FROM = 160;
// Above 64 kbit/s per channel the drawn mask stays FLATTEN_SNR_DB under the band energy: noise
// nearer the signal changes the band's loudness (the ear's excitation there rises by a decibel
// and more), which the bits of those rates can avoid. Measured: 0.01 better at 128 kbit/s and
// 0.025 on the 32 kHz inputs; at 96 kbit/s stereo, whose bits cannot, it cost 0.03.
constexpr double FLATTEN_SNR_DB = 6.0;

double band_hz(const SfbBounds &bands, int b, double rate) {
    return 0.5 * (bands.l[b] + bands.l[b + 1]) * rate / (2.0 * LINES_PER_GRANULE);
}

void long_energies(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], double e[LONG_BANDS]) {
    for (int b = 0; b < LONG_BANDS; b++) {
        double s = 0.0;
        for (int i = bands.l[b]; i < bands.l[b + 1]; i++) s += xr[i] * xr[i];
        e[b] = s;
    }
}

void post_mask(double prev[LONG_BANDS], const SfbBounds &bands, double rate, const double energy[LONG_BANDS],
               HighMask &mask) {
    const double granule_s = LINES_PER_GRANULE / rate;
    for (int b = 0; b < LONG_BANDS; b++) {
        const double hz = band_hz(bands, b, rate);
        const double above = hz > POST_TAU_FROM_HZ ? hz : POST_TAU_FROM_HZ;
        const double tau = POST_TAU_S + POST_TAU_LOW_S * POST_TAU_FROM_HZ / above;
        const double carried = m_exp(-granule_s / tau) * prev[b];
        const double own = mask.l[b];
        prev[b] = own > carried ? own : carried;
        if (own > 0.0 && carried > own) mask.l[b] = carried < energy[b] ? carried : (own > energy[b] ? own : energy[b]);
    }
}

// The previous window's allowed noise for the first short window after a long granule: the
// long bands' allowed noise per line over each short band's lines (the short lines of a band
// carry the energy of the long lines of its frequencies).
void short_of_long(const SfbBounds &bands, const HighMask &mask, double prev[SHORT_BANDS]) {
    for (int b = 0; b < SHORT_BANDS; b++) {
        const int lo = 3 * bands.s[b], hi = 3 * bands.s[b + 1];
        double m = 0.0;
        for (int l = 0; l < LONG_BANDS; l++) {
            const int from = bands.l[l] > lo ? bands.l[l] : lo;
            const int to = bands.l[l + 1] < hi ? bands.l[l + 1] : hi;
            if (to > from) m += mask.l[l] * (to - from) / (bands.l[l + 1] - bands.l[l]);
        }
        // The bands above the long bands' reach have no allowed noise to carry.
        prev[b] = hi <= bands.l[LONG_BANDS] ? m : 0.0;
    }
}

void pre_echo(double prev[SHORT_BANDS], HighMask &mask) {
    for (int w = 0; w < SHORT_WINDOWS; w++)
        for (int b = 0; b < SHORT_BANDS; b++) {
            const double own = mask.s[b][w];
            const double bound = PRE_RISE * prev[b];
            if (prev[b] > 0.0 && own > bound) mask.s[b][w] = bound > PRE_FLOOR * own ? bound : PRE_FLOOR * own;
            prev[b] = own;
        }
}

// mask^(1 - flatten) energy^flatten, band by band, at most most_of_energy times the energy
// or the mask itself where that is higher.
void flatten_long(const double energy[LONG_BANDS], const HighShaping &shaping, HighMask &mask) {
    for (int b = 0; b < LONG_BANDS; b++)
        if (energy[b] > 0.0 && mask.l[b] > 0.0) {
            const double own = mask.l[b];
            const double ceiling = own > shaping.most_of_energy * energy[b] ? own : shaping.most_of_energy * energy[b];
            const double drawn = own * m_exp(shaping.flatten * high_log(energy[b] / own));
            mask.l[b] = drawn < ceiling ? drawn : ceiling;
        }
}

} // namespace

HighShaping high_shaping_of(int kbps_per_channel) {
    HighShaping s{0.0, 1.0};
    if (kbps_per_channel <= FLATTEN_FULL_UP_TO) {
        s.flatten = FLATTEN_LOW;
        return s;
    }
    s.most_of_energy = m_exp(-FLATTEN_SNR_DB * LN10_OVER_10);
    if (kbps_per_channel < FLATTEN_NONE_FROM)
        s.flatten = FLATTEN_LOW * (FLATTEN_NONE_FROM - kbps_per_channel) / (FLATTEN_NONE_FROM - FLATTEN_FULL_UP_TO);
    return s;
}

void high_refine_mask(HighState &state, const SfbBounds &bands, double rate, int ch, const GranuleInfo &info,
                      const double xr[LINES_PER_GRANULE], const HighShaping &shaping, HighMask &mask) {
    if (is_short_block(info)) {
        // A short block ends the post-masking of the long bands: the attack is its own masker.
        for (int b = 0; b < LONG_BANDS; b++) state.post_l[ch][b] = 0.0;
        pre_echo(state.pre_s[ch], mask);
        return;
    }
    double energy[LONG_BANDS];
    long_energies(bands, xr, energy);
    post_mask(state.post_l[ch], bands, rate, energy, mask);
    short_of_long(bands, mask, state.pre_s[ch]);
    if (shaping.flatten > 0.0) flatten_long(energy, shaping, mask);
}

} // namespace svs
