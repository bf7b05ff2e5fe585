// SSE2 forms of the quantizer's kernels: the scaling of four lines and their estimates side by
// side, the threshold comparisons that settle each line one by one; the logarithms of
// initial_step two at a time, by a shorter form of m_log's series whose error initial_step
// allows for.
#include "quantize/quantizer_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "common/mathfn.h"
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
    const __m128i first = _mm_set1_epi32(by_k[1]);
    const __m128 offset = _mm_set1_ps(0.4054f);
    int flags = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(magnitude_pd(_mm_loadu_pd(xr + i)), factor));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(magnitude_pd(_mm_loadu_pd(xr + i + 2)), factor));
        const __m128 x = _mm_movelh_ps(lo, hi);
        // Below T[1] every line is 0, as most high-frequency lines are.
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_castps_si128(x), first))) == 0xf) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i), _mm_setzero_si128());
            continue;
        }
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
    if (i < n) {
        // The last few lines (bands need not end on a multiple of four) go through the same
        // steps, padded with zero lines whose results are dropped.
        alignas(16) double rest[4] = {};
        alignas(16) int out[4];
        std::memcpy(rest, xr + i, (n - i) * sizeof(double));
        flags |= quantize_lines_sse2(rest, f, out, 4);
        std::memcpy(q + i, out, (n - i) * sizeof(int));
    }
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

namespace {

using namespace mathfn_detail;
using quantizer_detail::LN2;
using quantizer_detail::ROUGH_LOG_TERMS;

inline __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
inline __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
inline __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
inline __m128d all(double v) { return _mm_set1_pd(v); }
inline __m128d select(__m128d mask, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }

// ln x for two positive normal finite doubles, within ROUGH_LOG_ERROR (see there).
inline __m128d rough_log2x(__m128d x) {
    const __m128i b = _mm_castpd_si128(x);
    // The biased exponent as a double, exactly: placed in the mantissa of 2^52, less 2^52.
    const __m128d two52 = all(4503599627370496.0);
    __m128d k = sub(sub(_mm_castsi128_pd(_mm_or_si128(_mm_srli_epi64(b, 52), _mm_castpd_si128(two52))),
                        two52),
                    all(1023.0));
    __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(b, _mm_set1_epi64x(0x000fffffffffffffll)),
                                                    _mm_set1_epi64x(0x3ff0000000000000ll)));
    const __m128d above = _mm_cmpgt_pd(m, all(SQRT2));
    m = select(above, mul(m, all(0.5)), m);
    k = select(above, add(k, all(1.0)), k);
    const __m128d f = sub(m, all(1.0));
    const __m128d s = _mm_div_pd(f, add(all(2.0), f));
    const __m128d z = mul(s, s);
    __m128d q = all(ATANH_COEFF[ROUGH_LOG_TERMS - 1]);
    for (int i = ROUGH_LOG_TERMS - 2; i >= 0; i--) q = add(all(ATANH_COEFF[i]), mul(z, q));
    const __m128d two_s = mul(all(2.0), s);
    return add(mul(k, all(LN2)), add(two_s, mul(mul(two_s, z), q)));
}

} // namespace

void rough_log_squares_sse2(const double *xr, double *out, int n) {
    // Squares outside the normal range (0, a subnormal, infinity) take m_log itself.
    const __m128d smallest = all(0x1p-1022);
    const __m128d largest = all(std::numeric_limits<double>::max());
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(xr + i);
        const __m128d sq = mul(v, v);
        const __m128d normal = _mm_and_pd(_mm_cmpge_pd(sq, smallest), _mm_cmple_pd(sq, largest));
        if (_mm_movemask_pd(normal) != 0x3) {
            log_squares_portable(xr + i, out + i, 2);
            continue;
        }
        _mm_storeu_pd(out + i, rough_log2x(sq));
    }
    if (i < n) log_squares_portable(xr + i, out + i, n - i);
}

} // namespace svs

#endif
