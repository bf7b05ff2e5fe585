#include "analysis/psy_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"
#include "analysis/psy_tables.h"
#include "common/layer3.h"
#include "common/mathfn.h"

namespace svs {
namespace {

constexpr double SHORT_DECISION_PE = 1800.0;

// Everything that depends only on the sample rate, obtained at set-up for the context.
struct PsySetup {
    float window[1024];
    float window_short[256];
    PsyTables tables;
    double short_mask_factor[PSY_SHORT_MAX];  // 10^(snr_offset_db / 10), per short partition
};

PsyState state;
PsyCallValues last_call;
PsySetup *setup = nullptr;
bool setup_done = false;
bool tables_loaded = false;

// Per-call work areas.
float fft_re[1024], fft_im[1024];
float power[1024], phase[1024];
float power_s[3][256], phase_s[3][256];

// Phase is read on long lines 0..5 and on short lines 2..51 only.
constexpr int LONG_PHASE_LINES = 6;
constexpr int SHORT_PHASE_LINES = 52;

// How far the measured line departs from its prediction, relative to their magnitudes.
inline double unpredictability(double m, double p, double rp, double pp) {
    double dx = m * m_cos(p) - rp * m_cos(pp);
    double dy = m * m_sin(p) - rp * m_sin(pp);
    double den = m + std::fabs(rp);
    return den == 0.0 ? 0.0 : m_sqrt(dx * dx + dy * dy) / den;
}

// Band value from partition values: the two end partitions by their shares, the inner ones whole.
inline double band_sum(const BandMapEntry &b, const double *v) {
    double sum = static_cast<double>(b.first_share) * v[b.first_partition] +
                 static_cast<double>(b.last_share) * v[b.last_partition];
    for (int p = b.first_partition + 1; p < b.last_partition; p++) sum += v[p];
    return sum;
}

// spreading[b] . v over the columns that are not zero (the others add exact zeros).
inline double spread_row(const double *row, int first, int last, const double *v) {
    double sum = 0.0;
    for (int k = first; k <= last; k++) sum += row[k] * v[k];
    return sum;
}

// First call of a context: fresh state, windows and the tables of the rate. Returns 0 when the
// work areas cannot be obtained.
int psy_setup(double sample_rate) {
    state.slot_new = 0;
    state.slot_old = 1;
    std::memset(state.r, 0, sizeof state.r);
    std::memset(state.phi_sav, 0, sizeof state.phi_sav);
    std::memset(state.prev_threshold, 0, sizeof state.prev_threshold);
    std::memset(state.prev_threshold2, 0, sizeof state.prev_threshold2);
    std::memset(state.saved_ratio, 0, sizeof state.saved_ratio);
    state.pending_block_type[0] = state.pending_block_type[1] = 0;

    if (!setup) {
        setup = static_cast<PsySetup *>(std::calloc(1, sizeof(PsySetup)));
        if (!setup) return 0;
        tables_loaded = false;
    }
    psy_make_windows(setup->window, setup->window_short);
    setup_done = true;

    if (!tables_loaded) {
        psy_load_tables(setup->tables, sample_rate);
        for (int p = 0; p < setup->tables.short_count; p++)
            setup->short_mask_factor[p] = m_exp(setup->tables.snr_offset_db[p] * LN10_OVER_10);
        tables_loaded = true;
    }
    return 1;
}

} // namespace

void psy_reset() {
    setup_done = false;
    tables_loaded = false;
}

void psy_clear_history() { std::memset(state.history, 0, sizeof state.history); }

int16_t *psy_history(int ch) { return state.history[ch]; }

const PsyState &psy_state() { return state; }
const PsyCallValues &psy_last_call() { return last_call; }

int psy_prepare() {
    if (!setup) {
        setup = static_cast<PsySetup *>(std::calloc(1, sizeof(PsySetup)));
        if (!setup) return 0;
        tables_loaded = false;
    }
    return 1;
}

void psy_release() {
    std::free(setup);
    setup = nullptr;
    setup_done = false;
    tables_loaded = false;
}

void psy_model(const int16_t samples[576], int16_t history[1344], int ch, double sample_rate, double ratio_l[21],
               double ratio_s[12][3], double &pe, GranuleInfo &granule) {
    if ((!setup_done || !setup) && !psy_setup(sample_rate)) {
        // Without its work areas the model can only ask for nothing: long blocks, no masking.
        std::memset(ratio_l, 0, 21 * sizeof(double));
        std::memset(ratio_s, 0, 12 * 3 * sizeof(double));
        pe = 0.0;
        granule.block_type = 0;
        granule.window_switching_flag = 0;
        granule.mixed_block_flag = 0;
        return;
    }
    const PsyTables &t = setup->tables;
    const int nlong = t.long_count;
    const int nshort = t.short_count;

    // 1. The ratios of the previous call go out now.
    std::memcpy(ratio_l, state.saved_ratio[ch].l, 21 * sizeof(double));
    std::memcpy(ratio_s, state.saved_ratio[ch].s, 12 * 3 * sizeof(double));

    // 2. Channel 0 opens a granule: the slot written last time becomes the previous one.
    if (ch == 0) {
        int s = state.slot_new;
        state.slot_new = state.slot_old;
        state.slot_old = s;
    }
    float *r_new = state.r[ch][state.slot_new];
    const float *r_old = state.r[ch][state.slot_old];
    float *phi_new = state.phi_sav[ch][state.slot_new];
    const float *phi_old = state.phi_sav[ch][state.slot_old];

    // 3. history[768..1343] is this granule, [192..767] the previous one.
    std::memmove(history, history + 576, 768 * sizeof(int16_t));
    std::memcpy(history + 768, samples, 576 * sizeof(int16_t));

    // 4. Long transform, centred 256 samples before this granule.
    for (int k = 0; k < 1024; k++) {
        fft_re[k] = static_cast<float>(history[k]) * setup->window[k];
        fft_im[k] = 0.0f;
    }
    fft_power_phase_partial(fft_re, fft_im, power, phase, 1024, LONG_PHASE_LINES);

    // 5. Lines 0..5 are predicted from the last two calls.
    double *u = last_call.u;
    for (int j = 0; j < 6; j++) {
        double rp = 2.0 * r_old[j] - static_cast<double>(r_new[j]);
        double pp = 2.0 * phi_old[j] - static_cast<double>(phi_new[j]);
        float m = static_cast<float>(m_sqrt(power[j]));
        float p = phase[j];
        r_new[j] = m;
        phi_new[j] = p;
        u[j] = unpredictability(m, p, rp, pp);
    }

    // 6. Three short transforms; the last ends where this granule begins.
    for (int b = 0; b < 3; b++) {
        const int16_t *x = history + 256 + 128 * b;
        for (int k = 0; k < 256; k++) {
            fft_re[k] = static_cast<float>(x[k]) * setup->window_short[k];
            fft_im[k] = 0.0f;
        }
        fft_power_phase_partial(fft_re, fft_im, power_s[b], phase_s[b], 256, SHORT_PHASE_LINES);
    }

    // 7. Lines 6..205: the middle short block predicted from the outer two, four lines per line.
    for (int j = 6; j <= 202; j += 4) {
        int k = (j + 2) / 4;
        double rp = 2.0 * m_sqrt(power_s[0][k]) - m_sqrt(power_s[2][k]);
        double pp = 2.0 * phase_s[0][k] - static_cast<double>(phase_s[2][k]);
        double m = m_sqrt(power_s[1][k]);
        double v = unpredictability(m, phase_s[1][k], rp, pp);
        u[j] = u[j + 1] = u[j + 2] = u[j + 3] = v;
    }
    for (int j = 206; j < 513; j++) u[j] = 0.4;

    // 8. Partition energies and weighted unpredictability.
    double *energy = last_call.energy;
    double weighted[PSY_LONG_MAX];
    for (int b = 0; b < PSY_LONG_MAX; b++) energy[b] = weighted[b] = 0.0;
    for (int j = 0; j < 513; j++) {
        int b = t.line_partition[j];
        if (b < 0) continue;
        energy[b] += power[j];
        weighted[b] += power[j] * u[j];
    }

    // 9-12. Spreading, tonality, threshold, pre-echo control and threshold in quiet.
    double *threshold = last_call.threshold;
    double *prev1 = state.prev_threshold[ch];
    double *prev2 = state.prev_threshold2[ch];
    for (int b = 0; b < nlong; b++) {
        double se = spread_row(t.spreading[b], t.spread_first[b], t.spread_last[b], energy);
        double sw = spread_row(t.spreading[b], t.spread_first[b], t.spread_last[b], weighted);
        double tonality = 0.0;
        if (se != 0.0) {
            double q = sw / se;
            if (q < 0.01) q = 0.01;
            tonality = -0.299 - 0.43 * m_log(q);
            if (tonality < 0.0) tonality = 0.0;
            if (tonality > 1.0) tonality = 1.0;
        }
        double snr = 6.0 * (1.0 - tonality) + 29.0 * tonality;
        if (snr < t.min_snr_db[b]) snr = t.min_snr_db[b];
        double n = se * t.spread_norm[b] * m_exp(-snr * LN10_OVER_10);

        double thr = n;
        if (2.0 * prev1[b] < thr) thr = 2.0 * prev1[b];
        if (16.0 * prev2[b] < thr) thr = 16.0 * prev2[b];
        if (thr < t.quiet_threshold[b]) thr = t.quiet_threshold[b];
        threshold[b] = thr;
        prev2[b] = prev1[b];
        prev1[b] = n;
    }
    for (int b = nlong; b < PSY_LONG_MAX; b++) threshold[b] = 0.0;

    // 13. Perceptual entropy: partitions above their threshold only.
    double entropy = 0.0;
    for (int b = 0; b < nlong; b++) {
        double q = (energy[b] + 1.0) / (threshold[b] + 1.0);
        if (q > 1.0) entropy += t.numlines[b] * m_log(q);
    }
    pe = entropy;
    last_call.pe = entropy;

    // 14-16. Block decision; the previous granule's type may still turn into start or short.
    int &pending = state.pending_block_type[ch];
    int next_pending;
    if (entropy < SHORT_DECISION_PE) {
        next_pending = pending == 2 ? 3 : 0;
        for (int m = 0; m < 21; m++) {
            const BandMapEntry &band = t.long_map[m];
            double e = band_sum(band, energy);
            double h = band_sum(band, threshold);
            state.saved_ratio[ch].l[m] = e == 0.0 ? 0.0 : h / e;
        }
    } else {
        if (pending == 0) pending = 1;
        else if (pending == 3) pending = 2;
        next_pending = 2;
        double es[PSY_SHORT_MAX], ts[PSY_SHORT_MAX];
        for (int b = 0; b < 3; b++) {
            for (int p = 0; p < PSY_SHORT_MAX; p++) es[p] = 0.0;
            for (int k = 0; k < 129; k++) {
                int p = t.line_partition_short[k];
                if (p >= 0) es[p] += power_s[b][k];
            }
            for (int p = 0; p < nshort; p++) {
                double se = spread_row(t.spreading_short[p], t.spread_first_short[p], t.spread_last_short[p], es);
                double thr = se * t.spread_norm_short[p] * setup->short_mask_factor[p];
                if (thr < t.quiet_threshold_short[p]) thr = t.quiet_threshold_short[p];
                ts[p] = thr;
            }
            for (int m = 0; m < 12; m++) {
                const BandMapEntry &band = t.short_map[m];
                double e = band_sum(band, es);
                double h = band_sum(band, ts);
                state.saved_ratio[ch].s[m][b] = e == 0.0 ? 0.0 : h / e;
            }
        }
    }

    // 17. The type decided at the previous call goes out with this granule.
    granule.block_type = pending;
    granule.window_switching_flag = pending != 0 ? 1 : 0;
    granule.mixed_block_flag = 0;
    pending = next_pending;
}

} // namespace svs
