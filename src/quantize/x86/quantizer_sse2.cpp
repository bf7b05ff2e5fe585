// SSE2 forms of the quantizer's kernels: the scaling of four lines and their estimates side by
// side, the threshold comparisons that settle each line one by one; the rooted estimates four
// at a time; the parts of initial_step's sums two lines at a time, in two sets of sums.
#include "quantize/quantizer_kernels.h"

#if defined(SVS_X86)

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

int quantize_rooted_sse2(const double *xr, const float *root, double f, float f34, int *q, int n) {
    using namespace quantizer_detail;
    const __m128 f34v = _mm_set1_ps(f34);
    int flags = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // minps(y, clamp) is y < clamp ? y : clamp, rooted_estimate lane by lane (NaN included).
        const __m128 y = _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(root + i), f34v), _mm_set1_ps(0.4054f)),
                                    _mm_set1_ps(ROOT_CLAMP));
        const __m128i lo = _mm_cvttps_epi32(_mm_mul_ps(y, _mm_set1_ps(1.0f - ROOT_MARGIN)));
        const __m128i hi = _mm_cvttps_epi32(_mm_mul_ps(y, _mm_set1_ps(1.0f + ROOT_MARGIN)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i), lo);
        const int clear = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
        if (clear == 0xf) continue;
        alignas(16) int32_t estimate[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(estimate), hi);
        for (int k = 0; k < 4; k++)
            if (!((clear >> k) & 1)) q[i + k] = quantize_line_exact(xr[i + k], f, estimate[k], flags);
    }
    if (i < n) flags |= quantize_rooted_portable(xr + i, root + i, f, f34, q + i, n - i);
    return flags;
}

void line_roots_sse2(const double *xr, float *root, int n) {
    const __m128d sign = _mm_set1_pd(-0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_andnot_pd(sign, _mm_loadu_pd(xr + i)));
        const __m128 hi = _mm_cvtpd_ps(_mm_andnot_pd(sign, _mm_loadu_pd(xr + i + 2)));
        const __m128 r = _mm_sqrt_ps(_mm_movelh_ps(lo, hi));
        _mm_storeu_ps(root + i, _mm_mul_ps(r, _mm_sqrt_ps(r)));
    }
    if (i < n) line_roots_portable(xr + i, root + i, n - i);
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

void log_parts_sse2(const double *xr, int n, LogParts &parts) {
    using namespace quantizer_detail;
    const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    const __m128d from = _mm_set1_pd(REGULAR_FROM), below = _mm_set1_pd(REGULAR_BELOW);
    // The biased exponent as a double, exactly: placed in the mantissa of 2^52, less 2^52.
    const __m128d two52 = _mm_set1_pd(4503599627370496.0), bias = _mm_set1_pd(1023.0);
    __m128d squares[2] = {zero, zero}, product[2] = {one, one}, exponents = zero, abs_exponents = zero, bad = zero;
    int nonzero = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int h = 0; h < 2; h++) {
            const __m128d x = _mm_loadu_pd(xr + i + 2 * h);
            const __m128d a = _mm_andnot_pd(sign, x);
            const __m128d present = _mm_cmpneq_pd(a, zero); // NaN too
            const __m128d regular = _mm_and_pd(_mm_cmpge_pd(a, from), _mm_cmplt_pd(a, below));
            bad = _mm_or_pd(bad, _mm_andnot_pd(regular, present));
            const int mask = _mm_movemask_pd(present);
            nonzero += (mask & 1) + (mask >> 1);
            const __m128i b = _mm_castpd_si128(a);
            const __m128d biased = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(_mm_srli_epi64(b, 52), _mm_castpd_si128(two52))), two52);
            const __m128d e = _mm_and_pd(_mm_sub_pd(biased, bias), regular);
            exponents = _mm_add_pd(exponents, e);
            abs_exponents = _mm_add_pd(abs_exponents, _mm_andnot_pd(sign, e));
            const __m128d m = _mm_castsi128_pd(
                _mm_or_si128(_mm_and_si128(b, _mm_set1_epi64x(0x000fffffffffffffll)), _mm_castpd_si128(one)));
            product[h] = _mm_mul_pd(product[h], _mm_or_pd(_mm_and_pd(regular, m), _mm_andnot_pd(regular, one)));
            squares[h] = _mm_add_pd(squares[h], _mm_and_pd(_mm_mul_pd(x, x), regular));
        }
    log_parts_portable(xr + i, n - i, parts);
    alignas(16) double sq[2][2], pr[2][2], ex[2], ax[2];
    _mm_store_pd(sq[0], squares[0]);
    _mm_store_pd(sq[1], squares[1]);
    _mm_store_pd(pr[0], product[0]);
    _mm_store_pd(pr[1], product[1]);
    _mm_store_pd(ex, exponents);
    _mm_store_pd(ax, abs_exponents);
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 2; k++) {
            parts.squares += sq[h][k];
            parts.product *= pr[h][k];
        }
    for (int k = 0; k < 2; k++) {
        parts.exponents += ex[k];
        parts.abs_exponents += ax[k];
    }
    parts.nonzero += nonzero;
    if (_mm_movemask_pd(bad) != 0) parts.irregular = true;
}

} // namespace svs

#endif
