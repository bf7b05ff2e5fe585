#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../common/encoder_context.h"
#include "analysis/analysis_window.h"
#include "analysis/polyphase.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

// pi to the last bit of a double (M_PI is not standard C++).
constexpr double TRUE_PI = 3.14159265358979323846;

// The library carries the window as a table of its own; it must be the one in the data file,
// value for value (both are the same nine-decimal text, so the doubles must be identical).
TEST(AnalysisWindow, MatchesTheDataFile) {
    std::ifstream file(std::string(SVS_DATA_DIR) + "/analysis-window.tsv");
    ASSERT_TRUE(file) << "cannot open the analysis window table";
    std::string line;
    int seen = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int index;
        std::string text;
        ASSERT_TRUE(fields >> index >> text) << line;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 512);
        EXPECT_EQ(analysis_window[index / 64][index % 64], std::strtod(text.c_str(), nullptr))
            << "C[" << index << "]";
        seen++;
    }
    EXPECT_EQ(seen, 512);
    EXPECT_EQ(analysis_window[0][0], 0.0);
    EXPECT_EQ(analysis_window[4][0], 0.035780907);
}

TEST(PolyphaseMatrix, IsTheCosineMatrixRoundedToNineDecimals) {
    static double m[32][64];
    make_polyphase_matrix(m);
    EXPECT_EQ(m[0][16], 1.0);
    EXPECT_EQ(m[0][0], 0.707106781);
    for (int i = 0; i < 32; i++) {
        for (int k = 0; k < 64; k++) {
            const double exact = std::cos((2 * i + 1) * (k - 16) * TRUE_PI / 64);
            ASSERT_NEAR(m[i][k], exact, 0.5e-9 + 1e-15) << i << "," << k;
            // A whole number of nano-units, as the rounding leaves it.
            const double units = std::nearbyint(m[i][k] * 1e9);
            ASSERT_EQ(m[i][k], units * 0.000000001) << i << "," << k;
        }
    }
}

// The filterbank done the textbook way: a 512-sample shift register with the newest sample at
// X[0], moved by 32 at every call. The library's circular history must give the same bits.
struct ReferenceFilterbank {
    double x[2][512] = {};
    double m[32][64];
    ReferenceFilterbank() { make_polyphase_matrix(m); }

    void analyze(const int16_t *s, int ch, double out[32]) {
        double *X = x[ch];
        for (int n = 511; n >= 32; n--) X[n] = X[n - 32];
        for (int n = 0; n < 32; n++) X[n] = s[31 - n] * 0.000030517578125;
        double y[64];
        for (int i = 0; i < 64; i++) {
            double sum = 0.0;
            for (int j = 0; j < 8; j++) {
                const int n = i + 64 * j;
                sum += analysis_window[n / 64][n % 64] * X[n];
            }
            y[i] = sum;
        }
        for (int i = 0; i < 32; i++) {
            double sum = 0.0;
            for (int k = 0; k < 64; k++) sum += m[i][k] * y[k];
            out[i] = sum;
        }
    }
};

// Random full-range samples (extremes included) through both channels, interleaved as the
// frame driver calls them, for longer than the history wraps several times.
TEST(PolyphaseAnalyze, MatchesTheShiftRegisterFilterbankBitForBit) {
    static int16_t pcm[2][32 * 70];
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (auto &row : pcm)
        for (int16_t &v : row) v = static_cast<int16_t>(any(rng));
    pcm[0][5] = -32768;
    pcm[1][40] = 32767;

    static ReferenceFilterbank ref;
    polyphase_reset(C().filterbank);
    const int16_t *pos[2] = {pcm[0], pcm[1]};
    for (int call = 0; call < 70; call++) {
        for (int ch = 0; ch < 2; ch++) {
            double got[32], want[32];
            const int16_t *before = pos[ch];
            polyphase_analyze(C().filterbank, pos[ch], ch, got);
            ASSERT_EQ(pos[ch], before + 32);
            ref.analyze(before, ch, want);
            for (int i = 0; i < 32; i++)
                ASSERT_EQ(got[i], want[i]) << "call " << call << " channel " << ch << " subband " << i;
        }
    }
}

TEST(PolyphaseAnalyze, FullScaleNegativeSampleEntersAsMinusOne) {
    static double m[32][64];
    make_polyphase_matrix(m);
    int16_t s[32] = {};
    s[0] = -32768; // oldest of the 32: it lands at X[31], the only nonzero term of the sums
    polyphase_reset(C().filterbank);
    const int16_t *pos = s;
    double out[32];
    polyphase_analyze(C().filterbank, pos, 0, out);
    for (int i = 0; i < 32; i++) EXPECT_EQ(out[i], m[i][31] * -analysis_window[0][31]) << i;
}

// The frame driver takes a granule (18 calls) at a time; the tests and the single-call
// entry one call at a time. Both share one history, so any mix of them must give the bits of
// the shift register, over enough granules that the history's buffer moves several times.
TEST(PolyphaseAnalyze, GranulesAndSingleCallsMatchTheShiftRegister) {
    constexpr int GRANULES = 9;
    static int16_t pcm[2][576 * GRANULES + 32 * 5];
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (auto &row : pcm)
        for (int16_t &v : row) v = static_cast<int16_t>(any(rng));

    static ReferenceFilterbank ref;
    polyphase_reset(C().filterbank);
    const int16_t *pos[2] = {pcm[0], pcm[1]};
    // Channel 0 starts with single calls, so its granules meet the buffer at other places.
    for (int call = 0; call < 5; call++) {
        double got[32], want[32];
        const int16_t *before = pos[0];
        polyphase_analyze(C().filterbank, pos[0], 0, got);
        ref.analyze(before, 0, want);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "single call " << call;
    }
    for (int gr = 0; gr < GRANULES; gr++) {
        for (int ch = 0; ch < 2; ch++) {
            static double got[18][32];
            const int16_t *before = pos[ch];
            polyphase_analyze_granule(C().filterbank, pos[ch], ch, got);
            ASSERT_EQ(pos[ch], before + 576);
            for (int k = 0; k < 18; k++) {
                double want[32];
                ref.analyze(before + 32 * k, ch, want);
                for (int i = 0; i < 32; i++)
                    ASSERT_EQ(got[k][i], want[i]) << "granule " << gr << " channel " << ch << " call " << k << " subband " << i;
            }
        }
        if (gr == 4) { // a single call between granules
            double got[32], want[32];
            const int16_t *before = pos[1];
            polyphase_analyze(C().filterbank, pos[1], 1, got);
            ref.analyze(before, 1, want);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "single call between granules";
        }
    }
}

// Silence gives exact zeros, also right after loud input once the filterbank is reset: a new
// context must not hear the previous file.
TEST(PolyphaseAnalyze, SilenceAfterResetIsExactlyZero) {
    static int16_t loud[32 * 20];
    for (int n = 0; n < 32 * 20; n++) loud[n] = static_cast<int16_t>(n % 2 ? 30000 : -30000);
    polyphase_reset(C().filterbank);
    const int16_t *pos = loud;
    double out[32];
    for (int call = 0; call < 20; call++) polyphase_analyze(C().filterbank, pos, 1, out);

    static const int16_t silence[32 * 20] = {};
    polyphase_reset(C().filterbank);
    for (int ch = 0; ch < 2; ch++) {
        pos = silence;
        for (int call = 0; call < 20; call++) {
            polyphase_analyze(C().filterbank, pos, ch, out);
            for (int i = 0; i < 32; i++) ASSERT_EQ(out[i], 0.0) << ch << " " << call << " " << i;
        }
    }
}

// A steady sine in the middle of subband 5 comes out in subband 5: the window and the matrix
// together really split the band.
TEST(PolyphaseAnalyze, SineLandsInItsSubband) {
    const int subband = 5;
    const double freq = (subband + 0.5) / 64.0; // cycles per sample
    static int16_t s[32 * 48];
    for (int n = 0; n < 32 * 48; n++)
        s[n] = static_cast<int16_t>(std::lround(20000 * std::sin(2 * TRUE_PI * freq * n)));
    polyphase_reset(C().filterbank);
    const int16_t *pos = s;
    double energy[32] = {};
    double out[32];
    for (int call = 0; call < 48; call++) {
        polyphase_analyze(C().filterbank, pos, 0, out);
        if (call < 16) continue; // until the history is full of the sine
        for (int i = 0; i < 32; i++) energy[i] += out[i] * out[i];
    }
    double total = 0.0;
    for (double e : energy) total += e;
    EXPECT_GT(energy[subband] / total, 0.999);
    // Scaled to full scale 1.0, a sine of amplitude 20000/32768 keeps about its power.
    const double mean_power = energy[subband] / 32;
    const double amplitude = 20000.0 / 32768;
    EXPECT_NEAR(mean_power, amplitude * amplitude / 2, 0.1 * amplitude * amplitude / 2);
}

} // namespace
} // namespace svs
