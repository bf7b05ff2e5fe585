// AVX2 forms of the batched atan2, sine and cosine (built without FMA). Only the constants of
// mathfn.h are used here: its inline functions must not be compiled into this AVX2 object,
// where the linker could pick them for callers on processors without AVX2. Special arguments
// go back to the portable batch, which calls the scalar functions.
#include "common/mathfn_batch.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include "common/mathfn.h"

namespace svs {

namespace {

using namespace mathfn_detail;

inline __m256d all(double v) { return _mm256_set1_pd(v); }
inline __m256d select(__m256d mask, __m256d if_true, __m256d if_false) {
    return _mm256_blendv_pd(if_false, if_true, mask);
}
inline __m256d abs4(__m256d x) { return _mm256_andnot_pd(all(-0.0), x); }
inline __m256d sign4(__m256d x) { return _mm256_and_pd(all(-0.0), x); }
inline __m256d neg_where(__m256d mask, __m256d x) { return _mm256_xor_pd(x, _mm256_and_pd(mask, all(-0.0))); }

// atan_series, lane by lane.
inline __m256d atan_series4(__m256d u) {
    const __m256d z = _mm256_mul_pd(u, u);
    __m256d q = all(ATAN_COEFF[20]);
    for (int i = 19; i >= 0; i--) q = _mm256_add_pd(all(ATAN_COEFF[i]), _mm256_mul_pd(z, q));
    return _mm256_add_pd(u, _mm256_mul_pd(_mm256_mul_pd(u, z), q));
}

// m_atan2 for four finite arguments.
inline __m256d atan2_4(__m256d y, __m256d x) {
    const __m256d ax = abs4(x), ay = abs4(y);
    const __m256d zero = _mm256_setzero_pd();
    // atan_ratio(ay, ax) when ay <= ax, else atan_ratio(ax, ay).
    const __m256d le = _mm256_cmp_pd(ay, ax, _CMP_LE_OQ);
    const __m256d n = select(le, ay, ax);
    const __m256d d = select(le, ax, ay);
    const __m256d near = _mm256_cmp_pd(n, _mm256_mul_pd(all(TAN_PI_8), d), _CMP_LE_OQ);
    const __m256d u = select(near, _mm256_div_pd(n, d), _mm256_div_pd(_mm256_sub_pd(n, d), _mm256_add_pd(n, d)));
    const __m256d s = atan_series4(u);
    const __m256d ratio = select(near, s, _mm256_add_pd(all(PIO4_HI), _mm256_add_pd(s, all(PIO4_LO))));
    __m256d a = select(le, ratio, _mm256_sub_pd(all(PIO2_HI), _mm256_sub_pd(ratio, all(PIO2_LO))));
    const __m256d x_negative = _mm256_castsi256_pd(
        _mm256_cmpgt_epi64(_mm256_setzero_si256(), _mm256_castpd_si256(x))); // sign bit of x
    a = select(x_negative, _mm256_sub_pd(all(PI_HI), _mm256_sub_pd(a, all(PI_LO))), a);
    // x = 0 (y not 0): pi/2. y = 0: 0 or pi by the sign of x.
    a = select(_mm256_cmp_pd(ax, zero, _CMP_EQ_OQ), all(PIO2_HI), a);
    a = select(_mm256_cmp_pd(ay, zero, _CMP_EQ_OQ), select(x_negative, all(PI_HI), zero), a);
    return _mm256_xor_pd(a, sign4(y));
}

// True when every lane is finite and not NaN (the scalar function's special cases otherwise).
inline bool all_finite(__m256d v) {
    const __m256d ok = _mm256_cmp_pd(abs4(v), all(INF), _CMP_LT_OQ); // false for NaN and inf
    return _mm256_movemask_pd(ok) == 0xf;
}

inline __m256d sin_kernel4(__m256d r, __m256d rl) {
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d q = all(SIN_COEFF[7]);
    for (int i = 6; i >= 0; i--) q = _mm256_add_pd(all(SIN_COEFF[i]), _mm256_mul_pd(z, q));
    const __m256d tail = _mm256_sub_pd(rl, _mm256_mul_pd(_mm256_mul_pd(all(0.5), z), rl));
    return _mm256_add_pd(r, _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(r, z), q), tail));
}

inline __m256d cos_kernel4(__m256d r, __m256d rl) {
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d q = all(COS_COEFF[7]);
    for (int i = 6; i >= 0; i--) q = _mm256_add_pd(all(COS_COEFF[i]), _mm256_mul_pd(z, q));
    const __m256d hz = _mm256_mul_pd(all(0.5), z);
    const __m256d w = _mm256_sub_pd(all(1.0), hz);
    const __m256d small = _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(z, z), q), _mm256_mul_pd(r, rl));
    return _mm256_add_pd(w, _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(all(1.0), w), hz), small));
}

// m_sin and m_cos of four arguments with |x| <= REDUCTION_LIMIT, none NaN.
inline void sincos4(__m256d x, __m256d &s_out, __m256d &c_out) {
    const __m256d ax = abs4(x);
    // reduce_half_pi: n = round_to_int(x × 2/pi), halves away from zero.
    const __m256d t = _mm256_mul_pd(x, all(TWO_OVER_PI));
    const __m256d t_negative = _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_LT_OQ);
    const __m256d adjusted = select(t_negative, _mm256_sub_pd(t, all(0.5)), _mm256_add_pd(t, all(0.5)));
    const __m128i n_int = _mm256_cvttpd_epi32(adjusted);
    const __m256d n = _mm256_cvtepi32_pd(n_int);
    const __m256d a = _mm256_sub_pd(x, _mm256_mul_pd(n, all(PIO2_1)));
    // two_sum(a, -(n × PIO2_2))
    const __m256d b = _mm256_xor_pd(_mm256_mul_pd(n, all(PIO2_2)), all(-0.0));
    const __m256d hi = _mm256_add_pd(a, b);
    const __m256d bv = _mm256_sub_pd(hi, a);
    const __m256d lo = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(hi, bv)), _mm256_sub_pd(b, bv));
    // fast_two_sum(hi, lo - n × PIO2_3)
    const __m256d b2 = _mm256_sub_pd(lo, _mm256_mul_pd(n, all(PIO2_3)));
    __m256d r = _mm256_add_pd(hi, b2);
    __m256d rl = _mm256_sub_pd(b2, _mm256_sub_pd(r, hi));
    // |x| <= pi/4 is not reduced at all.
    const __m256d unreduced = _mm256_cmp_pd(ax, all(PIO4), _CMP_LE_OQ);
    r = select(unreduced, x, r);
    rl = select(unreduced, _mm256_setzero_pd(), rl);
    const __m256i quadrant = _mm256_and_si256(_mm256_cvtepi32_epi64(n_int), _mm256_set1_epi64x(3));
    const __m256i q = _mm256_andnot_si256(_mm256_castpd_si256(unreduced), quadrant);

    const __m256d ks = sin_kernel4(r, rl), kc = cos_kernel4(r, rl);
    // sin: quadrant 0 sin, 1 cos, 2 -sin, 3 -cos; cos is the same one quadrant on.
    const __m256i one = _mm256_set1_epi64x(1), two = _mm256_set1_epi64x(2);
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, one), one));
    const __m256i qc = _mm256_add_epi64(q, one);
    const __m256d s_neg = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, two), two));
    const __m256d c_neg = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(qc, two), two));
    __m256d s = neg_where(s_neg, select(odd, kc, ks));
    __m256d c = neg_where(c_neg, select(odd, ks, kc));
    // Below 2^-27: sin x is x and cos x is 1.
    const __m256d tiny = _mm256_cmp_pd(ax, all(0x1p-27), _CMP_LT_OQ);
    s_out = select(tiny, x, s);
    c_out = select(tiny, all(1.0), c);
}

} // namespace

void m_atan2_batch_avx2(const double *y, const double *x, double *out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d vy = _mm256_loadu_pd(y + i), vx = _mm256_loadu_pd(x + i);
        if (all_finite(vy) && all_finite(vx)) _mm256_storeu_pd(out + i, atan2_4(vy, vx));
        else m_atan2_batch_portable(y + i, x + i, out + i, 4);
    }
    if (i < n) m_atan2_batch_portable(y + i, x + i, out + i, n - i);
}

void m_sincos_batch_avx2(const double *x, double *s, double *c, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d in_range = _mm256_cmp_pd(abs4(v), all(REDUCTION_LIMIT), _CMP_LE_OQ); // false for NaN
        if (_mm256_movemask_pd(in_range) == 0xf) {
            __m256d vs, vc;
            sincos4(v, vs, vc);
            _mm256_storeu_pd(s + i, vs);
            _mm256_storeu_pd(c + i, vc);
        } else {
            m_sincos_batch_portable(x + i, s + i, c + i, 4);
        }
    }
    if (i < n) m_sincos_batch_portable(x + i, s + i, c + i, n - i);
}

} // namespace svs
#endif
