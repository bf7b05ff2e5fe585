// SSE2 forms of the polyphase window and matrixing: two outputs side by side, each lane with its
// own output's products and sums in the portable order.
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <emmintrin.h>

namespace svs {
namespace analysis_sse2 {

// Eight outputs at a time keep the accumulators in registers on the 32-bit build too.
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]) {
    for (int t0 = 0; t0 < 64; t0 += 8) {
        __m128d acc[4];
        for (int q = 0; q < 4; q++) acc[q] = _mm_setzero_pd();
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][t0];
            const double *x = &history[(p + t0 + 64 * j) & 511];
            for (int q = 0; q < 4; q++)
                acc[q] = _mm_add_pd(acc[q], _mm_mul_pd(_mm_loadu_pd(c + 2 * q), _mm_loadu_pd(x + 2 * q)));
        }
        for (int q = 0; q < 4; q++) _mm_storeu_pd(&z[t0 + 2 * q], acc[q]);
    }
}

void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]) {
    for (int i0 = 0; i0 < 32; i0 += 8) {
        __m128d acc[4];
        for (int q = 0; q < 4; q++) acc[q] = _mm_setzero_pd();
        for (int k = 0; k < 64; k++) {
            const __m128d zk = _mm_set1_pd(z[k]);
            const double *m = &matrix_by_column[k][i0];
            for (int q = 0; q < 4; q++) acc[q] = _mm_add_pd(acc[q], _mm_mul_pd(_mm_loadu_pd(m + 2 * q), zk));
        }
        for (int q = 0; q < 4; q++) _mm_storeu_pd(&out[i0 + 2 * q], acc[q]);
    }
}

} // namespace analysis_sse2
} // namespace svs
#endif
