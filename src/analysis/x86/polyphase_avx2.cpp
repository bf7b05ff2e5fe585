// AVX2 forms of the polyphase window and matrixing: four outputs side by side, each lane with its
// own output's products and sums in the portable order (built without FMA). The accumulators
// are named one by one rather than kept in an array, so that the compiler holds them in
// registers instead of storing them back at every step.
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

namespace svs {

namespace {

inline __m256d term(const double *a, const double *b) {
    return _mm256_mul_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b));
}

} // namespace

// Sixteen outputs at a time keep the accumulators in registers on the 32-bit build too.
void polyphase_fold_avx2(const double window[8][64], const double recent[512], double z[64]) {
    for (int t0 = 0; t0 < 64; t0 += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][t0];
            const double *x = &recent[t0 + 64 * j];
            a0 = _mm256_add_pd(a0, term(c, x));
            a1 = _mm256_add_pd(a1, term(c + 4, x + 4));
            a2 = _mm256_add_pd(a2, term(c + 8, x + 8));
            a3 = _mm256_add_pd(a3, term(c + 12, x + 12));
        }
        _mm256_storeu_pd(&z[t0], a0);
        _mm256_storeu_pd(&z[t0 + 4], a1);
        _mm256_storeu_pd(&z[t0 + 8], a2);
        _mm256_storeu_pd(&z[t0 + 12], a3);
    }
}

void polyphase_matrix_avx2(const double matrix_by_column[64][32], const double z[64], double out[32]) {
#if defined(__x86_64__)
    // Sixteen registers: all 32 outputs at once, one broadcast per column.
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < 64; k++) {
        const __m256d zk = _mm256_broadcast_sd(&z[k]);
        const double *m = matrix_by_column[k];
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(m), zk));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(m + 4), zk));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(m + 8), zk));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(m + 12), zk));
        a4 = _mm256_add_pd(a4, _mm256_mul_pd(_mm256_loadu_pd(m + 16), zk));
        a5 = _mm256_add_pd(a5, _mm256_mul_pd(_mm256_loadu_pd(m + 20), zk));
        a6 = _mm256_add_pd(a6, _mm256_mul_pd(_mm256_loadu_pd(m + 24), zk));
        a7 = _mm256_add_pd(a7, _mm256_mul_pd(_mm256_loadu_pd(m + 28), zk));
    }
    _mm256_storeu_pd(&out[0], a0);
    _mm256_storeu_pd(&out[4], a1);
    _mm256_storeu_pd(&out[8], a2);
    _mm256_storeu_pd(&out[12], a3);
    _mm256_storeu_pd(&out[16], a4);
    _mm256_storeu_pd(&out[20], a5);
    _mm256_storeu_pd(&out[24], a6);
    _mm256_storeu_pd(&out[28], a7);
#else
    for (int i0 = 0; i0 < 32; i0 += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < 64; k++) {
            const __m256d zk = _mm256_broadcast_sd(&z[k]);
            const double *m = &matrix_by_column[k][i0];
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(m), zk));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(m + 4), zk));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(m + 8), zk));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(m + 12), zk));
        }
        _mm256_storeu_pd(&out[i0], a0);
        _mm256_storeu_pd(&out[i0 + 4], a1);
        _mm256_storeu_pd(&out[i0 + 8], a2);
        _mm256_storeu_pd(&out[i0 + 12], a3);
    }
#endif
}

// Four samples at a time: widened exactly to doubles, scaled by the power of two, and turned
// round so that the newest comes first.
void polyphase_input_avx2(const int16_t *s, int count, double *dst) {
    const __m256d scale = _mm256_set1_pd(0.000030517578125);
    for (int t = 0; t < count; t += 4) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + t));
        const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_cvtepi16_epi32(four)), scale);
        _mm256_storeu_pd(dst + count - 4 - t, _mm256_permute4x64_pd(x, _MM_SHUFFLE(0, 1, 2, 3)));
    }
}

// Four outputs of all 18 calls per pass: the window's eight terms of those outputs are the
// same for every call, so they are loaded once and stay in registers (on the 64-bit build).
void polyphase_fold_granule_avx2(const double window[8][64], const double recent[1056], double z[18][64]) {
    for (int i0 = 0; i0 < 64; i0 += 4) {
        const __m256d c0 = _mm256_loadu_pd(&window[0][i0]), c1 = _mm256_loadu_pd(&window[1][i0]),
                      c2 = _mm256_loadu_pd(&window[2][i0]), c3 = _mm256_loadu_pd(&window[3][i0]),
                      c4 = _mm256_loadu_pd(&window[4][i0]), c5 = _mm256_loadu_pd(&window[5][i0]),
                      c6 = _mm256_loadu_pd(&window[6][i0]), c7 = _mm256_loadu_pd(&window[7][i0]);
        for (int call = 0; call < 18; call++) {
            const double *x = recent + 32 * (17 - call) + i0;
            __m256d a = _mm256_setzero_pd();
            a = _mm256_add_pd(a, _mm256_mul_pd(c0, _mm256_loadu_pd(x)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c1, _mm256_loadu_pd(x + 64)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c2, _mm256_loadu_pd(x + 128)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c3, _mm256_loadu_pd(x + 192)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c4, _mm256_loadu_pd(x + 256)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c5, _mm256_loadu_pd(x + 320)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c6, _mm256_loadu_pd(x + 384)));
            a = _mm256_add_pd(a, _mm256_mul_pd(c7, _mm256_loadu_pd(x + 448)));
            _mm256_storeu_pd(&z[call][i0], a);
        }
    }
}

void polyphase_matrix_granule_avx2(const double matrix_by_column[64][32], const double z[18][64], double out[18][32]) {
#if defined(__x86_64__)
    // Two calls and sixteen outputs per pass over the columns: each column's sixteen
    // coefficients are loaded once for both calls, which halves the reads of the matrix.
    for (int call = 0; call < 18; call += 2) {
        const double *za = z[call], *zb = z[call + 1];
        for (int i0 = 0; i0 < 32; i0 += 16) {
            __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
            for (int k = 0; k < 64; k++) {
                const double *m = &matrix_by_column[k][i0];
                const __m256d m0 = _mm256_loadu_pd(m), m1 = _mm256_loadu_pd(m + 4), m2 = _mm256_loadu_pd(m + 8),
                              m3 = _mm256_loadu_pd(m + 12);
                const __m256d xa = _mm256_broadcast_sd(&za[k]), xb = _mm256_broadcast_sd(&zb[k]);
                a0 = _mm256_add_pd(a0, _mm256_mul_pd(m0, xa));
                a1 = _mm256_add_pd(a1, _mm256_mul_pd(m1, xa));
                a2 = _mm256_add_pd(a2, _mm256_mul_pd(m2, xa));
                a3 = _mm256_add_pd(a3, _mm256_mul_pd(m3, xa));
                b0 = _mm256_add_pd(b0, _mm256_mul_pd(m0, xb));
                b1 = _mm256_add_pd(b1, _mm256_mul_pd(m1, xb));
                b2 = _mm256_add_pd(b2, _mm256_mul_pd(m2, xb));
                b3 = _mm256_add_pd(b3, _mm256_mul_pd(m3, xb));
            }
            double *oa = &out[call][i0], *ob = &out[call + 1][i0];
            _mm256_storeu_pd(oa, a0);
            _mm256_storeu_pd(oa + 4, a1);
            _mm256_storeu_pd(oa + 8, a2);
            _mm256_storeu_pd(oa + 12, a3);
            _mm256_storeu_pd(ob, b0);
            _mm256_storeu_pd(ob + 4, b1);
            _mm256_storeu_pd(ob + 8, b2);
            _mm256_storeu_pd(ob + 12, b3);
        }
    }
#else
    // Eight registers leave no room for a second call.
    for (int call = 0; call < 18; call++) polyphase_matrix_avx2(matrix_by_column, z[call], out[call]);
#endif
}
} // namespace svs
#endif
