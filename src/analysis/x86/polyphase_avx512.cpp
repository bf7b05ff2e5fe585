// AVX-512 forms of the polyphase window and matrixing: eight outputs side by side, each lane
// with its own output's products and sums in the portable order (built without FMA). As in the
// AVX2 forms, the accumulators are named one by one so that they stay in registers.
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

namespace svs {

// Eight samples per step, scaled and turned round (newest first) in one register.
void polyphase_input_avx512(const int16_t *s, int count, double *dst) {
    const __m512d scale = _mm512_set1_pd(0.000030517578125);
    const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    int t = 0;
    for (; t + 8 <= count; t += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + t));
        const __m512d x = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(eight)), scale);
        _mm512_storeu_pd(dst + count - 8 - t, _mm512_permutex2var_pd(x, reverse, x));
    }
    if (t < count) polyphase_input_avx2(s + t, count - t, dst);
}

// Eight outputs of all 18 calls per pass, with the window's eight terms of those outputs held
// in registers for every call.
void polyphase_fold_granule_avx512(const double window[8][64], const double recent[1056], double z[18][64]) {
    for (int i0 = 0; i0 < 64; i0 += 8) {
        const __m512d c0 = _mm512_loadu_pd(&window[0][i0]), c1 = _mm512_loadu_pd(&window[1][i0]),
                      c2 = _mm512_loadu_pd(&window[2][i0]), c3 = _mm512_loadu_pd(&window[3][i0]),
                      c4 = _mm512_loadu_pd(&window[4][i0]), c5 = _mm512_loadu_pd(&window[5][i0]),
                      c6 = _mm512_loadu_pd(&window[6][i0]), c7 = _mm512_loadu_pd(&window[7][i0]);
        for (int call = 0; call < 18; call++) {
            const double *x = recent + 32 * (17 - call) + i0;
            __m512d a = _mm512_setzero_pd();
            a = _mm512_add_pd(a, _mm512_mul_pd(c0, _mm512_loadu_pd(x)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c1, _mm512_loadu_pd(x + 64)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c2, _mm512_loadu_pd(x + 128)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c3, _mm512_loadu_pd(x + 192)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c4, _mm512_loadu_pd(x + 256)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c5, _mm512_loadu_pd(x + 320)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c6, _mm512_loadu_pd(x + 384)));
            a = _mm512_add_pd(a, _mm512_mul_pd(c7, _mm512_loadu_pd(x + 448)));
            _mm512_storeu_pd(&z[call][i0], a);
        }
    }
}

namespace {

// All 32 outputs of one call: four accumulators, one broadcast per column.
inline void matrix_one(const double matrix_by_column[64][32], const double *za, double *oa) {
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < 64; k++) {
        const double *m = matrix_by_column[k];
        const __m512d xa = _mm512_set1_pd(za[k]);
        a0 = _mm512_add_pd(a0, _mm512_mul_pd(_mm512_loadu_pd(m), xa));
        a1 = _mm512_add_pd(a1, _mm512_mul_pd(_mm512_loadu_pd(m + 8), xa));
        a2 = _mm512_add_pd(a2, _mm512_mul_pd(_mm512_loadu_pd(m + 16), xa));
        a3 = _mm512_add_pd(a3, _mm512_mul_pd(_mm512_loadu_pd(m + 24), xa));
    }
    _mm512_storeu_pd(oa, a0);
    _mm512_storeu_pd(oa + 8, a1);
    _mm512_storeu_pd(oa + 16, a2);
    _mm512_storeu_pd(oa + 24, a3);
}

} // namespace

void polyphase_matrix_avx512(const double matrix_by_column[64][32], const double z[64], double out[32]) {
    matrix_one(matrix_by_column, z, out);
}

void polyphase_matrix_granule_avx512(const double matrix_by_column[64][32], const double z[18][64],
                                     double out[18][32]) {
    int call = 0;
#if defined(__x86_64__)
    // Three calls per pass over the columns (twelve accumulators, four columns of coefficients
    // loaded once for all three), which cuts the reads of the matrix to a third.
    for (; call + 3 <= 18; call += 3) {
        const double *za = z[call], *zb = z[call + 1], *zc = z[call + 2];
        __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0, c0 = a0,
                c1 = a0, c2 = a0, c3 = a0;
        for (int k = 0; k < 64; k++) {
            const double *m = matrix_by_column[k];
            const __m512d m0 = _mm512_loadu_pd(m), m1 = _mm512_loadu_pd(m + 8), m2 = _mm512_loadu_pd(m + 16),
                          m3 = _mm512_loadu_pd(m + 24);
            const __m512d xa = _mm512_set1_pd(za[k]), xb = _mm512_set1_pd(zb[k]), xc = _mm512_set1_pd(zc[k]);
            a0 = _mm512_add_pd(a0, _mm512_mul_pd(m0, xa));
            a1 = _mm512_add_pd(a1, _mm512_mul_pd(m1, xa));
            a2 = _mm512_add_pd(a2, _mm512_mul_pd(m2, xa));
            a3 = _mm512_add_pd(a3, _mm512_mul_pd(m3, xa));
            b0 = _mm512_add_pd(b0, _mm512_mul_pd(m0, xb));
            b1 = _mm512_add_pd(b1, _mm512_mul_pd(m1, xb));
            b2 = _mm512_add_pd(b2, _mm512_mul_pd(m2, xb));
            b3 = _mm512_add_pd(b3, _mm512_mul_pd(m3, xb));
            c0 = _mm512_add_pd(c0, _mm512_mul_pd(m0, xc));
            c1 = _mm512_add_pd(c1, _mm512_mul_pd(m1, xc));
            c2 = _mm512_add_pd(c2, _mm512_mul_pd(m2, xc));
            c3 = _mm512_add_pd(c3, _mm512_mul_pd(m3, xc));
        }
        double *oa = out[call], *ob = out[call + 1], *oc = out[call + 2];
        _mm512_storeu_pd(oa, a0);
        _mm512_storeu_pd(oa + 8, a1);
        _mm512_storeu_pd(oa + 16, a2);
        _mm512_storeu_pd(oa + 24, a3);
        _mm512_storeu_pd(ob, b0);
        _mm512_storeu_pd(ob + 8, b1);
        _mm512_storeu_pd(ob + 16, b2);
        _mm512_storeu_pd(ob + 24, b3);
        _mm512_storeu_pd(oc, c0);
        _mm512_storeu_pd(oc + 8, c1);
        _mm512_storeu_pd(oc + 16, c2);
        _mm512_storeu_pd(oc + 24, c3);
    }
#endif
    // Eight registers on the 32-bit build leave room for one call at a time.
    for (; call < 18; call++) matrix_one(matrix_by_column, z[call], out[call]);
}
} // namespace svs
#endif
