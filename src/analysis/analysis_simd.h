// The inner loops of the analysis stage that have SIMD forms, gathered in one table of routines.
//
// Each loop has a portable form, always built, and on x86 SSE2, AVX2 and AVX-512 forms in x86/. Every
// form computes independent outputs side by side and keeps, for each output, the very
// operations of the portable form in the same order (separate multiply and add, no fused
// multiply-add), so the choice of form changes the speed and never a bit.
#pragma once

#include <cstdint>

#include "analysis/psy_tables.h"
#include "common/cpu.h"
#include "common/kernel_table.h"
#include "common/layer3.h"

namespace svs {

// Samples a granule's 18 polyphase calls span: their 576 and the 480 before them.
constexpr int POLYPHASE_GRANULE_HISTORY = 1056;

// Runs a granule's 32 subbands one at a time through a block transform of 36 inputs: those of
// the previous granule (prev[k][s], k = 0..17), then this one's (cur[k][s]); subband s writes
// lines[18s ..]. The forms that transform one subband at a time differ only in the transform.
template <typename Transform>
inline void mdct_each_subband(const double prev[SAMPLES_PER_SUBBAND][SUBBANDS],
                              const double cur[SAMPLES_PER_SUBBAND][SUBBANDS], double lines[LINES_PER_GRANULE],
                              Transform transform) {
    for (int s = 0; s < SUBBANDS; s++) {
        double in[36];
        for (int k = 0; k < SAMPLES_PER_SUBBAND; k++) {
            in[k] = prev[k][s];
            in[18 + k] = cur[k][s];
        }
        transform(in, lines + 18 * s);
    }
}

struct AnalysisKernels {
    // Long MDCT: out[m] = the sum over k = 0..35, in increasing k from 0.0, of
    // term[k][m] × in[k], for m = 0..17.
    void (*mdct_long)(const double term[36][18], const double in[36], double out[18]);
    // Three short MDCTs: out[3m + w] = the sum over k = 0..11, in increasing k from 0.0, of
    // (kernel[k][m] × in[6 + 6w + k]) × window[k], for w = 0..2 and m = 0..5.
    void (*mdct_short)(const double kernel[12][6], const double window[12], const double in[36],
                       double out[18]);
    // The long MDCT of all 32 subbands of a granule: for subband s, the inputs are prev[k][s]
    // (k = 0..17) then cur[k][s], and lines[18s + m] is mdct_long's out[m] of them.
    void (*mdct_long_granule)(const double term[36][18], const double prev[SAMPLES_PER_SUBBAND][SUBBANDS],
                              const double cur[SAMPLES_PER_SUBBAND][SUBBANDS], double lines[LINES_PER_GRANULE]);
    // The three short MDCTs of all 32 subbands of a granule, inputs as for mdct_long_granule and
    // lines[18s + 3m + w] as mdct_short's out[3m + w].
    void (*mdct_short_granule)(const double kernel[12][6], const double window[12],
                               const double prev[SAMPLES_PER_SUBBAND][SUBBANDS],
                               const double cur[SAMPLES_PER_SUBBAND][SUBBANDS], double lines[LINES_PER_GRANULE]);
    // Alias reduction of a granule of long-block lines, in place: at each of the 31 subband
    // edges e = 18, 36, ..., 558 and for i = 0..7, with lo = lines[e - 1 - i] and hi =
    // lines[e + i] as they were, lines[e - 1 - i] = lo × cs[i] + hi × ca[i] and lines[e + i] =
    // hi × cs[i] − lo × ca[i].
    void (*alias_reduction)(const double cs[8], const double ca[8], double lines[LINES_PER_GRANULE]);
    // Polyphase window and fold: z[i] = the sum over j = 0..7, in increasing j from 0.0, of
    // window[j][i] × recent[i + 64j], for i = 0..63 (recent: the 512 newest samples, newest
    // first).
    void (*polyphase_fold)(const double window[8][64], const double recent[512], double z[64]);
    // Polyphase matrixing: out[i] = the sum over k = 0..63, in increasing k from 0.0, of
    // matrix_by_column[k][i] × z[k], for i = 0..31.
    void (*polyphase_matrix)(const double matrix_by_column[64][SUBBANDS], const double z[64], double out[SUBBANDS]);
    // Polyphase input: dst[count − 1 − t] = s[t] × 2^-15 for t < count (count a multiple of
    // 32): the samples scaled, newest first.
    void (*polyphase_input)(const int16_t *s, int count, double *dst);
    // polyphase_fold for the 18 calls of a granule from a straight history: z[c][i] = the sum
    // over j = 0..7, in increasing j from 0.0, of window[j][i] × recent[32 (17 − c) + i + 64j].
    void (*polyphase_fold_granule)(const double window[8][64], const double recent[1056],
                                   double z[SAMPLES_PER_SUBBAND][64]);
    // polyphase_matrix for the 18 calls of a granule: out[c] from z[c].
    void (*polyphase_matrix_granule)(const double matrix_by_column[64][SUBBANDS],
                                     const double z[SAMPLES_PER_SUBBAND][64],
                                     double out[SAMPLES_PER_SUBBAND][SUBBANDS]);
    // FFT stages of spans n, n/2, ..., 4 (n = 256 or 1024) in place: per butterfly the float sum
    // a + b, and the difference in double times the stage's double twiddle, stored as a float.
    // tw_re and tw_im hold each stage's twiddles one after the other.
    void (*fft_stages)(float *re, float *im, int n, const double *tw_re, const double *tw_im);
    // The model's transform of a real block: re[k] := float(samples[k]) × window[k], im all +0,
    // then fft_stages' butterflies of spans n .. 16 only. re and im end with fft_stages' bits
    // at those spans.
    void (*fft_real_stages)(const int16_t *samples, const float *window, float *re, float *im, int n,
                            const double *tw_re, const double *tw_im);
    // The spans 8, 4 and 2 after fft_real_stages, for the lines [begin, end) of the lower half
    // (begin 0 or n/4, end n/4 or n/2): the sum of the span-2 butterfly that holds line j (its
    // position k has reversed[k] = j) goes to line_re[j], line_im[j], its re² + im² in double,
    // floored at 0.0005 as fft_power_phase does, as a float to power[j]. re and im are unchanged.
    void (*fft_leaves)(const float *re, const float *im, int n, int begin, int end, const double *tw_re,
                       const double *tw_im, const int *reversed, float *power, float *line_re, float *line_im);
    // out[i] = m_atan2(y[i], x[i]), and s[i] = m_sin(x[i]), c[i] = m_cos(x[i]), for i < n: the
    // batched math functions of common/mathfn_batch.h.
    void (*atan2_batch)(const double *y, const double *x, double *out, int n);
    void (*sincos_batch)(const double *x, double *s, double *c, int n);
    // out[i] = m_log(x[i]) and out[i] = m_exp(x[i]), for i < n.
    void (*log_batch)(const double *x, double *out, int n);
    void (*exp_batch)(const double *x, double *out, int n);
    // Spread sums of the psychoacoustic model: out[b] = the sum over k = first[b]..last[b], in
    // increasing k from 0.0, of by_row[b][k] × v[k], for b < rows (v finite and non-negative).
    // The SIMD forms read the same matrix from columns and may write out[] up to the end of the
    // last group of four.
    void (*spread_sums)(const double (*by_row)[PSY_LONG_MAX], const int *first, const int *last,
                        const SpreadColumns &columns, int rows, const double *v, double *out);
    // Two spread sums over one matrix, out1 from v1 and out2 from v2, each as spread_sums gives
    // it. The SIMD forms read each column once for both and run the two sets of sums side by side.
    void (*spread_sums_pair)(const double (*by_row)[PSY_LONG_MAX], const int *first, const int *last,
                             const SpreadColumns &columns, int rows, const double *v1, const double *v2,
                             double *out1, double *out2);
    // out[i] = m_sqrt(x[i]) for i < n (the square root is correctly rounded in every form).
    void (*sqrt_batch)(const double *x, double *out, int n);
    // The model's unpredictability of a line: dx = m × cos_p − rp × cos_pp, dy = m × sin_p −
    // rp × sin_pp, out = √(dx² + dy²) / (m + |rp|), or 0 where m + |rp| is 0; for i < n.
    void (*unpredictability_batch)(const double *m, const double *rp, const double *cos_p, const double *sin_p,
                                   const double *cos_pp, const double *sin_pp, double *out, int n);
};

// The forms of the level simd_level() allows, chosen at the first call.
const AnalysisKernels &analysis_kernels();

// The forms of one level, lowered to what simd_level() allows on this processor and build. The
// tests use it to hold every form against the portable one.
const AnalysisKernels &analysis_kernels_at(SimdLevel level);

// Every routine of the table by name, with the levels that have a form of their own (see
// common/kernel_table.h): field, stem of the forms' names, then SSE2, AVX2, AVX-512, SIMD128.
// The batched math functions are those of common/mathfn_batch.h.
#define SVS_ANALYSIS_KERNELS(X, t)                                                                            \
    X(t, mdct_long, mdct_long, 1, 1, 0, 0)                                                                    \
    X(t, mdct_short, mdct_short, 1, 1, 0, 0)                                                                  \
    X(t, mdct_long_granule, mdct_long_granule, 1, 1, 1, 0)                                                    \
    X(t, mdct_short_granule, mdct_short_granule, 1, 1, 1, 0)                                                  \
    X(t, alias_reduction, alias_reduction, 0, 1, 1, 0)                                                        \
    X(t, polyphase_fold, polyphase_fold, 1, 1, 0, 0)                                                          \
    X(t, polyphase_matrix, polyphase_matrix, 1, 1, 1, 1)                                                      \
    X(t, polyphase_input, polyphase_input, 1, 1, 1, 0)                                                        \
    X(t, polyphase_fold_granule, polyphase_fold_granule, 1, 1, 1, 0)                                          \
    X(t, polyphase_matrix_granule, polyphase_matrix_granule, 1, 1, 1, 1)                                      \
    X(t, fft_stages, fft_stages, 0, 1, 0, 1)                                                                  \
    X(t, fft_real_stages, fft_real_stages, 0, 1, 1, 1)                                                        \
    X(t, fft_leaves, fft_leaves, 0, 1, 1, 0)                                                                  \
    X(t, atan2_batch, m_atan2_batch, 0, 1, 1, 0)                                                              \
    X(t, sincos_batch, m_sincos_batch, 0, 1, 1, 0)                                                            \
    X(t, log_batch, m_log_batch, 0, 1, 1, 0)                                                                  \
    X(t, exp_batch, m_exp_batch, 0, 1, 1, 0)                                                                  \
    X(t, spread_sums, spread_sums, 1, 1, 1, 0)                                                                \
    X(t, spread_sums_pair, spread_sums_pair, 1, 1, 1, 0)                                                      \
    X(t, sqrt_batch, sqrt_batch, 0, 1, 0, 0)                                                                  \
    X(t, unpredictability_batch, unpredictability_batch, 0, 1, 0, 0)

// The forms: name_portable beside the routine that calls the table, name_sse2, name_avx2 and
// name_avx512 in x86/, name_simd128 in wasm/.
SVS_ANALYSIS_KERNELS(SVS_KERNEL_DECLARE, AnalysisKernels)

} // namespace svs
