// SSE2 forms of the MDCT kernels: two lines side by side, each lane with its own line's
// products and sums in the portable order.
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <emmintrin.h>

namespace svs {

void mdct_long_sse2(const double term[36][18], const double in[36], double out[18]) {
    // Named accumulators, so that the compiler holds them in registers.
    __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0;
    // k must run upwards: floating-point sums depend on their order, and another order could
    // change the last bits.
    for (int k = 0; k < 36; k++) {
        const __m128d x = _mm_set1_pd(in[k]);
        const double *t = term[k];
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(t), x));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(t + 2), x));
        a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(t + 4), x));
        a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(t + 6), x));
        a4 = _mm_add_pd(a4, _mm_mul_pd(_mm_loadu_pd(t + 8), x));
        a5 = _mm_add_pd(a5, _mm_mul_pd(_mm_loadu_pd(t + 10), x));
        a6 = _mm_add_pd(a6, _mm_mul_pd(_mm_loadu_pd(t + 12), x));
        a7 = _mm_add_pd(a7, _mm_mul_pd(_mm_loadu_pd(t + 14), x));
        a8 = _mm_add_pd(a8, _mm_mul_pd(_mm_loadu_pd(t + 16), x));
    }
    _mm_storeu_pd(&out[0], a0);
    _mm_storeu_pd(&out[2], a1);
    _mm_storeu_pd(&out[4], a2);
    _mm_storeu_pd(&out[6], a3);
    _mm_storeu_pd(&out[8], a4);
    _mm_storeu_pd(&out[10], a5);
    _mm_storeu_pd(&out[12], a6);
    _mm_storeu_pd(&out[14], a7);
    _mm_storeu_pd(&out[16], a8);
}

void mdct_short_sse2(const double kernel[12][6], const double window[12], const double in[36], double out[18]) {
    for (int w = 0; w < 3; w++) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0;
        for (int k = 0; k < 12; k++) {
            // The three windows overlap by half: w = 0 reads inputs 6 to 17, w = 1 reads 12 to 23
            // and w = 2 reads 18 to 29. The first and last six inputs are never read.
            const __m128d x = _mm_set1_pd(in[6 + 6 * w + k]);
            const __m128d win = _mm_set1_pd(window[k]);
            // Coefficient times input comes first, then the window; grouping the factors
            // differently could round differently.
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(&kernel[k][0]), x), win));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(&kernel[k][2]), x), win));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(&kernel[k][4]), x), win));
        }
        const __m128d acc[3] = {a0, a1, a2};
        for (int p = 0; p < 3; p++) {
            out[3 * (2 * p) + w] = _mm_cvtsd_f64(acc[p]);
            out[3 * (2 * p + 1) + w] = _mm_cvtsd_f64(_mm_unpackhi_pd(acc[p], acc[p]));
        }
    }
}

void mdct_long_granule_sse2(const double term[36][18], const double prev[18][32], const double cur[18][32],
                            double lines[576]) {
    // Here the lanes are two lines of one subband, not neighbouring subbands as in the AVX-512
    // form, so the kernel needs its 36 inputs contiguous.
    mdct_each_subband(prev, cur, lines, [term](const double *in, double *out) { mdct_long_sse2(term, in, out); });
}

void mdct_short_granule_sse2(const double kernel[12][6], const double window[12], const double prev[18][32],
                             const double cur[18][32], double lines[576]) {
    // The captures copy only pointers, so both tables must outlive the call.
    mdct_each_subband(prev, cur, lines,
                      [kernel, window](const double *in, double *out) { mdct_short_sse2(kernel, window, in, out); });
}
} // namespace svs
#endif
