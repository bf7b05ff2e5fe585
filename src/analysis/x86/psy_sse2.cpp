// SSE2 form of the model's spread sums: two maskee partitions side by side, each lane with its
// own row's products and sum in the portable order.
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <emmintrin.h>

namespace svs {

void spread_sums_sse2(const double (*)[PSY_LONG_MAX], const int *, const int *, const SpreadColumns &columns, int,
                      const double *v, double *out) {
    for (int g = 0; g < columns.groups; g++) {
        const int b = PSY_SPREAD_GROUP * g;
        __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
        for (int k = columns.first[g]; k <= columns.last[g]; k++) {
            const __m128d vk = _mm_set1_pd(v[k]);
            lo = _mm_add_pd(lo, _mm_mul_pd(_mm_loadu_pd(&columns.by_column[k][b]), vk));
            hi = _mm_add_pd(hi, _mm_mul_pd(_mm_loadu_pd(&columns.by_column[k][b + 2]), vk));
        }
        _mm_storeu_pd(&out[b], lo);
        _mm_storeu_pd(&out[b + 2], hi);
    }
}

void spread_sums_pair_sse2(const double (*by_row)[PSY_LONG_MAX], const int *first, const int *last,
                           const SpreadColumns &columns, int rows, const double *v1, const double *v2, double *out1,
                           double *out2) {
    spread_sums_sse2(by_row, first, last, columns, rows, v1, out1);
    spread_sums_sse2(by_row, first, last, columns, rows, v2, out2);
}
} // namespace svs
#endif
