// AVX2 forms of the MDCT kernels: four lines side by side, each lane with its own line's
// products and sums in the portable order (built without FMA, so nothing is fused).
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <immintrin.h>

namespace svs {
namespace analysis_avx2 {

void mdct_long(const double term[36][18], const double in[36], double out[18]) {
    // Named accumulators, so that the compiler holds them in registers.
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    __m128d tail = _mm_setzero_pd();
    for (int k = 0; k < 36; k++) {
        const __m256d x = _mm256_broadcast_sd(&in[k]);
        const double *t = term[k];
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(t), x));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(t + 4), x));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(t + 8), x));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(t + 12), x));
        tail = _mm_add_pd(tail, _mm_mul_pd(_mm_loadu_pd(t + 16), _mm256_castpd256_pd128(x)));
    }
    _mm256_storeu_pd(&out[0], a0);
    _mm256_storeu_pd(&out[4], a1);
    _mm256_storeu_pd(&out[8], a2);
    _mm256_storeu_pd(&out[12], a3);
    _mm_storeu_pd(&out[16], tail);
}

void mdct_short(const double kernel[12][6], const double window[12], const double in[36], double out[18]) {
    for (int w = 0; w < 3; w++) {
        __m256d acc = _mm256_setzero_pd();
        __m128d tail = _mm_setzero_pd();
        for (int k = 0; k < 12; k++) {
            const __m256d x = _mm256_broadcast_sd(&in[6 + 6 * w + k]);
            const __m256d win = _mm256_broadcast_sd(&window[k]);
            acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(&kernel[k][0]), x), win));
            tail = _mm_add_pd(tail, _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(&kernel[k][4]), _mm256_castpd256_pd128(x)),
                                               _mm256_castpd256_pd128(win)));
        }
        alignas(32) double lines[6];
        _mm256_store_pd(lines, acc);
        _mm_store_pd(lines + 4, tail);
        for (int m = 0; m < 6; m++) out[3 * m + w] = lines[m];
    }
}

} // namespace analysis_avx2
} // namespace svs
#endif
