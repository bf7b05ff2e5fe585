#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#if defined(SVS_HAVE_MPFR)
#include <mpfr.h>
#endif

#include "common/mathfn.h"
#include "fnv.h"

namespace svs {
namespace {

uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Distance in units in the last place, over the ordered doubles.
int64_t ulps_between(double a, double b) {
    auto ordered = [](double x) {
        const int64_t v = static_cast<int64_t>(bits_of(x));
        return v < 0 ? std::numeric_limits<int64_t>::min() - v : v;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// A cheap deterministic sequence in [0, 1).
struct Sequence {
    uint64_t state = 88172645463325252ull;
    double next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

// Against glibc, which rounds these functions correctly or nearly so: our functions stay within
// one unit (two for atan2, whose quadrant and ratio steps each round) of the true value.
TEST(MathFunctions, StayWithinAnUlpOfTheCLibrary) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "only glibc rounds these functions closely enough to serve as the reference";
#endif
    Sequence seq;
    int64_t worst[6] = {};
    for (int i = 0; i < 200000; i++) {
        const double e = (2 * seq.next() - 1) * 700;
        worst[0] = std::max(worst[0], ulps_between(m_exp(e), std::exp(e)));
        const double l = std::exp((2 * seq.next() - 1) * 700);
        worst[1] = std::max(worst[1], ulps_between(m_log(l), std::log(l)));
        const double px = std::exp((2 * seq.next() - 1) * 20), py = (2 * seq.next() - 1) * 30;
        worst[2] = std::max(worst[2], ulps_between(m_pow(px, py), std::pow(px, py)));
        const double s = (2 * seq.next() - 1) * 100;
        worst[3] = std::max(worst[3], ulps_between(m_sin(s), std::sin(s)));
        worst[4] = std::max(worst[4], ulps_between(m_cos(s), std::cos(s)));
        const double y = (2 * seq.next() - 1) * 10, x = (2 * seq.next() - 1) * 10;
        worst[5] = std::max(worst[5], ulps_between(m_atan2(y, x), std::atan2(y, x)));
    }
    EXPECT_LE(worst[0], 1) << "exp";
    EXPECT_LE(worst[1], 1) << "log";
    EXPECT_LE(worst[2], 1) << "pow";
    EXPECT_LE(worst[3], 1) << "sin";
    EXPECT_LE(worst[4], 1) << "cos";
    EXPECT_LE(worst[5], 2) << "atan2";
}

#if defined(SVS_HAVE_MPFR)
// How far `got` lies from the exact value held in `exact`, in units in the last place of a
// double in the exact value's binade (2^-1074 among the subnormals). 0.5 is the most a
// correctly rounded result may be off.
double error_in_ulps(double got, mpfr_srcptr exact) {
    if (mpfr_zero_p(exact)) return got == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    mpfr_t d;
    mpfr_init2(d, 64);
    mpfr_sub_d(d, exact, got, MPFR_RNDN);
    mpfr_abs(d, d, MPFR_RNDN);
    long e = 0;
    mpfr_get_d_2exp(&e, exact, MPFR_RNDN); // exact = m 2^e with 0.5 <= |m| < 1
    const long ulp = std::max(e - 53, -1074L);
    mpfr_mul_2si(d, d, -ulp, MPFR_RNDN);
    const double r = mpfr_get_d(d, MPFR_RNDU);
    mpfr_clear(d);
    return r;
}

using Reference = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
using Ours = double (*)(double, double);
#endif

// Against values correctly rounded by MPFR, over random arguments in the ranges the functions
// serve and over the very arguments the stages form (step sizes, the 3/4 and 4/3 powers of the
// quantizer, decibel levels, window and kernel angles). Each function keeps the bound stated
// in its row, in units in the last place of the exact value: log within 0.55 (a hair above
// correct rounding, which it misses about once in a million); exp, sin and cos within one;
// pow within 1.5, as the rounding of its logarithm is magnified by the exponent; atan2 within
// 2.5, as its quadrant steps add a rounded multiple of pi/4. sqrt (bound 0.5) must be
// correctly rounded for every argument.
TEST(MathFunctions, WithinTheirBoundOfTheCorrectlyRoundedValue) {
#if !defined(SVS_HAVE_MPFR)
    GTEST_SKIP() << "MPFR was not found when the tests were built (Debian libmpfr-dev); it gives the "
                    "correctly rounded values to compare with";
#else
    struct Row {
        const char *name;
        double bound;
        Ours ours;
        Reference reference;
        std::vector<std::pair<double, double>> args;
    };
    Row rows[] = {
        {"exp", 1.0, [](double x, double) { return m_exp(x); },
         [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_exp(r, x, m); }, {}},
        {"log", 0.55, [](double x, double) { return m_log(x); },
         [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_log(r, x, m); }, {}},
        {"pow", 1.5, [](double x, double y) { return m_pow(x, y); },
         [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t m) { return mpfr_pow(r, x, y, m); }, {}},
        {"sin", 1.0, [](double x, double) { return m_sin(x); },
         [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_sin(r, x, m); }, {}},
        {"cos", 1.0, [](double x, double) { return m_cos(x); },
         [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_cos(r, x, m); }, {}},
        {"atan2", 2.5, [](double y, double x) { return m_atan2(y, x); },
         [](mpfr_ptr r, mpfr_srcptr y, mpfr_srcptr x, mpfr_rnd_t m) { return mpfr_atan2(r, y, x, m); }, {}},
        {"sqrt", 0.5, [](double x, double) { return m_sqrt(x); },
         [](mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr, mpfr_rnd_t m) { return mpfr_sqrt(r, x, m); }, {}},
    };
    auto &exp_args = rows[0].args, &log_args = rows[1].args, &pow_args = rows[2].args;
    auto &sin_args = rows[3].args, &cos_args = rows[4].args, &atan2_args = rows[5].args;
    auto &sqrt_args = rows[6].args;

    Sequence seq;
    auto wide = [&seq](double range) { return std::exp((2 * seq.next() - 1) * range); };
    for (int i = 0; i < 20000; i++) {
        exp_args.push_back({-744 + seq.next() * (709 + 744), 0});
        exp_args.push_back({(2 * seq.next() - 1) * 1e-3, 0});
        log_args.push_back({wide(744), 0});
        log_args.push_back({1 + (2 * seq.next() - 1) * 1e-4, 0}); // where ln x is small
        pow_args.push_back({wide(20), (2 * seq.next() - 1) * 30});
        const double angle = (2 * seq.next() - 1) * (i % 8 == 0 ? 800000 : 200);
        sin_args.push_back({angle, 0});
        cos_args.push_back({angle, 0});
        atan2_args.push_back({(2 * seq.next() - 1) * 10, (2 * seq.next() - 1) * 10});
        atan2_args.push_back({wide(30), (2 * seq.next() - 1) * 1e-6}); // near the axes
        sqrt_args.push_back({wide(700), 0});
    }
    // The arguments of the stages.
    for (int q = -1000; q <= 1000; q++) pow_args.push_back({2.0, q / 4.0});
    for (int i = 0; i <= 8206; i++) {
        pow_args.push_back({static_cast<double>(i), 4.0 / 3.0});
        pow_args.push_back({i * 3.7 + 0.01, 0.75});
    }
    for (int k = -300; k <= 300; k++) {
        pow_args.push_back({10.0, k * 0.0731});
        exp_args.push_back({k * 0.5 * 0.2302585093, 0}); // decibels to energy ratios
        log_args.push_back({1.0 + k * k * 0.37, 0});
    }
    const double pi_72 = PI / 72, pi_24 = PI / 24, pi_64 = PI / 64;
    for (int m = 0; m < 18; m++)
        for (int k = 0; k < 36; k++) cos_args.push_back({pi_72 * (2 * k + 19) * (2 * m + 1), 0});
    for (int m = 0; m < 6; m++)
        for (int k = 0; k < 12; k++) cos_args.push_back({pi_24 * (2 * k + 7) * (2 * m + 1), 0});
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 64; k++) cos_args.push_back({(2 * i + 1) * (16 - k) * pi_64, 0});
    for (int k = 0; k < 36; k++) sin_args.push_back({PI / 36 * (k + 0.5), 0});
    for (int i = 0; i < 1024; i++) cos_args.push_back({2.0 * PI * (i - 0.5) / 1024.0, 0});
    for (int i = -40; i <= 40; i++)
        for (int j = -40; j <= 40; j++) atan2_args.push_back({i * 0.37 + (i & 1) * 1e-3, j * 0.29 - (j & 1) * 1e-3});

    mpfr_t x, y, exact;
    mpfr_inits2(160, x, y, exact, static_cast<mpfr_ptr>(nullptr));
    for (const Row &row : rows) {
        double worst = 0;
        std::pair<double, double> worst_at{};
        long rounded = 0;
        for (const auto &a : row.args) {
            mpfr_set_d(x, a.first, MPFR_RNDN);
            mpfr_set_d(y, a.second, MPFR_RNDN);
            row.reference(exact, x, y, MPFR_RNDN);
            const double got = row.ours(a.first, a.second);
            const double e = error_in_ulps(got, exact);
            if (!(e <= worst)) {
                worst = e;
                worst_at = a;
            }
            rounded += got == mpfr_get_d(exact, MPFR_RNDN);
        }
        if (row.bound == 0.5) {
            EXPECT_EQ(rounded, static_cast<long>(row.args.size())) << row.name << " is not correctly rounded";
        } else {
            EXPECT_LE(worst, row.bound) << row.name << "(" << worst_at.first << ", " << worst_at.second << ")";
        }
        std::printf("%-5s worst %.3f ulp (bound %.2f), correctly rounded for %.2f %% of %zu arguments\n", row.name,
                    worst, row.bound, 100.0 * rounded / row.args.size(), row.args.size());
    }
    mpfr_clears(x, y, exact, static_cast<mpfr_ptr>(nullptr));
#endif
}

// The stages rely on these being exact: powers of two as step sizes, and the integer part of
// a base-2 logarithm formed as a quotient of logarithms.
TEST(MathFunctions, ExactWherePowersOfTwoAreExpected) {
    for (int k = -1074; k <= 1023; k++) {
        const double v = std::ldexp(1.0, k);
        ASSERT_EQ(m_pow(2.0, k), v) << k;
        if (k > 0) {
            ASSERT_EQ(static_cast<int>(m_log(v) / m_log(2.0)), k) << k;
        }
    }
    for (int q = -400; q <= 400; q += 4) EXPECT_EQ(m_pow(2.0, q / 4.0), std::ldexp(1.0, q / 4));
    EXPECT_EQ(m_pow(3.0, 2.0), 9.0);
    EXPECT_EQ(m_pow(10.0, 3.0), 1000.0);
    EXPECT_EQ(m_pow(8.0, 1.0 / 3.0), 2.0);
    EXPECT_EQ(m_pow(16.0, 0.75), 8.0);
    EXPECT_EQ(m_exp(0.0), 1.0);
    EXPECT_EQ(m_log(1.0), 0.0);
    EXPECT_EQ(m_sqrt(2.0), std::sqrt(2.0));
    EXPECT_EQ(m_sqrt(0x1.fffffffffffffp-1), std::sqrt(0x1.fffffffffffffp-1));
}

TEST(MathFunctions, SpecialArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double got, want; const char *what; };
    const Case cases[] = {
        {m_pow(-2.0, 3.0), -8.0, "pow(-2, 3)"},        {m_pow(-2.0, 2.0), 4.0, "pow(-2, 2)"},
        {m_pow(0.0, -1.0), inf, "pow(0, -1)"},          {m_pow(-0.0, -3.0), -inf, "pow(-0, -3)"},
        {m_pow(0.0, 2.5), 0.0, "pow(0, 2.5)"},          {m_pow(nan, 0.0), 1.0, "pow(nan, 0)"},
        {m_pow(1.0, nan), 1.0, "pow(1, nan)"},          {m_pow(0.5, inf), 0.0, "pow(0.5, inf)"},
        {m_pow(2.0, -inf), 0.0, "pow(2, -inf)"},        {m_pow(2.0, 2000.0), inf, "pow(2, 2000)"},
        {m_pow(-inf, 3.0), -inf, "pow(-inf, 3)"},       {m_exp(-inf), 0.0, "exp(-inf)"},
        {m_exp(710.0), inf, "exp(710)"},                {m_exp(-746.0), 0.0, "exp(-746)"},
        {m_exp(-745.0), 0x1p-1074, "exp(-745)"},        {m_log(0.0), -inf, "log(0)"},
        {m_log(inf), inf, "log(inf)"},                  {m_log(0x1p-1074), -744.4400719213812, "log(min)"},
        {m_atan2(0.0, -1.0), 3.141592653589793, "atan2(0, -1)"},
        {m_atan2(-0.0, -1.0), -3.141592653589793, "atan2(-0, -1)"},
        {m_atan2(1.0, 0.0), 1.5707963267948966, "atan2(1, 0)"},
        {m_atan2(-1.0, -0.0), -1.5707963267948966, "atan2(-1, -0)"},
        {m_atan2(inf, -inf), 2.356194490192345, "atan2(inf, -inf)"},
        {m_atan2(-5.0, inf), -0.0, "atan2(-5, inf)"},   {m_atan2(1.0, 1.0), 0.7853981633974483, "atan2(1, 1)"},
        {m_cos(0.0), 1.0, "cos(0)"},                    {m_sin(1e-300), 1e-300, "sin(tiny)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        EXPECT_EQ(std::signbit(c.got), std::signbit(c.want)) << c.what;
    }
    EXPECT_TRUE(std::signbit(m_sin(-0.0)));
    EXPECT_TRUE(std::isnan(m_pow(-8.0, 1.0 / 3.0)));
    EXPECT_TRUE(std::isnan(m_log(-1.0)));
    EXPECT_TRUE(std::isnan(m_sin(inf)));
    EXPECT_TRUE(std::isnan(m_cos(nan)));
    EXPECT_TRUE(std::isnan(m_atan2(nan, 1.0)));
}

// Symmetries the stages' tables assume (windows, kernels, phases).
TEST(MathFunctions, Symmetries) {
    Sequence seq;
    for (int i = 0; i < 10000; i++) {
        const double x = (2 * seq.next() - 1) * 50;
        ASSERT_EQ(m_sin(-x), -m_sin(x)) << x;
        ASSERT_EQ(m_cos(-x), m_cos(x)) << x;
        const double y = 2 * seq.next() - 1, z = 2 * seq.next() - 1;
        ASSERT_EQ(m_atan2(-y, z), -m_atan2(y, z));
    }
}

// The values themselves are pinned: every stage's tables and decisions rest on them, and the
// cross-build comparison assumes them. A change here changes encoded files, so it must be made
// on purpose, with the encoded-file checksums updated alongside.
TEST(MathFunctions, ValuesArePinned) {
    svs_test::Fnv1a hash;
    auto mix = [&hash](double v) { hash.add_le64(bits_of(v)); };
    for (int k = -500; k <= 500; k++) {
        const double x = k * 0.0173;
        mix(m_sin(x));
        mix(m_cos(x));
        mix(m_exp(x));
        mix(m_log(1.0 + k * k * 0.37));
        mix(m_pow(2.0, k / 4.0));
        mix(m_pow(1.0 + k * k * 0.37, 0.75));
        mix(m_pow(10.0, x));
        mix(m_atan2(x, 1.0 - x * 0.01));
        mix(m_sqrt(k * k * 0.37));
    }
    EXPECT_EQ(hash.value, 7771768836905432917ull);
}

} // namespace
} // namespace svs
