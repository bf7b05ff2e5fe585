#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../common/encoder_context.h"
#include "common/cpu.h"
#include "common/mathfn.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_kernels.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

// The thresholds in the order of k (index 0 is T[1]), read back from the pre-order tree.
void in_order(int node, int levels, std::vector<float> &out) {
    if (levels == 0) return;
    in_order(node + 1, levels - 1, out);
    out.push_back(quant_thresholds[node]);
    in_order(node + (1 << (levels - 1)), levels - 1, out);
}

std::vector<float> sorted_thresholds() {
    std::vector<float> t;
    in_order(0, 13, t);
    return t;
}

GranuleInfo long_info(double step = 0.0) {
    GranuleInfo g{};
    g.long_sfb_count = 21;
    g.first_short_sfb = 12;
    g.quant_step = step;
    return g;
}

GranuleInfo short_info(double step = 0.0) {
    GranuleInfo g{};
    g.window_switching_flag = 1;
    g.block_type = 2;
    g.long_sfb_count = 0;
    g.first_short_sfb = 0;
    g.quant_step = step;
    return g;
}

class QuantizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        build_four_thirds_table();
        set_rate(0);
    }
};

TEST_F(QuantizerTest, NintRoundsHalvesAwayFromZero) {
    EXPECT_EQ(nint(2.5), 3);
    EXPECT_EQ(nint(-2.5), -3);
    EXPECT_EQ(nint(2.4999), 2);
    EXPECT_EQ(nint(-0.4), 0);
    EXPECT_EQ(nint(-70.0), -70);
}

TEST_F(QuantizerTest, FourThirdsTable) {
    EXPECT_EQ(four_thirds(0), 0.0);
    EXPECT_EQ(four_thirds(1), 1.0);
    EXPECT_NEAR(four_thirds(8), 16.0, 1e-12);
    EXPECT_NEAR(four_thirds(8205), std::pow(8205.0, 4.0 / 3.0), 1e-8);
}

// The tree holds T[1..8191] in pre-order with the telling values where they belong, and each
// threshold is the float nearest to (k - 0.4054)^(4/3).
TEST_F(QuantizerTest, ThresholdTreeLayoutAndValues) {
    EXPECT_EQ(quant_thresholds[0], 65527.3515625f);  // T[4096]
    EXPECT_EQ(quant_thresholds[5], 642.3568725585938f); // T[128], root of the small tree
    const std::vector<float> t = sorted_thresholds();
    ASSERT_EQ(t.size(), 8191u);
    EXPECT_EQ(t[0], 0.49999600648880005f);
    EXPECT_EQ(t[1], 1.8629549741744995f);
    EXPECT_EQ(t[127], 642.3568725585938f);
    EXPECT_EQ(t[4095], 65527.3515625f);
    EXPECT_EQ(t[8190], 165102.59375f);
    for (int k = 1; k <= 8191; k++) {
        const long double exact = std::pow(static_cast<long double>(k) - 0.4054L, 4.0L / 3.0L);
        const float f = t[k - 1];
        const long double here = std::fabs(static_cast<long double>(f) - exact);
        const long double up = std::fabs(static_cast<long double>(std::nextafter(f, 1e30f)) - exact);
        const long double down = std::fabs(static_cast<long double>(std::nextafter(f, 0.0f)) - exact);
        ASSERT_LE(here, up) << "k " << k;
        ASSERT_LE(here, down) << "k " << k;
        if (k > 1) {
            ASSERT_LT(t[k - 2], f);
        }
    }
}

TEST_F(QuantizerTest, QuantizeValueTellingCases) {
    struct Case { float x; int q; };
    const Case cases[] = {
        {0.0f, 0}, {0.4999f, 0}, {0.499996f, 1}, {1.862955f, 2},
        {std::nextafter(642.35687f, 0.0f), 127}, {642.35687f, 128},
        {std::nextafter(65527.35f, 0.0f), 4095}, {65527.35f, 4096},
        {std::nextafter(165102.59375f, 0.0f), 8190},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quantize_value(c.x), c.q) << c.x;
        EXPECT_EQ(overflow_flags(c.q), 0) << c.x;
    }
}

// Every threshold is the exact boundary of its result, on both trees and across the shortcut.
TEST_F(QuantizerTest, QuantizeValueAtEveryThreshold) {
    const std::vector<float> t = sorted_thresholds();
    for (int k = 1; k < 8191; k++) {
        ASSERT_EQ(quantize_value(t[k - 1]), k) << "k " << k;
        ASSERT_EQ(quantize_value(std::nextafter(t[k - 1], 0.0f)), k - 1) << "k " << k;
        const float mid = 0.5f * (t[k - 1] + t[k]);
        ASSERT_EQ(quantize_value(mid), k) << "k " << k;
    }
}

// The granule quantizer takes a faster path to the same results as the tree: check it on
// every threshold, its neighbours and a spread of values in between.
TEST_F(QuantizerTest, GranuleQuantizerAgreesWithTheTree) {
    const std::vector<float> t = sorted_thresholds();
    std::vector<float> xs = {0.0f, 1e-30f, 0.3f, 165102.59375f, 165103.0f, 170000.0f};
    for (float v : t) {
        xs.push_back(v);
        xs.push_back(std::nextafter(v, 0.0f));
        xs.push_back(std::nextafter(v, 1e30f));
    }
    unsigned seed = 7;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        xs.push_back(std::pow(2.0f, ((seed >> 8) % 19000) / 1000.0f - 1.5f));
    }
    GranuleInfo g = long_info(0.0);
    double xr[576];
    int values[576];
    for (size_t start = 0; start < xs.size(); start += 576) {
        for (int i = 0; i < 576; i++) {
            const size_t n = start + i < xs.size() ? start + i : 0;
            xr[i] = (i % 3 ? 1.0 : -1.0) * xs[n];
        }
        quantize_granule(xr, values, g);
        for (int i = 0; i < 576; i++) {
            const size_t n = start + i < xs.size() ? start + i : 0;
            ASSERT_EQ(values[i], quantize_value(xs[n])) << xs[n];
        }
    }
}

TEST_F(QuantizerTest, QuantizeValueAboveTheTreeRaisesTheFlags) {
    EXPECT_EQ(quantize_value(165103.0f), 8191);
    EXPECT_EQ(overflow_flags(8191), 0);

    EXPECT_EQ(quantize_value(200000.0f), 9457);
    EXPECT_EQ(overflow_flags(9457), COUNT_OVERFLOW | TABLE_OVERFLOW);

    // Between the two limits only the count flag goes up: 8193^(4/3) lies above T[8191].
    EXPECT_EQ(quantize_value(std::pow(8193.0f, 4.0f / 3.0f)), 8193);
    EXPECT_EQ(overflow_flags(8193), COUNT_OVERFLOW);
    EXPECT_EQ(overflow_flags(8205), COUNT_OVERFLOW);
    EXPECT_EQ(overflow_flags(8206), COUNT_OVERFLOW | TABLE_OVERFLOW);

    // The granule quantizer reports the flags of the values it wrote, and only those.
    double xr[576] = {};
    int values[576];
    GranuleInfo g = long_info(0.0);
    EXPECT_EQ(quantize_granule(xr, values, g), 0);
    xr[300] = -200000.0;
    EXPECT_EQ(quantize_granule(xr, values, g), COUNT_OVERFLOW | TABLE_OVERFLOW);
    EXPECT_EQ(values[300], 9457);
    xr[300] = 165103.0;
    EXPECT_EQ(quantize_granule(xr, values, g), 0);

    // A step far too small cannot push the result past the int range.
    EXPECT_GT(quantize_value(3.0e38f), 8205);
}

// Lines as the loops see them: a falling C().frame.spectrum over many magnitudes, both signs and -0,
// exact thresholds, tiny and subnormal values, and values past the tree.
std::vector<double> kernel_lines() {
    std::vector<double> xr;
    unsigned seed = 99;
    for (int i = 0; i < 6000; i++) {
        seed = seed * 1103515245u + 12345u;
        const double level = std::pow(10.0, ((seed >> 8) % 1400) / 100.0 - 9.0);
        xr.push_back(((seed >> 4) & 1 ? -level : level) / (1.0 + (i % 576) / 40.0));
    }
    const std::vector<float> t = sorted_thresholds();
    for (int k = 0; k < 8191; k += 37) {
        xr.push_back(t[k]);
        xr.push_back(-static_cast<double>(std::nextafter(t[k], 0.0f)));
    }
    const double odd[] = {0.0, -0.0, 1e-310, -1e-320, 1e-160, 165102.59375, 165103.0, 2.0e5, -3.0e38, 1e300};
    for (int r = 0; r < 40; r++)
        for (double v : odd) xr.insert(xr.begin() + (r * 131) % xr.size(), v);
    return xr;
}

// Every SIMD form this processor runs gives the portable form's bits, on every length (the
// loops requantize bands of any width at any offset).
TEST_F(QuantizerTest, EveryKernelFormMatchesThePortableOne) {
    const std::vector<double> xr = kernel_lines();
    const int n = static_cast<int>(xr.size());
    const QuantizerKernels &portable = quantizer_kernels_at(SIMD_PORTABLE);
    for (SimdLevel level : {SIMD_SSE2, SIMD_AVX2, SIMD_AVX512}) {
        if (level > simd_level()) continue;
        const QuantizerKernels &form = quantizer_kernels_at(level);
        for (double f : {1.0, 0.001, 37.5, 1.0 / 1024, 3.0e4}) {
            for (int len : {n, n - 1, 7, 3}) {
                std::vector<int> a(len), b(len);
                ASSERT_EQ(form.quantize_lines(xr.data(), f, a.data(), len),
                          portable.quantize_lines(xr.data(), f, b.data(), len)) << level << " " << f;
                ASSERT_EQ(a, b) << "level " << level << " f " << f << " len " << len;
            }
        }
        for (int len : {n, 576, 5, 1, 0}) {
            const double m1 = form.max_magnitude(xr.data(), len), m2 = portable.max_magnitude(xr.data(), len);
            ASSERT_EQ(std::memcmp(&m1, &m2, sizeof m1), 0) << level << " " << len;
        }
        // The parts of initial_step's sums (of at most one granule of lines): exponents and
        // counts exact, product and squares within the roundings initial_step allows for; on
        // lines with odd values among them and on lines without.
        std::vector<double> plain(576);
        for (int i = 0; i < 576; i++) {
            const double v = xr[3 * i + 1];
            plain[i] = std::fabs(v) < 1e-100 || std::fabs(v) > 1e100 ? 0.5 : v;
        }
        const double *const sets[] = {xr.data(), plain.data()};
        for (const double *lines : sets)
            for (int len : {576, 575, 5, 1, 0}) {
                LogParts p1, p2;
                form.log_parts(lines, len, p1);
                portable.log_parts(lines, len, p2);
                ASSERT_EQ(p1.nonzero, p2.nonzero) << level << " " << len;
                ASSERT_EQ(p1.irregular, p2.irregular) << level << " " << len;
                ASSERT_EQ(p1.exponents, p2.exponents) << level << " " << len;
                ASSERT_EQ(p1.abs_exponents, p2.abs_exponents) << level << " " << len;
                const double limit = 2 * (p2.nonzero + 8) * 0x1p-53;
                ASSERT_NEAR(p1.product / p2.product, 1.0, limit) << level << " " << len;
                if (p2.squares > 0.0) {
                    ASSERT_NEAR(p1.squares / p2.squares, 1.0, limit) << level << " " << len;
                }
            }
    }
    // A band scaled with its roots, at every length and offset the bands have.
    for (SimdLevel level : {SIMD_SSE2, SIMD_AVX2, SIMD_AVX512}) {
        if (level > simd_level()) continue;
        for (int len : {76, 13, 4, 3, 0}) {
            std::vector<double> x1(xr.begin(), xr.begin() + 80), x2 = x1, w1(80), w2;
            for (int i = 0; i < 80; i++) w1[i] = std::fabs(x1[i]) * 0.7;
            w2 = w1;
            std::vector<float> r1(80), r2(80);
            quantizer_kernels_at(level).scale_rooted(x1.data() + 1, w1.data() + 1, r1.data() + 1, len, 1.414213562, 1.2968);
            portable.scale_rooted(x2.data() + 1, w2.data() + 1, r2.data() + 1, len, 1.414213562, 1.2968);
            ASSERT_EQ(std::memcmp(x1.data(), x2.data(), 80 * sizeof(double)), 0) << level << " " << len;
            ASSERT_EQ(std::memcmp(w1.data(), w2.data(), 80 * sizeof(double)), 0) << level << " " << len;
            ASSERT_EQ(std::memcmp(r1.data(), r2.data(), 80 * sizeof(float)), 0) << level << " " << len;
        }
    }
    // The squared errors of the noise measure: values mostly below 16 (the AVX-512 form takes
    // those from registers) with runs that hold larger ones up to the table's end and runs of 0, at gains of
    // the steps' range and at every length and offset a band has.
    {
        std::vector<int> values(xr.size());
        unsigned seed = 5;
        for (size_t i = 0; i < values.size(); i++) {
            seed = seed * 1103515245u + 12345u;
            const unsigned pick = (seed >> 8) % 1000;
            values[i] = (i / 64) % 3 == 0 ? static_cast<int>(pick % 16)
                        : pick < 980      ? static_cast<int>(pick % 9)
                                          : static_cast<int>((seed >> 4) % (MAX_QUANTIZED + 1));
        }
        values[40] = MAX_QUANTIZED;
        values[41] = 16;
        values[42] = 15;
        // Runs of 0 (the upper lines), one starting between two groups of four.
        for (size_t i = 101; i < 150 && i < values.size(); i++) values[i] = 0;
        for (size_t i = values.size() > 60 ? values.size() - 60 : 0; i < values.size(); i++) values[i] = 0;
        std::vector<double> table(MAX_QUANTIZED + 1);
        for (int i = 0; i <= MAX_QUANTIZED; i++) table[i] = four_thirds(i);
        for (SimdLevel level : {SIMD_SSE2, SIMD_AVX2, SIMD_AVX512}) {
            if (level > simd_level()) continue;
            const QuantizerKernels &form = quantizer_kernels_at(level);
            for (double a : {1.0, step_power(-170.0), step_power(-37.0), step_power(61.0)})
                for (int offset : {0, 1, 3}) {
                    for (int len : {n - offset, 576, 76, 13, 7, 4, 3, 1, 0}) {
                        std::vector<double> e1(len + 1, 7.0), e2(len + 1, 7.0);
                        form.line_errors(xr.data() + offset, values.data() + offset, table.data(), a, e1.data(), len);
                        portable.line_errors(xr.data() + offset, values.data() + offset, table.data(), a, e2.data(),
                                             len);
                        ASSERT_EQ(std::memcmp(e1.data(), e2.data(), (len + 1) * sizeof(double)), 0)
                            << level << " a " << a << " offset " << offset << " len " << len;
                    }
                }
        }
    }
    // 0.25 = 1 * 2^-2 on every line, and one line past the squares' normal range.
    std::vector<double> quarter(576, 0.25);
    LogParts p;
    portable.log_parts(quarter.data(), 576, p);
    EXPECT_FALSE(p.irregular);
    EXPECT_EQ(p.nonzero, 576);
    EXPECT_EQ(p.exponents, -2 * 576);
    EXPECT_EQ(p.product, 1.0);
    quarter[7] = 1e-160;
    portable.log_parts(quarter.data(), 576, p);
    EXPECT_TRUE(p.irregular);
}

// The scfsi measure reads most logarithms from the exponent; it must give what the quotient of
// logarithms gives, above all next to the powers of two where the two could part.
// The SIMD forms take an estimate as the result where it lies clear of every integer. Where an
// estimate could err is next to a threshold: check every float within 64 steps of each one,
// and a stride across the whole range, against the tree.
TEST_F(QuantizerTest, KernelEstimatesHoldAroundEveryThreshold) {
    const std::vector<float> t = sorted_thresholds();
    std::vector<double> xr;
    for (float v : t) {
        int32_t b;
        std::memcpy(&b, &v, sizeof b);
        for (int d = -64; d <= 64; d++) {
            const int32_t n = b + d;
            float x;
            std::memcpy(&x, &n, sizeof x);
            xr.push_back(x);
        }
    }
    for (int32_t b = 0; b < 0x48213c94; b += 4099) {
        float x;
        std::memcpy(&x, &b, sizeof x);
        xr.push_back(x);
    }
    const int n = static_cast<int>(xr.size());
    std::vector<int> expected(n), got(n);
    for (int i = 0; i < n; i++) expected[i] = quantize_value(static_cast<float>(xr[i]));
    for (SimdLevel level : {SIMD_PORTABLE, SIMD_SSE2, SIMD_AVX2, SIMD_AVX512}) {
        if (level > simd_level()) continue;
        quantizer_kernels_at(level).quantize_lines(xr.data(), 1.0, got.data(), n);
        for (int i = 0; i < n; i++) ASSERT_EQ(got[i], expected[i]) << "level " << level << " x " << xr[i];
    }
}

// The rooted kernels estimate from roots taken once; every form must give the results and flags
// of the line by line quantizer, on the lines around every threshold and on the kernel lines,
// at factors from far too fine (overflow) to coarse.
TEST_F(QuantizerTest, RootedKernelsMatchTheLineByLineQuantizer) {
    std::vector<double> xr = kernel_lines();
    for (float v : sorted_thresholds())
        for (float x : {v, std::nextafter(v, 0.0f), std::nextafter(v, 1e30f)}) xr.push_back(-static_cast<double>(x));
    const int n = static_cast<int>(xr.size());
    const QuantizerKernels &portable = quantizer_kernels_at(SIMD_PORTABLE);
    for (SimdLevel level : {SIMD_PORTABLE, SIMD_SSE2, SIMD_AVX2, SIMD_AVX512}) {
        if (level > simd_level()) continue;
        const QuantizerKernels &form = quantizer_kernels_at(level);
        std::vector<float> root(n);
        form.line_roots(xr.data(), root.data(), n);
        for (double f : {1.0, 0.001, 37.5, 1.0 / 1024, 3.0e4, 1.0 / step_power(-37.0)}) {
            const float f34 = static_cast<float>(std::sqrt(f) * std::sqrt(std::sqrt(f)));
            for (int len : {n, n - 1, 7, 3}) {
                std::vector<int> a(len), b(len);
                ASSERT_EQ(form.quantize_rooted(xr.data(), root.data(), f, f34, a.data(), len),
                          portable.quantize_lines(xr.data(), f, b.data(), len)) << level << " " << f;
                ASSERT_EQ(a, b) << "level " << level << " f " << f << " len " << len;
            }
        }
    }
}

// The loops' form of the granule quantizer: roots taken once, scaled with the lines by the
// amplification and the pre-emphasis, lines past the last block that can be non-zero skipped.
// It gives quantize_granule's values and flags at every step, before and after scaling, with
// the roots taken by the loops themselves and with those the analysis threads take ahead
// (TakenRoots, restored into the loops' record).
TEST_F(QuantizerTest, RootedGranuleFollowsTheScaledLines) {
    double xr[576];
    unsigned seed = 5;
    for (int i = 0; i < 576; i++) {
        seed = seed * 1103515245u + 12345u;
        const double level = std::pow(10.0, ((seed >> 8) % 600) / 100.0 - 3.0) / (1.0 + i / 8.0);
        xr[i] = (seed >> 4) & 1 ? -level : level;
    }
    xr[100] = -0.0;
    xr[101] = 1e-35; // tiny lines: no precision in their roots, 0 at every step the loops reach
    for (int i = 102; i < 140; i++) xr[i] = (i % 2 ? -1e-41 : 1e-41) * (1.0 + 0.37 * (i - 102));
    for (int i = 500; i < 576; i++) xr[i] = 0.0;
    for (int form = 0; form < 4; form++) {
        GranuleInfo g = form % 2 ? short_info() : long_info();
        const bool restored = form >= 2;
        double lines[576];
        std::memcpy(lines, xr, sizeof lines);
        LineRoots roots;
        take_line_roots(lines, roots);
        if (restored) {
            static TakenRoots taken;
            take_line_roots(lines, taken);
            LineRoots again;
            std::memset(&again, 0x5a, sizeof again);
            restore_line_roots(taken, again);
            ASSERT_EQ(std::memcmp(again.root, roots.root, sizeof roots.root), 0);
            ASSERT_EQ(std::memcmp(again.wide, roots.wide, sizeof roots.wide), 0);
            ASSERT_EQ(std::memcmp(again.block_max, roots.block_max, sizeof roots.block_max), 0);
            ASSERT_EQ(std::memcmp(again.tail_max, roots.tail_max, sizeof roots.tail_max), 0);
            ASSERT_EQ(again.zero_hint, roots.zero_hint);
            ASSERT_EQ(again.scaled_bands, roots.scaled_bands);
            roots = again;
        }
        AllowedDistortion xmin{};
        ScaleFactors sf{};
        SideInfo side{};
        side.granule[0][0] = g;
        double noise[4][21];
        for (int pass = 0; pass < 4; pass++) {
            for (int step : {-600, -500, -400, -175, -170, -130, -90, -60, -30, -5, 0, 3, 30, 60, 90, 120}) {
                g.quant_step = step;
                int a[576], b[576];
                ASSERT_EQ(quantize_rooted(lines, roots, a, g, 0, 576), quantize_granule(lines, b, g)) << step;
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "pass " << pass << " step " << step;
                for (int begin : {0, 13, 200}) {
                    std::memcpy(a, b, sizeof a);
                    quantize_rooted(lines, roots, a, g, begin, begin + 150);
                    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "pass " << pass << " step " << step;
                }
            }
            // Every other band exceeds (all four top bands in the first pass: pre-emphasis).
            for (int r = 0; r < 4; r++)
                for (int k = 0; k < 21; k++) noise[r][k] = (k + pass) % 2 || (pass == 0 && k >= 17) ? 2.0 : 0.0;
            for (int k = 0; k < 21; k++) xmin.l[0][0][k] = 1.0;
            for (int k = 0; k < 12; k++)
                for (int w = 0; w < 3; w++) xmin.s[0][0][k][w] = 1.0;
            decide_preemphasis(C().quantize.quantizer, lines, noise, xmin, 0, 0, side, &roots);
            ASSERT_GT(amplify_bands(C().quantize.quantizer, lines, noise, xmin, side, sf, 0, 0, pass + 1, &roots), 0);
        }
        if (!is_short_block(g)) {
            EXPECT_EQ(side.granule[0][0].preflag, 1);
        }
    }
}

TEST_F(QuantizerTest, IntLog2AgreesWithTheQuotientOfLogarithms) {
    auto reference = [](double v) { return v == 0.0 ? 0 : static_cast<int>(m_log(v) / m_log(2.0)); };
    std::vector<double> vs = {0.0, 1.0, 2.0, 0.5, 3.0, 1e-300, 4.9e-324, 1e300, 0x1p-1022};
    for (int e = -1060; e <= 1020; e++) {
        const double p = std::ldexp(1.0, e);
        for (int k = -3; k <= 3; k++) vs.push_back(p + k * std::ldexp(p, -52));
        vs.push_back(p * (1.0 + 0x1p-20));
        vs.push_back(p * (1.0 + 0x1p-21));
        vs.push_back(p * (2.0 - 0x1p-20));
        vs.push_back(p * 1.37);
    }
    unsigned seed = 5;
    for (int i = 0; i < 100000; i++) {
        seed = seed * 1103515245u + 12345u;
        vs.push_back(std::pow(10.0, ((seed >> 8) % 60000) / 1000.0 - 30.0));
    }
    for (double v : vs)
        if (v >= 0.0) {
            ASSERT_EQ(int_log2(v), reference(v)) << v;
        }
}

// initial_step as written first: every logarithm from m_log, summed in line order.
int reference_initial_step(const double xr[576]) {
    double sum_sq = 0.0, sum_log = 0.0;
    for (int i = 0; i < 576; i++) {
        if (xr[i] == 0.0) continue;
        sum_sq += xr[i] * xr[i];
        sum_log += m_log(xr[i] * xr[i]);
    }
    if (sum_sq == 0.0) return -70;
    const int n = nint(8 * m_log(m_exp(sum_log / 576) / (sum_sq / 576)));
    return n < -100 ? -170 : n - 70;
}

// The step estimate decides from rough logarithms where they leave no doubt, and sums m_log's
// otherwise: both ways must give the first form's result, above all where 8 ln(G/A) lies next
// to a half, which a search over one line's level finds here.
TEST_F(QuantizerTest, InitialStepAgreesWithTheExactSum) {
    double xr[576];
    unsigned seed = 17;
    for (int trial = 0; trial < 300; trial++) {
        for (int i = 0; i < 576; i++) {
            seed = seed * 1103515245u + 12345u;
            const double level = std::pow(10.0, ((seed >> 8) % 800) / 100.0 - 6.0);
            xr[i] = ((seed >> 4) & 1 ? -level : level) * (trial % 3 == 0 && i > 400 ? 0.0 : 1.0);
        }
        ASSERT_EQ(initial_step(xr), reference_initial_step(xr)) << trial;
    }
    // All lines 1 but line 0 = d: 8 ln(G/A) falls from 0 as d grows; find the d where the
    // estimate moves from -71 to -72 (8 ln(G/A) = -1.5) and check the lines of doubles there.
    for (double &x : xr) x = 1.0;
    double lo = 1.0, hi = 1e6;
    for (int k = 0; k < 200; k++) {
        xr[0] = 0.5 * (lo + hi);
        (reference_initial_step(xr) > -72 ? lo : hi) = xr[0];
    }
    double d = lo;
    for (int k = 0; k < 40; k++) d = std::nextafter(d, 0.0);
    for (int k = 0; k < 80; k++, d = std::nextafter(d, 1e9)) {
        xr[0] = d;
        ASSERT_EQ(initial_step(xr), reference_initial_step(xr)) << d;
    }
    xr[0] = lo;
    EXPECT_EQ(reference_initial_step(xr), -71);
    xr[0] = hi;
    EXPECT_EQ(reference_initial_step(xr), -72);

    // The same around every step boundary a C().frame.spectrum of many levels crosses as one line grows:
    // here the sums of the quick form round differently from those of the written one.
    for (int i = 0; i < 576; i++) {
        seed = seed * 1103515245u + 12345u;
        xr[i] = std::pow(10.0, ((seed >> 8) % 700) / 100.0 - 5.0) * ((seed >> 4) & 1 ? -1 : 1);
    }
    for (double top = 1.0; top < 1e7; top *= 1.7) {
        double a = top, b = top * 1.7;
        xr[5] = a;
        const int below = reference_initial_step(xr);
        xr[5] = b;
        if (reference_initial_step(xr) == below) continue;
        for (int k = 0; k < 200; k++) {
            xr[5] = 0.5 * (a + b);
            (reference_initial_step(xr) == below ? a : b) = xr[5];
        }
        double v = a;
        for (int k = 0; k < 100; k++) v = std::nextafter(v, 0.0);
        for (int k = 0; k < 200; k++, v = std::nextafter(v, 1e9)) {
            xr[5] = v;
            ASSERT_EQ(initial_step(xr), reference_initial_step(xr)) << v;
        }
    }
}

TEST_F(QuantizerTest, InitialStep) {
    double xr[576];
    for (double &x : xr) x = 0.25;
    EXPECT_EQ(initial_step(xr), -70);
    for (double &x : xr) x = 0.0;
    EXPECT_EQ(initial_step(xr), -70);
    xr[10] = 1.0; // among zeros, which count as 1 in the geometric mean
    EXPECT_EQ(initial_step(xr), nint(8 * std::log(576.0)) - 70);
    for (double &x : xr) x = 1e-5;
    xr[10] = 1.0; // one spike over a floor: the means differ by more than 100/8 in ln
    EXPECT_EQ(initial_step(xr), -170);
    // Signs do not matter; half the values at half the level.
    for (int i = 0; i < 576; i++) xr[i] = (i % 2 ? -0.5 : 1.0);
    const double g = std::sqrt(1.0 * 0.25), a = (1.0 + 0.25) / 2;
    EXPECT_EQ(initial_step(xr), nint(8 * std::log(g / a)) - 70);
}

TEST_F(QuantizerTest, QuantizeGranuleLongAndShort) {
    double xr[576];
    int values[576];
    for (int i = 0; i < 576; i++) xr[i] = (i % 2 ? -1.0 : 1.0) * four_thirds(i % 50);
    GranuleInfo g = long_info(0.0);
    quantize_granule(xr, values, g);
    for (int i = 0; i < 576; i++) ASSERT_EQ(values[i], i % 50) << i;
    // A step of 4 halves every value before quantizing: 2^(4/3) * v^(4/3) / 2 = (2^(1/4) v)^(4/3).
    g.quant_step = 4.0;
    quantize_granule(xr, values, g);
    EXPECT_EQ(values[16], quantize_value(static_cast<float>(four_thirds(16) / 2)));

    GranuleInfo s = short_info(-8.0);
    for (int i = 0; i < 576; i++) xr[i] = 1.0;
    quantize_granule(xr, values, s);
    for (int i = 0; i < 576; i++) ASSERT_EQ(values[i], quantize_value(static_cast<float>(4.0))) << i;
}

TEST_F(QuantizerTest, MaxMagnitude) {
    double xr[576] = {};
    EXPECT_EQ(max_magnitude(xr), 0.0);
    xr[3] = 0.5;
    xr[400] = -0.75;
    EXPECT_EQ(max_magnitude(xr), 0.75);
}

TEST_F(QuantizerTest, BandNoiseIsZeroForExactValuesAndMeasuresTheRest) {
    double xr[576];
    int values[576];
    for (int i = 0; i < 576; i++) {
        values[i] = i % 7;
        xr[i] = four_thirds(values[i]);
    }
    GranuleInfo g = long_info(0.0);
    double noise[4][21];
    band_noise(C().quantize.quantizer, xr, values, g, noise);
    for (int b = 0; b < 21; b++) EXPECT_EQ(noise[0][b], 0.0) << b;
    // Band 0 (lines 0..3) off by 0.5 on one line: 0.25 / 4.
    xr[1] += 0.5;
    band_noise(C().quantize.quantizer, xr, values, g, noise);
    EXPECT_DOUBLE_EQ(noise[0][0], 0.0625);
    // With step 4 the reconstruction is doubled (2^(4/4)).
    g.quant_step = 4.0;
    for (int i = 0; i < 576; i++) xr[i] = 2 * four_thirds(values[i]);
    band_noise(C().quantize.quantizer, xr, values, g, noise);
    EXPECT_EQ(noise[0][20], 0.0);
}

TEST_F(QuantizerTest, AllowedDistortionLongAndShort) {
    double xr[576];
    for (int i = 0; i < 576; i++) xr[i] = 2.0;
    PsyRatio ratio{};
    AllowedDistortion xmin{};
    for (int b = 0; b < 21; b++) ratio.l[1][0][b] = 0.5;
    allowed_distortion(C().quantize.quantizer, xr, ratio, long_info(), xmin, 1, 0);
    for (int b = 0; b < 21; b++) EXPECT_DOUBLE_EQ(xmin.l[1][0][b], 2.0) << b; // 4 per line times 0.5
    for (int b = 0; b < 12; b++)
        for (int w = 0; w < 3; w++) ratio.s[0][1][b][w] = 0.25 * (w + 1);
    allowed_distortion(C().quantize.quantizer, xr, ratio, short_info(), xmin, 0, 1);
    EXPECT_DOUBLE_EQ(xmin.s[0][1][11][2], 3.0);
    EXPECT_DOUBLE_EQ(xmin.s[0][1][0][0], 1.0);
}

TEST_F(QuantizerTest, PreemphasisNeedsAllFourTopBands) {
    double noise[4][21] = {};
    AllowedDistortion xmin{};
    SideInfo side{};
    side.granule[0][0] = long_info();
    double xr[576];
    for (double &x : xr) x = 1.0;
    for (int b = 0; b < 21; b++) xmin.l[0][0][b] = 1.0;
    for (int b = 17; b <= 19; b++) noise[0][b] = 2.0;
    noise[0][20] = 1.0; // equal is not above
    decide_preemphasis(C().quantize.quantizer, xr, noise, xmin, 0, 0, side);
    EXPECT_EQ(side.granule[0][0].preflag, 0);
    EXPECT_EQ(xr[575], 1.0);

    noise[0][20] = 1.5;
    decide_preemphasis(C().quantize.quantizer, xr, noise, xmin, 0, 0, side);
    EXPECT_EQ(side.granule[0][0].preflag, 1);
    EXPECT_EQ(xr[0], 1.0);                       // pretab 0
    EXPECT_NEAR(xr[C().bands->l[17]], 2.0 * std::sqrt(2.0), 1e-12); // pretab 3
    EXPECT_NEAR(xmin.l[0][0][17], 8.0, 1e-12);
    EXPECT_EQ(xr[575], 1.0);                     // beyond band 20
}

TEST_F(QuantizerTest, PreemphasisOfGranuleOneFollowsGranuleZeroUnderScfsi) {
    double noise[4][21] = {};
    AllowedDistortion xmin{};
    SideInfo side{};
    side.granule[0][1] = long_info();
    side.granule[1][1] = long_info();
    side.granule[0][1].preflag = 1;
    side.scfsi[1][2] = 1;
    double xr[576] = {};
    decide_preemphasis(C().quantize.quantizer, xr, noise, xmin, 1, 1, side);
    EXPECT_EQ(side.granule[1][1].preflag, 1);
}

TEST_F(QuantizerTest, AmplifyBandsRaisesOnlyBandsAboveTheirAllowance) {
    double noise[4][21] = {};
    AllowedDistortion xmin{};
    ScaleFactors sf{};
    SideInfo side{};
    side.granule[0][0] = long_info();
    double xr[576];
    for (double &x : xr) x = 1.0;
    for (int b = 0; b < 21; b++) xmin.l[0][0][b] = 1.0;
    noise[0][3] = 1.01;
    noise[0][20] = 5.0;
    noise[0][7] = 1.0;
    EXPECT_EQ(amplify_bands(C().quantize.quantizer, xr, noise, xmin, side, sf, 0, 0, 1), 2);
    EXPECT_EQ(sf.l[0][0][3], 1);
    EXPECT_EQ(sf.l[0][0][20], 1);
    EXPECT_EQ(sf.l[0][0][7], 0);
    EXPECT_EQ(xr[C().bands->l[3]], 1.414213562);
    EXPECT_EQ(xr[C().bands->l[7]], 1.0);
    EXPECT_DOUBLE_EQ(xmin.l[0][0][20], 1.414213562 * 1.414213562);
    EXPECT_EQ(all_bands_amplified(sf, side.granule[0][0], 0, 0), 0);
    for (int b = 0; b < 21; b++) sf.l[0][0][b] = 1;
    EXPECT_EQ(all_bands_amplified(sf, side.granule[0][0], 0, 0), 1);

    // Short blocks test and amplify each window of each band.
    GranuleInfo s = short_info();
    side.granule[1][0] = s;
    double noise_s[4][21] = {};
    for (int b = 0; b < 12; b++)
        for (int w = 0; w < 3; w++) xmin.s[1][0][b][w] = 1.0;
    noise_s[2][5] = 3.0; // window 1, band 5
    for (double &x : xr) x = 1.0;
    EXPECT_EQ(amplify_bands(C().quantize.quantizer, xr, noise_s, xmin, side, sf, 1, 0, 1), 1);
    EXPECT_EQ(sf.s[1][0][5][1], 1);
    EXPECT_EQ(xr[3 * C().bands->s[5] + 1], 1.414213562);
    EXPECT_EQ(xr[3 * C().bands->s[5]], 1.0);
}

TEST_F(QuantizerTest, AmplifyBandsLeavesTakenOverBandsAlone) {
    double noise[4][21];
    AllowedDistortion xmin{};
    ScaleFactors sf{};
    SideInfo side{};
    side.granule[1][0] = long_info();
    side.scfsi[0][0] = 1; // bands 0..5 come from granule 0
    for (int b = 0; b < 21; b++) {
        noise[0][b] = 2.0;
        xmin.l[1][0][b] = 1.0;
        sf.l[0][0][b] = 3;
    }
    double xr[576];
    for (double &x : xr) x = 1.0;
    take_over_scalefactors(C().quantize.quantizer, xr, xmin, side, sf, 0);
    const double taken = xr[0];
    EXPECT_EQ(amplify_bands(C().quantize.quantizer, xr, noise, xmin, side, sf, 1, 0, 2), 15);
    for (int b = 0; b < 6; b++) EXPECT_EQ(sf.l[1][0][b], 3) << b;
    for (int b = 6; b < 21; b++) EXPECT_EQ(sf.l[1][0][b], 1) << b;
    EXPECT_EQ(xr[0], taken);
}

TEST_F(QuantizerTest, TakeOverScalesGranuleOneAsTheDecoderWill) {
    AllowedDistortion xmin{};
    ScaleFactors sf{};
    SideInfo side{};
    side.granule[1][1] = long_info();
    side.granule[0][1].preflag = 1;
    side.scfsi[1][3] = 1; // bands 16..20
    for (int b = 0; b < 21; b++) {
        sf.l[0][1][b] = 2;
        xmin.l[1][1][b] = 1.0;
    }
    double xr[576];
    for (double &x : xr) x = 1.0;
    take_over_scalefactors(C().quantize.quantizer, xr, xmin, side, sf, 1);
    EXPECT_EQ(side.granule[1][1].preflag, 1);
    EXPECT_EQ(sf.l[1][1][15], 0);
    EXPECT_EQ(sf.l[1][1][16], 2);
    // Band 17: pretab 3 and a taken-over scalefactor of 2, a gain of 2^(5/2).
    EXPECT_NEAR(xr[C().bands->l[17]], std::pow(2.0, 2.5), 1e-8);
    EXPECT_NEAR(xmin.l[1][1][17], 32.0, 1e-7);
    // Band 15: pre-emphasis alone (pretab 2).
    EXPECT_NEAR(xr[C().bands->l[15]], 2.0, 1e-12);
    EXPECT_EQ(xr[0], 1.0);
    EXPECT_EQ(xr[575], 1.0);

    // Without scfsi nothing happens, even with preflag set in granule 0.
    side.scfsi[1][3] = 0;
    for (double &x : xr) x = 1.0;
    side.granule[1][1].preflag = 0;
    take_over_scalefactors(C().quantize.quantizer, xr, xmin, side, sf, 1);
    EXPECT_EQ(side.granule[1][1].preflag, 0);
    EXPECT_EQ(xr[C().bands->l[17]], 1.0);
}

TEST_F(QuantizerTest, ChooseScalefacCompress) {
    struct Case { int m1, m2, result, compress; };
    const Case cases[] = {
        {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 7, 0, 3}, {1, 0, 0, 4}, {1, 1, 0, 5},
        {1, 3, 0, 6}, {1, 7, 0, 7}, {3, 3, 0, 9}, {7, 7, 0, 13}, {15, 7, 0, 15}, {8, 3, 0, 14}, {8, 4, 0, 15}, {16, 0, 2, 99}, {0, 8, 2, 99},
    };
    for (const Case &c : cases) {
        ScaleFactors sf{};
        GranuleInfo g = long_info();
        g.scalefac_compress = 99;
        sf.l[0][0][10] = c.m1;
        sf.l[0][0][11] = c.m2;
        EXPECT_EQ(choose_scalefac_compress(sf, g, 0, 0), c.result) << c.m1 << "," << c.m2;
        EXPECT_EQ(g.scalefac_compress, c.compress) << c.m1 << "," << c.m2;

        ScaleFactors ss{};
        GranuleInfo s = short_info();
        s.scalefac_compress = 99;
        ss.s[1][1][5][2] = c.m1;
        ss.s[1][1][6][0] = c.m2;
        EXPECT_EQ(choose_scalefac_compress(ss, s, 1, 1), c.result);
        EXPECT_EQ(s.scalefac_compress, c.compress);
    }
}

TEST_F(QuantizerTest, ScalefactorBits) {
    SideInfo side{};
    side.granule[0][0] = short_info();
    EXPECT_EQ(scalefac_bit_count(0, 0, side), 0);
    side.granule[0][0].scalefac_compress = 15; // (4, 3)
    EXPECT_EQ(scalefac_bit_count(0, 0, side), 18 * 7);

    side.granule[0][1] = long_info();
    side.granule[0][1].scalefac_compress = 15;
    EXPECT_EQ(scalefac_bit_count(0, 1, side), 6 * 4 + 5 * 4 + 5 * 3 + 5 * 3);
    // scfsi matters in granule 1 only.
    side.scfsi[1][0] = 1;
    EXPECT_EQ(scalefac_bit_count(0, 1, side), 74);
    side.granule[1][1] = side.granule[0][1];
    EXPECT_EQ(scalefac_bit_count(1, 1, side), 74 - 24);
    side.scfsi[1][1] = side.scfsi[1][2] = side.scfsi[1][3] = 1;
    EXPECT_EQ(scalefac_bit_count(1, 1, side), 0);
    // A short granule 1 ignores scfsi.
    side.granule[1][1] = short_info();
    side.granule[1][1].scalefac_compress = 5;
    EXPECT_EQ(scalefac_bit_count(1, 1, side), 36);
}

class ScfsiTest : public QuantizerTest {
protected:
    SideInfo side{};
    AllowedDistortion xmin{};
    double xr0[576], xr1[576];

    void SetUp() override {
        QuantizerTest::SetUp();
        side.granule[0][0] = long_info();
        side.granule[1][0] = long_info();
        for (int i = 0; i < 576; i++) xr0[i] = xr1[i] = 4.0 * std::sin(0.3 * i);
        for (int b = 0; b < 21; b++) xmin.l[0][0][b] = xmin.l[1][0][b] = 0.01;
    }
    void decide() {
        decide_scfsi(C().quantize.quantizer, xr0, side, xmin, 0, 0);
        decide_scfsi(C().quantize.quantizer, xr1, side, xmin, 0, 1);
    }
};

TEST_F(ScfsiTest, AlikeGranulesShareEveryGroup) {
    decide();
    for (int g = 0; g < 4; g++) EXPECT_EQ(side.scfsi[0][g], 1) << g;
}

TEST_F(ScfsiTest, OneGroupThatDiffersIsSentAgain) {
    for (int b = 11; b < 16; b++) xmin.l[1][0][b] = 100.0; // 13 octaves higher in five bands
    decide();
    EXPECT_EQ(side.scfsi[0][0], 1);
    EXPECT_EQ(side.scfsi[0][1], 1);
    EXPECT_EQ(side.scfsi[0][2], 0);
    EXPECT_EQ(side.scfsi[0][3], 1);
}

// The gate on the whole spectrum: granule 1 alike in bands 0..5 and louder above them, its
// band energies 2^6 times those of granule 0 in each of the 15 bands 6..20 (their logs 90
// apart in all, below the gate of 100) or 2^8 times (120 apart): the first still shares group
// 0, the second shares nothing, although group 0 alone is alike in both and the total energy
// hardly moves.
TEST_F(ScfsiTest, TheSpreadOfTheBandEnergiesGatesEveryGroup) {
    for (const double factor : {8.0, 16.0}) {
        for (int i = 0; i < 576; i++) {
            xr0[i] = i < C().bands->l[6] ? 4.0 * std::sin(0.3 * i) : 0.01 * std::sin(0.3 * i);
            xr1[i] = i < C().bands->l[6] ? xr0[i] : factor * xr0[i];
        }
        decide();
        const std::string what = factor == 8.0 ? "band logs 90 apart" : "band logs 120 apart";
        EXPECT_EQ(side.scfsi[0][0], factor == 8.0 ? 1 : 0) << what;
        for (int g = 1; g < 4; g++) EXPECT_EQ(side.scfsi[0][g], 0) << what << ", group " << g;
    }
}

TEST_F(ScfsiTest, QuietShortOrChangedGranulesShareNothing) {
    decide();
    side.granule[0][0] = short_info();
    decide();
    for (int g = 0; g < 4; g++) EXPECT_EQ(side.scfsi[0][g], 0);

    side.granule[0][0] = long_info();
    for (int i = 0; i < 576; i++) xr1[i] *= 0.1; // peak below 1
    decide();
    for (int g = 0; g < 4; g++) EXPECT_EQ(side.scfsi[0][g], 0);

    for (int i = 0; i < 576; i++) xr1[i] = xr0[i] * 64.0; // total energy 12 octaves up
    decide();
    for (int g = 0; g < 4; g++) EXPECT_EQ(side.scfsi[0][g], 0);
}

} // namespace
} // namespace svs
