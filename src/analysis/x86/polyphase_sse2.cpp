// SSE2 forms of the polyphase window and matrixing: two outputs side by side, each lane with its
// own output's products and sums in the portable order. The accumulators are named one by one
// so that the compiler holds them in registers.
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <emmintrin.h>

namespace svs {

namespace {

inline __m128d term(const double *a, const double *b) { return _mm_mul_pd(_mm_loadu_pd(a), _mm_loadu_pd(b)); }

} // namespace

// Eight outputs at a time keep the accumulators in registers on the 32-bit build too.
void polyphase_fold_sse2(const double window[8][64], const double recent[512], double z[64]) {
    for (int t0 = 0; t0 < 64; t0 += 8) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][t0];
            const double *x = &recent[t0 + 64 * j];
            a0 = _mm_add_pd(a0, term(c, x));
            a1 = _mm_add_pd(a1, term(c + 2, x + 2));
            a2 = _mm_add_pd(a2, term(c + 4, x + 4));
            a3 = _mm_add_pd(a3, term(c + 6, x + 6));
        }
        _mm_storeu_pd(&z[t0], a0);
        _mm_storeu_pd(&z[t0 + 2], a1);
        _mm_storeu_pd(&z[t0 + 4], a2);
        _mm_storeu_pd(&z[t0 + 6], a3);
    }
}

void polyphase_matrix_sse2(const double matrix_by_column[64][32], const double z[64], double out[32]) {
#if defined(__x86_64__)
    // Sixteen registers: sixteen outputs per pass over the columns.
    for (int i0 = 0; i0 < 32; i0 += 16) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int k = 0; k < 64; k++) {
            const __m128d zk = _mm_set1_pd(z[k]);
            const double *m = &matrix_by_column[k][i0];
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(m), zk));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(m + 2), zk));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(m + 4), zk));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(m + 6), zk));
            a4 = _mm_add_pd(a4, _mm_mul_pd(_mm_loadu_pd(m + 8), zk));
            a5 = _mm_add_pd(a5, _mm_mul_pd(_mm_loadu_pd(m + 10), zk));
            a6 = _mm_add_pd(a6, _mm_mul_pd(_mm_loadu_pd(m + 12), zk));
            a7 = _mm_add_pd(a7, _mm_mul_pd(_mm_loadu_pd(m + 14), zk));
        }
        _mm_storeu_pd(&out[i0], a0);
        _mm_storeu_pd(&out[i0 + 2], a1);
        _mm_storeu_pd(&out[i0 + 4], a2);
        _mm_storeu_pd(&out[i0 + 6], a3);
        _mm_storeu_pd(&out[i0 + 8], a4);
        _mm_storeu_pd(&out[i0 + 10], a5);
        _mm_storeu_pd(&out[i0 + 12], a6);
        _mm_storeu_pd(&out[i0 + 14], a7);
    }
#else
    for (int i0 = 0; i0 < 32; i0 += 8) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < 64; k++) {
            const __m128d zk = _mm_set1_pd(z[k]);
            const double *m = &matrix_by_column[k][i0];
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(m), zk));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(m + 2), zk));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(m + 4), zk));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(m + 6), zk));
        }
        _mm_storeu_pd(&out[i0], a0);
        _mm_storeu_pd(&out[i0 + 2], a1);
        _mm_storeu_pd(&out[i0 + 4], a2);
        _mm_storeu_pd(&out[i0 + 6], a3);
    }
#endif
}

// Four samples at a time: sign-extended to 32 bits, widened exactly to doubles two by two,
// scaled by the power of two, and turned round so that the newest comes first.
void polyphase_input_sse2(const int16_t *s, int count, double *dst) {
    const __m128d scale = _mm_set1_pd(0.000030517578125);
    for (int t = 0; t < count; t += 4) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + t));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(four, four), 16);
        const __m128d lo = _mm_mul_pd(_mm_cvtepi32_pd(wide), scale);
        const __m128d hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 3, 2))), scale);
        double *d = dst + count - 4 - t;
        _mm_storeu_pd(d, _mm_shuffle_pd(hi, hi, 1));
        _mm_storeu_pd(d + 2, _mm_shuffle_pd(lo, lo, 1));
    }
}

// Two outputs of all 18 calls per pass, the window's terms of those outputs held in registers.
void polyphase_fold_granule_sse2(const double window[8][64], const double recent[1056], double z[18][64]) {
    for (int i0 = 0; i0 < 64; i0 += 2) {
        const __m128d c0 = _mm_loadu_pd(&window[0][i0]), c1 = _mm_loadu_pd(&window[1][i0]),
                      c2 = _mm_loadu_pd(&window[2][i0]), c3 = _mm_loadu_pd(&window[3][i0]),
                      c4 = _mm_loadu_pd(&window[4][i0]), c5 = _mm_loadu_pd(&window[5][i0]),
                      c6 = _mm_loadu_pd(&window[6][i0]), c7 = _mm_loadu_pd(&window[7][i0]);
        for (int call = 0; call < 18; call++) {
            const double *x = recent + 32 * (17 - call) + i0;
            __m128d a = _mm_setzero_pd();
            a = _mm_add_pd(a, _mm_mul_pd(c0, _mm_loadu_pd(x)));
            a = _mm_add_pd(a, _mm_mul_pd(c1, _mm_loadu_pd(x + 64)));
            a = _mm_add_pd(a, _mm_mul_pd(c2, _mm_loadu_pd(x + 128)));
            a = _mm_add_pd(a, _mm_mul_pd(c3, _mm_loadu_pd(x + 192)));
            a = _mm_add_pd(a, _mm_mul_pd(c4, _mm_loadu_pd(x + 256)));
            a = _mm_add_pd(a, _mm_mul_pd(c5, _mm_loadu_pd(x + 320)));
            a = _mm_add_pd(a, _mm_mul_pd(c6, _mm_loadu_pd(x + 384)));
            a = _mm_add_pd(a, _mm_mul_pd(c7, _mm_loadu_pd(x + 448)));
            _mm_storeu_pd(&z[call][i0], a);
        }
    }
}

void polyphase_matrix_granule_sse2(const double matrix_by_column[64][32], const double z[18][64], double out[18][32]) {
#if defined(__x86_64__)
    // Two calls and eight outputs per pass over the columns: each column's coefficients are
    // loaded once for both calls.
    for (int call = 0; call < 18; call += 2) {
        const double *za = z[call], *zb = z[call + 1];
        for (int i0 = 0; i0 < 32; i0 += 8) {
            __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
            for (int k = 0; k < 64; k++) {
                const double *m = &matrix_by_column[k][i0];
                const __m128d m0 = _mm_loadu_pd(m), m1 = _mm_loadu_pd(m + 2), m2 = _mm_loadu_pd(m + 4),
                              m3 = _mm_loadu_pd(m + 6);
                const __m128d xa = _mm_set1_pd(za[k]), xb = _mm_set1_pd(zb[k]);
                a0 = _mm_add_pd(a0, _mm_mul_pd(m0, xa));
                a1 = _mm_add_pd(a1, _mm_mul_pd(m1, xa));
                a2 = _mm_add_pd(a2, _mm_mul_pd(m2, xa));
                a3 = _mm_add_pd(a3, _mm_mul_pd(m3, xa));
                b0 = _mm_add_pd(b0, _mm_mul_pd(m0, xb));
                b1 = _mm_add_pd(b1, _mm_mul_pd(m1, xb));
                b2 = _mm_add_pd(b2, _mm_mul_pd(m2, xb));
                b3 = _mm_add_pd(b3, _mm_mul_pd(m3, xb));
            }
            double *oa = &out[call][i0], *ob = &out[call + 1][i0];
            _mm_storeu_pd(oa, a0);
            _mm_storeu_pd(oa + 2, a1);
            _mm_storeu_pd(oa + 4, a2);
            _mm_storeu_pd(oa + 6, a3);
            _mm_storeu_pd(ob, b0);
            _mm_storeu_pd(ob + 2, b1);
            _mm_storeu_pd(ob + 4, b2);
            _mm_storeu_pd(ob + 6, b3);
        }
    }
#else
    // Eight registers leave no room for a second call.
    for (int call = 0; call < 18; call++) polyphase_matrix_sse2(matrix_by_column, z[call], out[call]);
#endif
}
} // namespace svs
#endif
