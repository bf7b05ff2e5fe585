// AVX-512 form of the model's real transform: sixteen butterflies of a stage side by side, sums
// in floats and the differences times the twiddles in doubles, eight to a register, each lane
// with the portable butterfly's operations (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_X86)
#include <immintrin.h>

#include <cstdint>

namespace svs {
namespace analysis_avx512 {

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
void fft_real_stages(const int16_t *samples, const float *window, float *re, float *im, int n, const double *tw_re,
                     const double *tw_im) {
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

} // namespace analysis_avx512
} // namespace svs
#endif
