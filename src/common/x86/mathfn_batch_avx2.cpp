// AVX2 forms of the batched atan2, sine and cosine (built without FMA). Only the constants of
// mathfn.h are used here: its inline functions must not be compiled into this AVX2 object,
// where the linker could pick them for callers on processors without AVX2. Special arguments
// go back to the portable batch, which calls the scalar functions.
#include "common/mathfn_batch.h"

#if defined(SVS_X86)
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

// The rest of m_atan2 for four finite arguments, given s = atan_series of the reduced argument.
inline __m256d atan2_finish4(__m256d y, __m256d x, __m256d s) {
    const __m256d ax = abs4(x), ay = abs4(y);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d le = _mm256_cmp_pd(ay, ax, _CMP_LE_OQ);
    const __m256d n = select(le, ay, ax);
    const __m256d d = select(le, ax, ay);
    const __m256d near = _mm256_cmp_pd(n, _mm256_mul_pd(all(TAN_PI_8), d), _CMP_LE_OQ);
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

// e^x (exp_dd with no low part) for four arguments in [-700, 700], where 2^k is a normal
// number and the scalar code takes its plain path.
inline __m256d exp4(__m256d x) {
    const __m256d t = _mm256_mul_pd(x, all(INV_LN2));
    const __m256d t_negative = _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_LT_OQ);
    const __m128i k_int = _mm256_cvttpd_epi32(select(t_negative, _mm256_sub_pd(t, all(0.5)), _mm256_add_pd(t, all(0.5))));
    const __m256d k = _mm256_cvtepi32_pd(k_int);
    const __m256d hi = _mm256_sub_pd(x, _mm256_mul_pd(k, all(LN2_HI)));
    const __m256d lo = _mm256_sub_pd(_mm256_mul_pd(k, all(LN2_LO)), _mm256_setzero_pd());
    const __m256d r = _mm256_sub_pd(hi, lo);
    __m256d q = all(EXP_COEFF[12]);
    for (int i = 11; i >= 0; i--) q = _mm256_add_pd(all(EXP_COEFF[i]), _mm256_mul_pd(r, q));
    const __m256d e = _mm256_add_pd(all(1.0), _mm256_sub_pd(hi, _mm256_sub_pd(lo, _mm256_mul_pd(_mm256_mul_pd(r, r), q))));
    const __m256i biased = _mm256_add_epi64(_mm256_cvtepi32_epi64(k_int), _mm256_set1_epi64x(1023));
    return _mm256_mul_pd(e, _mm256_castsi256_pd(_mm256_slli_epi64(biased, 52)));
}

// ln x (log_dd, then hi + lo) for four normal, finite, positive arguments.
inline __m256d log4(__m256d x) {
    const __m256i b = _mm256_castpd_si256(x);
    // The biased exponent as a double, exactly: 2^52 + e - 2^52.
    const __m256d two52 = all(0x1p52);
    const __m256i e_bits = _mm256_or_si256(_mm256_srli_epi64(b, 52), _mm256_castpd_si256(two52));
    __m256d k = _mm256_sub_pd(_mm256_sub_pd(_mm256_castsi256_pd(e_bits), two52), all(1023.0));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000fffffffffffffll)),
                                                    _mm256_set1_epi64x(0x3ff0000000000000ll)));
    const __m256d above = _mm256_cmp_pd(m, all(SQRT2), _CMP_GT_OQ);
    m = select(above, _mm256_mul_pd(m, all(0.5)), m);
    k = select(above, _mm256_add_pd(k, all(1.0)), k);
    const __m256d f = _mm256_sub_pd(m, all(1.0));
    // fast_two_sum(2, f)
    const __m256d d_hi = _mm256_add_pd(all(2.0), f);
    const __m256d d_lo = _mm256_sub_pd(f, _mm256_sub_pd(d_hi, all(2.0)));
    const __m256d s = _mm256_div_pd(f, d_hi);
    // two_prod(s, d_hi)
    const __m256d p_hi = _mm256_mul_pd(s, d_hi);
    const __m256d ca = _mm256_mul_pd(all(134217729.0), s), cb = _mm256_mul_pd(all(134217729.0), d_hi);
    const __m256d ah = _mm256_sub_pd(ca, _mm256_sub_pd(ca, s)), al = _mm256_sub_pd(s, ah);
    const __m256d bh = _mm256_sub_pd(cb, _mm256_sub_pd(cb, d_hi)), bl = _mm256_sub_pd(d_hi, bh);
    const __m256d p_lo = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(ah, bh), p_hi), _mm256_mul_pd(ah, bl)),
                      _mm256_mul_pd(al, bh)),
        _mm256_mul_pd(al, bl));
    const __m256d s_lo =
        _mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(f, p_hi), p_lo), _mm256_mul_pd(s, d_lo)), d_hi);
    const __m256d z = _mm256_mul_pd(s, s);
    __m256d q = all(ATANH_COEFF[11]);
    for (int i = 10; i >= 0; i--) q = _mm256_add_pd(all(ATANH_COEFF[i]), _mm256_mul_pd(z, q));
    const __m256d two_s = _mm256_mul_pd(all(2.0), s);
    const __m256d tail = _mm256_mul_pd(_mm256_mul_pd(two_s, z), q);
    // two_sum(k × LN2_HI, 2s)
    const __m256d a = _mm256_mul_pd(k, all(LN2_HI));
    const __m256d h = _mm256_add_pd(a, two_s);
    const __m256d bv = _mm256_sub_pd(h, a);
    const __m256d err = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(h, bv)), _mm256_sub_pd(two_s, bv));
    // fast_two_sum(h, err + (k × LN2_LO + (2 s_lo + tail))), then hi + lo
    const __m256d small = _mm256_add_pd(err, _mm256_add_pd(_mm256_mul_pd(k, all(LN2_LO)),
                                                           _mm256_add_pd(_mm256_mul_pd(all(2.0), s_lo), tail)));
    const __m256d hi = _mm256_add_pd(h, small);
    const __m256d lo = _mm256_sub_pd(small, _mm256_sub_pd(hi, h));
    return _mm256_add_pd(hi, lo);
}

} // namespace

void m_log_batch_avx2(const double *x, double *out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d v0 = _mm256_loadu_pd(x + i), v1 = _mm256_loadu_pd(x + i + 4);
        const __m256d plain0 = _mm256_and_pd(_mm256_cmp_pd(v0, all(0x1p-1022), _CMP_GE_OQ), _mm256_cmp_pd(v0, all(INF), _CMP_LT_OQ));
        const __m256d plain1 = _mm256_and_pd(_mm256_cmp_pd(v1, all(0x1p-1022), _CMP_GE_OQ), _mm256_cmp_pd(v1, all(INF), _CMP_LT_OQ));
        if (_mm256_movemask_pd(_mm256_and_pd(plain0, plain1)) == 0xf) {
            const __m256d r0 = log4(v0), r1 = log4(v1);
            _mm256_storeu_pd(out + i, r0);
            _mm256_storeu_pd(out + i + 4, r1);
        } else {
            m_log_batch_portable(x + i, out + i, 8);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        // Normal, finite and positive (false for NaN): the scalar code's plain path.
        const __m256d plain = _mm256_and_pd(_mm256_cmp_pd(v, all(0x1p-1022), _CMP_GE_OQ), _mm256_cmp_pd(v, all(INF), _CMP_LT_OQ));
        if (_mm256_movemask_pd(plain) == 0xf) _mm256_storeu_pd(out + i, log4(v));
        else m_log_batch_portable(x + i, out + i, 4);
    }
    if (i < n) m_log_batch_portable(x + i, out + i, n - i);
}

void m_exp_batch_avx2(const double *x, double *out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d v0 = _mm256_loadu_pd(x + i), v1 = _mm256_loadu_pd(x + i + 4);
        const __m256d plain = _mm256_and_pd(_mm256_cmp_pd(abs4(v0), all(700.0), _CMP_LE_OQ),
                                            _mm256_cmp_pd(abs4(v1), all(700.0), _CMP_LE_OQ)); // false for NaN
        if (_mm256_movemask_pd(plain) == 0xf) {
            const __m256d r0 = exp4(v0), r1 = exp4(v1);
            _mm256_storeu_pd(out + i, r0);
            _mm256_storeu_pd(out + i + 4, r1);
        } else {
            m_exp_batch_portable(x + i, out + i, 8);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        const __m256d plain = _mm256_cmp_pd(abs4(v), all(700.0), _CMP_LE_OQ); // false for NaN
        if (_mm256_movemask_pd(plain) == 0xf) _mm256_storeu_pd(out + i, exp4(v));
        else m_exp_batch_portable(x + i, out + i, 4);
    }
    if (i < n) m_exp_batch_portable(x + i, out + i, n - i);
}

void m_atan2_batch_avx2(const double *y, const double *x, double *out, int n) {
    // The series is a long chain of dependent steps per argument, so the batch runs in passes
    // over up to 64 arguments: the reduced arguments first, then each series step over all of
    // them, then the results. Every lane still takes its own scalar sequence of operations.
    constexpr int CHUNK = 16; // groups of four
    alignas(32) double u_of[CHUNK][4], z_of[CHUNK][4], q_of[CHUNK][4];
    int i = 0;
    while (i + 4 <= n) {
        const int groups = (n - i) / 4 < CHUNK ? (n - i) / 4 : CHUNK;
        bool special = false;
        for (int g = 0; g < groups; g++) {
            const __m256d vy = _mm256_loadu_pd(y + i + 4 * g), vx = _mm256_loadu_pd(x + i + 4 * g);
            special = special || !(all_finite(vy) && all_finite(vx));
            const __m256d ax = abs4(vx), ay = abs4(vy);
            const __m256d le = _mm256_cmp_pd(ay, ax, _CMP_LE_OQ);
            const __m256d num = select(le, ay, ax), den = select(le, ax, ay);
            const __m256d near = _mm256_cmp_pd(num, _mm256_mul_pd(all(TAN_PI_8), den), _CMP_LE_OQ);
            // n / d where n <= tan(pi/8) d, else (n - d) / (n + d): one division of the chosen pair.
            const __m256d u = _mm256_div_pd(select(near, num, _mm256_sub_pd(num, den)),
                                            select(near, den, _mm256_add_pd(num, den)));
            _mm256_store_pd(u_of[g], u);
            _mm256_store_pd(z_of[g], _mm256_mul_pd(u, u));
            _mm256_store_pd(q_of[g], all(ATAN_COEFF[20]));
        }
        for (int c = 19; c >= 0; c--) {
            const __m256d coeff = all(ATAN_COEFF[c]);
            for (int g = 0; g < groups; g++)
                _mm256_store_pd(q_of[g], _mm256_add_pd(coeff, _mm256_mul_pd(_mm256_load_pd(z_of[g]), _mm256_load_pd(q_of[g]))));
        }
        for (int g = 0; g < groups; g++) {
            const __m256d vy = _mm256_loadu_pd(y + i + 4 * g), vx = _mm256_loadu_pd(x + i + 4 * g);
            const __m256d u = _mm256_load_pd(u_of[g]);
            const __m256d s = _mm256_add_pd(u, _mm256_mul_pd(_mm256_mul_pd(u, _mm256_load_pd(z_of[g])), _mm256_load_pd(q_of[g])));
            _mm256_storeu_pd(out + i + 4 * g, atan2_finish4(vy, vx, s));
        }
        // NaN and infinities: the scalar function, for the whole chunk.
        if (special) m_atan2_batch_portable(y + i, x + i, out + i, 4 * groups);
        i += 4 * groups;
    }
    if (i < n) m_atan2_batch_portable(y + i, x + i, out + i, n - i);
}

void m_sincos_batch_avx2(const double *x, double *s, double *c, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d v0 = _mm256_loadu_pd(x + i), v1 = _mm256_loadu_pd(x + i + 4);
        const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(abs4(v0), all(REDUCTION_LIMIT), _CMP_LE_OQ),
                                               _mm256_cmp_pd(abs4(v1), all(REDUCTION_LIMIT), _CMP_LE_OQ));
        if (_mm256_movemask_pd(in_range) == 0xf) {
            __m256d s0, c0, s1, c1;
            sincos4(v0, s0, c0);
            sincos4(v1, s1, c1);
            _mm256_storeu_pd(s + i, s0);
            _mm256_storeu_pd(c + i, c0);
            _mm256_storeu_pd(s + i + 4, s1);
            _mm256_storeu_pd(c + i + 4, c1);
        } else {
            m_sincos_batch_portable(x + i, s + i, c + i, 8);
        }
    }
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
