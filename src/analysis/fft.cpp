#include "analysis/fft.h"

#include <cstdint>
#include <cstring>

#include "analysis/analysis_simd.h"
#include "common/mathfn.h"

namespace svs {
namespace {

constexpr int LONG_POINTS = 1024;
constexpr int SHORT_POINTS = 256;
constexpr int LONG_STAGES = 10;  // log2 of 1024
constexpr int SHORT_STAGES = 8;  // log2 of 256

// The transform keeps nothing from call to call; these are its tables. They depend on nothing
// (not even the sample rate), so one set is filled for the process, at the first transform,
// and only read afterwards by every conversion: each context would fill the same values.
struct FftTables {
    // Twiddle steps cos(2 pi / S) and -sin(2 pi / S) of every stage: entries 0..9 for 1024
    // points, 10..17 for 256 points.
    double step_cos[LONG_STAGES + SHORT_STAGES];
    double step_sin[LONG_STAGES + SHORT_STAGES];

    // The twiddles every butterfly of a stage uses, carried by the recurrence once per context:
    // the recurrence is the same every time, so the values are the same as carrying it along.
    // Stage s of n points (span n >> s) keeps its (n >> s) / 2 values from offset
    // n - (n >> (s - 1)).
    alignas(64) double twiddle_re_1024[LONG_POINTS];
    alignas(64) double twiddle_im_1024[LONG_POINTS];
    alignas(64) double twiddle_re_256[SHORT_POINTS];
    alignas(64) double twiddle_im_256[SHORT_POINTS];

    // Bit-reversed position of every line, per size.
    int reversed_1024[LONG_POINTS];
    int reversed_256[SHORT_POINTS];
};

void fill_twiddles(FftTables &tables, double *tw_re, double *tw_im, int n, int base) {
    int offset = 0, stage = 0;
    for (int span = n; span >= 4; span >>= 1, stage++) {
        const int half = span >> 1;
        const double c = tables.step_cos[base + stage];
        const double s = tables.step_sin[base + stage];
        double w_re = 1.0, w_im = 0.0;
        for (int j = 0; j < half; j++) {
            tw_re[offset + j] = w_re;
            tw_im[offset + j] = w_im;
            const double next_re = w_re * c - w_im * s;
            const double next_im = w_re * s + w_im * c;
            w_re = next_re;
            w_im = next_im;
        }
        offset += half;
    }
}

void fill_steps(FftTables &tables) {
    for (int m = 0; m < LONG_STAGES; m++) {
        double theta = 2.0 * PI / (LONG_POINTS >> m);
        tables.step_cos[m] = m_cos(theta);
        tables.step_sin[m] = -m_sin(theta);
    }
    for (int m = 0; m < SHORT_STAGES; m++) {
        double theta = 2.0 * PI / (SHORT_POINTS >> m);
        tables.step_cos[LONG_STAGES + m] = m_cos(theta);
        tables.step_sin[LONG_STAGES + m] = -m_sin(theta);
    }
    fill_twiddles(tables, tables.twiddle_re_1024, tables.twiddle_im_1024, LONG_POINTS, 0);
    fill_twiddles(tables, tables.twiddle_re_256, tables.twiddle_im_256, SHORT_POINTS, LONG_STAGES);
}

// The tables, filled by the first caller; a function-local static, so that two conversions
// starting at once on two threads fill them once and both see them complete.
const FftTables &fft_tables() {
    static const FftTables *const built = [] {
        static FftTables t;
        fill_steps(t);
        fill_reversed(t.reversed_1024, LONG_POINTS);
        fill_reversed(t.reversed_256, SHORT_POINTS);
        return &t;
    }();
    return *built;
}

// All stages but the last, through the form the dispatch table chose.
void butterfly_stages(float *re, float *im, int n) {
    const FftTables &tables = fft_tables();
    const double *tw_re = n == LONG_POINTS ? tables.twiddle_re_1024 : tables.twiddle_re_256;
    const double *tw_im = n == LONG_POINTS ? tables.twiddle_im_1024 : tables.twiddle_im_256;
    analysis_kernels().fft_stages(re, im, n, tw_re, tw_im);
}

// The span-2 butterfly of positions k and k+1, leaving the sum and the difference in place and
// their squared magnitudes in p_sum and p_diff.
inline void last_butterfly(float *re, float *im, int k, double &p_sum, double &p_diff) {
    const float a_re = re[k], a_im = im[k];
    const float b_re = re[k + 1], b_im = im[k + 1];
    const float s_re = static_cast<float>(static_cast<double>(a_re) + b_re);
    const float s_im = static_cast<float>(static_cast<double>(a_im) + b_im);
    const float d_re = static_cast<float>(static_cast<double>(a_re) - b_re);
    const float d_im = static_cast<float>(static_cast<double>(a_im) - b_im);
    re[k] = s_re;
    im[k] = s_im;
    re[k + 1] = d_re;
    im[k + 1] = d_im;
    p_sum = static_cast<double>(s_re) * s_re + static_cast<double>(s_im) * s_im;
    p_diff = static_cast<double>(d_re) * d_re + static_cast<double>(d_im) * d_im;
}

// One butterfly: a := a + b in float, b := (a - b) × w, the difference and the product in
// double, stored as floats.
inline void butterfly(float &a_re, float &a_im, float &b_re, float &b_im, double w_re, double w_im) {
    const float ar = a_re, ai = a_im, br = b_re, bi = b_im;
    a_re = ar + br;
    a_im = ai + bi;
    const double d_re = static_cast<double>(ar) - br;
    const double d_im = static_cast<double>(ai) - bi;
    b_re = static_cast<float>(d_re * w_re - d_im * w_im);
    b_im = static_cast<float>(d_im * w_re + d_re * w_im);
}

// The stages of spans n, n/2, ..., last. The arrays hold 32-bit values after every butterfly;
// the difference is multiplied by the double-precision twiddle before it is stored. The
// butterflies of a stage are independent, so each block of the stage runs as one contiguous
// loop over j. (A float sum rounds the same whether or not it passes through a double first.)
void stages(float *re, float *im, int n, int last, const double *tw_re, const double *tw_im) {
    int offset = 0;
    for (int span = n; span >= last; span >>= 1) {
        const int half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        for (int k0 = 0; k0 < n; k0 += span) {
            float *__restrict a_re = re + k0;
            float *__restrict a_im = im + k0;
            float *__restrict b_re = re + k0 + half;
            float *__restrict b_im = im + k0 + half;
            for (int j = 0; j < half; j++) butterfly(a_re[j], a_im[j], b_re[j], b_im[j], w_re[j], w_im[j]);
        }
        offset += half;
    }
}

// Near-silent sums are floored: their phase means nothing.
constexpr double POWER_FLOOR = 0.0005;

} // namespace

void fill_reversed(int *rev, int n) {
    int bits = 0;
    while ((1 << bits) < n) bits++;
    for (int i = 0; i < n; i++) {
        int r = 0;
        for (int b = 0; b < bits; b++)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        rev[i] = r;
    }
}

// All stages but the last: spans n, n/2, ..., 4.
void fft_stages_portable(float *re, float *im, int n, const double *tw_re, const double *tw_im) {
    stages(re, im, n, 4, tw_re, tw_im);
}

// The model's transform of a windowed real block, spans n .. 16: the general stages on
// x[k] = float(samples[k]) × window[k] and im all +0, stopped before span 8.
void fft_real_stages_portable(const int16_t *samples, const float *window, float *re, float *im, int n,
                              const double *tw_re, const double *tw_im) {
    for (int k = 0; k < n; k++) {
        re[k] = static_cast<float>(samples[k]) * window[k];
        im[k] = 0.0f;
    }
    stages(re, im, n, 16, tw_re, tw_im);
}

// Spans 8, 4 and 2, leaf by leaf (eight positions each), for the sums of the last stage that
// hold lines [begin, end). reversed[k] is the line at position k.
void fft_leaves_portable(const float *re, const float *im, int n, int begin, int end, const double *tw_re,
                         const double *tw_im, const int *reversed, float *power, float *line_re, float *line_im) {
    const double *w8_re = tw_re + n - 8, *w8_im = tw_im + n - 8;
    const double *w4_re = tw_re + n - 4, *w4_im = tw_im + n - 4;
    for (int k0 = 0; k0 < n; k0 += 8) {
        float r[8], m[8];
        for (int q = 0; q < 8; q++) r[q] = re[k0 + q], m[q] = im[k0 + q];
        for (int q = 0; q < 4; q++) butterfly(r[q], m[q], r[q + 4], m[q + 4], w8_re[q], w8_im[q]);
        for (int q = 0; q < 6; q += (q & 1) ? 3 : 1) // q = 0, 1, 4, 5
            butterfly(r[q], m[q], r[q + 2], m[q + 2], w4_re[q & 1], w4_im[q & 1]);
        for (int q = 0; q < 8; q += 2) {
            const int line = reversed[k0 + q];
            if (line < begin || line >= end) continue;
            const float s_re = r[q] + r[q + 1], s_im = m[q] + m[q + 1];
            line_re[line] = s_re;
            line_im[line] = s_im;
            const double p = static_cast<double>(s_re) * s_re + static_cast<double>(s_im) * s_im;
            power[line] = static_cast<float>(p > POWER_FLOOR ? p : POWER_FLOOR);
        }
    }
}

void fft_power_phase(float *re, float *im, float *power, float *phase, int n) {
    butterfly_stages(re, im, n);

    for (int k = 0; k < n; k += 2) {
        double p, q;
        last_butterfly(re, im, k, p, q);
        if (p > POWER_FLOOR) {
            power[k] = static_cast<float>(p);
            phase[k] = static_cast<float>(m_atan2(im[k], re[k]));
        } else {
            power[k] = static_cast<float>(POWER_FLOOR);
            phase[k] = 0.0f;
        }
        power[k + 1] = static_cast<float>(q);
        phase[k + 1] = q == 0.0 ? 0.0f : static_cast<float>(m_atan2(im[k + 1], re[k + 1]));
    }

    // Into natural order.
    for (int i = 0, j = 0; i < n - 1; i++) {
        if (i < j) {
            float t;
            t = re[i], re[i] = re[j], re[j] = t;
            t = im[i], im[i] = im[j], im[j] = t;
            t = power[i], power[i] = power[j], power[j] = t;
            t = phase[i], phase[i] = phase[j], phase[j] = t;
        }
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

void fft_real_stages(const int16_t *samples, const float *window, int n, RealTransform &t) {
    int any = 0;
    for (int k = 0; k < n; k++) any |= samples[k];
    fft_real_stages(samples, window, n, t, any == 0);
}

void fft_real_stages(const int16_t *samples, const float *window, int n, RealTransform &t, bool silent) {
    const FftTables &tables = fft_tables();
    t.n = n;
    // Digital silence: every windowed value is +0, so every line's power is 0 and is reported
    // as the floor, with phase 0, whatever the butterflies would do with the zeros' signs.
    t.silent = silent;
    if (t.silent) return;
    const double *tw_re = n == LONG_POINTS ? tables.twiddle_re_1024 : tables.twiddle_re_256;
    const double *tw_im = n == LONG_POINTS ? tables.twiddle_im_1024 : tables.twiddle_im_256;
    analysis_kernels().fft_real_stages(samples, window, t.re, t.im, n, tw_re, tw_im);
}

void fft_real_lines(const RealTransform &t, int begin, int end, float *power, float *line_re, float *line_im) {
    const FftTables &tables = fft_tables();
    const int n = t.n;
    if (t.silent) {
        for (int j = begin; j < end; j++) {
            power[j] = static_cast<float>(POWER_FLOOR);
            line_re[j] = line_im[j] = 0.0f;
        }
        return;
    }
    const double *tw_re = n == LONG_POINTS ? tables.twiddle_re_1024 : tables.twiddle_re_256;
    const double *tw_im = n == LONG_POINTS ? tables.twiddle_im_1024 : tables.twiddle_im_256;
    const int *rev = n == LONG_POINTS ? tables.reversed_1024 : tables.reversed_256;
    analysis_kernels().fft_leaves(t.re, t.im, n, begin, end, tw_re, tw_im, rev, power, line_re, line_im);
}

void fft_real_phases(const float *line_re, const float *line_im, int begin, int end, float *phase) {
    const PhaseRun run = {line_re, line_im, begin, end, phase};
    fft_real_phases(&run, 1);
}

void fft_real_phases(const PhaseRun *runs, int count) {
    // All at once, in whole groups of eight for the batch; the padding's results go unused.
    double y[LONG_POINTS / 2], x[LONG_POINTS / 2], angle[LONG_POINTS / 2];
    int lines = 0;
    for (int r = 0; r < count; r++)
        for (int j = runs[r].begin; j < runs[r].end; j++, lines++) {
            y[lines] = runs[r].line_im[j];
            x[lines] = runs[r].line_re[j];
        }
    const int padded = (lines + 7) & ~7;
    for (int i = lines; i < padded; i++) {
        y[i] = 0.0;
        x[i] = 1.0;
    }
    analysis_kernels().atan2_batch(y, x, angle, padded);
    // The phases in one run of their own first (a loop without branches), then into place.
    float phase[LONG_POINTS / 2];
    for (int i = 0; i < padded; i++) {
        const double p = x[i] * x[i] + y[i] * y[i];
        angle[i] = p > POWER_FLOOR ? angle[i] : 0.0;
    }
    for (int i = 0; i < padded; i++) phase[i] = static_cast<float>(angle[i]);
    for (int r = 0, i = 0; r < count; i += runs[r].end - runs[r].begin, r++)
        std::memcpy(runs[r].phase + runs[r].begin, phase + i, (runs[r].end - runs[r].begin) * sizeof(float));
}

} // namespace svs
