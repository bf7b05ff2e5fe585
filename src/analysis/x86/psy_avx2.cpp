// AVX2 form of the model's spread sums: four maskee partitions side by side, each lane with its
// own row's products and sum in the portable order (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <immintrin.h>

namespace svs {
namespace analysis_avx2 {

void spread_sums(const double (*)[PSY_LONG_MAX], const int *, const int *, const SpreadColumns &columns, int,
                 const double *v, double *out) {
    for (int g = 0; g < columns.groups; g++) {
        const int b = PSY_SPREAD_GROUP * g;
        __m256d acc = _mm256_setzero_pd();
        for (int k = columns.first[g]; k <= columns.last[g]; k++)
            acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(&columns.by_column[k][b]), _mm256_broadcast_sd(&v[k])));
        _mm256_storeu_pd(&out[b], acc);
    }
}

} // namespace analysis_avx2
} // namespace svs
#endif
