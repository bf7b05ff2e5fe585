// The mathematical functions of the encoder, in one place.
//
// Every stage calls these instead of the C library directly. The C runtimes do not agree to
// the last bit: glibc, the Windows runtime and Wine's each round exp, log, pow, sin, cos and
// atan2 their own way, and a single differing bit in a table or a threshold changes the
// quantization, so the same WAV file would give different MP3 files on Linux and Windows.
// These are therefore our own implementations, in plain double arithmetic (no fused
// multiply-add, SSE2 on 32-bit x86), so that every build computes the same double for the same
// argument. They are accurate to about one unit in the last place; they are not correctly
// rounded, and need not be: what matters is that they are the same everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/cpu.h"

// The one switch between forms: SSE2 helpers where the build targets SSE2 (both x86 builds),
// the portable forms everywhere else. The portable forms are compiled on every build, so the
// tests can hold the two against each other.
#if defined(SVS_X86)
#define SVS_MATHFN_SSE2 1
#include "common/x86/mathfn_sse2.h"
#else
#define SVS_MATHFN_SSE2 0
#endif

namespace svs {

// pi to fifteen significant digits, not the closest double: every angle of the encoder (analysis
// windows, MDCT kernels, FFT twiddles) has always been computed with this value, and the closest
// double would move their last bits and with them the output.
constexpr double PI = 3.14159265358979;

namespace mathfn_detail {

// --- Bits and exact arithmetic --------------------------------------------------------------

inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double double_of(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// 2^n for n in [-1022, 1023].
inline double two_to(int n) { return double_of(static_cast<uint64_t>(n + 1023) << 52); }

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

inline bool is_nan(double x) { return x != x; }

inline double abs_of(double x) { return double_of(bits_of(x) & 0x7fffffffffffffffull); }

// hi + lo = a + b exactly, hi the rounded sum.
inline void two_sum(double a, double b, double &hi, double &lo) {
    hi = a + b;
    const double bv = hi - a;
    lo = (a - (hi - bv)) + (b - bv);
}

// The same when |a| >= |b|.
inline void fast_two_sum(double a, double b, double &hi, double &lo) {
    hi = a + b;
    lo = b - (hi - a);
}

// hi + lo = a * b exactly (Dekker's product: the build contracts nothing into an FMA).
inline void two_prod(double a, double b, double &hi, double &lo) {
    constexpr double SPLIT = 134217729.0; // 2^27 + 1
    hi = a * b;
    const double ca = SPLIT * a, cb = SPLIT * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

// Nearest integer of x (|x| < 2^31), halves away from zero.
inline int round_to_int(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }

// --- exp ------------------------------------------------------------------------------------

// ln 2 in two parts: LN2_HI has 32 significant bits, so k * LN2_HI is exact for every k used.
constexpr double LN2_HI = 0x1.62e42ff000000p-1;
constexpr double LN2_LO = -0x1.718432a1b0e26p-35;
constexpr double INV_LN2 = 0x1.71547652b82fep+0;

// 1/n! for n = 2..14 (the factorials are exact doubles, each quotient rounded once).
constexpr double EXP_COEFF[] = {
    1.0 / 2.0,          1.0 / 6.0,          1.0 / 24.0,          1.0 / 120.0,
    1.0 / 720.0,        1.0 / 5040.0,       1.0 / 40320.0,       1.0 / 362880.0,
    1.0 / 3628800.0,    1.0 / 39916800.0,   1.0 / 479001600.0,   1.0 / 6227020800.0,
    1.0 / 87178291200.0,
};

// e^(x + xlo), xlo a small correction to x (the low part of a double-double argument).
inline double exp_dd(double x, double xlo) {
    if (is_nan(x)) return x;
    if (x > 709.782712893384) return INF;
    if (x < -745.1332191019412) return 0.0;

    // x = k ln2 + r, |r| <= ln2 / 2; hi is exact, lo collects the small terms.
    const int k = round_to_int(x * INV_LN2);
    const double hi = x - k * LN2_HI;
    const double lo = k * LN2_LO - xlo;
    const double r = hi - lo;

    // e^r = 1 + r + r^2 (1/2 + r/6 + ...); the remainder past r^14 is below 2^-57.
    double q = EXP_COEFF[12];
    for (int i = 11; i >= 0; i--) q = EXP_COEFF[i] + r * q;
    const double e = 1.0 + (hi - (lo - r * r * q));

    if (k > 1023) return e * two_to(1023) * two_to(k - 1023);
    if (k < -1021) return e * two_to(k + 54) * two_to(-54); // one rounding, into the subnormals
    return e * two_to(k);
}

// --- log ------------------------------------------------------------------------------------

constexpr double SQRT2 = 0x1.6a09e667f3bcdp+0;

// 1/(2n+1) for n = 1..12: 2 atanh(s) = 2s + 2s^3/3 + 2s^5/5 + ...
constexpr double ATANH_COEFF[] = {
    1.0 / 3.0,  1.0 / 5.0,  1.0 / 7.0,  1.0 / 9.0,  1.0 / 11.0, 1.0 / 13.0,
    1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0, 1.0 / 23.0, 1.0 / 25.0,
};

// ln x as hi + lo, for finite x > 0, to about 2^-100 relative.
inline void log_dd(double x, double &hi, double &lo) {
    int k = 0;
    if (x < 0x1p-1022) { // subnormal: scale into the normal range first
        x *= 0x1p54;
        k = -54;
    }
    const uint64_t b = bits_of(x);
    k += static_cast<int>((b >> 52) & 0x7ff) - 1023;
    double m = double_of((b & 0x000fffffffffffffull) | 0x3ff0000000000000ull); // [1, 2)
    if (m > SQRT2) {
        m *= 0.5;
        k += 1;
    }
    // ln m = 2 atanh(s), s = f / (2 + f), |s| <= 0.1716.
    const double f = m - 1.0; // exact
    double d_hi, d_lo;
    fast_two_sum(2.0, f, d_hi, d_lo);
    const double s = f / d_hi;
    double p_hi, p_lo;
    two_prod(s, d_hi, p_hi, p_lo);
    const double s_lo = (((f - p_hi) - p_lo) - s * d_lo) / d_hi;

    const double z = s * s;
    double q = ATANH_COEFF[11];
    for (int i = 10; i >= 0; i--) q = ATANH_COEFF[i] + z * q;
    const double tail = 2.0 * s * z * q;

    double h, e;
    two_sum(k * LN2_HI, 2.0 * s, h, e);
    fast_two_sum(h, e + (k * LN2_LO + (2.0 * s_lo + tail)), hi, lo);
}

// --- sin and cos ----------------------------------------------------------------------------

// pi/2 in three parts; the first two have 33 significant bits, so n * part is exact for
// n < 2^20.
constexpr double PIO2_1 = 0x1.921fb54400000p+0;
constexpr double PIO2_2 = 0x1.0b4611a600000p-34;
constexpr double PIO2_3 = 0x1.3198a2e037073p-69;
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
constexpr double PIO4 = 0x1.921fb54442d18p-1;
constexpr double PIO2_HI = 0x1.921fb54442d18p+0;

// (-1)^n / (2n+1)! for n = 1..8, and (-1)^n / (2n)! for n = 2..9.
constexpr double SIN_COEFF[] = {
    -1.0 / 6.0,           1.0 / 120.0,           -1.0 / 5040.0,           1.0 / 362880.0,
    -1.0 / 39916800.0,    1.0 / 6227020800.0,    -1.0 / 1307674368000.0,  1.0 / 355687428096000.0,
};
constexpr double COS_COEFF[] = {
    1.0 / 24.0,            -1.0 / 720.0,            1.0 / 40320.0,
    -1.0 / 3628800.0,      1.0 / 479001600.0,       -1.0 / 87178291200.0,
    1.0 / 20922789888000.0, -1.0 / 6402373705728000.0,
};

// sin(r + rl) and cos(r + rl) for |r| <= pi/4, rl a tiny correction.
inline double sin_kernel(double r, double rl) {
    const double z = r * r;
    double q = SIN_COEFF[7];
    for (int i = 6; i >= 0; i--) q = SIN_COEFF[i] + z * q;
    return r + (r * z * q + (rl - 0.5 * z * rl));
}

inline double cos_kernel(double r, double rl) {
    const double z = r * r;
    double q = COS_COEFF[7];
    for (int i = 6; i >= 0; i--) q = COS_COEFF[i] + z * q;
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * z * q - r * rl));
}

// x = n pi/2 + (r + rl), |r| <= about pi/4; returns n mod 4.
inline int reduce_half_pi(double x, double &r, double &rl) {
    if (abs_of(x) <= PIO4) {
        r = x;
        rl = 0.0;
        return 0;
    }
    const double n = static_cast<double>(round_to_int(x * TWO_OVER_PI));
    const double a = x - n * PIO2_1; // exact
    double s, e;
    two_sum(a, -(n * PIO2_2), s, e);
    fast_two_sum(s, e - n * PIO2_3, r, rl);
    return static_cast<int>(static_cast<int64_t>(n) & 3);
}

// Arguments beyond this lose the exactness of the reduction; the encoder never forms them.
constexpr double REDUCTION_LIMIT = 0x1p19 * 1.5707963267948966;

inline double sin_or_cos(double x, int shift) {
    if (is_nan(x) || abs_of(x) == INF) return NAN_VALUE;
    // Beyond the limit the argument is first taken modulo the double nearest 2 pi (fmod is
    // exact on every runtime): the same value on every build, only not the true sine.
    if (abs_of(x) > REDUCTION_LIMIT) x = std::fmod(x, 2.0 * PIO2_HI);
    double r, rl;
    const int quadrant = (reduce_half_pi(x, r, rl) + shift) & 3;
    switch (quadrant) {
    case 0: return sin_kernel(r, rl);
    case 1: return cos_kernel(r, rl);
    case 2: return -sin_kernel(r, rl);
    default: return -cos_kernel(r, rl);
    }
}

// --- atan2 ----------------------------------------------------------------------------------

constexpr double PI_HI = 0x1.921fb54442d18p+1;
constexpr double PI_LO = 0x1.1a62633145c07p-53;
constexpr double PIO2_LO = 0x1.1a62633145c07p-54;
constexpr double PIO4_HI = 0x1.921fb54442d18p-1;
constexpr double PIO4_LO = 0x1.1a62633145c07p-55;
constexpr double TAN_PI_8 = 0x1.a827999fcef32p-2;

// (-1)^n / (2n+1) for n = 1..21: atan u = u - u^3/3 + u^5/5 - ...
constexpr double ATAN_COEFF[] = {
    -1.0 / 3.0,  1.0 / 5.0,  -1.0 / 7.0,  1.0 / 9.0,  -1.0 / 11.0, 1.0 / 13.0, -1.0 / 15.0,
    1.0 / 17.0,  -1.0 / 19.0, 1.0 / 21.0, -1.0 / 23.0, 1.0 / 25.0, -1.0 / 27.0, 1.0 / 29.0,
    -1.0 / 31.0, 1.0 / 33.0, -1.0 / 35.0, 1.0 / 37.0, -1.0 / 39.0, 1.0 / 41.0, -1.0 / 43.0,
};

// atan u for |u| <= tan(pi/8); the remainder past u^43 is below 2^-56 of the result.
inline double atan_series(double u) {
    const double z = u * u;
    double q = ATAN_COEFF[20];
    for (int i = 19; i >= 0; i--) q = ATAN_COEFF[i] + z * q;
    return u + u * z * q;
}

// atan(n / d) for 0 <= n <= d, d > 0. Above tan(pi/8) it is pi/4 + atan((n - d) / (n + d)),
// formed from n and d themselves rather than from their rounded quotient.
inline double atan_ratio(double n, double d) {
    if (n <= TAN_PI_8 * d) return atan_series(n / d);
    return PIO4_HI + (atan_series((n - d) / (n + d)) + PIO4_LO);
}

inline bool sign_bit(double x) { return (bits_of(x) >> 63) != 0; }

inline double with_sign_of(double magnitude, double sign) { return sign_bit(sign) ? -magnitude : magnitude; }

// --- pow ------------------------------------------------------------------------------------

// 0 not an integer, 1 an even integer, 2 an odd integer.
inline int integer_kind(double y) {
    const double a = abs_of(y);
    if (a >= 0x1p53) return a == INF ? 0 : 1;
    const int64_t i = static_cast<int64_t>(a);
    if (static_cast<double>(i) != a) return 0;
    return (i & 1) ? 2 : 1;
}

} // namespace mathfn_detail

// The square root is correctly rounded (IEEE 754 requires it), so every form gives the same
// double; only NaN results may differ in their payload.
inline double m_sqrt_portable(double x) { return std::sqrt(x); }

#if SVS_MATHFN_SSE2
inline double m_sqrt(double x) { return mathfn_sse2::sqrt(x); }
#else
inline double m_sqrt(double x) { return m_sqrt_portable(x); }
#endif

inline double m_exp(double x) { return mathfn_detail::exp_dd(x, 0.0); }

inline double m_log(double x) {
    using namespace mathfn_detail;
    if (is_nan(x)) return x;
    if (x < 0.0) return NAN_VALUE;
    if (x == 0.0) return -INF;
    if (x == INF) return x;
    double hi, lo;
    log_dd(x, hi, lo);
    return hi + lo;
}

inline double m_pow(double x, double y) {
    using namespace mathfn_detail;
    if (y == 0.0 || x == 1.0) return 1.0;
    if (is_nan(x) || is_nan(y)) return NAN_VALUE;
    const double ax = abs_of(x);
    if (abs_of(y) == INF) {
        if (ax == 1.0) return 1.0;
        return (ax < 1.0) == (y < 0.0) ? INF : 0.0;
    }
    const int kind = integer_kind(y);
    const bool negative = sign_bit(x) && kind == 2;
    if (ax == 0.0 || ax == INF) {
        // pow(+-0, y) and pow(+-inf, y): zero or infinity, signed for odd integers y.
        const double magnitude = (ax == 0.0) == (y < 0.0) ? INF : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (x < 0.0 && kind == 0) return NAN_VALUE;

    // x^y = e^(y ln|x|), the logarithm and the product carried in double-double.
    double l_hi, l_lo, p_hi, p_lo;
    log_dd(ax, l_hi, l_lo);
    two_prod(y, l_hi, p_hi, p_lo);
    const double result = exp_dd(p_hi, p_lo + y * l_lo);
    return negative ? -result : result;
}

inline double m_sin(double x) {
    using namespace mathfn_detail;
    if (abs_of(x) < 0x1p-27) return x; // sin x rounds to x, and keeps its sign
    return sin_or_cos(x, 0);
}

inline double m_cos(double x) {
    using namespace mathfn_detail;
    if (abs_of(x) < 0x1p-27) return 1.0;
    return sin_or_cos(x, 1);
}

inline double m_atan2(double y, double x) {
    using namespace mathfn_detail;
    if (is_nan(x) || is_nan(y)) return NAN_VALUE;
    const double ax = abs_of(x), ay = abs_of(y);
    double a;
    if (ay == 0.0) {
        a = sign_bit(x) ? PI_HI : 0.0;
    } else if (ax == INF) {
        a = ay == INF ? (sign_bit(x) ? 3.0 * PIO4_HI : PIO4_HI) : (sign_bit(x) ? PI_HI : 0.0);
    } else if (ax == 0.0 || ay == INF) {
        a = PIO2_HI;
    } else {
        if (ay <= ax) a = atan_ratio(ay, ax);
        else a = PIO2_HI - (atan_ratio(ax, ay) - PIO2_LO);
        if (sign_bit(x)) a = PI_HI - (a - PI_LO);
    }
    return with_sign_of(a, y);
}

} // namespace svs
