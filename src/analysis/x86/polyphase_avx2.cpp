// AVX2 forms of the polyphase window and matrixing: four outputs side by side, each lane with its
// own output's products and sums in the portable order (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <immintrin.h>

namespace svs {
namespace analysis_avx2 {

// Sixteen outputs at a time keep the accumulators in registers on the 32-bit build too.
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]) {
    for (int t0 = 0; t0 < 64; t0 += 16) {
        __m256d acc[4];
        for (int q = 0; q < 4; q++) acc[q] = _mm256_setzero_pd();
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][t0];
            const double *x = &history[(p + t0 + 64 * j) & 511];
            for (int q = 0; q < 4; q++)
                acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(c + 4 * q), _mm256_loadu_pd(x + 4 * q)));
        }
        for (int q = 0; q < 4; q++) _mm256_storeu_pd(&z[t0 + 4 * q], acc[q]);
    }
}

void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]) {
#if defined(__x86_64__)
    // Sixteen registers: all 32 outputs at once, one broadcast per column.
    __m256d acc[8];
    for (int q = 0; q < 8; q++) acc[q] = _mm256_setzero_pd();
    for (int k = 0; k < 64; k++) {
        const __m256d zk = _mm256_broadcast_sd(&z[k]);
        const double *m = matrix_by_column[k];
        for (int q = 0; q < 8; q++) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(m + 4 * q), zk));
    }
    for (int q = 0; q < 8; q++) _mm256_storeu_pd(&out[4 * q], acc[q]);
#else
    for (int i0 = 0; i0 < 32; i0 += 16) {
        __m256d acc[4];
        for (int q = 0; q < 4; q++) acc[q] = _mm256_setzero_pd();
        for (int k = 0; k < 64; k++) {
            const __m256d zk = _mm256_broadcast_sd(&z[k]);
            const double *m = &matrix_by_column[k][i0];
            for (int q = 0; q < 4; q++) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(m + 4 * q), zk));
        }
        for (int q = 0; q < 4; q++) _mm256_storeu_pd(&out[i0 + 4 * q], acc[q]);
    }
#endif
}

} // namespace analysis_avx2
} // namespace svs
#endif
