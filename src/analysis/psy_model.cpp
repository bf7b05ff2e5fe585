#include "analysis/psy_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_simd.h"
#include "analysis/fft.h"
#include "analysis/psy_tables.h"
#include "common/layer3.h"
#include "common/mathfn.h"

namespace svs {
namespace {

constexpr double SHORT_DECISION_PE = 1800.0;

// Phase is read on long lines 0..5 and on short lines 2..51 only.
constexpr int LONG_PHASE_LINES = 6;
constexpr int SHORT_PHASE_LINES = 52;
// Every rate's short partitions end below line 128, and the long path reads the short lines
// 2..51 only, all below 64 = 256 / 4: the short transforms give their upper quarter of lines,
// [64, 128), only when the short path needs them.
constexpr int SHORT_LINES_READ = 64;
// A long line that belongs to no partition at any rate, kept at zero power.
constexpr int ZERO_LINE = 512;

// Everything that depends only on the sample rate, obtained at set-up for the context.
struct PsySetup {
    float window[1024];
    float window_short[256];
    PsyTables tables;
    double short_mask_factor[PSY_SHORT_MAX];  // 10^(snr_offset_db / 10), per short partition
};

// Everything the model keeps at module level, in one record.
struct PsyModule {
    PsyState state;          // carried from call to call
    PsyCallValues last_call; // the latest call's working values, for tests and tools
    PsySetup *setup;         // obtained at the first call of a context, freed at encoder exit
    bool setup_done;         // the two first-use marks that encoder start clears
    bool tables_loaded;

    // Work areas of one call, rewritten by every call. The short blocks keep their transforms
    // until the block decision: only the short path reads their lines from n/4 on.
    RealTransform long_block;
    RealTransform short_block[3];
    float power[ZERO_LINE + 1], line_re[512], line_im[512], phase[LONG_PHASE_LINES];
    float power_s[3][128], line_re_s[3][128], line_im_s[3][128], phase_s[3][SHORT_PHASE_LINES];
};

PsyModule psy;

// How far the measured line departs from its prediction, relative to their magnitudes.
// cos_p, sin_p are the cosine and sine of the measured phase, cos_pp, sin_pp those of the
// predicted one.
inline double unpredictability(double m, double rp, double cos_p, double sin_p, double cos_pp, double sin_pp) {
    double dx = m * cos_p - rp * cos_pp;
    double dy = m * sin_p - rp * sin_pp;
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

// First call of a context: fresh state, windows and the tables of the rate. Returns 0 when the
// work areas cannot be obtained.
int psy_setup(double sample_rate) {
    psy.state.slot_new = 0;
    psy.state.slot_old = 1;
    std::memset(psy.state.r, 0, sizeof psy.state.r);
    std::memset(psy.state.phi_sav, 0, sizeof psy.state.phi_sav);
    std::memset(psy.state.prev_threshold, 0, sizeof psy.state.prev_threshold);
    std::memset(psy.state.prev_threshold2, 0, sizeof psy.state.prev_threshold2);
    std::memset(psy.state.saved_ratio, 0, sizeof psy.state.saved_ratio);
    psy.state.pending_block_type[0] = psy.state.pending_block_type[1] = 0;

    if (!psy.setup) {
        psy.setup = static_cast<PsySetup *>(std::calloc(1, sizeof(PsySetup)));
        if (!psy.setup) return 0;
        psy.tables_loaded = false;
    }
    psy_make_windows(psy.setup->window, psy.setup->window_short);
    psy.setup_done = true;

    if (!psy.tables_loaded) {
        psy_load_tables(psy.setup->tables, sample_rate);
        for (int p = 0; p < psy.setup->tables.short_count; p++)
            psy.setup->short_mask_factor[p] = m_exp(psy.setup->tables.snr_offset_db[p] * LN10_OVER_10);
        psy.tables_loaded = true;
    }
    return 1;
}

} // namespace

namespace analysis_portable {

// spreading[b] . v over the columns that are not zero (the others add exact zeros).
void spread_sums(const double (*by_row)[PSY_LONG_MAX], const int *first, const int *last, const SpreadColumns &,
                 int rows, const double *v, double *out) {
    for (int b = 0; b < rows; b++) {
        double sum = 0.0;
        for (int k = first[b]; k <= last[b]; k++) sum += by_row[b][k] * v[k];
        out[b] = sum;
    }
}

void sqrt_batch(const double *x, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = m_sqrt(x[i]);
}

void unpredictability_batch(const double *m, const double *rp, const double *cos_p, const double *sin_p,
                            const double *cos_pp, const double *sin_pp, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = unpredictability(m[i], rp[i], cos_p[i], sin_p[i], cos_pp[i], sin_pp[i]);
}

} // namespace analysis_portable

void psy_reset() {
    psy.setup_done = false;
    psy.tables_loaded = false;
}

void psy_clear_history() { std::memset(psy.state.history, 0, sizeof psy.state.history); }

int16_t *psy_history(int ch) { return psy.state.history[ch]; }

const PsyState &psy_state() { return psy.state; }
const PsyCallValues &psy_last_call() { return psy.last_call; }

int psy_prepare() {
    if (!psy.setup) {
        psy.setup = static_cast<PsySetup *>(std::calloc(1, sizeof(PsySetup)));
        if (!psy.setup) return 0;
        psy.tables_loaded = false;
    }
    return 1;
}

void psy_release() {
    std::free(psy.setup);
    psy.setup = nullptr;
    psy.setup_done = false;
    psy.tables_loaded = false;
}

void psy_model(const int16_t samples[LINES_PER_GRANULE], int16_t history[PSY_HISTORY], int ch, double sample_rate, double ratio_l[LONG_BANDS],
               double ratio_s[SHORT_BANDS][SHORT_WINDOWS], double &pe, GranuleInfo &granule) {
    if ((!psy.setup_done || !psy.setup) && !psy_setup(sample_rate)) {
        // Without its work areas the model can only ask for nothing: long blocks, no masking.
        std::memset(ratio_l, 0, LONG_BANDS * sizeof(double));
        std::memset(ratio_s, 0, SHORT_BANDS * SHORT_WINDOWS * sizeof(double));
        pe = 0.0;
        granule.block_type = 0;
        granule.window_switching_flag = 0;
        granule.mixed_block_flag = 0;
        return;
    }
    const PsyTables &t = psy.setup->tables;
    const int nlong = t.long_count;
    const int nshort = t.short_count;

    // 1. The ratios of the previous call go out now.
    std::memcpy(ratio_l, psy.state.saved_ratio[ch].l, LONG_BANDS * sizeof(double));
    std::memcpy(ratio_s, psy.state.saved_ratio[ch].s, SHORT_BANDS * SHORT_WINDOWS * sizeof(double));

    // 2. Channel 0 opens a granule: the slot written last time becomes the previous one.
    if (ch == 0) {
        int s = psy.state.slot_new;
        psy.state.slot_new = psy.state.slot_old;
        psy.state.slot_old = s;
    }
    float *r_new = psy.state.r[ch][psy.state.slot_new];
    const float *r_old = psy.state.r[ch][psy.state.slot_old];
    float *phi_new = psy.state.phi_sav[ch][psy.state.slot_new];
    const float *phi_old = psy.state.phi_sav[ch][psy.state.slot_old];

    // 3. history[768..1343] is this granule, [192..767] the previous one.
    std::memmove(history, history + LINES_PER_GRANULE, (PSY_HISTORY - LINES_PER_GRANULE) * sizeof(int16_t));
    std::memcpy(history + PSY_HISTORY - LINES_PER_GRANULE, samples, LINES_PER_GRANULE * sizeof(int16_t));

    // 4. Long transform, centred 256 samples before this granule. Line 512 belongs to no
    // partition at any rate, so the lines below it are all the model reads.
    fft_real_stages(history, psy.setup->window, 1024, psy.long_block);
    fft_real_lines(psy.long_block, 0, 512, psy.power, psy.line_re, psy.line_im);
    fft_real_phases(psy.line_re, psy.line_im, 0, LONG_PHASE_LINES, psy.phase);

    // 5. Lines 0..5 are predicted from the last two calls.
    // The measured and predicted phases of steps 5 and 7 go through one batch of sines and
    // cosines; entries 0..5 are the long lines, 6.. the short lines k = 2..51.
    constexpr int PREDICTED = LONG_PHASE_LINES + (SHORT_PHASE_LINES - 2);
    double m_of[PREDICTED], rp_of[PREDICTED], angle[2 * PREDICTED];
    for (int j = 0; j < LONG_PHASE_LINES; j++) {
        double rp = 2.0 * r_old[j] - static_cast<double>(r_new[j]);
        double pp = 2.0 * phi_old[j] - static_cast<double>(phi_new[j]);
        float m = static_cast<float>(m_sqrt(psy.power[j]));
        float p = psy.phase[j];
        r_new[j] = m;
        phi_new[j] = p;
        rp_of[j] = rp;
        angle[PREDICTED + j] = pp;
    }
    for (int j = 0; j < LONG_PHASE_LINES; j++) {
        m_of[j] = r_new[j];
        angle[j] = phi_new[j];
    }

    // 6. Three short transforms; the last ends where this granule begins.
    for (int b = 0; b < 3; b++) {
        fft_real_stages(history + 256 + 128 * b, psy.setup->window_short, 256, psy.short_block[b]);
        fft_real_lines(psy.short_block[b], 0, SHORT_LINES_READ, psy.power_s[b], psy.line_re_s[b], psy.line_im_s[b]);
        fft_real_phases(psy.line_re_s[b], psy.line_im_s[b], 2, SHORT_PHASE_LINES, psy.phase_s[b]);
    }

    // 7. Lines 6..205: the middle short block predicted from the outer two, four lines per line.
    // The magnitudes of the three blocks' lines 2..51 come out of one batch of square roots.
    constexpr int SHORT_PREDICTED = SHORT_PHASE_LINES - 2;
    double power_of[3 * SHORT_PREDICTED], root[3 * SHORT_PREDICTED];
    for (int b = 0; b < 3; b++)
        for (int k = 2; k < SHORT_PHASE_LINES; k++) power_of[SHORT_PREDICTED * b + k - 2] = psy.power_s[b][k];
    const AnalysisKernels &kernels = analysis_kernels();
    kernels.sqrt_batch(power_of, root, 3 * SHORT_PREDICTED);
    for (int k = 2; k < SHORT_PHASE_LINES; k++) {
        const int i = LONG_PHASE_LINES + k - 2;
        rp_of[i] = 2.0 * root[k - 2] - root[2 * SHORT_PREDICTED + k - 2];
        m_of[i] = root[SHORT_PREDICTED + k - 2];
        angle[i] = psy.phase_s[1][k];
        angle[PREDICTED + i] = 2.0 * psy.phase_s[0][k] - static_cast<double>(psy.phase_s[2][k]);
    }
    double sine[2 * PREDICTED], cosine[2 * PREDICTED], v[PREDICTED];
    kernels.sincos_batch(angle, sine, cosine, 2 * PREDICTED);
    kernels.unpredictability_batch(m_of, rp_of, cosine, sine, cosine + PREDICTED, sine + PREDICTED, v, PREDICTED);
    double *u = psy.last_call.u;
    for (int i = 0; i < LONG_PHASE_LINES; i++) u[i] = v[i];
    for (int i = LONG_PHASE_LINES; i < PREDICTED; i++) {
        const int j = 4 * (i - LONG_PHASE_LINES) + 6;
        u[j] = u[j + 1] = u[j + 2] = u[j + 3] = v[i];
    }
    for (int j = 206; j < 513; j++) u[j] = 0.4;

    // 8. Partition energies and weighted unpredictability. Four partitions run side by side,
    // each summing its own lines in order; a lane past its partition's end reads the zero
    // power of line 512 (which no partition holds), and adding +0 to these sums of
    // non-negative terms changes no bit.
    double *energy = psy.last_call.energy;
    double weighted[PSY_LONG_MAX];
    for (int b = 0; b < PSY_LONG_MAX; b++) energy[b] = weighted[b] = 0.0;
    psy.power[ZERO_LINE] = 0.0f;
    // The groups go from the top down: the widest partitions' long chains of additions then
    // overlap with the work on the narrower ones below.
    for (int b0 = (nlong - 1) & ~3; b0 >= 0; b0 -= 4) {
        int first[4], count[4], most = 0;
        for (int l = 0; l < 4; l++) {
            const int b = b0 + l;
            first[l] = b < nlong ? t.line_first[b] : ZERO_LINE;
            count[l] = b < nlong ? t.line_end[b] - t.line_first[b] : 0;
            if (count[l] > most) most = count[l];
        }
        double e[4] = {0.0, 0.0, 0.0, 0.0}, w[4] = {0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < most; i++)
            for (int l = 0; l < 4; l++) {
                const int j = i < count[l] ? first[l] + i : ZERO_LINE;
                const double p = psy.power[j];
                e[l] += p;
                w[l] += p * u[j];
            }
        for (int l = 0; l < 4 && b0 + l < nlong; l++) {
            energy[b0 + l] = e[l];
            weighted[b0 + l] = w[l];
        }
    }

    // 9-12. Spreading, tonality, threshold, pre-echo control and threshold in quiet.
    double *threshold = psy.last_call.threshold;
    double *prev1 = psy.state.prev_threshold[ch];
    double *prev2 = psy.state.prev_threshold2[ch];
    double spread_energy[PSY_SPREAD_ROWS], spread_weighted[PSY_SPREAD_ROWS];
    kernels.spread_sums(t.spreading, t.spread_first, t.spread_last, t.spreading_columns, nlong, energy, spread_energy);
    kernels.spread_sums(t.spreading, t.spread_first, t.spread_last, t.spreading_columns, nlong, weighted,
                        spread_weighted);
    // The logarithms and exponentials of all partitions go through batches: first ln q of the
    // tonality, then the 10^(-snr/10) of the threshold, then ln of the entropy's quotients.
    // The batches run over whole groups of four; the padding arguments' results go unused.
    double work[PSY_SPREAD_ROWS], result[PSY_SPREAD_ROWS];
    const int padded = (nlong + 3) & ~3;
    for (int b = nlong; b < padded; b++) work[b] = 1.0;
    for (int b = 0; b < nlong; b++) {
        const double se = spread_energy[b];
        double q = 1.0; // unused where se is 0: any argument with a plain logarithm will do
        if (se != 0.0) {
            q = spread_weighted[b] / se;
            if (q < 0.01) q = 0.01;
        }
        work[b] = q;
    }
    kernels.log_batch(work, result, padded);
    for (int b = 0; b < nlong; b++) {
        double tonality = 0.0;
        if (spread_energy[b] != 0.0) {
            tonality = -0.299 - 0.43 * result[b];
            if (tonality < 0.0) tonality = 0.0;
            if (tonality > 1.0) tonality = 1.0;
        }
        double snr = 6.0 * (1.0 - tonality) + 29.0 * tonality;
        if (snr < t.min_snr_db[b]) snr = t.min_snr_db[b];
        work[b] = -snr * LN10_OVER_10;
    }
    kernels.exp_batch(work, result, padded);
    for (int b = 0; b < nlong; b++) {
        double n = spread_energy[b] * t.spread_norm[b] * result[b];

        double thr = n;
        if (2.0 * prev1[b] < thr) thr = 2.0 * prev1[b];
        if (16.0 * prev2[b] < thr) thr = 16.0 * prev2[b];
        if (thr < t.quiet_threshold[b]) thr = t.quiet_threshold[b];
        threshold[b] = thr;
        prev2[b] = prev1[b];
        prev1[b] = n;
    }
    for (int b = nlong; b < PSY_LONG_MAX; b++) threshold[b] = 0.0;

    // 13. Perceptual entropy: partitions above their threshold only, summed in partition order.
    // The logarithms are taken of the quotients above 1 only, gathered in partition order.
    int above[PSY_SPREAD_ROWS], count = 0;
    for (int b = 0; b < nlong; b++) {
        const double q = (energy[b] + 1.0) / (threshold[b] + 1.0);
        if (q > 1.0) {
            above[count] = b;
            work[count++] = q;
        }
    }
    const int padded_above = (count + 3) & ~3;
    for (int i = count; i < padded_above; i++) work[i] = 1.0;
    kernels.log_batch(work, result, padded_above);
    double entropy = 0.0;
    for (int i = 0; i < count; i++) entropy += t.numlines[above[i]] * result[i];
    pe = entropy;
    psy.last_call.pe = entropy;

    // 14-16. Block decision; the previous granule's type may still turn into start or short.
    int &pending = psy.state.pending_block_type[ch];
    int next_pending;
    if (entropy < SHORT_DECISION_PE) {
        next_pending = pending == 2 ? 3 : 0;
        for (int m = 0; m < LONG_BANDS; m++) {
            const BandMapEntry &band = t.long_map[m];
            double e = band_sum(band, energy);
            double h = band_sum(band, threshold);
            psy.state.saved_ratio[ch].l[m] = e == 0.0 ? 0.0 : h / e;
        }
    } else {
        if (pending == 0) pending = 1;
        else if (pending == 3) pending = 2;
        next_pending = 2;
        double es[PSY_SHORT_MAX], ts[PSY_SHORT_MAX];
        for (int b = 0; b < 3; b++) {
            fft_real_lines(psy.short_block[b], SHORT_LINES_READ, 128, psy.power_s[b], psy.line_re_s[b],
                           psy.line_im_s[b]);
            for (int p = 0; p < PSY_SHORT_MAX; p++) es[p] = 0.0;
            for (int p = 0; p < nshort; p++) {
                double e = 0.0;
                for (int k = t.line_first_short[p]; k < t.line_end_short[p]; k++) e += psy.power_s[b][k];
                es[p] = e;
            }
            double spread[PSY_SPREAD_ROWS];
            kernels.spread_sums(t.spreading_short, t.spread_first_short, t.spread_last_short,
                                t.spreading_short_columns, nshort, es, spread);
            for (int p = 0; p < nshort; p++) {
                const double se = spread[p];
                double thr = se * t.spread_norm_short[p] * psy.setup->short_mask_factor[p];
                if (thr < t.quiet_threshold_short[p]) thr = t.quiet_threshold_short[p];
                ts[p] = thr;
            }
            for (int m = 0; m < SHORT_BANDS; m++) {
                const BandMapEntry &band = t.short_map[m];
                double e = band_sum(band, es);
                double h = band_sum(band, ts);
                psy.state.saved_ratio[ch].s[m][b] = e == 0.0 ? 0.0 : h / e;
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
