// SSE2 forms of the quantizer's kernels: the scaling of four lines and their estimates side by
// side, the threshold comparisons that settle each line one by one.
#include "quantize/quantizer_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "quantize/quantizer.h"

namespace svs {

namespace {

// v < 0 ? -v : v per lane, as the portable code forms a magnitude (so -0 stays -0).
inline __m128d magnitude_pd(__m128d v) {
    const __m128d negative = _mm_cmplt_pd(v, _mm_setzero_pd());
    const __m128d flipped = _mm_xor_pd(v, _mm_set1_pd(-0.0));
    return _mm_or_pd(_mm_and_pd(negative, flipped), _mm_andnot_pd(negative, v));
}

} // namespace

int quantize_lines_sse2(const double *xr, double f, int *q, int n) {
    const int32_t *by_k = quantizer_detail::thresholds_by_k();
    const int32_t large = by_k[quantizer_detail::FORMULA_FROM];
    const __m128d factor = _mm_set1_pd(f);
    const __m128 offset = _mm_set1_ps(0.4054f);
    int flags = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(magnitude_pd(_mm_loadu_pd(xr + i)), factor));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(magnitude_pd(_mm_loadu_pd(xr + i + 2)), factor));
        const __m128 x = _mm_movelh_ps(lo, hi);
        const __m128 r = _mm_sqrt_ps(x);
        const __m128 y = _mm_add_ps(_mm_mul_ps(r, _mm_sqrt_ps(r)), offset);
        const __m128i k4 = _mm_cvttps_epi32(y);
        // Estimates clear of every integer are the results as they stand.
        const __m128 frac = _mm_sub_ps(y, _mm_cvtepi32_ps(k4));
        const __m128 margin = _mm_mul_ps(y, _mm_set1_ps(quantizer_detail::ESTIMATE_MARGIN));
        // Lines from T[8191] up take the closed formula, never the estimate.
        const __m128 below_formula = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_castps_si128(x), _mm_set1_epi32(large)));
        const __m128 clear = _mm_and_ps(
            below_formula,
            _mm_and_ps(_mm_cmpge_ps(frac, margin), _mm_cmple_ps(frac, _mm_sub_ps(_mm_set1_ps(1.0f), margin))));
        const int clear_lanes = _mm_movemask_ps(clear);
        if (clear_lanes == 0xf) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i), k4);
            continue;
        }
        alignas(16) int32_t bits[4], estimate[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(bits), _mm_castps_si128(x));
        _mm_store_si128(reinterpret_cast<__m128i *>(estimate), k4);
        for (int k = 0; k < 4; k++) {
            if ((clear_lanes >> k) & 1) {
                q[i + k] = estimate[k];
            } else if (bits[k] >= large) {
                float v;
                std::memcpy(&v, &bits[k], sizeof v);
                q[i + k] = quantizer_detail::quantize_large(v);
                flags |= overflow_flags(q[i + k]);
            } else {
                q[i + k] = quantizer_detail::settle(bits[k], estimate[k], by_k);
            }
        }
    }
    if (i < n) flags |= quantize_lines_portable(xr + i, f, q + i, n - i);
    return flags;
}

double max_magnitude_sse2(const double *xr, int n) {
    __m128d m = _mm_setzero_pd();
    int i = 0;
    // maxpd(a, m) is a > m ? a : m, the portable comparison lane by lane.
    for (; i + 2 <= n; i += 2) m = _mm_max_pd(magnitude_pd(_mm_loadu_pd(xr + i)), m);
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, m);
    double result = 0.0;
    for (double v : lanes)
        if (v > result) result = v;
    const double rest = max_magnitude_portable(xr + i, n - i);
    return rest > result ? rest : result;
}

} // namespace svs

#endif
