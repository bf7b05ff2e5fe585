// AVX2 form of the FFT stages: eight butterflies of a stage side by side, sums in floats and
// differences times the twiddles in doubles, each lane with the portable butterfly's operations
// (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

#include <cstdint>

namespace svs {

namespace {

// Four differences a - b (floats widened exactly to doubles) times four twiddles.
inline void rotate4(__m128 ar, __m128 ai, __m128 br, __m128 bi, __m256d wr, __m256d wi, __m128 &out_re,
                    __m128 &out_im) {
    const __m256d dr = _mm256_sub_pd(_mm256_cvtps_pd(ar), _mm256_cvtps_pd(br));
    const __m256d di = _mm256_sub_pd(_mm256_cvtps_pd(ai), _mm256_cvtps_pd(bi));
    out_re = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi)));
    out_im = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(di, wr), _mm256_mul_pd(dr, wi)));
}

// Butterflies j..j+7 of one block: a at a_re/a_im, b at b_re/b_im. The halves go into the
// double-precision differences straight from memory, and the rotated halves back to it.
inline void butterflies8(float *a_re, float *a_im, float *b_re, float *b_im, const double *w_re,
                         const double *w_im) {
    __m128 lo_re, lo_im, hi_re, hi_im;
    rotate4(_mm_loadu_ps(a_re), _mm_loadu_ps(a_im), _mm_loadu_ps(b_re), _mm_loadu_ps(b_im), _mm256_loadu_pd(w_re),
            _mm256_loadu_pd(w_im), lo_re, lo_im);
    rotate4(_mm_loadu_ps(a_re + 4), _mm_loadu_ps(a_im + 4), _mm_loadu_ps(b_re + 4), _mm_loadu_ps(b_im + 4),
            _mm256_loadu_pd(w_re + 4), _mm256_loadu_pd(w_im + 4), hi_re, hi_im);
    _mm256_storeu_ps(a_re, _mm256_add_ps(_mm256_loadu_ps(a_re), _mm256_loadu_ps(b_re)));
    _mm256_storeu_ps(a_im, _mm256_add_ps(_mm256_loadu_ps(a_im), _mm256_loadu_ps(b_im)));
    _mm_storeu_ps(b_re, lo_re);
    _mm_storeu_ps(b_re + 4, hi_re);
    _mm_storeu_ps(b_im, lo_im);
    _mm_storeu_ps(b_im + 4, hi_im);
}

// Four butterflies whose imaginary parts are known to be +0, given the real parts: the sums'
// imaginary parts stay +0 (never stored: the caller keeps that part of im unread or zero), and
// the differences' are +0, multiplied in as the general form does.
inline void butterflies4_real(__m128 ar, __m128 br, float *a_re, float *b_re, float *b_im, const double *w_re,
                              const double *w_im) {
    _mm_storeu_ps(a_re, _mm_add_ps(ar, br));
    const __m256d di = _mm256_setzero_pd();
    const __m256d dr = _mm256_sub_pd(_mm256_cvtps_pd(ar), _mm256_cvtps_pd(br));
    const __m256d wr = _mm256_loadu_pd(w_re), wi = _mm256_loadu_pd(w_im);
    _mm_storeu_ps(b_re, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi))));
    _mm_storeu_ps(b_im, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(di, wr), _mm256_mul_pd(dr, wi))));
}

// Four windowed samples: float(sample) × window, as the portable form computes them.
inline __m128 windowed4(const int16_t *samples, const float *window) {
    const __m128i wide = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(samples)));
    return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_loadu_ps(window));
}

// A block of four butterflies (span 8).
inline void butterflies4(float *re, float *im, const double *w_re, const double *w_im) {
    const __m128 ar = _mm_loadu_ps(re), ai = _mm_loadu_ps(im);
    const __m128 br = _mm_loadu_ps(re + 4), bi = _mm_loadu_ps(im + 4);
    _mm_storeu_ps(re, _mm_add_ps(ar, br));
    _mm_storeu_ps(im, _mm_add_ps(ai, bi));
    __m128 t_re, t_im;
    rotate4(ar, ai, br, bi, _mm256_loadu_pd(w_re), _mm256_loadu_pd(w_im), t_re, t_im);
    _mm_storeu_ps(re + 4, t_re);
    _mm_storeu_ps(im + 4, t_im);
}

// Two blocks of two butterflies (span 4): positions k, k+1 pair with k+2, k+3, and the same
// four positions on.
inline void butterflies2x2(float *re, float *im, __m256d wr, __m256d wi) {
    const __m128 x0 = _mm_loadu_ps(re), x1 = _mm_loadu_ps(re + 4);
    const __m128 y0 = _mm_loadu_ps(im), y1 = _mm_loadu_ps(im + 4);
    const __m128 ar = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 br = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 ai = _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 bi = _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128 s_re = _mm_add_ps(ar, br), s_im = _mm_add_ps(ai, bi);
    __m128 t_re, t_im;
    rotate4(ar, ai, br, bi, wr, wi, t_re, t_im);
    _mm_storeu_ps(re, _mm_shuffle_ps(s_re, t_re, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(re + 4, _mm_shuffle_ps(s_re, t_re, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(im, _mm_shuffle_ps(s_im, t_im, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(im + 4, _mm_shuffle_ps(s_im, t_im, _MM_SHUFFLE(3, 2, 3, 2)));
}

} // namespace

// The model's transform of a windowed real block, spans n .. 16. At every stage the first block
// holds the sums of sums of real values only, whose imaginary parts are all +0, so its
// butterflies skip them; im[0..8), which no stage here writes, is set to those +0 for the leaves.
void fft_real_stages_avx2(const int16_t *samples, const float *window, float *re, float *im, int n, const double *tw_re,
                     const double *tw_im) {
    // Span n: the windowed samples go straight into the butterflies.
    int half = n >> 1;
    for (int j = 0; j < half; j += 4)
        butterflies4_real(windowed4(samples + j, window + j), windowed4(samples + half + j, window + half + j),
                          re + j, re + half + j, im + half + j, tw_re + j, tw_im + j);
    int offset = half;
    for (int span = half; span >= 16; span >>= 1) {
        half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        for (int j = 0; j < half; j += 4)
            butterflies4_real(_mm_loadu_ps(re + j), _mm_loadu_ps(re + half + j), re + j, re + half + j,
                              im + half + j, w_re + j, w_im + j);
        for (int k0 = span; k0 < n; k0 += span)
            for (int j = 0; j < half; j += 8)
                butterflies8(re + k0 + j, im + k0 + j, re + k0 + half + j, im + k0 + half + j, w_re + j, w_im + j);
        offset += half;
    }
    _mm256_storeu_ps(im, _mm256_setzero_ps());
}

void fft_stages_avx2(float *re, float *im, int n, const double *tw_re, const double *tw_im) {
    int offset = 0;
    for (int span = n; span >= 4; span >>= 1) {
        const int half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        if (half >= 8) {
            for (int k0 = 0; k0 < n; k0 += span)
                for (int j = 0; j < half; j += 8)
                    butterflies8(re + k0 + j, im + k0 + j, re + k0 + half + j, im + k0 + half + j, w_re + j, w_im + j);
        } else if (half == 4) {
            for (int k0 = 0; k0 < n; k0 += span) butterflies4(re + k0, im + k0, w_re, w_im);
        } else {
            const __m256d wr = _mm256_setr_pd(w_re[0], w_re[1], w_re[0], w_re[1]);
            const __m256d wi = _mm256_setr_pd(w_im[0], w_im[1], w_im[0], w_im[1]);
            for (int k0 = 0; k0 < n; k0 += 2 * span) butterflies2x2(re + k0, im + k0, wr, wi);
        }
        offset += half;
    }
}

namespace {

// One butterfly of eight lanes that share the twiddle w: a := a + b, b := (a - b) × w.
inline void butterfly_lanes(__m256 &a_re, __m256 &a_im, __m256 &b_re, __m256 &b_im, __m256d w_re, __m256d w_im) {
    const __m256 ar = a_re, ai = a_im, br = b_re, bi = b_im;
    a_re = _mm256_add_ps(ar, br);
    a_im = _mm256_add_ps(ai, bi);
    __m128 lo_re, lo_im, hi_re, hi_im;
    rotate4(_mm256_castps256_ps128(ar), _mm256_castps256_ps128(ai), _mm256_castps256_ps128(br),
            _mm256_castps256_ps128(bi), w_re, w_im, lo_re, lo_im);
    rotate4(_mm256_extractf128_ps(ar, 1), _mm256_extractf128_ps(ai, 1), _mm256_extractf128_ps(br, 1),
            _mm256_extractf128_ps(bi, 1), w_re, w_im, hi_re, hi_im);
    b_re = _mm256_set_m128(hi_re, lo_re);
    b_im = _mm256_set_m128(hi_im, lo_im);
}

// The sums of the span-2 butterflies, s = a + b, of eight lines in a row: their values and
// their floored powers.
inline void store_lines(__m256 a_re, __m256 a_im, __m256 b_re, __m256 b_im, int line, float *power, float *line_re,
                        float *line_im) {
    const __m256 s_re = _mm256_add_ps(a_re, b_re), s_im = _mm256_add_ps(a_im, b_im);
    _mm256_storeu_ps(line_re + line, s_re);
    _mm256_storeu_ps(line_im + line, s_im);
    const __m256d floor = _mm256_set1_pd(0.0005);
    const __m256d r0 = _mm256_cvtps_pd(_mm256_castps256_ps128(s_re)),
                  i0 = _mm256_cvtps_pd(_mm256_castps256_ps128(s_im));
    const __m256d r1 = _mm256_cvtps_pd(_mm256_extractf128_ps(s_re, 1)),
                  i1 = _mm256_cvtps_pd(_mm256_extractf128_ps(s_im, 1));
    // max(p, floor) is p where p > floor and the floor otherwise, as the portable test.
    const __m256d p0 = _mm256_max_pd(_mm256_add_pd(_mm256_mul_pd(r0, r0), _mm256_mul_pd(i0, i0)), floor);
    const __m256d p1 = _mm256_max_pd(_mm256_add_pd(_mm256_mul_pd(r1, r1), _mm256_mul_pd(i1, i1)), floor);
    _mm_storeu_ps(power + line, _mm256_cvtpd_ps(p0));
    _mm_storeu_ps(power + line + 4, _mm256_cvtpd_ps(p1));
}

// Transposes four rows of four (each 128-bit half of the four vectors on its own).
inline void transpose4(__m256 &x0, __m256 &x1, __m256 &x2, __m256 &x3) {
    const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpackhi_ps(x0, x1);
    const __m256 t2 = _mm256_unpacklo_ps(x2, x3), t3 = _mm256_unpackhi_ps(x2, x3);
    x0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    x1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    x2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    x3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Row i of eight (rows[i] = the eight positions from offset[i]), transposed: v[q] lane i holds
// position q of row i.
inline void load_transposed(const float *x, const int offset[8], __m256 v[8]) {
    for (int i = 0; i < 4; i++) {
        v[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x + offset[i])),
                                    _mm_loadu_ps(x + offset[i + 4]), 1);
        v[i + 4] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x + offset[i] + 4)),
                                        _mm_loadu_ps(x + offset[i + 4] + 4), 1);
    }
    transpose4(v[0], v[1], v[2], v[3]);
    transpose4(v[4], v[5], v[6], v[7]);
}

} // namespace

// Spans 8, 4 and 2 for eight leaves of eight positions at a time, transposed so that each lane
// is one leaf: the leaves n/64 apart, in bit-reversed order, hold eight lines in a row of each
// sum of the last stage.
void fft_leaves_avx2(const float *re, const float *im, int n, int begin, int end, const double *tw_re,
                     const double *tw_im, const int *reversed, float *power, float *line_re, float *line_im) {
    static const int rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const bool low = begin == 0, high = end == n / 2;
    const double *w8_re = tw_re + n - 8, *w8_im = tw_im + n - 8;
    const double *w4_re = tw_re + n - 4, *w4_im = tw_im + n - 4;
    const int groups = n / 64;
    for (int g = 0; g < groups; g++) {
        int offset[8];
        for (int i = 0; i < 8; i++) offset[i] = 8 * g + rev3[i] * (n / 8);
        __m256 r[8], m[8];
        load_transposed(re, offset, r);
        load_transposed(im, offset, m);
        for (int q = 0; q < 4; q++)
            butterfly_lanes(r[q], m[q], r[q + 4], m[q + 4], _mm256_set1_pd(w8_re[q]), _mm256_set1_pd(w8_im[q]));
        if (high) {
            // Differences of span 4 into copies: the sums below still need the inputs.
            __m256 a_re[4] = {r[0], r[1], r[4], r[5]}, a_im[4] = {m[0], m[1], m[4], m[5]};
            __m256 b_re[4] = {r[2], r[3], r[6], r[7]}, b_im[4] = {m[2], m[3], m[6], m[7]};
            for (int t = 0; t < 4; t++)
                butterfly_lanes(a_re[t], a_im[t], b_re[t], b_im[t], _mm256_set1_pd(w4_re[t & 1]),
                                _mm256_set1_pd(w4_im[t & 1]));
            store_lines(b_re[0], b_im[0], b_re[1], b_im[1], reversed[8 * g + 2], power, line_re, line_im);
            store_lines(b_re[2], b_im[2], b_re[3], b_im[3], reversed[8 * g + 6], power, line_re, line_im);
        }
        if (low) {
            const __m256 s0_re = _mm256_add_ps(r[0], r[2]), s0_im = _mm256_add_ps(m[0], m[2]);
            const __m256 s1_re = _mm256_add_ps(r[1], r[3]), s1_im = _mm256_add_ps(m[1], m[3]);
            const __m256 s4_re = _mm256_add_ps(r[4], r[6]), s4_im = _mm256_add_ps(m[4], m[6]);
            const __m256 s5_re = _mm256_add_ps(r[5], r[7]), s5_im = _mm256_add_ps(m[5], m[7]);
            store_lines(s0_re, s0_im, s1_re, s1_im, reversed[8 * g], power, line_re, line_im);
            store_lines(s4_re, s4_im, s5_re, s5_im, reversed[8 * g + 4], power, line_re, line_im);
        }
    }
}
} // namespace svs
#endif
