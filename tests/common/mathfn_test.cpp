#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
