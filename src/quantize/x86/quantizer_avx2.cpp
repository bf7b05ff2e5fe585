// AVX2 forms of the quantizer's kernels (built with -mavx2 -mno-fma: every multiply and add is
// rounded on its own, as in the portable code). Eight lines are scaled, estimated and settled
// side by side, the thresholds gathered per lane; the rooted estimates run eight at a time; the
// parts of initial_step's sums four lines at a time, in two sets of sums.
#include "quantize/quantizer_kernels.h"

#if defined(SVS_X86)

#include <immintrin.h>

#include "common/mathfn.h"
#include "quantize/quantizer.h"

namespace svs {

namespace {

// v < 0 ? -v : v per lane, as the portable code forms a magnitude (so -0 stays -0).
inline __m256d magnitude_pd(__m256d v) {
    const __m256d negative = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ);
    return _mm256_blendv_pd(v, _mm256_xor_pd(v, _mm256_set1_pd(-0.0)), negative);
}

// The lines [i, i + 8) one by one, for a block that holds a value from T[8191] up.
int quantize_block_by_line(const double *xr, double f, int *q) { return quantize_lines_portable(xr, f, q, 8); }

} // namespace

namespace {

// Eight lines; returns their overflow flags.
inline int quantize_eight(const double *xr, double f, int *q) {
    const int32_t *by_k = quantizer_detail::thresholds_by_k();
    const __m256i large = _mm256_set1_epi32(by_k[quantizer_detail::FORMULA_FROM] - 1);
    const __m256i top = _mm256_set1_epi32(quantizer_detail::FORMULA_FROM);
    const __m256d factor = _mm256_set1_pd(f);
    const __m256 offset = _mm256_set1_ps(0.4054f);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(magnitude_pd(_mm256_loadu_pd(xr)), factor));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(magnitude_pd(_mm256_loadu_pd(xr + 4)), factor));
    const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    const __m256i b = _mm256_castps_si256(x);
    if (!_mm256_testz_si256(_mm256_cmpgt_epi32(b, large), _mm256_set1_epi32(-1)))
        return quantize_block_by_line(xr, f, q);
    // Below T[1] every line is 0, as most high-frequency lines are.
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(by_k[1]), b))) == 0xff) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), _mm256_setzero_si256());
        return 0;
    }
    const __m256 r = _mm256_sqrt_ps(x);
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(r, _mm256_sqrt_ps(r)), offset);
    __m256i k = _mm256_cvttps_epi32(y);
    // Estimates clear of every integer are the results as they stand.
    const __m256 frac = _mm256_sub_ps(y, _mm256_cvtepi32_ps(k));
    const __m256 margin = _mm256_mul_ps(y, _mm256_set1_ps(quantizer_detail::ESTIMATE_MARGIN));
    const __m256 clear = _mm256_and_ps(_mm256_cmp_ps(frac, margin, _CMP_GE_OQ),
                                       _mm256_cmp_ps(frac, _mm256_sub_ps(_mm256_set1_ps(1.0f), margin), _CMP_LE_OQ));
    if (_mm256_movemask_ps(clear) == 0xff) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), k);
        return 0;
    }
    k = _mm256_min_epi32(_mm256_max_epi32(k, _mm256_setzero_si256()), top);
    // Step every lane toward the k with by_k[k] <= b < by_k[k + 1] until none moves; a lane
    // that moved up never has to move down, so this ends at the portable answer.
    for (;;) {
        const __m256i below = _mm256_i32gather_epi32(by_k, k, 4);
        const __m256i above = _mm256_i32gather_epi32(by_k + 1, k, 4);
        const __m256i up = _mm256_andnot_si256(_mm256_cmpgt_epi32(above, b), _mm256_set1_epi32(-1));
        const __m256i down = _mm256_cmpgt_epi32(below, b);
        const __m256i move = _mm256_or_si256(up, down);
        if (_mm256_testz_si256(move, move)) break;
        k = _mm256_add_epi32(_mm256_sub_epi32(k, up), down);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), k);
    return 0;
}

} // namespace

int quantize_lines_avx2(const double *xr, double f, int *q, int n) {
    int flags = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) flags |= quantize_eight(xr + i, f, q + i);
    if (i < n) {
        // The last few lines (bands need not end on a multiple of eight) go through the same
        // steps, padded with zero lines whose results are dropped.
        alignas(32) double rest[8] = {};
        alignas(32) int out[8];
        std::memcpy(rest, xr + i, (n - i) * sizeof(double));
        flags |= quantize_eight(rest, f, out);
        std::memcpy(q + i, out, (n - i) * sizeof(int));
    }
    return flags;
}

namespace {

// Eight lines from their roots; returns their overflow flags.
inline int quantize_rooted_eight(const double *xr, const float *root, double f, __m256 f34, int *q) {
    using namespace quantizer_detail;
    // minps(y, clamp) is y < clamp ? y : clamp, rooted_estimate lane by lane (NaN included).
    const __m256 y = _mm256_min_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(root), f34), _mm256_set1_ps(0.4054f)),
                                   _mm256_set1_ps(ROOT_CLAMP));
    const __m256i lo = _mm256_cvttps_epi32(_mm256_mul_ps(y, _mm256_set1_ps(1.0f - ROOT_MARGIN)));
    const __m256i hi = _mm256_cvttps_epi32(_mm256_mul_ps(y, _mm256_set1_ps(1.0f + ROOT_MARGIN)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), lo);
    const int clear = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lo, hi)));
    if (clear == 0xff) return 0;
    alignas(32) int32_t estimate[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(estimate), hi);
    int flags = 0;
    for (int k = 0; k < 8; k++)
        if (!((clear >> k) & 1)) q[k] = quantize_line_exact(xr[k], f, estimate[k], flags);
    return flags;
}

} // namespace

int quantize_rooted_avx2(const double *xr, const float *root, double f, float f34, int *q, int n) {
    const __m256 f34v = _mm256_set1_ps(f34);
    int flags = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) flags |= quantize_rooted_eight(xr + i, root + i, f, f34v, q + i);
    if (i < n) flags |= quantize_rooted_portable(xr + i, root + i, f, f34, q + i, n - i);
    return flags;
}

void line_roots_avx2(const double *xr, float *root, int n) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 lo = _mm256_cvtpd_ps(_mm256_andnot_pd(sign, _mm256_loadu_pd(xr + i)));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_andnot_pd(sign, _mm256_loadu_pd(xr + i + 4)));
        const __m256 r = _mm256_sqrt_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
        _mm256_storeu_ps(root + i, _mm256_mul_ps(r, _mm256_sqrt_ps(r)));
    }
    if (i < n) line_roots_portable(xr + i, root + i, n - i);
}

void scale_rooted_avx2(double *xr, double *wide, float *root, int n, double factor, double root_factor) {
    const __m256d f = _mm256_set1_pd(factor), rf = _mm256_set1_pd(root_factor);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm256_storeu_pd(xr + i, _mm256_mul_pd(_mm256_loadu_pd(xr + i), f));
        const __m256d w = _mm256_mul_pd(_mm256_loadu_pd(wide + i), rf);
        _mm256_storeu_pd(wide + i, w);
        _mm_storeu_ps(root + i, _mm256_cvtpd_ps(w));
    }
    if (i < n) scale_rooted_portable(xr + i, wide + i, root + i, n - i, factor, root_factor);
}

double max_magnitude_avx2(const double *xr, int n) {
    __m256d m = _mm256_setzero_pd();
    int i = 0;
    // maxpd(a, m) is a > m ? a : m, the portable comparison lane by lane.
    for (; i + 4 <= n; i += 4) m = _mm256_max_pd(magnitude_pd(_mm256_loadu_pd(xr + i)), m);
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, m);
    double result = 0.0;
    for (double v : lanes)
        if (v > result) result = v;
    const double rest = max_magnitude_portable(xr + i, n - i);
    return rest > result ? rest : result;
}

void log_parts_avx2(const double *xr, int n, LogParts &parts) {
    using namespace quantizer_detail;
    const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d from = _mm256_set1_pd(REGULAR_FROM), below = _mm256_set1_pd(REGULAR_BELOW);
    // The biased exponent as a double, exactly: placed in the mantissa of 2^52, less 2^52.
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0), bias = _mm256_set1_pd(1023.0);
    __m256d squares[2] = {zero, zero}, product[2] = {one, one}, exponents = zero, abs_exponents = zero, bad = zero;
    int nonzero = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int h = 0; h < 2; h++) {
            const __m256d x = _mm256_loadu_pd(xr + i + 4 * h);
            const __m256d a = _mm256_andnot_pd(sign, x);
            const __m256d present = _mm256_cmp_pd(a, zero, _CMP_NEQ_UQ); // NaN too
            const __m256d regular = _mm256_and_pd(_mm256_cmp_pd(a, from, _CMP_GE_OQ), _mm256_cmp_pd(a, below, _CMP_LT_OQ));
            bad = _mm256_or_pd(bad, _mm256_andnot_pd(regular, present));
            nonzero += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(present)));
            const __m256i b = _mm256_castpd_si256(a);
            const __m256d biased =
                _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(b, 52), _mm256_castpd_si256(two52))), two52);
            const __m256d e = _mm256_and_pd(_mm256_sub_pd(biased, bias), regular);
            exponents = _mm256_add_pd(exponents, e);
            abs_exponents = _mm256_add_pd(abs_exponents, _mm256_andnot_pd(sign, e));
            const __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000fffffffffffffll)),
                                                                  _mm256_castpd_si256(one)));
            product[h] = _mm256_mul_pd(product[h], _mm256_blendv_pd(one, m, regular));
            squares[h] = _mm256_add_pd(squares[h], _mm256_and_pd(_mm256_mul_pd(x, x), regular));
        }
    log_parts_portable(xr + i, n - i, parts);
    alignas(32) double sq[2][4], pr[2][4], ex[4], ax[4];
    _mm256_store_pd(sq[0], squares[0]);
    _mm256_store_pd(sq[1], squares[1]);
    _mm256_store_pd(pr[0], product[0]);
    _mm256_store_pd(pr[1], product[1]);
    _mm256_store_pd(ex, exponents);
    _mm256_store_pd(ax, abs_exponents);
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 4; k++) {
            parts.squares += sq[h][k];
            parts.product *= pr[h][k];
        }
    for (int k = 0; k < 4; k++) {
        parts.exponents += ex[k];
        parts.abs_exponents += ax[k];
    }
    parts.nonzero += nonzero;
    if (_mm256_movemask_pd(bad) != 0) parts.irregular = true;
}

void line_errors_avx2(const double *xr, const int *values, const double *table, double a, double *err, int n) {
    // Four lines at a time, the reconstructions loaded from the table one by one (four loads
    // cost less than a gather on the processors that have AVX2 but not AVX-512); the
    // magnitude clears the sign bit, as fabs does.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d gain = _mm256_set1_pd(a);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i));
        // Four values of 0 (the upper lines, mostly) reconstruct to 0 without a load.
        const __m256d r =
            _mm_testz_si128(v, v)
                ? _mm256_setzero_pd()
                : _mm256_set_pd(table[values[i + 3]], table[values[i + 2]], table[values[i + 1]], table[values[i]]);
        const __m256d d = _mm256_sub_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(xr + i)), _mm256_mul_pd(gain, r));
        _mm256_storeu_pd(err + i, _mm256_mul_pd(d, d));
    }
    line_errors_portable(xr + i, values + i, table, a, err + i, n - i);
}

} // namespace svs

#endif
