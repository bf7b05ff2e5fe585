// AVX2 form of the FFT stages: eight butterflies of a stage side by side, sums in floats and
// differences times the twiddles in doubles, each lane with the portable butterfly's operations
// (built without FMA).
#include "analysis/analysis_simd.h"

#if defined(SVS_ANALYSIS_X86)
#include <immintrin.h>

namespace svs {
namespace analysis_avx2 {

namespace {

// Four differences a - b (floats widened exactly to doubles) times four twiddles.
inline void rotate4(__m128 ar, __m128 ai, __m128 br, __m128 bi, __m256d wr, __m256d wi, __m128 &out_re,
                    __m128 &out_im) {
    const __m256d dr = _mm256_sub_pd(_mm256_cvtps_pd(ar), _mm256_cvtps_pd(br));
    const __m256d di = _mm256_sub_pd(_mm256_cvtps_pd(ai), _mm256_cvtps_pd(bi));
    out_re = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi)));
    out_im = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(di, wr), _mm256_mul_pd(dr, wi)));
}

// Butterflies j..j+7 of one block: a at a_re/a_im, b at b_re/b_im.
inline void butterflies8(float *a_re, float *a_im, float *b_re, float *b_im, const double *w_re,
                         const double *w_im) {
    const __m256 ar = _mm256_loadu_ps(a_re), ai = _mm256_loadu_ps(a_im);
    const __m256 br = _mm256_loadu_ps(b_re), bi = _mm256_loadu_ps(b_im);
    _mm256_storeu_ps(a_re, _mm256_add_ps(ar, br));
    _mm256_storeu_ps(a_im, _mm256_add_ps(ai, bi));
    __m128 lo_re, lo_im, hi_re, hi_im;
    rotate4(_mm256_castps256_ps128(ar), _mm256_castps256_ps128(ai), _mm256_castps256_ps128(br),
            _mm256_castps256_ps128(bi), _mm256_loadu_pd(w_re), _mm256_loadu_pd(w_im), lo_re, lo_im);
    rotate4(_mm256_extractf128_ps(ar, 1), _mm256_extractf128_ps(ai, 1), _mm256_extractf128_ps(br, 1),
            _mm256_extractf128_ps(bi, 1), _mm256_loadu_pd(w_re + 4), _mm256_loadu_pd(w_im + 4), hi_re, hi_im);
    _mm256_storeu_ps(b_re, _mm256_set_m128(hi_re, lo_re));
    _mm256_storeu_ps(b_im, _mm256_set_m128(hi_im, lo_im));
}

// butterflies8 where both imaginary parts are known to be +0: the sums' imaginary parts stay
// the +0 already stored, and the differences' are +0, multiplied in as the general form does.
inline void butterflies8_real(float *a_re, float *b_re, float *b_im, const double *w_re, const double *w_im) {
    const __m256 ar = _mm256_loadu_ps(a_re), br = _mm256_loadu_ps(b_re);
    _mm256_storeu_ps(a_re, _mm256_add_ps(ar, br));
    const __m256d di = _mm256_setzero_pd();
    const __m256d dr0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(ar)), _mm256_cvtps_pd(_mm256_castps256_ps128(br)));
    const __m256d dr1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(ar, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(br, 1)));
    const __m256d wr0 = _mm256_loadu_pd(w_re), wi0 = _mm256_loadu_pd(w_im);
    const __m256d wr1 = _mm256_loadu_pd(w_re + 4), wi1 = _mm256_loadu_pd(w_im + 4);
    const __m128 re0 = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(dr0, wr0), _mm256_mul_pd(di, wi0)));
    const __m128 im0 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(di, wr0), _mm256_mul_pd(dr0, wi0)));
    const __m128 re1 = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(dr1, wr1), _mm256_mul_pd(di, wi1)));
    const __m128 im1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(di, wr1), _mm256_mul_pd(dr1, wi1)));
    _mm256_storeu_ps(b_re, _mm256_set_m128(re1, re0));
    _mm256_storeu_ps(b_im, _mm256_set_m128(im1, im0));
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

// Transforms of a real signal (im all +0 on entry): at every stage the first block holds the
// sums of sums only, whose imaginary parts are all +0, so its butterflies skip them.
void fft_stages_real(float *re, float *im, int n, const double *tw_re, const double *tw_im) {
    int offset = 0;
    for (int span = n; span >= 16; span >>= 1) {
        const int half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        for (int j = 0; j < half; j += 8) butterflies8_real(re + j, re + half + j, im + half + j, w_re + j, w_im + j);
        for (int k0 = span; k0 < n; k0 += span)
            for (int j = 0; j < half; j += 8)
                butterflies8(re + k0 + j, im + k0 + j, re + k0 + half + j, im + k0 + half + j, w_re + j, w_im + j);
        offset += half;
    }
    // Spans 8 and 4 as in the general form; their first blocks read the zeros in place.
    for (int span = 8; span >= 4; span >>= 1) {
        const int half = span >> 1;
        const double *w_re = tw_re + offset;
        const double *w_im = tw_im + offset;
        if (half == 4) {
            for (int k0 = 0; k0 < n; k0 += span) butterflies4(re + k0, im + k0, w_re, w_im);
        } else {
            const __m256d wr = _mm256_setr_pd(w_re[0], w_re[1], w_re[0], w_re[1]);
            const __m256d wi = _mm256_setr_pd(w_im[0], w_im[1], w_im[0], w_im[1]);
            for (int k0 = 0; k0 < n; k0 += 2 * span) butterflies2x2(re + k0, im + k0, wr, wi);
        }
        offset += half;
    }
}

void fft_stages(float *re, float *im, int n, const double *tw_re, const double *tw_im) {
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

// Four pairs at a time: evens and odds apart, float sums and differences, interleaved back.
void fft_last_pass(float *re, float *im, int n, double *p_sum, float *power) {
    const __m256d floor = _mm256_set1_pd(0.0005);
    for (int k = 0; k < n; k += 8) {
        const __m128 x0 = _mm_loadu_ps(re + k), x1 = _mm_loadu_ps(re + k + 4);
        const __m128 y0 = _mm_loadu_ps(im + k), y1 = _mm_loadu_ps(im + k + 4);
        const __m128 ar = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 br = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 ai = _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 bi = _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 s_re = _mm_add_ps(ar, br), s_im = _mm_add_ps(ai, bi);
        const __m128 d_re = _mm_sub_ps(ar, br), d_im = _mm_sub_ps(ai, bi);
        _mm_storeu_ps(re + k, _mm_unpacklo_ps(s_re, d_re));
        _mm_storeu_ps(re + k + 4, _mm_unpackhi_ps(s_re, d_re));
        _mm_storeu_ps(im + k, _mm_unpacklo_ps(s_im, d_im));
        _mm_storeu_ps(im + k + 4, _mm_unpackhi_ps(s_im, d_im));
        const __m256d wr = _mm256_cvtps_pd(s_re), wi = _mm256_cvtps_pd(s_im);
        const __m256d p = _mm256_add_pd(_mm256_mul_pd(wr, wr), _mm256_mul_pd(wi, wi));
        _mm256_storeu_pd(p_sum + k / 2, p);
        const __m256d above = _mm256_cmp_pd(p, floor, _CMP_GT_OQ);
        _mm_storeu_ps(power + k / 2, _mm256_cvtpd_ps(_mm256_blendv_pd(floor, p, above)));
    }
}

} // namespace analysis_avx2
} // namespace svs
#endif
