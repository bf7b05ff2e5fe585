// WebAssembly SIMD128 forms of the polyphase matrixing and of the FFT stages: independent
// outputs side by side, each lane with the portable form's operations in its order, so that
// every bit is the portable one's.
#include "analysis/analysis_simd.h"

#if defined(SVS_WASM_SIMD)
#include <wasm_simd128.h>

#include <cstdint>

namespace svs {

namespace {

// Lanes 0, 1 and lanes 2, 3 of four floats, widened exactly to doubles.
inline v128_t low_pd(v128_t x) { return wasm_f64x2_promote_low_f32x4(x); }
inline v128_t high_pd(v128_t x) { return wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(x, x, 2, 3, 0, 1)); }
// Two pairs of doubles, each rounded to a float, as four floats.
inline v128_t to_ps(v128_t lo, v128_t hi) {
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(lo), wasm_f32x4_demote_f64x2_zero(hi), 0, 1, 4, 5);
}

// Two differences a - b in double times two twiddles: the rotated b, real and imaginary.
inline void rotate2(v128_t ar, v128_t ai, v128_t br, v128_t bi, v128_t wr, v128_t wi, v128_t &out_re,
                    v128_t &out_im) {
    const v128_t dr = wasm_f64x2_sub(ar, br);
    const v128_t di = wasm_f64x2_sub(ai, bi);
    out_re = wasm_f64x2_sub(wasm_f64x2_mul(dr, wr), wasm_f64x2_mul(di, wi));
    out_im = wasm_f64x2_add(wasm_f64x2_mul(di, wr), wasm_f64x2_mul(dr, wi));
}

// Butterflies j..j+3 of one block: a := a + b in float, b := (a - b) × w.
inline void butterflies4(float *a_re, float *a_im, float *b_re, float *b_im, const double *w_re, const double *w_im) {
    const v128_t ar = wasm_v128_load(a_re), ai = wasm_v128_load(a_im);
    const v128_t br = wasm_v128_load(b_re), bi = wasm_v128_load(b_im);
    v128_t lo_re, lo_im, hi_re, hi_im;
    rotate2(low_pd(ar), low_pd(ai), low_pd(br), low_pd(bi), wasm_v128_load(w_re), wasm_v128_load(w_im), lo_re, lo_im);
    rotate2(high_pd(ar), high_pd(ai), high_pd(br), high_pd(bi), wasm_v128_load(w_re + 2), wasm_v128_load(w_im + 2),
            hi_re, hi_im);
    wasm_v128_store(a_re, wasm_f32x4_add(ar, br));
    wasm_v128_store(a_im, wasm_f32x4_add(ai, bi));
    wasm_v128_store(b_re, to_ps(lo_re, hi_re));
    wasm_v128_store(b_im, to_ps(lo_im, hi_im));
}

// The portable butterfly, for the stages narrower than four.
inline void butterfly(float &a_re, float &a_im, float &b_re, float &b_im, double w_re, double w_im) {
    const float ar = a_re, ai = a_im, br = b_re, bi = b_im;
    a_re = ar + br;
    a_im = ai + bi;
    const double d_re = static_cast<double>(ar) - br;
    const double d_im = static_cast<double>(ai) - bi;
    b_re = static_cast<float>(d_re * w_re - d_im * w_im);
    b_im = static_cast<float>(d_im * w_re + d_re * w_im);
}

void stages(float *re, float *im, int n, int last, const double *tw_re, const double *tw_im) {
    int offset = 0;
    for (int span = n; span >= last; span >>= 1) {
        const int half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        for (int k0 = 0; k0 < n; k0 += span) {
            if (half >= 4) {
                for (int j = 0; j < half; j += 4)
                    butterflies4(re + k0 + j, im + k0 + j, re + k0 + half + j, im + k0 + half + j, w_re + j, w_im + j);
            } else {
                for (int j = 0; j < half; j++)
                    butterfly(re[k0 + j], im[k0 + j], re[k0 + half + j], im[k0 + half + j], w_re[j], w_im[j]);
            }
        }
        offset += half;
    }
}

} // namespace

void fft_stages_simd128(float *re, float *im, int n, const double *tw_re, const double *tw_im) {
    stages(re, im, n, 4, tw_re, tw_im);
}

void fft_real_stages_simd128(const int16_t *samples, const float *window, float *re, float *im, int n,
                             const double *tw_re, const double *tw_im) {
    for (int k = 0; k < n; k += 4) {
        const v128_t s = wasm_f32x4_convert_i32x4(wasm_i32x4_load16x4(samples + k));
        wasm_v128_store(re + k, wasm_f32x4_mul(s, wasm_v128_load(window + k)));
        wasm_v128_store(im + k, wasm_f32x4_splat(0.0f));
    }
    stages(re, im, n, 16, tw_re, tw_im);
}

void polyphase_matrix_simd128(const double matrix_by_column[64][32], const double z[64], double out[32]) {
    // Eight pairs of outputs per pass over the columns.
    for (int i0 = 0; i0 < 32; i0 += 16) {
        v128_t a[8];
        for (v128_t &x : a) x = wasm_f64x2_splat(0.0);
        for (int k = 0; k < 64; k++) {
            const v128_t zk = wasm_f64x2_splat(z[k]);
            const double *m = &matrix_by_column[k][i0];
            for (int p = 0; p < 8; p++) a[p] = wasm_f64x2_add(a[p], wasm_f64x2_mul(wasm_v128_load(m + 2 * p), zk));
        }
        for (int p = 0; p < 8; p++) wasm_v128_store(&out[i0 + 2 * p], a[p]);
    }
}

void polyphase_matrix_granule_simd128(const double matrix_by_column[64][32], const double z[18][64],
                                      double out[18][32]) {
    for (int call = 0; call < 18; call++)
        polyphase_matrix_simd128(matrix_by_column, z[call], out[call]);
}
} // namespace svs
#endif
