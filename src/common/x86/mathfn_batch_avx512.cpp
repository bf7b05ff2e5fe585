// AVX-512 forms of the batched atan2, sine, cosine, logarithm and exponential (built without
// FMA): the AVX2 forms' operations lane by lane, eight lanes to a register, the comparisons
// into mask registers. As there, only the constants of mathfn.h are used (its inline functions
// must not be compiled into this object), and special arguments go back to the portable batch.
#include "common/mathfn_batch.h"

#if defined(SVS_X86)
#include <immintrin.h>

#include "common/mathfn.h"

namespace svs {

namespace {

using namespace mathfn_detail;

inline __m512d all(double v) { return _mm512_set1_pd(v); }
// if_true where the mask is set, if_false elsewhere.
inline __m512d select(__mmask8 mask, __m512d if_true, __m512d if_false) {
    // The intrinsic takes its last operand where a mask bit is set, so the two values are passed
    // in swapped order.
    return _mm512_mask_blend_pd(mask, if_false, if_true);
}
inline __m512d abs8(__m512d x) { return _mm512_andnot_pd(all(-0.0), x); }
inline __m512d sign8(__m512d x) { return _mm512_and_pd(all(-0.0), x); }
// Flips the sign bit rather than subtracting from zero, so a 0.0 in a marked lane becomes -0.0.
// Lanes outside the mask keep x.
inline __m512d neg_where(__mmask8 mask, __m512d x) { return _mm512_mask_xor_pd(x, mask, x, all(-0.0)); }
// The ordered comparisons are false in a lane that holds NaN. The range checks of the batches rely
// on this to turn NaN away.
inline __mmask8 less(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
inline __mmask8 less_equal(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }

// Turns s, the arctangent of the argument atan2_groups reduced, into the full angle. It derives le
// and near from y and x again, and both must match the choices made there. For y = 1, x = -2: n/d
// = 0.5 is above tan(pi/8), about 0.414, so s = atan(-1/3) = -0.3217; adding pi/4 gives 0.4636,
// and pi minus that is 2.6779.
inline __m512d atan2_finish8(__m512d y, __m512d x, __m512d s) {
    const __m512d ax = abs8(x), ay = abs8(y);
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 le = less_equal(ay, ax);
    const __m512d n = select(le, ay, ax);
    const __m512d d = select(le, ax, ay);
    const __mmask8 near = less_equal(n, _mm512_mul_pd(all(TAN_PI_8), d));
    const __m512d ratio = select(near, s, _mm512_add_pd(all(PIO4_HI), _mm512_add_pd(s, all(PIO4_LO))));
    // Where |y| > |x| the ratio was inverted, so the angle is pi/2 minus it. The low part of each
    // constant is combined with the small operand first, so that its bits are not lost against the
    // high part.
    __m512d a = select(le, ratio, _mm512_sub_pd(all(PIO2_HI), _mm512_sub_pd(ratio, all(PIO2_LO))));
    // Reading the bit instead of comparing with zero makes x = -0.0 count as negative, so
    // atan2(0.0, -0.0) gives pi.
    const __mmask8 x_negative = _mm512_movepi64_mask(_mm512_castpd_si512(x)); // sign bit of x
    a = select(x_negative, _mm512_sub_pd(all(PI_HI), _mm512_sub_pd(a, all(PI_LO))), a);
    a = select(_mm512_cmp_pd_mask(ax, zero, _CMP_EQ_OQ), all(PIO2_HI), a);
    // This must follow the selection for ax == 0: with both arguments zero the result is 0 or pi,
    // not pi/2. It also replaces the NaN that 0/0 left in s for that case.
    a = select(_mm512_cmp_pd_mask(ay, zero, _CMP_EQ_OQ), select(x_negative, all(PI_HI), zero), a);
    // Up to here the angle is that of |y|. Copying the sign bit of y also gives -0.0 for y = -0.0
    // with a positive x.
    return _mm512_xor_pd(a, sign8(y));
}

// Infinity is not less than itself and NaN compares false, so either one in any lane clears its
// bit and the mask is no longer 0xff.
inline bool all_finite(__m512d v) { return less(abs8(v), all(INF)) == 0xff; }

// Sine of r + rl, where rl is the part of the reduced argument too small for r to hold. The tail
// is rl * (1 - z/2), its first-order effect. The small terms are summed before r is added, so the
// largest term is rounded only once.
inline __m512d sin_kernel8(__m512d r, __m512d rl) {
    const __m512d z = _mm512_mul_pd(r, r);
    __m512d q = all(SIN_COEFF[7]);
    for (int i = 6; i >= 0; i--) q = _mm512_add_pd(all(SIN_COEFF[i]), _mm512_mul_pd(z, q));
    const __m512d tail = _mm512_sub_pd(rl, _mm512_mul_pd(_mm512_mul_pd(all(0.5), z), rl));
    return _mm512_add_pd(r, _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(r, z), q), tail));
}

// Cosine of r + rl as 1 - z/2 + z*z*q - r*rl. Since w is 1 - hz after rounding, (1 - w) - hz
// recovers what that rounding dropped, and it goes back in with the small terms.
inline __m512d cos_kernel8(__m512d r, __m512d rl) {
    const __m512d z = _mm512_mul_pd(r, r);
    __m512d q = all(COS_COEFF[7]);
    for (int i = 6; i >= 0; i--) q = _mm512_add_pd(all(COS_COEFF[i]), _mm512_mul_pd(z, q));
    const __m512d hz = _mm512_mul_pd(all(0.5), z);
    const __m512d w = _mm512_sub_pd(all(1.0), hz);
    const __m512d small = _mm512_sub_pd(_mm512_mul_pd(_mm512_mul_pd(z, z), q), _mm512_mul_pd(r, rl));
    return _mm512_add_pd(w, _mm512_add_pd(_mm512_sub_pd(_mm512_sub_pd(all(1.0), w), hz), small));
}

// m_sin and m_cos of eight arguments with |x| <= REDUCTION_LIMIT, none NaN.
inline void sincos8(__m512d x, __m512d &s_out, __m512d &c_out) {
    const __m512d ax = abs8(x);
    const __m512d t = _mm512_mul_pd(x, all(TWO_OVER_PI));
    const __mmask8 t_negative = less(t, _mm512_setzero_pd());
    // Half is added away from zero because the conversion truncates, which together rounds to the
    // nearest integer: x = -2 gives t = -1.273, then -1.773, then n = -1.
    const __m512d adjusted = select(t_negative, _mm512_sub_pd(t, all(0.5)), _mm512_add_pd(t, all(0.5)));
    const __m256i n_int = _mm512_cvttpd_epi32(adjusted);
    const __m512d n = _mm512_cvtepi32_pd(n_int);
    // Subtracts n * pi/2 in three pieces, largest first, so that the bits cancelled by the first
    // subtraction are refilled from the later ones.
    const __m512d a = _mm512_sub_pd(x, _mm512_mul_pd(n, all(PIO2_1)));
    const __m512d b = _mm512_xor_pd(_mm512_mul_pd(n, all(PIO2_2)), all(-0.0));
    const __m512d hi = _mm512_add_pd(a, b);
    // bv and lo recover the rounding error of hi = a + b, whichever of the two is larger. The
    // order of these operations is the method: regrouped algebraically, lo would be zero.
    const __m512d bv = _mm512_sub_pd(hi, a);
    const __m512d lo = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(hi, bv)), _mm512_sub_pd(b, bv));
    const __m512d b2 = _mm512_sub_pd(lo, _mm512_mul_pd(n, all(PIO2_3)));
    __m512d r = _mm512_add_pd(hi, b2);
    // What rounding dropped from r, kept as the tail that the kernels take.
    __m512d rl = _mm512_sub_pd(b2, _mm512_sub_pd(r, hi));
    // Arguments up to pi/4 go to the kernels unchanged with a zero tail. Their quadrant must be
    // cleared too, since close to pi/4 the rounding above can already give n = 1.
    const __mmask8 unreduced = less_equal(ax, all(PIO4));
    r = select(unreduced, x, r);
    rl = select(unreduced, _mm512_setzero_pd(), rl);
    // The low two bits of the sign-extended n are its remainder modulo 4 for negative n as well:
    // -1 gives 3. For x = -2 that means r = -0.4292, sine = -cos(r) = -0.9093 and cosine = sin(r)
    // = -0.4161.
    const __m512i quadrant = _mm512_and_si512(_mm512_cvtepi32_epi64(n_int), _mm512_set1_epi64(3));
    const __m512i q = _mm512_maskz_mov_epi64(static_cast<__mmask8>(~unreduced), quadrant);

    const __m512d ks = sin_kernel8(r, rl), kc = cos_kernel8(r, rl);
    const __m512i one = _mm512_set1_epi64(1), two = _mm512_set1_epi64(2);
    const __mmask8 odd = _mm512_test_epi64_mask(q, one);
    const __mmask8 s_neg = _mm512_test_epi64_mask(q, two);
    // Cosine is negative in quadrants 1 and 2, just those where q + 1 has bit 1 set; sine is
    // negative in 2 and 3, where q itself has it.
    const __mmask8 c_neg = _mm512_test_epi64_mask(_mm512_add_epi64(q, one), two);
    const __m512d s = neg_where(s_neg, select(odd, kc, ks));
    const __m512d c = neg_where(c_neg, select(odd, ks, kc));
    // Below 2^-27 the square of x is too small to change either result. Returning x itself also
    // keeps -0.0, which the sine kernel would turn into +0.0.
    const __mmask8 tiny = less(ax, all(0x1p-27));
    s_out = select(tiny, x, s);
    c_out = select(tiny, all(1.0), c);
}

// Computes e^x as 2^k * e^r with k the integer nearest x / ln 2. For x = 1, k = 1 and r = 0.3069,
// so e = 1.3591 and the result is 2.7183. The caller must ensure |x| <= 700.
inline __m512d exp8(__m512d x) {
    const __m512d t = _mm512_mul_pd(x, all(INV_LN2));
    const __mmask8 t_negative = less(t, _mm512_setzero_pd());
    const __m256i k_int = _mm512_cvttpd_epi32(select(t_negative, _mm512_sub_pd(t, all(0.5)), _mm512_add_pd(t, all(0.5))));
    const __m512d k = _mm512_cvtepi32_pd(k_int);
    const __m512d hi = _mm512_sub_pd(x, _mm512_mul_pd(k, all(LN2_HI)));
    const __m512d lo = _mm512_sub_pd(_mm512_mul_pd(k, all(LN2_LO)), _mm512_setzero_pd());
    const __m512d r = _mm512_sub_pd(hi, lo);
    __m512d q = all(EXP_COEFF[12]);
    for (int i = 11; i >= 0; i--) q = _mm512_add_pd(all(EXP_COEFF[i]), _mm512_mul_pd(r, q));
    // The linear term comes from hi and lo separately instead of the already rounded r; q covers
    // the terms from r*r upwards.
    const __m512d e = _mm512_add_pd(all(1.0), _mm512_sub_pd(hi, _mm512_sub_pd(lo, _mm512_mul_pd(_mm512_mul_pd(r, r), q))));
    // Builds 2^k directly in the exponent field. With |x| <= 700, k stays within -1010 to 1010, so
    // the biased value lies between 13 and 2033 and always denotes a normal number.
    const __m512i biased = _mm512_add_epi64(_mm512_cvtepi32_epi64(k_int), _mm512_set1_epi64(1023));
    return _mm512_mul_pd(e, _mm512_castsi512_pd(_mm512_slli_epi64(biased, 52)));
}

// Splits x into 2^k * m and returns k * ln 2 + ln m, with ln m = 2 atanh(f / (2 + f)) for f = m -
// 1. For x = 10, k = 3 and m = 1.25: 2.0794 + 0.2231 = 2.3026. Valid only for lanes that pass
// log_plain: a sign bit would end up in the exponent, and a subnormal has no implicit leading one.
inline __m512d log8(__m512d x) {
    const __m512i b = _mm512_castpd_si512(x);
    const __m512d two52 = all(0x1p52);
    // Converts the exponent to double without an integer conversion: placed in the low mantissa
    // bits of 2^52 it reads as 2^52 + e, and subtracting 2^52 leaves e exactly.
    const __m512i e_bits = _mm512_or_si512(_mm512_srli_epi64(b, 52), _mm512_castpd_si512(two52));
    __m512d k = _mm512_sub_pd(_mm512_sub_pd(_mm512_castsi512_pd(e_bits), two52), all(1023.0));
    __m512d m = _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(b, _mm512_set1_epi64(0x000fffffffffffffll)),
                                                    _mm512_set1_epi64(0x3ff0000000000000ll)));
    // Halving m above sqrt(2) keeps f small and centred on zero, for a short series: x = 6 starts
    // as 2^2 * 1.5 and becomes 2^3 * 0.75.
    const __mmask8 above = _mm512_cmp_pd_mask(m, all(SQRT2), _CMP_GT_OQ);
    m = select(above, _mm512_mul_pd(m, all(0.5)), m);
    k = select(above, _mm512_add_pd(k, all(1.0)), k);
    const __m512d f = _mm512_sub_pd(m, all(1.0));
    const __m512d d_hi = _mm512_add_pd(all(2.0), f);
    // The part of 2 + f that d_hi could not hold. It is exact because 2 is larger than |f|.
    const __m512d d_lo = _mm512_sub_pd(f, _mm512_sub_pd(d_hi, all(2.0)));
    const __m512d s = _mm512_div_pd(f, d_hi);
    const __m512d p_hi = _mm512_mul_pd(s, d_hi);
    // Multiplying by 2^27 + 1 splits s and d_hi into halves short enough for their partial
    // products to be exact. p_lo is then the exact rounding error of p_hi, provided the operations
    // are neither fused nor reordered.
    const __m512d ca = _mm512_mul_pd(all(134217729.0), s), cb = _mm512_mul_pd(all(134217729.0), d_hi);
    const __m512d ah = _mm512_sub_pd(ca, _mm512_sub_pd(ca, s)), al = _mm512_sub_pd(s, ah);
    const __m512d bh = _mm512_sub_pd(cb, _mm512_sub_pd(cb, d_hi)), bl = _mm512_sub_pd(d_hi, bh);
    const __m512d p_lo = _mm512_add_pd(
        _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(ah, bh), p_hi), _mm512_mul_pd(ah, bl)),
                      _mm512_mul_pd(al, bh)),
        _mm512_mul_pd(al, bl));
    // The remainder of the division, divided once more: s + s_lo is the quotient to more than
    // double precision.
    const __m512d s_lo =
        _mm512_div_pd(_mm512_sub_pd(_mm512_sub_pd(_mm512_sub_pd(f, p_hi), p_lo), _mm512_mul_pd(s, d_lo)), d_hi);
    const __m512d z = _mm512_mul_pd(s, s);
    __m512d q = all(ATANH_COEFF[11]);
    for (int i = 10; i >= 0; i--) q = _mm512_add_pd(all(ATANH_COEFF[i]), _mm512_mul_pd(z, q));
    const __m512d two_s = _mm512_mul_pd(all(2.0), s);
    const __m512d tail = _mm512_mul_pd(_mm512_mul_pd(two_s, z), q);
    const __m512d a = _mm512_mul_pd(k, all(LN2_HI));
    const __m512d h = _mm512_add_pd(a, two_s);
    // The error term must hold whichever addend is larger, as k = 0 makes a zero while two_s is
    // not.
    const __m512d bv = _mm512_sub_pd(h, a);
    const __m512d err = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(h, bv)), _mm512_sub_pd(two_s, bv));
    const __m512d small = _mm512_add_pd(err, _mm512_add_pd(_mm512_mul_pd(k, all(LN2_LO)),
                                                           _mm512_add_pd(_mm512_mul_pd(all(2.0), s_lo), tail)));
    const __m512d hi = _mm512_add_pd(h, small);
    const __m512d lo = _mm512_sub_pd(small, _mm512_sub_pd(hi, h));
    return _mm512_add_pd(hi, lo);
}

// Normal, finite and positive (false for NaN): the scalar logarithm's plain path.
inline __mmask8 log_plain(__m512d v) {
    // The lower bound is the smallest normal double, so zero, negative numbers and subnormals fail
    // along with infinity.
    return _mm512_cmp_pd_mask(v, all(0x1p-1022), _CMP_GE_OQ) & less(v, all(INF));
}

} // namespace

// Fewer than eight arguments left go through the AVX2 forms (the same bits).
void m_log_batch_avx512(const double *x, double *out, int n) {
    int i = 0;
    // Two registers per pass let their independent chains of operations overlap. One argument
    // outside the plain range sends all sixteen to the portable batch.
    for (; i + 16 <= n; i += 16) {
        const __m512d v0 = _mm512_loadu_pd(x + i), v1 = _mm512_loadu_pd(x + i + 8);
        if ((log_plain(v0) & log_plain(v1)) == 0xff) {
            const __m512d r0 = log8(v0), r1 = log8(v1);
            _mm512_storeu_pd(out + i, r0);
            _mm512_storeu_pd(out + i + 8, r1);
        } else {
            m_log_batch_portable(x + i, out + i, 16);
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m512d v = _mm512_loadu_pd(x + i);
        if (log_plain(v) == 0xff) _mm512_storeu_pd(out + i, log8(v));
        else m_log_batch_portable(x + i, out + i, 8);
    }
    if (i < n) m_log_batch_avx2(x + i, out + i, n - i);
}

// Same pattern as the logarithm: sixteen, then eight, then the rest. The limit of 700 is what
// keeps exp8's exponent in range.
void m_exp_batch_avx512(const double *x, double *out, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d v0 = _mm512_loadu_pd(x + i), v1 = _mm512_loadu_pd(x + i + 8);
        // false for NaN
        if ((less_equal(abs8(v0), all(700.0)) & less_equal(abs8(v1), all(700.0))) == 0xff) {
            const __m512d r0 = exp8(v0), r1 = exp8(v1);
            _mm512_storeu_pd(out + i, r0);
            _mm512_storeu_pd(out + i + 8, r1);
        } else {
            m_exp_batch_portable(x + i, out + i, 16);
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m512d v = _mm512_loadu_pd(x + i);
        if (less_equal(abs8(v), all(700.0)) == 0xff) _mm512_storeu_pd(out + i, exp8(v));
        else m_exp_batch_portable(x + i, out + i, 8);
    }
    if (i < n) m_exp_batch_avx2(x + i, out + i, n - i);
}

// G groups of eight arguments (G <= 8) at y, x: the reduced arguments, then each step of the
// series over all of them, the groups' values held in registers from step to step so that the
// groups' chains overlap, then the results. Returns false where an argument is NaN or infinite
// (the caller then takes the portable batch for these).
template <int G> bool atan2_groups(const double *y, const double *x, double *out) {
    __m512d u[G], z[G], q[G];
    bool special = false;
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
        const __m512d vy = _mm512_loadu_pd(y + 8 * g), vx = _mm512_loadu_pd(x + 8 * g);
        // Only noted, not acted on: the pass still writes every result, and the caller overwrites
        // them when false is returned.
        special = special || !(all_finite(vy) && all_finite(vx));
        const __m512d ax = abs8(vx), ay = abs8(vy);
        const __mmask8 le = less_equal(ay, ax);
        const __m512d num = select(le, ay, ax), den = select(le, ax, ay);
        const __mmask8 near = less_equal(num, _mm512_mul_pd(all(TAN_PI_8), den));
        // Keeps |u| within tan(pi/8), where the series converges quickly. Beyond that bound it
        // uses atan(n/d) = pi/4 + atan((n - d) / (n + d)), whose pi/4 atan2_finish8 adds back.
        u[g] = _mm512_div_pd(select(near, num, _mm512_sub_pd(num, den)), select(near, den, _mm512_add_pd(num, den)));
        z[g] = _mm512_mul_pd(u[g], u[g]);
        q[g] = all(ATAN_COEFF[20]);
    }
    // Coefficients outside, groups inside: a group's next step must wait for its last one, and the
    // other groups fill that wait.
    for (int c = 19; c >= 0; c--) {
        const __m512d coeff = all(ATAN_COEFF[c]);
#pragma GCC unroll 8
        for (int g = 0; g < G; g++) q[g] = _mm512_add_pd(coeff, _mm512_mul_pd(z[g], q[g]));
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
        const __m512d vy = _mm512_loadu_pd(y + 8 * g), vx = _mm512_loadu_pd(x + 8 * g);
        const __m512d s = _mm512_add_pd(u[g], _mm512_mul_pd(_mm512_mul_pd(u[g], z[g]), q[g]));
        _mm512_storeu_pd(out + 8 * g, atan2_finish8(vy, vx, s));
    }
    return !special;
}

void m_atan2_batch_avx512(const double *y, const double *x, double *out, int n) {
    // In passes over up to 64 arguments; a shorter rest as four, two and one group.
    int i = 0;
    // The call to atan2_groups is evaluated as an argument, so it sees i before it advances here.
    // The portable batch reads y and x again after out was written, so out must not overlap them.
    auto pass = [&](int groups, bool plain) {
        if (!plain) m_atan2_batch_portable(y + i, x + i, out + i, 8 * groups);
        i += 8 * groups;
    };
    while (i + 64 <= n) pass(8, atan2_groups<8>(y + i, x + i, out + i));
    // After the loop fewer than 64 remain, so each smaller size is needed at most once: 63 goes as
    // 32, 16, 8 and 7 for the AVX2 form.
    if (i + 32 <= n) pass(4, atan2_groups<4>(y + i, x + i, out + i));
    if (i + 16 <= n) pass(2, atan2_groups<2>(y + i, x + i, out + i));
    if (i + 8 <= n) pass(1, atan2_groups<1>(y + i, x + i, out + i));
    if (i < n) m_atan2_batch_avx2(y + i, x + i, out + i, n - i);
}

// Both results come from one reduction per argument. Every lane must be within REDUCTION_LIMIT for
// sincos8, otherwise the whole group goes to the portable batch.
void m_sincos_batch_avx512(const double *x, double *s, double *c, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d v0 = _mm512_loadu_pd(x + i), v1 = _mm512_loadu_pd(x + i + 8);
        // false for NaN
        if ((less_equal(abs8(v0), all(REDUCTION_LIMIT)) & less_equal(abs8(v1), all(REDUCTION_LIMIT))) == 0xff) {
            __m512d s0, c0, s1, c1;
            sincos8(v0, s0, c0);
            sincos8(v1, s1, c1);
            _mm512_storeu_pd(s + i, s0);
            _mm512_storeu_pd(c + i, c0);
            _mm512_storeu_pd(s + i + 8, s1);
            _mm512_storeu_pd(c + i + 8, c1);
        } else {
            m_sincos_batch_portable(x + i, s + i, c + i, 16);
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m512d v = _mm512_loadu_pd(x + i);
        if (less_equal(abs8(v), all(REDUCTION_LIMIT)) == 0xff) {
            __m512d vs, vc;
            sincos8(v, vs, vc);
            _mm512_storeu_pd(s + i, vs);
            _mm512_storeu_pd(c + i, vc);
        } else {
            m_sincos_batch_portable(x + i, s + i, c + i, 8);
        }
    }
    if (i < n) m_sincos_batch_avx2(x + i, s + i, c + i, n - i);
}

} // namespace svs
#endif
