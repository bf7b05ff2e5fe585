// The SSE2 helpers of mathfn.h against the portable forms they stand in for. Both x86 builds
// take the SSE2 forms, so without this the portable forms would be compiled but never run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "common/mathfn.h"

namespace svs {
namespace {

uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

TEST(MathfnForms, SqrtFormsGiveTheSameBits) {
#if !SVS_MATHFN_SSE2
    GTEST_SKIP() << "this build has the portable form alone";
#else
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0, -0.0, 1.0, 2.0, 0.25, 1e-310, 4.9e-324, 1.7976931348623157e308, inf,
                            0x1.fffffffffffffp-1, 0x1.0000000000001p0, 3.0, 1e-300, 1e300};
    for (double x : edges) EXPECT_EQ(bits(mathfn_sse2::sqrt(x)), bits(m_sqrt_portable(x))) << x;
    // Every exponent and random significands; the energies the stages take roots of lie all
    // over this range.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; i++) {
        const double x = from_bits(rng() & 0x7fffffffffffffffull);
        if (std::isnan(x)) continue;
        ASSERT_EQ(bits(mathfn_sse2::sqrt(x)), bits(m_sqrt_portable(x))) << x;
    }
    // Negative numbers and NaN give NaN in both forms (the payload is the runtime's).
    for (double x : {-1.0, -1e-300, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(mathfn_sse2::sqrt(x))) << x;
        EXPECT_TRUE(std::isnan(m_sqrt_portable(x))) << x;
    }
#endif
}

} // namespace
} // namespace svs
