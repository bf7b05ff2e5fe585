// AVX-512 forms of the quantizer's rooted kernels (built without FMA: every multiply and add is
// rounded on its own, as in the portable code): the AVX2 forms' operations, sixteen lines of
// roots or eight doubles to a register. Lines left over go through the AVX2 forms.
#include "quantize/quantizer_kernels.h"

#if defined(__AVX512F__)

#include <immintrin.h>

#include "quantize/quantizer.h"

namespace svs {

namespace {

// Sixteen lines from their roots; returns their overflow flags.
inline int quantize_rooted_sixteen(const double *xr, const float *root, double f, __m512 f34, int *q) {
    using namespace quantizer_detail;
    // minps(y, clamp) is y < clamp ? y : clamp, rooted_estimate lane by lane (NaN included).
    const __m512 y = _mm512_min_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(root), f34), _mm512_set1_ps(0.4054f)),
                                   _mm512_set1_ps(ROOT_CLAMP));
    const __m512i lo = _mm512_cvttps_epi32(_mm512_mul_ps(y, _mm512_set1_ps(1.0f - ROOT_MARGIN)));
    const __m512i hi = _mm512_cvttps_epi32(_mm512_mul_ps(y, _mm512_set1_ps(1.0f + ROOT_MARGIN)));
    _mm512_storeu_si512(q, lo);
    const unsigned clear = _mm512_cmpeq_epi32_mask(lo, hi);
    if (clear == 0xffff) return 0;
    alignas(64) int32_t estimate[16];
    _mm512_store_si512(estimate, hi);
    int flags = 0;
    for (int k = 0; k < 16; k++)
        if (!((clear >> k) & 1)) q[k] = quantize_line_exact(xr[k], f, estimate[k], flags);
    return flags;
}

} // namespace

int quantize_rooted_avx512(const double *xr, const float *root, double f, float f34, int *q, int n) {
    const __m512 f34v = _mm512_set1_ps(f34);
    int flags = 0;
    int i = 0;
    for (; i + 16 <= n; i += 16) flags |= quantize_rooted_sixteen(xr + i, root + i, f, f34v, q + i);
    if (i < n) flags |= quantize_rooted_avx2(xr + i, root + i, f, f34, q + i, n - i);
    return flags;
}

void line_roots_avx512(const double *xr, float *root, int n) {
    const __m512d sign = _mm512_set1_pd(-0.0);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 lo = _mm512_cvtpd_ps(_mm512_andnot_pd(sign, _mm512_loadu_pd(xr + i)));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_andnot_pd(sign, _mm512_loadu_pd(xr + i + 8)));
        const __m512 x =
            _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
        const __m512 r = _mm512_sqrt_ps(x);
        _mm512_storeu_ps(root + i, _mm512_mul_ps(r, _mm512_sqrt_ps(r)));
    }
    if (i < n) line_roots_avx2(xr + i, root + i, n - i);
}

void scale_rooted_avx512(double *xr, double *wide, float *root, int n, double factor, double root_factor) {
    const __m512d f = _mm512_set1_pd(factor), rf = _mm512_set1_pd(root_factor);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm512_storeu_pd(xr + i, _mm512_mul_pd(_mm512_loadu_pd(xr + i), f));
        const __m512d w = _mm512_mul_pd(_mm512_loadu_pd(wide + i), rf);
        _mm512_storeu_pd(wide + i, w);
        _mm256_storeu_ps(root + i, _mm512_cvtpd_ps(w));
    }
    if (i < n) scale_rooted_avx2(xr + i, wide + i, root + i, n - i, factor, root_factor);
}

void log_parts_avx512(const double *xr, int n, LogParts &parts) {
    // The AVX2 form's operations, eight lines to a register and two registers side by side,
    // with the lines that are not regular masked out of the sums and the product (which then
    // keep their value, as a product by 1 or a sum with 0 would leave it).
    using namespace quantizer_detail;
    const __m512d sign = _mm512_set1_pd(-0.0), zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const __m512d from = _mm512_set1_pd(REGULAR_FROM), below = _mm512_set1_pd(REGULAR_BELOW);
    // The biased exponent as a double, exactly: placed in the mantissa of 2^52, less 2^52.
    const __m512d two52 = _mm512_set1_pd(4503599627370496.0), bias = _mm512_set1_pd(1023.0);
    const __m512i mantissa_bits = _mm512_set1_epi64(0x000fffffffffffffll);
    __m512d squares[2] = {zero, zero}, product[2] = {one, one}, exponents = zero, abs_exponents = zero;
    unsigned bad = 0;
    int nonzero = 0;
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int h = 0; h < 2; h++) {
            const __m512d x = _mm512_loadu_pd(xr + i + 8 * h);
            const __m512d a = _mm512_andnot_pd(sign, x);
            const __mmask8 present = _mm512_cmp_pd_mask(a, zero, _CMP_NEQ_UQ); // NaN too
            const __mmask8 regular = _mm512_cmp_pd_mask(a, from, _CMP_GE_OQ) & _mm512_cmp_pd_mask(a, below, _CMP_LT_OQ);
            bad |= present & ~regular;
            nonzero += __builtin_popcount(static_cast<unsigned>(present));
            const __m512i b = _mm512_castpd_si512(a);
            const __m512d biased =
                _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(b, 52), _mm512_castpd_si512(two52))), two52);
            const __m512d e = _mm512_maskz_mov_pd(regular, _mm512_sub_pd(biased, bias));
            exponents = _mm512_add_pd(exponents, e);
            abs_exponents = _mm512_add_pd(abs_exponents, _mm512_andnot_pd(sign, e));
            const __m512d m = _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(b, mantissa_bits), _mm512_castpd_si512(one)));
            product[h] = _mm512_mask_mul_pd(product[h], regular, product[h], m);
            squares[h] = _mm512_mask_add_pd(squares[h], regular, squares[h], _mm512_mul_pd(x, x));
        }
    log_parts_portable(xr + i, n - i, parts);
    alignas(64) double sq[2][8], pr[2][8], ex[8], ax[8];
    _mm512_store_pd(sq[0], squares[0]);
    _mm512_store_pd(sq[1], squares[1]);
    _mm512_store_pd(pr[0], product[0]);
    _mm512_store_pd(pr[1], product[1]);
    _mm512_store_pd(ex, exponents);
    _mm512_store_pd(ax, abs_exponents);
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 8; k++) {
            parts.squares += sq[h][k];
            parts.product *= pr[h][k];
        }
    for (int k = 0; k < 8; k++) {
        parts.exponents += ex[k];
        parts.abs_exponents += ax[k];
    }
    parts.nonzero += nonzero;
    if (bad != 0) parts.irregular = true;
}

void line_errors_avx512(const double *xr, const int *values, const double *table, double a, double *err, int n) {
    // Eight lines at a time. Most values are below 16: their reconstructions come out of two
    // registers holding the table's first sixteen entries, the rest are gathered. The magnitude
    // clears the sign bit, as fabs does.
    const __m512d low = _mm512_loadu_pd(table), high = _mm512_loadu_pd(table + 8);
    const __m512d sign = _mm512_set1_pd(-0.0);
    const __m512d gain = _mm512_set1_pd(a);
    const __m256i fifteen = _mm256_set1_epi32(15);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i));
        __m512d r;
        if (_mm256_testz_si256(v, _mm256_andnot_si256(fifteen, _mm256_set1_epi32(-1))))
            r = _mm512_permutex2var_pd(low, _mm512_cvtepi32_epi64(v), high);
        else
            r = _mm512_i32gather_pd(v, table, 8);
        const __m512d d = _mm512_sub_pd(_mm512_andnot_pd(sign, _mm512_loadu_pd(xr + i)), _mm512_mul_pd(gain, r));
        _mm512_storeu_pd(err + i, _mm512_mul_pd(d, d));
    }
    if (i < n) line_errors_avx2(xr + i, values + i, table, a, err + i, n - i);
}

} // namespace svs

#endif
