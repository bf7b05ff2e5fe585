// AVX-512 form of the model's real transform: sixteen butterflies of a stage side by side, sums
// in floats and the differences times the twiddles in doubles, eight to a register, each lane
// with the portable butterfly's operations (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

#include <cstdint>

namespace svs {

namespace {

// Eight differences a - b (floats widened exactly to doubles) times eight twiddles.
inline void rotate8(__m256 ar, __m256 ai, __m256 br, __m256 bi, const double *w_re, const double *w_im,
                    __m256 &out_re, __m256 &out_im) {
    const __m512d wr = _mm512_loadu_pd(w_re), wi = _mm512_loadu_pd(w_im);
    const __m512d dr = _mm512_sub_pd(_mm512_cvtps_pd(ar), _mm512_cvtps_pd(br));
    const __m512d di = _mm512_sub_pd(_mm512_cvtps_pd(ai), _mm512_cvtps_pd(bi));
    out_re = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(dr, wr), _mm512_mul_pd(di, wi)));
    out_im = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(di, wr), _mm512_mul_pd(dr, wi)));
}

// The same for differences whose imaginary parts are +0 (a and b both real), multiplied in as
// the general butterfly does.
inline void rotate8_real(__m256 ar, __m256 br, const double *w_re, const double *w_im, __m256 &out_re,
                         __m256 &out_im) {
    const __m512d wr = _mm512_loadu_pd(w_re), wi = _mm512_loadu_pd(w_im);
    const __m512d dr = _mm512_sub_pd(_mm512_cvtps_pd(ar), _mm512_cvtps_pd(br));
    const __m512d di = _mm512_setzero_pd();
    out_re = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(dr, wr), _mm512_mul_pd(di, wi)));
    out_im = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(di, wr), _mm512_mul_pd(dr, wi)));
}

// Butterflies j..j+7 of one block: a at a_re/a_im, b at b_re/b_im.
inline void butterflies8(float *a_re, float *a_im, float *b_re, float *b_im, const double *w_re,
                         const double *w_im) {
    const __m256 ar = _mm256_loadu_ps(a_re), ai = _mm256_loadu_ps(a_im);
    const __m256 br = _mm256_loadu_ps(b_re), bi = _mm256_loadu_ps(b_im);
    __m256 t_re, t_im;
    rotate8(ar, ai, br, bi, w_re, w_im, t_re, t_im);
    _mm256_storeu_ps(a_re, _mm256_add_ps(ar, br));
    _mm256_storeu_ps(a_im, _mm256_add_ps(ai, bi));
    _mm256_storeu_ps(b_re, t_re);
    _mm256_storeu_ps(b_im, t_im);
}

// Butterflies j..j+15 of one block. The halves go into the double-precision differences straight
// from memory, and the rotated halves back to it.
inline void butterflies16(float *a_re, float *a_im, float *b_re, float *b_im, const double *w_re,
                          const double *w_im) {
    __m256 lo_re, lo_im, hi_re, hi_im;
    rotate8(_mm256_loadu_ps(a_re), _mm256_loadu_ps(a_im), _mm256_loadu_ps(b_re), _mm256_loadu_ps(b_im), w_re, w_im,
            lo_re, lo_im);
    rotate8(_mm256_loadu_ps(a_re + 8), _mm256_loadu_ps(a_im + 8), _mm256_loadu_ps(b_re + 8),
            _mm256_loadu_ps(b_im + 8), w_re + 8, w_im + 8, hi_re, hi_im);
    _mm512_storeu_ps(a_re, _mm512_add_ps(_mm512_loadu_ps(a_re), _mm512_loadu_ps(b_re)));
    _mm512_storeu_ps(a_im, _mm512_add_ps(_mm512_loadu_ps(a_im), _mm512_loadu_ps(b_im)));
    _mm256_storeu_ps(b_re, lo_re);
    _mm256_storeu_ps(b_re + 8, hi_re);
    _mm256_storeu_ps(b_im, lo_im);
    _mm256_storeu_ps(b_im + 8, hi_im);
}

// Eight butterflies of real values a and b (imaginary parts +0): the sums' imaginary parts stay
// +0 and are never stored (the caller keeps that part of im unread or zero).
inline void butterflies8_real(__m256 ar, __m256 br, float *a_re, float *b_re, float *b_im, const double *w_re,
                              const double *w_im) {
    __m256 t_re, t_im;
    rotate8_real(ar, br, w_re, w_im, t_re, t_im);
    _mm256_storeu_ps(a_re, _mm256_add_ps(ar, br));
    _mm256_storeu_ps(b_re, t_re);
    _mm256_storeu_ps(b_im, t_im);
}

// Eight windowed samples: float(sample) × window, as the portable form computes them.
inline __m256 windowed8(const int16_t *samples, const float *window) {
    const __m256i wide = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(samples)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(wide), _mm256_loadu_ps(window));
}

} // namespace

// The model's transform of a windowed real block, spans n .. 16, as the AVX2 form organises it:
// the first block of every stage holds real values only and skips their imaginary parts, and
// im[0..8), which no stage here writes, is set to +0 for the leaves.
void fft_real_stages_avx512(const int16_t *samples, const float *window, float *re, float *im, int n,
                            const double *tw_re, const double *tw_im) {
    // Span n: the windowed samples go straight into the butterflies.
    int half = n >> 1;
    for (int j = 0; j < half; j += 8)
        butterflies8_real(windowed8(samples + j, window + j), windowed8(samples + half + j, window + half + j),
                          re + j, re + half + j, im + half + j, tw_re + j, tw_im + j);
    int offset = half;
    for (int span = half; span >= 16; span >>= 1) {
        half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        for (int j = 0; j < half; j += 8)
            butterflies8_real(_mm256_loadu_ps(re + j), _mm256_loadu_ps(re + half + j), re + j, re + half + j,
                              im + half + j, w_re + j, w_im + j);
        if (half >= 16) {
            for (int k0 = span; k0 < n; k0 += span)
                for (int j = 0; j < half; j += 16)
                    butterflies16(re + k0 + j, im + k0 + j, re + k0 + half + j, im + k0 + half + j, w_re + j,
                                  w_im + j);
        } else {
            for (int k0 = span; k0 < n; k0 += span)
                butterflies8(re + k0, im + k0, re + k0 + half, im + k0 + half, w_re, w_im);
        }
        offset += half;
    }
    _mm256_storeu_ps(im, _mm256_setzero_ps());
}

namespace {

// Eight differences a - b of the half `upper` of sixteen lanes times the twiddle w (the same for
// every lane), as eight floats.
inline void rotate_half(__m512 a_re, __m512 a_im, __m512 b_re, __m512 b_im, bool upper, __m512d w_re, __m512d w_im,
                        __m256 &out_re, __m256 &out_im) {
    auto half = [upper](__m512 v) {
        return upper ? _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)) : _mm512_castps512_ps256(v);
    };
    const __m512d dr = _mm512_sub_pd(_mm512_cvtps_pd(half(a_re)), _mm512_cvtps_pd(half(b_re)));
    const __m512d di = _mm512_sub_pd(_mm512_cvtps_pd(half(a_im)), _mm512_cvtps_pd(half(b_im)));
    out_re = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(dr, w_re), _mm512_mul_pd(di, w_im)));
    out_im = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(di, w_re), _mm512_mul_pd(dr, w_im)));
}

inline __m512 join(__m256 lo, __m256 hi) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
}

// One butterfly of sixteen lanes that share the twiddle w: a := a + b, b := (a - b) × w.
inline void butterfly_lanes(__m512 &a_re, __m512 &a_im, __m512 &b_re, __m512 &b_im, double w_re, double w_im) {
    const __m512 ar = a_re, ai = a_im, br = b_re, bi = b_im;
    const __m512d wr = _mm512_set1_pd(w_re), wi = _mm512_set1_pd(w_im);
    a_re = _mm512_add_ps(ar, br);
    a_im = _mm512_add_ps(ai, bi);
    __m256 lo_re, lo_im, hi_re, hi_im;
    rotate_half(ar, ai, br, bi, false, wr, wi, lo_re, lo_im);
    rotate_half(ar, ai, br, bi, true, wr, wi, hi_re, hi_im);
    b_re = join(lo_re, hi_re);
    b_im = join(lo_im, hi_im);
}

// The sums of the span-2 butterflies, s = a + b, of sixteen lines in a row: their values and
// their floored powers.
inline void store_lines(__m512 a_re, __m512 a_im, __m512 b_re, __m512 b_im, int line, float *power, float *line_re,
                        float *line_im) {
    const __m512 s_re = _mm512_add_ps(a_re, b_re), s_im = _mm512_add_ps(a_im, b_im);
    _mm512_storeu_ps(line_re + line, s_re);
    _mm512_storeu_ps(line_im + line, s_im);
    const __m512d floor = _mm512_set1_pd(0.0005);
    auto upper = [](__m512 v) { return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)); };
    const __m512d r0 = _mm512_cvtps_pd(_mm512_castps512_ps256(s_re)),
                  i0 = _mm512_cvtps_pd(_mm512_castps512_ps256(s_im));
    const __m512d r1 = _mm512_cvtps_pd(upper(s_re)), i1 = _mm512_cvtps_pd(upper(s_im));
    // max(p, floor) is p where p > floor and the floor otherwise, as the portable test.
    const __m512d p0 = _mm512_max_pd(_mm512_add_pd(_mm512_mul_pd(r0, r0), _mm512_mul_pd(i0, i0)), floor);
    const __m512d p1 = _mm512_max_pd(_mm512_add_pd(_mm512_mul_pd(r1, r1), _mm512_mul_pd(i1, i1)), floor);
    _mm256_storeu_ps(power + line, _mm512_cvtpd_ps(p0));
    _mm256_storeu_ps(power + line + 8, _mm512_cvtpd_ps(p1));
}

// Sixteen leaves of eight positions, transposed: v[q] lane i holds position q of the leaf at
// x + offset[i]. Leaves i and i + 8 share a register, then each 256-bit half is transposed as
// eight rows of eight.
inline void load_transposed(const float *x, const int offset[16], __m512 v[8]) {
    __m512 r[8];
    for (int i = 0; i < 8; i++) r[i] = join(_mm256_loadu_ps(x + offset[i]), _mm256_loadu_ps(x + offset[i + 8]));
    __m512 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    // The 128-bit quarters: rows 0-3 of each half from u[0..3], rows 4-7 from u[4..7].
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i second = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int q = 0; q < 4; q++) {
        v[q] = _mm512_permutex2var_ps(u[q], first, u[q + 4]);
        v[q + 4] = _mm512_permutex2var_ps(u[q], second, u[q + 4]);
    }
}

} // namespace

// Spans 8, 4 and 2 for sixteen leaves at a time, one per lane: the leaves n/128 apart, in
// bit-reversed order, hold sixteen lines in a row of each sum of the last stage.
void fft_leaves_avx512(const float *re, const float *im, int n, int begin, int end, const double *tw_re,
                       const double *tw_im, const int *reversed, float *power, float *line_re, float *line_im) {
    static const int rev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const bool low = begin == 0, high = end == n / 2;
    const double *w8_re = tw_re + n - 8, *w8_im = tw_im + n - 8;
    const double *w4_re = tw_re + n - 4, *w4_im = tw_im + n - 4;
    const int groups = n / 128;
    for (int g = 0; g < groups; g++) {
        int offset[16];
        for (int i = 0; i < 16; i++) offset[i] = 8 * g + rev4[i] * (n / 16);
        __m512 r[8], m[8];
        load_transposed(re, offset, r);
        load_transposed(im, offset, m);
        for (int q = 0; q < 4; q++) butterfly_lanes(r[q], m[q], r[q + 4], m[q + 4], w8_re[q], w8_im[q]);
        if (high) {
            // Differences of span 4 into copies: the sums below still need the inputs.
            __m512 a_re[4] = {r[0], r[1], r[4], r[5]}, a_im[4] = {m[0], m[1], m[4], m[5]};
            __m512 b_re[4] = {r[2], r[3], r[6], r[7]}, b_im[4] = {m[2], m[3], m[6], m[7]};
            for (int t = 0; t < 4; t++) butterfly_lanes(a_re[t], a_im[t], b_re[t], b_im[t], w4_re[t & 1], w4_im[t & 1]);
            store_lines(b_re[0], b_im[0], b_re[1], b_im[1], reversed[8 * g + 2], power, line_re, line_im);
            store_lines(b_re[2], b_im[2], b_re[3], b_im[3], reversed[8 * g + 6], power, line_re, line_im);
        }
        if (low) {
            const __m512 s0_re = _mm512_add_ps(r[0], r[2]), s0_im = _mm512_add_ps(m[0], m[2]);
            const __m512 s1_re = _mm512_add_ps(r[1], r[3]), s1_im = _mm512_add_ps(m[1], m[3]);
            const __m512 s4_re = _mm512_add_ps(r[4], r[6]), s4_im = _mm512_add_ps(m[4], m[6]);
            const __m512 s5_re = _mm512_add_ps(r[5], r[7]), s5_im = _mm512_add_ps(m[5], m[7]);
            store_lines(s0_re, s0_im, s1_re, s1_im, reversed[8 * g], power, line_re, line_im);
            store_lines(s4_re, s4_im, s5_re, s5_im, reversed[8 * g + 4], power, line_re, line_im);
        }
    }
}
} // namespace svs
#endif
