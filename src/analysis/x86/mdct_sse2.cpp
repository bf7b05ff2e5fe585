// SSE2 forms of the MDCT kernels: two lines side by side, each lane with its own line's
// products and sums in the portable order.
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <emmintrin.h>

namespace svs {
namespace analysis_sse2 {

void mdct_long(const double term[36][18], const double in[36], double out[18]) {
    __m128d acc[9];
    for (int p = 0; p < 9; p++) acc[p] = _mm_setzero_pd();
    for (int k = 0; k < 36; k++) {
        const __m128d x = _mm_set1_pd(in[k]);
        for (int p = 0; p < 9; p++) acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_loadu_pd(&term[k][2 * p]), x));
    }
    for (int p = 0; p < 9; p++) _mm_storeu_pd(&out[2 * p], acc[p]);
}

void mdct_short(const double kernel[12][6], const double window[12], const double in[36], double out[18]) {
    for (int w = 0; w < 3; w++) {
        __m128d acc[3];
        for (int p = 0; p < 3; p++) acc[p] = _mm_setzero_pd();
        for (int k = 0; k < 12; k++) {
            const __m128d x = _mm_set1_pd(in[6 + 6 * w + k]);
            const __m128d win = _mm_set1_pd(window[k]);
            for (int p = 0; p < 3; p++)
                acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(&kernel[k][2 * p]), x), win));
        }
        for (int p = 0; p < 3; p++) {
            out[3 * (2 * p) + w] = _mm_cvtsd_f64(acc[p]);
            out[3 * (2 * p + 1) + w] = _mm_cvtsd_f64(_mm_unpackhi_pd(acc[p], acc[p]));
        }
    }
}

} // namespace analysis_sse2
} // namespace svs
#endif
