#include "analysis/psy_model.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_simd.h"
#include "analysis/fft.h"
#include "analysis/psy_tables.h"
#include "common/layer3.h"
#include "common/mathfn.h"

namespace svs {

// Everything that depends only on the sample rate, obtained at set-up for the context.
struct PsySetup {
    float window[1024];
    float window_short[256];
    PsyTables tables;
    double short_mask_factor[PSY_SHORT_MAX]; // 10^(snr_offset_db / 10), per short partition
};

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
// Lines 0..5 take their own unpredictability and 6..205 that of the short lines 2..51; every
// line from 206 on has this fixed value.
constexpr int UNPREDICTABLE_LINES = 206;
constexpr double FIXED_UNPREDICTABILITY = 0.4;

static_assert(sizeof(PsyWork::phase) / sizeof(float) == LONG_PHASE_LINES, "long phase lines");
static_assert(sizeof(PsyWork::phase_s[0]) / sizeof(float) == SHORT_PHASE_LINES, "short phase lines");
static_assert(sizeof(PsyWork::power) / sizeof(float) == ZERO_LINE + 1, "the zero line");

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

// The set-up and the work areas in one block, on a cache line boundary: the transforms and
// spread sums load whole 64-byte registers, which then never straddle two lines.
struct PsyAreas {
    PsySetup setup;
    PsyWork work[MAX_CHANNELS];
};
constexpr size_t AREA_ALIGN = 64;

// Obtains the block (one allocation; calloc's zeros are what the first set-up expects). Returns
// 0 when it cannot be had.
int obtain_areas(PsyModule &psy) {
    if (psy.setup) return 1;
    void *block = std::calloc(1, sizeof(PsyAreas) + AREA_ALIGN - 1);
    if (!block) return 0;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + AREA_ALIGN - 1) & ~uintptr_t(AREA_ALIGN - 1);
    PsyAreas *areas = reinterpret_cast<PsyAreas *>(at);
    psy.areas = block;
    psy.setup = &areas->setup;
    psy.work = areas->work;
    psy.tables_loaded = false;
    return 1;
}

// First call of a context: fresh state, windows and the tables of the rate. Returns 0 when the
// work areas cannot be obtained.
int psy_setup(PsyModule &psy, double sample_rate) {
    for (int ch = 0; ch < 2; ch++) {
        psy.state.slot_new[ch] = 0;
        psy.state.slot_old[ch] = 1;
    }
    std::memset(psy.state.r, 0, sizeof psy.state.r);
    std::memset(psy.state.phi_sav, 0, sizeof psy.state.phi_sav);
    std::memset(psy.state.prev_threshold, 0, sizeof psy.state.prev_threshold);
    std::memset(psy.state.prev_threshold2, 0, sizeof psy.state.prev_threshold2);
    std::memset(psy.state.saved_ratio, 0, sizeof psy.state.saved_ratio);
    psy.state.pending_block_type[0] = psy.state.pending_block_type[1] = 0;

    if (!obtain_areas(psy)) return 0;
    psy_make_windows(psy.setup->window, psy.setup->window_short);
    // The lines above the short blocks' reach have the same unpredictability at every call: it
    // is set here once, and the calls write only the lines below.
    for (PsyCallValues &last : psy.last_call)
        for (int j = UNPREDICTABLE_LINES; j < 513; j++) last.u[j] = FIXED_UNPREDICTABILITY;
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

// spreading[b] . v over the columns that are not zero (the others add exact zeros).
void spread_sums_portable(const double (*by_row)[PSY_LONG_MAX], const int *first, const int *last,
                          const SpreadColumns &, int rows, const double *v, double *out) {
    for (int b = 0; b < rows; b++) {
        double sum = 0.0;
        for (int k = first[b]; k <= last[b]; k++) sum += by_row[b][k] * v[k];
        out[b] = sum;
    }
}

void spread_sums_pair_portable(const double (*by_row)[PSY_LONG_MAX], const int *first, const int *last,
                      const SpreadColumns &columns, int rows, const double *v1, const double *v2, double *out1,
                      double *out2) {
    spread_sums_portable(by_row, first, last, columns, rows, v1, out1);
    spread_sums_portable(by_row, first, last, columns, rows, v2, out2);
}

void sqrt_batch_portable(const double *x, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = m_sqrt(x[i]);
}

void unpredictability_batch_portable(const double *m, const double *rp, const double *cos_p, const double *sin_p,
                            const double *cos_pp, const double *sin_pp, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = unpredictability(m[i], rp[i], cos_p[i], sin_p[i], cos_pp[i], sin_pp[i]);
}

void psy_reset(PsyModule &psy) {
    psy.setup_done = false;
    psy.tables_loaded = false;
}

void psy_clear_history(PsyModule &psy) { std::memset(psy.state.history, 0, sizeof psy.state.history); }

int16_t *psy_history(PsyModule &psy, int ch) { return psy.state.history[ch]; }

int psy_prepare(PsyModule &psy) {
    return obtain_areas(psy);
}

int psy_start(PsyModule &psy, double sample_rate) {
    if (psy.setup_done && psy.setup) return 1;
    return psy_setup(psy, sample_rate);
}

void psy_release(PsyModule &psy) {
    std::free(psy.areas);
    psy.areas = nullptr;
    psy.setup = nullptr;
    psy.work = nullptr;
    psy.setup_done = false;
    psy.tables_loaded = false;
}

namespace {

// The measured and predicted phases of the long lines 0..5 and of the short lines k = 2..51 go
// through one batch of sines and cosines; entries 0..5 are the long lines, 6.. the short ones.
constexpr int PREDICTED = LONG_PHASE_LINES + (SHORT_PHASE_LINES - 2);
constexpr int SHORT_PREDICTED = SHORT_PHASE_LINES - 2;

// What steps 5 and 7 gather for the batch that computes the unpredictability.
struct Prediction {
    double m[PREDICTED];         // measured magnitude
    double rp[PREDICTED];        // predicted magnitude
    double angle[2 * PREDICTED]; // measured phases, then predicted phases
};

// 1. The ratios of the previous call go out now.
void hand_out_ratios(const PsyState &state, int ch, double ratio_l[LONG_BANDS],
                     double ratio_s[SHORT_BANDS][SHORT_WINDOWS]) {
    std::memcpy(ratio_l, state.saved_ratio[ch].l, LONG_BANDS * sizeof(double));
    std::memcpy(ratio_s, state.saved_ratio[ch].s, SHORT_BANDS * SHORT_WINDOWS * sizeof(double));
}

// 2. The slot the channel wrote last time becomes its previous one. Each channel turns its own
// slots over at each of its calls, so the channels of a granule see the same slots and share
// nothing: their calls may run on two threads.
void switch_slots(PsyState &state, int ch) {
    const int s = state.slot_new[ch];
    state.slot_new[ch] = state.slot_old[ch];
    state.slot_old[ch] = s;
}

// 3. history[768..1343] is this granule, [192..767] the previous one.
void update_history(int16_t history[PSY_HISTORY], const int16_t samples[LINES_PER_GRANULE]) {
    std::memmove(history, history + LINES_PER_GRANULE, (PSY_HISTORY - LINES_PER_GRANULE) * sizeof(int16_t));
    std::memcpy(history + PSY_HISTORY - LINES_PER_GRANULE, samples, LINES_PER_GRANULE * sizeof(int16_t));
}

// Bit q set where any of the samples history[128 q .. 128 q + 127] is not 0, for the eight
// runs of 128 the long block spans: the transforms know their silence from these.
unsigned sounding_runs(const int16_t history[PSY_HISTORY]) {
    unsigned bits = 0;
    for (int q = 0; q < 8; q++) {
        int any = 0;
        for (int k = 0; k < 128; k++) any |= history[128 * q + k];
        if (any != 0) bits |= 1u << q;
    }
    return bits;
}

// 4. Long transform, centred 256 samples before this granule. Line 512 belongs to no
// partition at any rate, so the lines below it are all the model reads.
void long_transform(PsyWork &w, const PsySetup &setup, const int16_t history[PSY_HISTORY], unsigned sounding) {
    fft_real_stages(history, setup.window, 1024, w.long_block, sounding == 0);
    fft_real_lines(w.long_block, 0, 512, w.power, w.line_re, w.line_im);
}

// 5. Lines 0..5 are predicted from the last two calls; this call's magnitudes and phases take
// the place of the older call's.
void predict_long_lines(PsyState &state, const PsyWork &w, int ch, Prediction &pr) {
    float *r_new = state.r[ch][state.slot_new[ch]];
    const float *r_old = state.r[ch][state.slot_old[ch]];
    float *phi_new = state.phi_sav[ch][state.slot_new[ch]];
    const float *phi_old = state.phi_sav[ch][state.slot_old[ch]];
    for (int j = 0; j < LONG_PHASE_LINES; j++) {
        double rp = 2.0 * r_old[j] - static_cast<double>(r_new[j]);
        double pp = 2.0 * phi_old[j] - static_cast<double>(phi_new[j]);
        float m = static_cast<float>(m_sqrt(w.power[j]));
        float p = w.phase[j];
        r_new[j] = m;
        phi_new[j] = p;
        pr.rp[j] = rp;
        pr.angle[PREDICTED + j] = pp;
    }
    for (int j = 0; j < LONG_PHASE_LINES; j++) {
        pr.m[j] = r_new[j];
        pr.angle[j] = phi_new[j];
    }
}

// 6. Three short transforms; the last ends where this granule begins.
void short_transforms(PsyWork &w, const PsySetup &setup, const int16_t history[PSY_HISTORY], unsigned sounding) {
    for (int b = 0; b < 3; b++) {
        // Block b spans the quarters 2 + b and 3 + b of the long block's samples.
        const bool silent = ((sounding >> (2 + b)) & 3u) == 0;
        fft_real_stages(history + 256 + 128 * b, setup.window_short, 256, w.short_block[b], silent);
        fft_real_lines(w.short_block[b], 0, SHORT_LINES_READ, w.power_s[b], w.line_re_s[b], w.line_im_s[b]);
    }
}

// The phases the predictions read: long lines 0..5 and short lines 2..51, in one batch.
void phases(PsyWork &w) {
    const PhaseRun runs[4] = {{w.line_re, w.line_im, 0, LONG_PHASE_LINES, w.phase},
                              {w.line_re_s[0], w.line_im_s[0], 2, SHORT_PHASE_LINES, w.phase_s[0]},
                              {w.line_re_s[1], w.line_im_s[1], 2, SHORT_PHASE_LINES, w.phase_s[1]},
                              {w.line_re_s[2], w.line_im_s[2], 2, SHORT_PHASE_LINES, w.phase_s[2]}};
    fft_real_phases(runs, 4);
}

// 7. Lines 6..205: the middle short block predicted from the outer two, four lines per line.
// The magnitudes of the three blocks' lines 2..51 come out of one batch of square roots.
void predict_short_lines(const PsyWork &w, const AnalysisKernels &kernels, Prediction &pr) {
    double power_of[3 * SHORT_PREDICTED], root[3 * SHORT_PREDICTED];
    for (int b = 0; b < 3; b++)
        for (int k = 2; k < SHORT_PHASE_LINES; k++) power_of[SHORT_PREDICTED * b + k - 2] = w.power_s[b][k];
    kernels.sqrt_batch(power_of, root, 3 * SHORT_PREDICTED);
    for (int k = 2; k < SHORT_PHASE_LINES; k++) {
        const int i = LONG_PHASE_LINES + k - 2;
        pr.rp[i] = 2.0 * root[k - 2] - root[2 * SHORT_PREDICTED + k - 2];
        pr.m[i] = root[SHORT_PREDICTED + k - 2];
        pr.angle[i] = w.phase_s[1][k];
        pr.angle[PREDICTED + i] = 2.0 * w.phase_s[0][k] - static_cast<double>(w.phase_s[2][k]);
    }
}

// The unpredictability of steps 5 and 7 from what they gathered, spread over the long lines:
// lines 0..5 their own, 6..205 four lines per short line. The rest hold 0.4 from the set-up.
void unpredictability_of(const Prediction &pr, const AnalysisKernels &kernels, double u[513]) {
    double sine[2 * PREDICTED], cosine[2 * PREDICTED], v[PREDICTED];
    kernels.sincos_batch(pr.angle, sine, cosine, 2 * PREDICTED);
    kernels.unpredictability_batch(pr.m, pr.rp, cosine, sine, cosine + PREDICTED, sine + PREDICTED, v, PREDICTED);
    for (int i = 0; i < LONG_PHASE_LINES; i++) u[i] = v[i];
    for (int i = LONG_PHASE_LINES; i < PREDICTED; i++) {
        const int j = 4 * (i - LONG_PHASE_LINES) + 6;
        u[j] = u[j + 1] = u[j + 2] = u[j + 3] = v[i];
    }
    static_assert(4 * SHORT_PREDICTED + LONG_PHASE_LINES == UNPREDICTABLE_LINES, "the lines the calls write");
}

// 8. Partition energies and weighted unpredictability. Four partitions run side by side,
// each summing its own lines in order; a lane past its partition's end reads the zero
// power of line 512 (which no partition holds), and adding +0 to these sums of
// non-negative terms changes no bit.
void partition_sums(const PsyTables &t, float power[ZERO_LINE + 1], const double u[513], double energy[PSY_LONG_MAX],
                    double weighted[PSY_LONG_MAX]) {
    const int nlong = t.long_count;
    for (int b = 0; b < PSY_LONG_MAX; b++) energy[b] = weighted[b] = 0.0;
    power[ZERO_LINE] = 0.0f;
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
                const double p = power[j];
                e[l] += p;
                w[l] += p * u[j];
            }
        for (int l = 0; l < 4 && b0 + l < nlong; l++) {
            energy[b0 + l] = e[l];
            weighted[b0 + l] = w[l];
        }
    }
}

// 9-12. Spreading, tonality and signal-to-mask ratio, threshold, pre-echo control and
// threshold in quiet. The logarithms and exponentials of all partitions go through batches:
// first ln q of the tonality, then the 10^(-snr/10) of the threshold. The batches run over
// whole groups of four; the padding arguments' results go unused.
void partition_thresholds(const PsyTables &t, const AnalysisKernels &kernels, const double energy[PSY_LONG_MAX],
                          const double weighted[PSY_LONG_MAX], double prev1[PSY_LONG_MAX], double prev2[PSY_LONG_MAX],
                          double threshold[PSY_LONG_MAX]) {
    const int nlong = t.long_count;
    double spread_energy[PSY_SPREAD_ROWS], spread_weighted[PSY_SPREAD_ROWS];
    kernels.spread_sums_pair(t.spreading, t.spread_first, t.spread_last, t.spreading_columns, nlong, energy, weighted,
                             spread_energy, spread_weighted);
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
}

// 13. Perceptual entropy: partitions above their threshold only, summed in partition order.
// The logarithms are taken of the quotients above 1 only, gathered in partition order.
double perceptual_entropy_of(const PsyTables &t, const AnalysisKernels &kernels, const double energy[PSY_LONG_MAX],
                             const double threshold[PSY_LONG_MAX]) {
    double work[PSY_SPREAD_ROWS], result[PSY_SPREAD_ROWS];
    int above[PSY_SPREAD_ROWS], count = 0;
    // Every quotient is written at the next free place, which only those above 1 take: no
    // branch on the data.
    for (int b = 0; b < t.long_count; b++) {
        const double q = (energy[b] + 1.0) / (threshold[b] + 1.0);
        above[count] = b;
        work[count] = q;
        count += q > 1.0 ? 1 : 0;
    }
    const int padded_above = (count + 3) & ~3;
    for (int i = count; i < padded_above; i++) work[i] = 1.0;
    kernels.log_batch(work, result, padded_above);
    double entropy = 0.0;
    for (int i = 0; i < count; i++) entropy += t.numlines[above[i]] * result[i];
    return entropy;
}

// 15. Long path: the long band ratios of this call, handed out at the next.
void long_path(const PsyTables &t, const double energy[PSY_LONG_MAX], const double threshold[PSY_LONG_MAX],
               double saved_l[LONG_BANDS]) {
    for (int m = 0; m < LONG_BANDS; m++) {
        const BandMapEntry &band = t.long_map[m];
        double e = band_sum(band, energy);
        double h = band_sum(band, threshold);
        saved_l[m] = e == 0.0 ? 0.0 : h / e;
    }
}

// 16. Short path: the rest of the short transforms' lines, and the short band ratios of each
// of the three blocks.
void short_path(PsyWork &w, const PsySetup &setup, const AnalysisKernels &kernels,
                double saved_s[SHORT_BANDS][SHORT_WINDOWS]) {
    const PsyTables &t = setup.tables;
    const int nshort = t.short_count;
    double es[PSY_SHORT_MAX], ts[PSY_SHORT_MAX];
    for (int b = 0; b < 3; b++) {
        fft_real_lines(w.short_block[b], SHORT_LINES_READ, 128, w.power_s[b], w.line_re_s[b], w.line_im_s[b]);
        for (int p = 0; p < PSY_SHORT_MAX; p++) es[p] = 0.0;
        for (int p = 0; p < nshort; p++) {
            double e = 0.0;
            for (int k = t.line_first_short[p]; k < t.line_end_short[p]; k++) e += w.power_s[b][k];
            es[p] = e;
        }
        double spread[PSY_SPREAD_ROWS];
        kernels.spread_sums(t.spreading_short, t.spread_first_short, t.spread_last_short, t.spreading_short_columns,
                            nshort, es, spread);
        for (int p = 0; p < nshort; p++) {
            const double se = spread[p];
            double thr = se * t.spread_norm_short[p] * setup.short_mask_factor[p];
            if (thr < t.quiet_threshold_short[p]) thr = t.quiet_threshold_short[p];
            ts[p] = thr;
        }
        for (int m = 0; m < SHORT_BANDS; m++) {
            const BandMapEntry &band = t.short_map[m];
            double e = band_sum(band, es);
            double h = band_sum(band, ts);
            saved_s[m][b] = e == 0.0 ? 0.0 : h / e;
        }
    }
}

} // namespace

void psy_model(PsyModule &psy, const int16_t samples[LINES_PER_GRANULE], int16_t history[PSY_HISTORY], int ch,
               double sample_rate, double ratio_l[LONG_BANDS], double ratio_s[SHORT_BANDS][SHORT_WINDOWS], double &pe,
               GranuleInfo &granule) {
    if ((!psy.setup_done || !psy.setup) && !psy_setup(psy, sample_rate)) {
        // Without its work areas the model can only ask for nothing: long blocks, no masking.
        std::memset(ratio_l, 0, LONG_BANDS * sizeof(double));
        std::memset(ratio_s, 0, SHORT_BANDS * SHORT_WINDOWS * sizeof(double));
        pe = 0.0;
        granule.block_type = 0;
        granule.window_switching_flag = 0;
        granule.mixed_block_flag = 0;
        return;
    }
    const PsySetup &setup = *psy.setup;
    const PsyTables &t = setup.tables;
    const AnalysisKernels &kernels = analysis_kernels();
    PsyState &state = psy.state;
    PsyWork &w = psy.work[ch];
    PsyCallValues &last = psy.last_call[ch];

    hand_out_ratios(state, ch, ratio_l, ratio_s);
    switch_slots(state, ch);
    update_history(history, samples);
    const unsigned sounding = sounding_runs(history);
    long_transform(w, setup, history, sounding);
    short_transforms(w, setup, history, sounding);
    phases(w);
    Prediction prediction;
    predict_long_lines(state, w, ch, prediction);
    predict_short_lines(w, kernels, prediction);
    unpredictability_of(prediction, kernels, last.u);

    double weighted[PSY_LONG_MAX];
    partition_sums(t, w.power, last.u, last.energy, weighted);
    partition_thresholds(t, kernels, last.energy, weighted, state.prev_threshold[ch], state.prev_threshold2[ch],
                         last.threshold);
    const double entropy = perceptual_entropy_of(t, kernels, last.energy, last.threshold);
    pe = entropy;
    last.pe = entropy;

    // 14. Block decision; the previous granule's type may still turn into start or short.
    int &pending = state.pending_block_type[ch];
    int next_pending;
    if (entropy < SHORT_DECISION_PE) {
        next_pending = pending == 2 ? 3 : 0;
        long_path(t, last.energy, last.threshold, state.saved_ratio[ch].l);
    } else {
        if (pending == 0) pending = 1;
        else if (pending == 3) pending = 2;
        next_pending = 2;
        short_path(w, setup, kernels, state.saved_ratio[ch].s);
    }

    // 17. The type decided at the previous call goes out with this granule.
    granule.block_type = pending;
    granule.window_switching_flag = pending != 0 ? 1 : 0;
    granule.mixed_block_flag = 0;
    pending = next_pending;
}

} // namespace svs
