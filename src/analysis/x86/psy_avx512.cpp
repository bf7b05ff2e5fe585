// AVX-512 form of the model's spread sums: eight maskee partitions (two groups of four) to a
// register, each lane with its own row's products and sum in the portable order (built without
// FMA). Two registers run side by side over the columns any of their rows reaches, so that
// neither waits on the other's additions; a row takes exact zeros outside its own columns
// (its spreading is 0 there and the values are finite and non-negative), which leave its sum as
// it is.
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

namespace svs {

namespace {

// The columns any row of groups g .. g + count - 1 reaches (first > last for none).
inline void column_range(const SpreadColumns &columns, int g, int count, int &first, int &last) {
    first = columns.first[g];
    last = columns.last[g];
    for (int i = 1; i < count; i++) {
        if (columns.first[g + i] < first) first = columns.first[g + i];
        if (columns.last[g + i] > last) last = columns.last[g + i];
    }
}

} // namespace

void spread_sums_avx512(const double (*)[PSY_LONG_MAX], const int *, const int *, const SpreadColumns &columns, int,
                        const double *v, double *out) {
    int g = 0;
    for (; g + 4 <= columns.groups; g += 4) {
        const int b = PSY_SPREAD_GROUP * g;
        int first, last;
        column_range(columns, g, 4, first, last);
        __m512d a0 = _mm512_setzero_pd(), a1 = a0;
        for (int k = first; k <= last; k++) {
            const __m512d x = _mm512_set1_pd(v[k]);
            a0 = _mm512_add_pd(a0, _mm512_mul_pd(_mm512_loadu_pd(&columns.by_column[k][b]), x));
            a1 = _mm512_add_pd(a1, _mm512_mul_pd(_mm512_loadu_pd(&columns.by_column[k][b + 8]), x));
        }
        _mm512_storeu_pd(&out[b], a0);
        _mm512_storeu_pd(&out[b + 8], a1);
    }
    for (; g < columns.groups; g += 2) {
        // The last one or two groups; one group alone writes its four sums only.
        const int count = g + 2 <= columns.groups ? 2 : 1;
        const int b = PSY_SPREAD_GROUP * g;
        int first, last;
        column_range(columns, g, count, first, last);
        __m512d a = _mm512_setzero_pd();
        for (int k = first; k <= last; k++)
            a = _mm512_add_pd(a, _mm512_mul_pd(_mm512_loadu_pd(&columns.by_column[k][b]), _mm512_set1_pd(v[k])));
        _mm512_mask_storeu_pd(&out[b], count == 2 ? 0xff : 0x0f, a);
    }
}

// Both sets of sums in one pass over the columns, each column loaded once for both: four
// accumulators (two per set) side by side.
void spread_sums_pair_avx512(const double (*)[PSY_LONG_MAX], const int *, const int *, const SpreadColumns &columns,
                             int, const double *v1, const double *v2, double *out1, double *out2) {
    int g = 0;
    for (; g + 4 <= columns.groups; g += 4) {
        const int b = PSY_SPREAD_GROUP * g;
        int first, last;
        column_range(columns, g, 4, first, last);
        __m512d a0 = _mm512_setzero_pd(), a1 = a0, c0 = a0, c1 = a0;
        for (int k = first; k <= last; k++) {
            const __m512d m0 = _mm512_loadu_pd(&columns.by_column[k][b]);
            const __m512d m1 = _mm512_loadu_pd(&columns.by_column[k][b + 8]);
            const __m512d x = _mm512_set1_pd(v1[k]), y = _mm512_set1_pd(v2[k]);
            a0 = _mm512_add_pd(a0, _mm512_mul_pd(m0, x));
            a1 = _mm512_add_pd(a1, _mm512_mul_pd(m1, x));
            c0 = _mm512_add_pd(c0, _mm512_mul_pd(m0, y));
            c1 = _mm512_add_pd(c1, _mm512_mul_pd(m1, y));
        }
        _mm512_storeu_pd(&out1[b], a0);
        _mm512_storeu_pd(&out1[b + 8], a1);
        _mm512_storeu_pd(&out2[b], c0);
        _mm512_storeu_pd(&out2[b + 8], c1);
    }
    for (; g < columns.groups; g += 2) {
        const int count = g + 2 <= columns.groups ? 2 : 1;
        const int b = PSY_SPREAD_GROUP * g;
        int first, last;
        column_range(columns, g, count, first, last);
        __m512d a = _mm512_setzero_pd(), c = a;
        for (int k = first; k <= last; k++) {
            const __m512d m = _mm512_loadu_pd(&columns.by_column[k][b]);
            a = _mm512_add_pd(a, _mm512_mul_pd(m, _mm512_set1_pd(v1[k])));
            c = _mm512_add_pd(c, _mm512_mul_pd(m, _mm512_set1_pd(v2[k])));
        }
        const __mmask8 mask = count == 2 ? 0xff : 0x0f;
        _mm512_mask_storeu_pd(&out1[b], mask, a);
        _mm512_mask_storeu_pd(&out2[b], mask, c);
    }
}
} // namespace svs
#endif
