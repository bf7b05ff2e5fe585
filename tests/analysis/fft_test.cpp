/*
 * Tests the Fourier transform of the analysis stage from three sides: bit for bit against a plain
 * reference, against inputs whose spectrum is known, and within a tolerance against a direct
 * double-precision sum. Spectrum holds the buffers of one transform and runs it in place, so each
 * test fills the inputs, runs it and reads the results from the same object. The split real
 * transform is tested last against the full one, and its steps must go in order: stages, then
 * lines, then phases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../common/encoder_context.h"
#include "analysis/fft.h"
#include "analysis/psy_tables.h"
#include "common/mathfn.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

// The 15 digits leave an error near 6e-15, far below the tolerances of the tests that use this
// constant.
constexpr double TWO_PI = 2.0 * 3.14159265358979;

// The inputs start at zero, so a test sets only the parts it needs. run overwrites re and im with
// the spectrum, and its n must be the size given to the constructor.
struct Spectrum {
    std::vector<float> re, im, power, phase;
    explicit Spectrum(int n) : re(n, 0.0f), im(n, 0.0f), power(n), phase(n) {}
    void run(int n) { fft_power_phase(re.data(), im.data(), power.data(), phase.data(), n); }
};

// A deterministic noise source, so that failures reproduce.
uint32_t next_random(uint32_t &s) {
    // Unsigned arithmetic wraps modulo 2^32. Both constants are odd, so the lowest bit of the
    // state merely alternates, and the return below drops the eight weakest bits.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// The transform written the plain way: the twiddle carried along by its recurrence inside each
// stage, j outer and k inner, then the merged last pass and the bit reversal. The library's
// transform reorders the independent butterflies and keeps the twiddles of a context in a
// table; it must give the same bits.
void reference_transform(float *re, float *im, float *power, float *phase, int n) {
    // The stages stop at span 4, which makes 9 stages for n = 1024. The last one, span 2, has only
    // the twiddle 1 and is merged with the power and phase pass below.
    for (int span = n; span >= 4; span >>= 1) {
        const int half = span / 2;
        const double c = m_cos(2.0 * PI / span), s = -m_sin(2.0 * PI / span);
        double w_re = 1.0, w_im = 0.0;
        // The twiddle advances once per j and its rounding errors build up along the way.
        // Computing it directly from the angle would be more exact but would give other bits.
        for (int j = 0; j < half; j++) {
            for (int k = j; k < n; k += span) {
                // The values are widened to double, and each result is rounded to float once, on
                // storing. All four are read first because the next lines overwrite them.
                double a_re = re[k], a_im = im[k], b_re = re[k + half], b_im = im[k + half];
                re[k] = static_cast<float>(a_re + b_re);
                im[k] = static_cast<float>(a_im + b_im);
                double d_re = a_re - b_re, d_im = a_im - b_im;
                re[k + half] = static_cast<float>(d_re * w_re - d_im * w_im);
                im[k + half] = static_cast<float>(d_im * w_re + d_re * w_im);
            }
            // The new real part waits in t, since the imaginary part still needs the old w_re.
            double t = w_re * c - w_im * s;
            w_im = w_re * s + w_im * c;
            w_re = t;
        }
    }
    for (int k = 0; k < n; k += 2) {
        double a_re = re[k], a_im = im[k], b_re = re[k + 1], b_im = im[k + 1];
        re[k] = static_cast<float>(a_re + b_re);
        im[k] = static_cast<float>(a_im + b_im);
        re[k + 1] = static_cast<float>(a_re - b_re);
        im[k + 1] = static_cast<float>(a_im - b_im);
        // Power comes from the stored floats, not from the unrounded sums, so the rounding of re
        // and im is part of the result.
        double p = double(re[k]) * re[k] + double(im[k]) * im[k];
        power[k] = static_cast<float>(p > 0.0005 ? p : 0.0005);
        // Even slots become the lines below n/2 after the reordering, and only they have the
        // floor: p = 0.0002 gives power 0.0005 and phase 0. Odd slots become the upper half, keep
        // their exact power, and set the phase to 0 only when the power is 0.
        phase[k] = p > 0.0005 ? static_cast<float>(m_atan2(im[k], re[k])) : 0.0f;
        double q = double(re[k + 1]) * re[k + 1] + double(im[k + 1]) * im[k + 1];
        power[k + 1] = static_cast<float>(q);
        phase[k + 1] = q == 0.0 ? 0.0f : static_cast<float>(m_atan2(im[k + 1], re[k + 1]));
    }
    // j runs as the bit-reversed counter of i: for n = 8 it goes 0, 4, 2, 6, 1, 5, 3. The test i <
    // j swaps each pair once. The loop must stop before i = n - 1, where the carry loop would
    // bring k to 0 and never end.
    for (int i = 0, j = 0; i < n - 1; i++) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
            std::swap(power[i], power[j]);
            std::swap(phase[i], phase[j]);
        }
        int k = n / 2;
        // Adds one from the top bit downwards, clearing set bits as the carry passes. With n = 8,
        // j = 6 loses 4 and then 2, and gains 1.
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

TEST(Fft, MatchesThePlainTransformBitForBit) {
    for (int n : {256, 1024}) {
        for (int kind = 0; kind < 4; kind++) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " kind " << kind);
            uint32_t seed = 99u * (kind + 3) + n;
            Spectrum lib(n), ref(n);
            for (int k = 0; k < n; k++) {
                float v = float(int(next_random(seed) % 65536) - 32768);
                if (kind == 1) v *= 1e-6f;                       // around the power floor
                if (kind == 2) lib.im[k] = ref.im[k] = v * 0.5f; // complex input
                if (kind == 3) v = (k % 61 == 0) ? v : 0.0f;     // sparse clicks
                lib.re[k] = ref.re[k] = v;
            }
            lib.run(n);
            reference_transform(ref.re.data(), ref.im.data(), ref.power.data(), ref.phase.data(), n);
            EXPECT_EQ(std::memcmp(lib.re.data(), ref.re.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(lib.im.data(), ref.im.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(lib.power.data(), ref.power.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(lib.phase.data(), ref.phase.data(), n * sizeof(float)), 0);
        }
    }
}

TEST(Fft, SilenceIsFlooredBelowHalfAndZeroAbove) {
    for (int n : {256, 1024}) {
        Spectrum x(n);
        x.run(n);
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " line " << j);
            // Shows the two rules for silence: the lower half gets the floor, the upper half stays
            // at exactly 0.
            EXPECT_EQ(x.power[j], j < n / 2 ? 0.0005f : 0.0f);
            EXPECT_EQ(x.phase[j], 0.0f);
        }
    }
}

TEST(Fft, WindowedConstantSumsOnLineZero) {
    float window[1024], window_short[256];
    psy_make_windows(window, window_short);
    for (float c : {1000.0f, -250.0f}) {
        Spectrum x(1024);
        for (int k = 0; k < 1024; k++) x.re[k] = c * window[k];
        x.run(1024);
        // The window averages one half, so its 1024 values sum to 512, and the power is 512 * 512
        // = 262144 times c squared.
        EXPECT_NEAR(x.re[0], 512.0 * c, 512.0 * std::fabs(c) * 1e-6);
        EXPECT_NEAR(x.power[0], 262144.0 * c * c, 262144.0 * c * c * 1e-5);
        // A negative constant has phase pi or -pi, depending on the sign of a tiny or zero
        // imaginary part, so the absolute value is compared.
        EXPECT_NEAR(std::fabs(x.phase[0]), c > 0 ? 0.0 : 3.14159265358979, 1e-6);
        // A raised cosine leaks only into the two neighbours of line 0.
        for (int j = 3; j < 512; j++) EXPECT_LT(x.power[j], 1e-4 * x.power[0]) << "line " << j;
    }
}

// A complex exponential lands on its own line, so the results come out in natural order.
TEST(Fft, ComplexExponentialLandsOnItsLine) {
    for (int n : {256, 1024}) {
        // The lines lie in both halves and at n/2 itself. For n = 1024 they are 1, 5, 509, 512,
        // 519 and 1023.
        for (int m : {1, 5, n / 2 - 3, n / 2, n / 2 + 7, n - 1}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " m=" << m);
            Spectrum x(n);
            for (int k = 0; k < n; k++) {
                double a = TWO_PI * m * k / n;
                x.re[k] = static_cast<float>(std::cos(a));
                x.im[k] = static_cast<float>(std::sin(a));
            }
            x.run(n);
            EXPECT_NEAR(x.power[m], double(n) * n, double(n) * n * 1e-4);
            EXPECT_NEAR(x.re[m], n, n * 1e-4);
            EXPECT_NEAR(x.im[m], 0.0, n * 1e-4);
            for (int j = 0; j < n; j++)
                if (j != m) {
                    // The limit has to stay above 0.0005, the value that empty lines of the lower
                    // half report.
                    EXPECT_LT(x.power[j], 1e-3) << "line " << j;
                }
        }
    }
}

// Against a direct transform in double precision: the recurrence of the twiddle and the 32-bit
// stores keep every line close to the exact C().frame.spectrum.
TEST(Fft, AgreesWithDirectTransform) {
    for (int n : {256, 1024}) {
        uint32_t seed = 12345u + n;
        Spectrum x(n);
        std::vector<double> in(n);
        for (int k = 0; k < n; k++) x.re[k] = static_cast<float>(in[k] = int(next_random(seed) % 65536) - 32768);
        x.run(n);
        double peak = 0.0;
        std::vector<double> exact_re(n), exact_im(n);
        for (int j = 0; j < n; j++) {
            double sr = 0, si = 0;
            for (int k = 0; k < n; k++) {
                // Reducing j * k modulo n first keeps the angle within one turn, so the cosine
                // loses no accuracy. For j = k = 1000 and n = 1024 the factor is 576.
                double a = -TWO_PI * double((long long)j * k % n) / n;
                sr += in[k] * std::cos(a);
                si += in[k] * std::sin(a);
            }
            exact_re[j] = sr;
            exact_im[j] = si;
            peak = std::max(peak, std::hypot(sr, si));
        }
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " line " << j);
            EXPECT_NEAR(x.re[j], exact_re[j], peak * 1e-5);
            EXPECT_NEAR(x.im[j], exact_im[j], peak * 1e-5);
            double mag = std::hypot(exact_re[j], exact_im[j]);
            EXPECT_NEAR(std::sqrt(x.power[j]), mag, peak * 1e-5);
            // An error of 1e-5 of the peak on a line of 1e-2 of the peak turns the phase by about
            // 1e-3, the tolerance used here. Weaker lines could turn further.
            if (mag > peak * 1e-2) {
                // The remainder removes whole turns, so 3.1 against -3.1 counts as about -0.08 and
                // not 6.2.
                double dp = std::remainder(x.phase[j] - std::atan2(exact_im[j], exact_re[j]), TWO_PI);
                EXPECT_NEAR(dp, 0.0, 1e-3);
            }
        }
    }
}

// The model's path computes the lines below n/2 in two ranges and phase only where it is read;
// what it computes must not differ by a bit from the full transform, whatever the input
// (silence, near-silence, loud noise, clicks).
TEST(Fft, RealTransformIsBitIdentical) {
    float window[1024], window_short[256];
    psy_make_windows(window, window_short);
    for (int n : {256, 1024}) {
        const float *win = n == 1024 ? window : window_short;
        for (int kind = 0; kind < 4; kind++) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " kind " << kind);
            uint32_t seed = 777u * (kind + 1) + n;
            std::vector<int16_t> samples(n, 0);
            Spectrum full(n);
            for (int k = 0; k < n; k++) {
                if (kind == 1) samples[k] = int16_t(int(next_random(seed) % 3) - 1);
                if (kind == 2) samples[k] = int16_t(int(next_random(seed) % 65536) - 32768);
                if (kind == 3) samples[k] = (k % 97 == 0) ? -30000 : 0;
                // The product is rounded to float before the full transform sees it, and the split
                // transform has to form the same product for the bits to agree.
                full.re[k] = float(samples[k]) * win[k];
            }
            full.run(n);
            RealTransform t;
            std::vector<float> power(n / 2, -1.0f), line_re(n / 2), line_im(n / 2), phase(n / 2, -1.0f);
            fft_real_stages(samples.data(), win, n, t);
            // The upper range is computed first, to show that the ranges do not depend on each
            // other's order. Both write at the absolute line number into shared arrays.
            fft_real_lines(t, n / 4, n / 2, power.data(), line_re.data(), line_im.data());
            fft_real_lines(t, 0, n / 4, power.data(), line_re.data(), line_im.data());
            // The split at 7 is no multiple of a group size, so the phases must not depend on how
            // the lines are divided into calls.
            fft_real_phases(line_re.data(), line_im.data(), 0, 7, phase.data());
            fft_real_phases(line_re.data(), line_im.data(), 7, n / 2, phase.data());
            for (int j = 0; j < n / 2; j++) {
                ASSERT_EQ(std::memcmp(&full.power[j], &power[j], sizeof(float)), 0) << "power line " << j;
                // On lines at the floor only power and phase must agree, as the phase there is 0
                // whatever re and im hold.
                if (full.power[j] > 0.0005f) {
                    ASSERT_EQ(std::memcmp(&full.re[j], &line_re[j], sizeof(float)), 0) << "re line " << j;
                    ASSERT_EQ(std::memcmp(&full.im[j], &line_im[j], sizeof(float)), 0) << "im line " << j;
                }
                ASSERT_EQ(std::memcmp(&full.phase[j], &phase[j], sizeof(float)), 0) << "phase line " << j;
            }
        }
    }
}

// Every encoder context fills the twiddle steps again; the results do not change.
TEST(Fft, RefilledStepsGiveTheSameSpectrum) {
    Spectrum a(1024), b(1024);
    for (int k = 0; k < 1024; k++) a.re[k] = b.re[k] = float((k * 37) % 101) - 50.0f;
    a.run(1024);
    b.run(1024);
    EXPECT_EQ(std::memcmp(a.power.data(), b.power.data(), 1024 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.phase.data(), b.phase.data(), 1024 * sizeof(float)), 0);
}

} // namespace
} // namespace svs
