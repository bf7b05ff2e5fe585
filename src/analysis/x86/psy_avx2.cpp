// AVX2 form of the model's spread sums: four maskee partitions side by side, each lane with its
// own row's products and sum in the portable order (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

namespace svs {

// Entry k of v is broadcast and multiplied into one group of rows at a time, so each lane adds its
// products in ascending k.
void spread_sums_avx2(const double (*)[PSY_LONG_MAX], const int *, const int *, const SpreadColumns &columns, int,
                      const double *v, double *out) {
    for (int g = 0; g < columns.groups; g++) {
        const int b = PSY_SPREAD_GROUP * g;
        __m256d acc = _mm256_setzero_pd();
        // last is inclusive; a group with first > last skips the loop and stores zeros.
        for (int k = columns.first[g]; k <= columns.last[g]; k++)
            acc = _mm256_add_pd(acc,
                                _mm256_mul_pd(_mm256_loadu_pd(&columns.by_column[k][b]), _mm256_broadcast_sd(&v[k])));
        // Stores four doubles at once, so out needs room for whole groups.
        _mm256_storeu_pd(&out[b], acc);
    }
}

// Both sets of sums in one pass over the columns: two accumulators that do not wait on each other.
void spread_sums_pair_avx2(const double (*)[PSY_LONG_MAX], const int *, const int *, const SpreadColumns &columns, int,
                           const double *v1, const double *v2, double *out1, double *out2) {
    for (int g = 0; g < columns.groups; g++) {
        const int b = PSY_SPREAD_GROUP * g;
        __m256d acc1 = _mm256_setzero_pd(), acc2 = acc1;
        for (int k = columns.first[g]; k <= columns.last[g]; k++) {
            // One load of the column serves both sets, while each accumulator still adds in the
            // order of the single form.
            const __m256d m = _mm256_loadu_pd(&columns.by_column[k][b]);
            acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(m, _mm256_broadcast_sd(&v1[k])));
            acc2 = _mm256_add_pd(acc2, _mm256_mul_pd(m, _mm256_broadcast_sd(&v2[k])));
        }
        _mm256_storeu_pd(&out1[b], acc1);
        _mm256_storeu_pd(&out2[b], acc2);
    }
}

void sqrt_batch_avx2(const double *x, double *out, int n) {
    int i = 0;
    // With n = 10 this loop takes 0..3 and 4..7, and the scalar loop below takes 8 and 9.
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _mm256_sqrt_pd(_mm256_loadu_pd(x + i)));
    for (; i < n; i++) _mm_store_sd(out + i, _mm_sqrt_sd(_mm_load_sd(x + i), _mm_load_sd(x + i)));
}

// Distance between the points (m, p) and (rp, pp) in polar form, divided by m + |rp|. With m = 3
// at (1, 0) and rp = 4 at (0, 1), dx = 3, dy = -4 and the result is 5 / 7.
void unpredictability_batch_avx2(const double *m, const double *rp, const double *cos_p, const double *sin_p,
                                 const double *cos_pp, const double *sin_pp, double *out, int n) {
    int i = 0;
    const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
    for (; i + 4 <= n; i += 4) {
        const __m256d vm = _mm256_loadu_pd(m + i), vr = _mm256_loadu_pd(rp + i);
        const __m256d dx = _mm256_sub_pd(_mm256_mul_pd(vm, _mm256_loadu_pd(cos_p + i)),
                                         _mm256_mul_pd(vr, _mm256_loadu_pd(cos_pp + i)));
        const __m256d dy = _mm256_sub_pd(_mm256_mul_pd(vm, _mm256_loadu_pd(sin_p + i)),
                                         _mm256_mul_pd(vr, _mm256_loadu_pd(sin_pp + i)));
        // Clearing the sign bit gives |rp|; dx and dy keep rp's sign.
        const __m256d den = _mm256_add_pd(vm, _mm256_andnot_pd(sign, vr));
        const __m256d q =
            _mm256_div_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy))), den);
        // Lanes with a zero denominator were divided too, so their quotient is replaced by 0 here.
        // A NaN denominator compares unequal and passes through.
        _mm256_storeu_pd(out + i, _mm256_blendv_pd(q, zero, _mm256_cmp_pd(den, zero, _CMP_EQ_OQ)));
    }
    // The one to three elements left over, with every pointer moved on by i.
    if (i < n) unpredictability_batch_portable(m + i, rp + i, cos_p + i, sin_p + i, cos_pp + i, sin_pp + i,
                                                         out + i, n - i);
}
} // namespace svs
#endif
