// The inner loops of the analysis stage that have SIMD forms, gathered in one table of routines.
//
// Each loop has a portable form, always built, and on x86 SSE2 and AVX2 forms in x86/. Every
// form computes independent outputs side by side and keeps, for each output, the very
// operations of the portable form in the same order (separate multiply and add, no fused
// multiply-add), so the choice of form changes the speed and never a bit.
#pragma once

#include "common/cpu.h"

namespace svs {

struct AnalysisKernels {
    // Long MDCT: out[m] = the sum over k = 0..35, in increasing k from 0.0, of
    // term[k][m] × in[k], for m = 0..17.
    void (*mdct_long)(const double term[36][18], const double in[36], double out[18]);
    // Three short MDCTs: out[3m + w] = the sum over k = 0..11, in increasing k from 0.0, of
    // (kernel[k][m] × in[6 + 6w + k]) × window[k], for w = 0..2 and m = 0..5.
    void (*mdct_short)(const double kernel[12][6], const double window[12], const double in[36],
                       double out[18]);
    // Polyphase window and fold: z[i] = the sum over j = 0..7, in increasing j from 0.0, of
    // window[j][i] × history[(p + i + 64j) mod 512], for i = 0..63 (p a multiple of 32).
    void (*polyphase_fold)(const double window[8][64], const double history[512], int p, double z[64]);
    // Polyphase matrixing: out[i] = the sum over k = 0..63, in increasing k from 0.0, of
    // matrix_by_column[k][i] × z[k], for i = 0..31.
    void (*polyphase_matrix)(const double matrix_by_column[64][32], const double z[64], double out[32]);
    // FFT stages of spans n, n/2, ..., 4 (n = 256 or 1024) in place: per butterfly the float sum
    // a + b, and the difference in double times the stage's double twiddle, stored as a float.
    // tw_re and tw_im hold each stage's twiddles one after the other.
    void (*fft_stages)(float *re, float *im, int n, const double *tw_re, const double *tw_im);
    // out[i] = m_atan2(y[i], x[i]), and s[i] = m_sin(x[i]), c[i] = m_cos(x[i]), for i < n: the
    // batched math functions of common/mathfn_batch.h.
    void (*atan2_batch)(const double *y, const double *x, double *out, int n);
    void (*sincos_batch)(const double *x, double *s, double *c, int n);
};

// The forms of the level simd_level() allows, chosen at the first call.
const AnalysisKernels &analysis_kernels();

// The forms of one level, lowered to what simd_level() allows on this processor and build. The
// tests use it to hold every form against the portable one.
const AnalysisKernels &analysis_kernels_at(SimdLevel level);

// The level analysis_kernels_at(level) really gives.
SimdLevel analysis_level_at(SimdLevel level);

namespace analysis_portable {
void mdct_long(const double term[36][18], const double in[36], double out[18]);
void mdct_short(const double kernel[12][6], const double window[12], const double in[36], double out[18]);
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]);
void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]);
void fft_stages(float *re, float *im, int n, const double *tw_re, const double *tw_im);
} // namespace analysis_portable

#if defined(__i386__) || defined(__x86_64__)
#define SVS_ANALYSIS_X86 1
namespace analysis_sse2 {
void mdct_long(const double term[36][18], const double in[36], double out[18]);
void mdct_short(const double kernel[12][6], const double window[12], const double in[36], double out[18]);
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]);
void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]);
} // namespace analysis_sse2

namespace analysis_avx2 {
void mdct_long(const double term[36][18], const double in[36], double out[18]);
void mdct_short(const double kernel[12][6], const double window[12], const double in[36], double out[18]);
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]);
void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]);
void fft_stages(float *re, float *im, int n, const double *tw_re, const double *tw_im);
} // namespace analysis_avx2
#endif

} // namespace svs
