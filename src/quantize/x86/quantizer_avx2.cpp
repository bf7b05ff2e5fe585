// AVX2 forms of the quantizer's kernels (built with -mavx2 -mno-fma: every multiply and add is
// rounded on its own, as in the portable code). Eight lines are scaled, estimated and settled
// side by side, the thresholds gathered per lane; the logarithms of initial_step run four at a
// time, by a shorter form of m_log's series whose error initial_step allows for.
#include "quantize/quantizer_kernels.h"

#if defined(__AVX2__)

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

namespace {

using namespace mathfn_detail;
using quantizer_detail::LN2;
using quantizer_detail::ROUGH_LOG_TERMS;

inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d all(double v) { return _mm256_set1_pd(v); }

// ln x for four positive normal finite doubles, within ROUGH_LOG_ERROR (see there).
inline __m256d rough_log4(__m256d x) {
    const __m256i b = _mm256_castpd_si256(x);
    // The biased exponent as a double, exactly: placed in the mantissa of 2^52, less 2^52.
    const __m256d two52 = all(4503599627370496.0);
    __m256d k = sub(sub(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(b, 52), _mm256_castpd_si256(two52))),
                        two52),
                    all(1023.0));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000fffffffffffffll)),
                                                    _mm256_set1_epi64x(0x3ff0000000000000ll)));
    const __m256d above = _mm256_cmp_pd(m, all(SQRT2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, mul(m, all(0.5)), above);
    k = _mm256_blendv_pd(k, add(k, all(1.0)), above);
    const __m256d f = sub(m, all(1.0));
    const __m256d s = _mm256_div_pd(f, add(all(2.0), f));
    const __m256d z = mul(s, s);
    __m256d q = all(ATANH_COEFF[ROUGH_LOG_TERMS - 1]);
    for (int i = ROUGH_LOG_TERMS - 2; i >= 0; i--) q = add(all(ATANH_COEFF[i]), mul(z, q));
    const __m256d two_s = mul(all(2.0), s);
    return add(mul(k, all(LN2)), add(two_s, mul(mul(two_s, z), q)));
}

} // namespace

void rough_log_squares_avx2(const double *xr, double *out, int n) {
    // Squares outside the normal range (0, a subnormal, infinity) take m_log itself.
    const __m256d smallest = all(0x1p-1022);
    const __m256d largest = all(std::numeric_limits<double>::max());
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(xr + i);
        const __m256d sq = mul(v, v);
        const __m256d normal = _mm256_and_pd(_mm256_cmp_pd(sq, smallest, _CMP_GE_OQ),
                                             _mm256_cmp_pd(sq, largest, _CMP_LE_OQ));
        if (_mm256_movemask_pd(normal) != 0xf) {
            log_squares_portable(xr + i, out + i, 4);
            continue;
        }
        _mm256_storeu_pd(out + i, rough_log4(sq));
    }
    if (i < n) log_squares_portable(xr + i, out + i, n - i);
}

} // namespace svs

#endif
