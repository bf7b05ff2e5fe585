// AVX-512 forms of the granule MDCTs: eight subbands side by side, one per lane, each lane with
// its own line's products and sums in the portable order (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

namespace svs {

namespace {

// The eight subbands' lines, out[m][l] for line m of subband s + l, into their places.
inline void put_lines(const double out[18][8], int s, double lines[576]) {
    for (int l = 0; l < 8; l++)
        for (int m = 0; m < 18; m++) lines[18 * (s + l) + m] = out[m][l];
}

} // namespace

// The inputs of eight neighbouring subbands at one k lie next to each other in the subband
// buffer, so nothing is gathered. Lines go in two passes of nine accumulators, which the
// 32-bit build's eight registers hold with few spills and the 64-bit build with ease.
void mdct_long_granule_avx512(const double term[36][18], const double prev[18][32], const double cur[18][32],
                              double lines[576]) {
    for (int s = 0; s < 32; s += 8) {
        alignas(64) double out[18][8];
        for (int m0 = 0; m0 < 18; m0 += 9) {
            __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
                    a8 = a0;
            for (int k = 0; k < 36; k++) {
                const __m512d x = _mm512_loadu_pd(k < 18 ? &prev[k][s] : &cur[k - 18][s]);
                const double *t = &term[k][m0];
                a0 = _mm512_add_pd(a0, _mm512_mul_pd(_mm512_set1_pd(t[0]), x));
                a1 = _mm512_add_pd(a1, _mm512_mul_pd(_mm512_set1_pd(t[1]), x));
                a2 = _mm512_add_pd(a2, _mm512_mul_pd(_mm512_set1_pd(t[2]), x));
                a3 = _mm512_add_pd(a3, _mm512_mul_pd(_mm512_set1_pd(t[3]), x));
                a4 = _mm512_add_pd(a4, _mm512_mul_pd(_mm512_set1_pd(t[4]), x));
                a5 = _mm512_add_pd(a5, _mm512_mul_pd(_mm512_set1_pd(t[5]), x));
                a6 = _mm512_add_pd(a6, _mm512_mul_pd(_mm512_set1_pd(t[6]), x));
                a7 = _mm512_add_pd(a7, _mm512_mul_pd(_mm512_set1_pd(t[7]), x));
                a8 = _mm512_add_pd(a8, _mm512_mul_pd(_mm512_set1_pd(t[8]), x));
            }
            _mm512_storeu_pd(out[m0], a0);
            _mm512_storeu_pd(out[m0 + 1], a1);
            _mm512_storeu_pd(out[m0 + 2], a2);
            _mm512_storeu_pd(out[m0 + 3], a3);
            _mm512_storeu_pd(out[m0 + 4], a4);
            _mm512_storeu_pd(out[m0 + 5], a5);
            _mm512_storeu_pd(out[m0 + 6], a6);
            _mm512_storeu_pd(out[m0 + 7], a7);
            _mm512_storeu_pd(out[m0 + 8], a8);
        }
        put_lines(out, s, lines);
    }
}

// Eight subbands side by side as in mdct_long_granule_avx512; per window, six accumulators over the
// window's twelve inputs.
void mdct_short_granule_avx512(const double kernel[12][6], const double window[12], const double prev[18][32],
                               const double cur[18][32], double lines[576]) {
    for (int s = 0; s < 32; s += 8) {
        alignas(64) double out[18][8];
        for (int w = 0; w < 3; w++) {
            __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
            for (int k = 0; k < 12; k++) {
                const int i = 6 + 6 * w + k;
                const __m512d x = _mm512_loadu_pd(i < 18 ? &prev[i][s] : &cur[i - 18][s]);
                const __m512d win = _mm512_set1_pd(window[k]);
                const double *c = kernel[k];
                a0 = _mm512_add_pd(a0, _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c[0]), x), win));
                a1 = _mm512_add_pd(a1, _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c[1]), x), win));
                a2 = _mm512_add_pd(a2, _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c[2]), x), win));
                a3 = _mm512_add_pd(a3, _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c[3]), x), win));
                a4 = _mm512_add_pd(a4, _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c[4]), x), win));
                a5 = _mm512_add_pd(a5, _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c[5]), x), win));
            }
            _mm512_storeu_pd(out[w], a0);
            _mm512_storeu_pd(out[3 + w], a1);
            _mm512_storeu_pd(out[6 + w], a2);
            _mm512_storeu_pd(out[9 + w], a3);
            _mm512_storeu_pd(out[12 + w], a4);
            _mm512_storeu_pd(out[15 + w], a5);
        }
        put_lines(out, s, lines);
    }
}

// One subband edge per pass: the eight lines below the edge, which run from i = 7 down to 0,
// and the eight above it, in one register each, with the coefficients reversed for the lines
// below; each line takes the portable form's two products and one sum.
void alias_reduction_avx512(const double cs[8], const double ca[8], double lines[576]) {
    const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    auto reversed = [reverse](__m512d v) { return _mm512_permutex2var_pd(v, reverse, v); };
    const __m512d c = _mm512_loadu_pd(cs), a = _mm512_loadu_pd(ca);
    const __m512d c_down = reversed(c), a_down = reversed(a);
    for (int e = 18; e < 576; e += 18) {
        const __m512d lo = _mm512_loadu_pd(lines + e - 8), hi = _mm512_loadu_pd(lines + e);
        const __m512d hi_down = reversed(hi), lo_up = reversed(lo);
        _mm512_storeu_pd(lines + e - 8, _mm512_add_pd(_mm512_mul_pd(lo, c_down), _mm512_mul_pd(hi_down, a_down)));
        _mm512_storeu_pd(lines + e, _mm512_sub_pd(_mm512_mul_pd(hi, c), _mm512_mul_pd(lo_up, a)));
    }
}
} // namespace svs
#endif
