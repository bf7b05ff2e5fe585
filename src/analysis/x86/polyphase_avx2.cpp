// AVX2 forms of the polyphase window and matrixing: four outputs side by side, each lane with its
// own output's products and sums in the portable order (built without FMA). The accumulators
// are named one by one rather than kept in an array, so that the compiler holds them in
// registers instead of storing them back at every step.
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <immintrin.h>

namespace svs {
namespace analysis_avx2 {

namespace {

inline __m256d term(const double *a, const double *b) {
    return _mm256_mul_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b));
}

} // namespace

// Sixteen outputs at a time keep the accumulators in registers on the 32-bit build too.
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]) {
    for (int t0 = 0; t0 < 64; t0 += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][t0];
            const double *x = &history[(p + t0 + 64 * j) & 511];
            a0 = _mm256_add_pd(a0, term(c, x));
            a1 = _mm256_add_pd(a1, term(c + 4, x + 4));
            a2 = _mm256_add_pd(a2, term(c + 8, x + 8));
            a3 = _mm256_add_pd(a3, term(c + 12, x + 12));
        }
        _mm256_storeu_pd(&z[t0], a0);
        _mm256_storeu_pd(&z[t0 + 4], a1);
        _mm256_storeu_pd(&z[t0 + 8], a2);
        _mm256_storeu_pd(&z[t0 + 12], a3);
    }
}

void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]) {
#if defined(__x86_64__)
    // Sixteen registers: all 32 outputs at once, one broadcast per column.
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < 64; k++) {
        const __m256d zk = _mm256_broadcast_sd(&z[k]);
        const double *m = matrix_by_column[k];
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(m), zk));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(m + 4), zk));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(m + 8), zk));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(m + 12), zk));
        a4 = _mm256_add_pd(a4, _mm256_mul_pd(_mm256_loadu_pd(m + 16), zk));
        a5 = _mm256_add_pd(a5, _mm256_mul_pd(_mm256_loadu_pd(m + 20), zk));
        a6 = _mm256_add_pd(a6, _mm256_mul_pd(_mm256_loadu_pd(m + 24), zk));
        a7 = _mm256_add_pd(a7, _mm256_mul_pd(_mm256_loadu_pd(m + 28), zk));
    }
    _mm256_storeu_pd(&out[0], a0);
    _mm256_storeu_pd(&out[4], a1);
    _mm256_storeu_pd(&out[8], a2);
    _mm256_storeu_pd(&out[12], a3);
    _mm256_storeu_pd(&out[16], a4);
    _mm256_storeu_pd(&out[20], a5);
    _mm256_storeu_pd(&out[24], a6);
    _mm256_storeu_pd(&out[28], a7);
#else
    for (int i0 = 0; i0 < 32; i0 += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < 64; k++) {
            const __m256d zk = _mm256_broadcast_sd(&z[k]);
            const double *m = &matrix_by_column[k][i0];
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(m), zk));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(m + 4), zk));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(m + 8), zk));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(m + 12), zk));
        }
        _mm256_storeu_pd(&out[i0], a0);
        _mm256_storeu_pd(&out[i0 + 4], a1);
        _mm256_storeu_pd(&out[i0 + 8], a2);
        _mm256_storeu_pd(&out[i0 + 12], a3);
    }
#endif
}

} // namespace analysis_avx2
} // namespace svs
#endif
