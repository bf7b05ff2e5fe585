// SSE2 forms of the polyphase window and matrixing: two outputs side by side, each lane with its
// own output's products and sums in the portable order. The accumulators are named one by one
// so that the compiler holds them in registers.
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <emmintrin.h>

namespace svs {
namespace analysis_sse2 {

namespace {

inline __m128d term(const double *a, const double *b) { return _mm_mul_pd(_mm_loadu_pd(a), _mm_loadu_pd(b)); }

} // namespace

// Eight outputs at a time keep the accumulators in registers on the 32-bit build too.
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]) {
    for (int t0 = 0; t0 < 64; t0 += 8) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][t0];
            const double *x = &history[(p + t0 + 64 * j) & 511];
            a0 = _mm_add_pd(a0, term(c, x));
            a1 = _mm_add_pd(a1, term(c + 2, x + 2));
            a2 = _mm_add_pd(a2, term(c + 4, x + 4));
            a3 = _mm_add_pd(a3, term(c + 6, x + 6));
        }
        _mm_storeu_pd(&z[t0], a0);
        _mm_storeu_pd(&z[t0 + 2], a1);
        _mm_storeu_pd(&z[t0 + 4], a2);
        _mm_storeu_pd(&z[t0 + 6], a3);
    }
}

void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]) {
#if defined(__x86_64__)
    // Sixteen registers: sixteen outputs per pass over the columns.
    for (int i0 = 0; i0 < 32; i0 += 16) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int k = 0; k < 64; k++) {
            const __m128d zk = _mm_set1_pd(z[k]);
            const double *m = &matrix_by_column[k][i0];
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(m), zk));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(m + 2), zk));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(m + 4), zk));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(m + 6), zk));
            a4 = _mm_add_pd(a4, _mm_mul_pd(_mm_loadu_pd(m + 8), zk));
            a5 = _mm_add_pd(a5, _mm_mul_pd(_mm_loadu_pd(m + 10), zk));
            a6 = _mm_add_pd(a6, _mm_mul_pd(_mm_loadu_pd(m + 12), zk));
            a7 = _mm_add_pd(a7, _mm_mul_pd(_mm_loadu_pd(m + 14), zk));
        }
        _mm_storeu_pd(&out[i0], a0);
        _mm_storeu_pd(&out[i0 + 2], a1);
        _mm_storeu_pd(&out[i0 + 4], a2);
        _mm_storeu_pd(&out[i0 + 6], a3);
        _mm_storeu_pd(&out[i0 + 8], a4);
        _mm_storeu_pd(&out[i0 + 10], a5);
        _mm_storeu_pd(&out[i0 + 12], a6);
        _mm_storeu_pd(&out[i0 + 14], a7);
    }
#else
    for (int i0 = 0; i0 < 32; i0 += 8) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < 64; k++) {
            const __m128d zk = _mm_set1_pd(z[k]);
            const double *m = &matrix_by_column[k][i0];
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(m), zk));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(m + 2), zk));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(m + 4), zk));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(m + 6), zk));
        }
        _mm_storeu_pd(&out[i0], a0);
        _mm_storeu_pd(&out[i0 + 2], a1);
        _mm_storeu_pd(&out[i0 + 4], a2);
        _mm_storeu_pd(&out[i0 + 6], a3);
    }
#endif
}

} // namespace analysis_sse2
} // namespace svs
#endif
