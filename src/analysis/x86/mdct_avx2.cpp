// AVX2 forms of the MDCT kernels: four lines side by side, each lane with its own line's
// products and sums in the portable order (built without FMA, so nothing is fused).
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

namespace svs {

void mdct_long_avx2(const double term[36][18], const double in[36], double out[18]) {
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

void mdct_short_avx2(const double kernel[12][6], const double window[12], const double in[36], double out[18]) {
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

// Four subbands side by side, one per lane: the inputs of four neighbouring subbands at one k
// lie next to each other in the subband buffer, so nothing is gathered. Lines go in two passes
// of nine, so that the nine accumulators and their operands stay in registers.
void mdct_long_granule_avx2(const double term[36][18], const double prev[18][32], const double cur[18][32],
                            double lines[576]) {
    for (int s = 0; s < 32; s += 4) {
        alignas(32) double out[18][4];
        for (int m0 = 0; m0 < 18; m0 += 9) {
            __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
                    a8 = a0;
            for (int k = 0; k < 36; k++) {
                const __m256d x = _mm256_loadu_pd(k < 18 ? &prev[k][s] : &cur[k - 18][s]);
                const double *t = &term[k][m0];
                a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_broadcast_sd(t), x));
                a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_broadcast_sd(t + 1), x));
                a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_broadcast_sd(t + 2), x));
                a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_broadcast_sd(t + 3), x));
                a4 = _mm256_add_pd(a4, _mm256_mul_pd(_mm256_broadcast_sd(t + 4), x));
                a5 = _mm256_add_pd(a5, _mm256_mul_pd(_mm256_broadcast_sd(t + 5), x));
                a6 = _mm256_add_pd(a6, _mm256_mul_pd(_mm256_broadcast_sd(t + 6), x));
                a7 = _mm256_add_pd(a7, _mm256_mul_pd(_mm256_broadcast_sd(t + 7), x));
                a8 = _mm256_add_pd(a8, _mm256_mul_pd(_mm256_broadcast_sd(t + 8), x));
            }
            _mm256_store_pd(out[m0], a0);
            _mm256_store_pd(out[m0 + 1], a1);
            _mm256_store_pd(out[m0 + 2], a2);
            _mm256_store_pd(out[m0 + 3], a3);
            _mm256_store_pd(out[m0 + 4], a4);
            _mm256_store_pd(out[m0 + 5], a5);
            _mm256_store_pd(out[m0 + 6], a6);
            _mm256_store_pd(out[m0 + 7], a7);
            _mm256_store_pd(out[m0 + 8], a8);
        }
        for (int l = 0; l < 4; l++)
            for (int m = 0; m < 18; m++) lines[18 * (s + l) + m] = out[m][l];
    }
}

// Four subbands side by side as in mdct_long_granule_avx2; per window, six accumulators over the
// window's twelve inputs.
void mdct_short_granule_avx2(const double kernel[12][6], const double window[12], const double prev[18][32],
                             const double cur[18][32], double lines[576]) {
    for (int s = 0; s < 32; s += 4) {
        alignas(32) double out[18][4];
        for (int w = 0; w < 3; w++) {
            __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
            for (int k = 0; k < 12; k++) {
                const int i = 6 + 6 * w + k;
                const __m256d x = _mm256_loadu_pd(i < 18 ? &prev[i][s] : &cur[i - 18][s]);
                const __m256d win = _mm256_broadcast_sd(&window[k]);
                const double *c = kernel[k];
                a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(c), x), win));
                a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(c + 1), x), win));
                a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(c + 2), x), win));
                a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(c + 3), x), win));
                a4 = _mm256_add_pd(a4, _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(c + 4), x), win));
                a5 = _mm256_add_pd(a5, _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(c + 5), x), win));
            }
            _mm256_store_pd(out[w], a0);
            _mm256_store_pd(out[3 + w], a1);
            _mm256_store_pd(out[6 + w], a2);
            _mm256_store_pd(out[9 + w], a3);
            _mm256_store_pd(out[12 + w], a4);
            _mm256_store_pd(out[15 + w], a5);
        }
        for (int l = 0; l < 4; l++)
            for (int j = 0; j < 18; j++) lines[18 * (s + l) + j] = out[j][l];
    }
}

namespace {

inline __m256d reversed(__m256d v) { return _mm256_permute4x64_pd(v, _MM_SHUFFLE(0, 1, 2, 3)); }

} // namespace

// One subband edge per pass, in halves of four: the lines below the edge run from i = 7 down to
// 0, so they meet the coefficients reversed and the lines above them reversed; each line takes
// the portable form's two products and one sum.
void alias_reduction_avx2(const double cs[8], const double ca[8], double lines[576]) {
    const __m256d c0 = _mm256_loadu_pd(cs), c1 = _mm256_loadu_pd(cs + 4);
    const __m256d a0 = _mm256_loadu_pd(ca), a1 = _mm256_loadu_pd(ca + 4);
    const __m256d c0_down = reversed(c0), c1_down = reversed(c1), a0_down = reversed(a0), a1_down = reversed(a1);
    for (int e = 18; e < 576; e += 18) {
        // lo_far: lines e-8..e-5 (i = 7..4), lo_near: e-4..e-1 (i = 3..0); hi0: i = 0..3, hi1: i = 4..7.
        const __m256d lo_far = _mm256_loadu_pd(lines + e - 8), lo_near = _mm256_loadu_pd(lines + e - 4);
        const __m256d hi0 = _mm256_loadu_pd(lines + e), hi1 = _mm256_loadu_pd(lines + e + 4);
        _mm256_storeu_pd(lines + e - 8,
                         _mm256_add_pd(_mm256_mul_pd(lo_far, c1_down), _mm256_mul_pd(reversed(hi1), a1_down)));
        _mm256_storeu_pd(lines + e - 4,
                         _mm256_add_pd(_mm256_mul_pd(lo_near, c0_down), _mm256_mul_pd(reversed(hi0), a0_down)));
        _mm256_storeu_pd(lines + e, _mm256_sub_pd(_mm256_mul_pd(hi0, c0), _mm256_mul_pd(reversed(lo_near), a0)));
        _mm256_storeu_pd(lines + e + 4, _mm256_sub_pd(_mm256_mul_pd(hi1, c1), _mm256_mul_pd(reversed(lo_far), a1)));
    }
}
} // namespace svs
#endif
