#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "../common/encoder_context.h"
#include "../common/fnv.h"
#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "common/mathfn.h"

namespace svs {
namespace {

// pi to the last bit of a double (M_PI is not standard C++).
constexpr double TRUE_PI = 3.14159265358979323846;

TEST(BlockWindow, FlatAndZeroPartsAreExact) {
    const double *start = mdct_block_window(1);
    const double *stop = mdct_block_window(3);
    const double *shrt = mdct_block_window(2);
    const double *normal = mdct_block_window(0);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(start[18 + k], 1.0);
        EXPECT_EQ(stop[12 + k], 1.0);
        EXPECT_EQ(start[30 + k], 0.0);
        EXPECT_EQ(stop[k], 0.0);
    }
    for (int k = 12; k < 36; k++) EXPECT_EQ(shrt[k], 0.0);
    // Start and stop keep the long window's halves on their long sides, and the short
    // window's slopes on their short sides.
    for (int k = 0; k < 18; k++) {
        EXPECT_EQ(start[k], normal[k]);
        EXPECT_EQ(stop[18 + k], normal[18 + k]);
    }
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(start[24 + k], shrt[6 + k]);
        EXPECT_EQ(stop[6 + k], shrt[k]);
    }
    // Overlapping halves add up in power (perfect reconstruction of the lapped transform).
    for (int k = 0; k < 18; k++) EXPECT_NEAR(normal[k] * normal[k] + normal[k + 18] * normal[k + 18], 1.0, 1e-13);
    for (int k = 0; k < 6; k++) EXPECT_NEAR(shrt[k] * shrt[k] + shrt[k + 6] * shrt[k + 6], 1.0, 1e-13);
}

// The transforms exactly as the definitions read, with tables of their own (their sines and
// cosines from the library's math functions, which every build computes alike).
struct ReferenceMdct {
    double window[4][36] = {};
    double long_kernel[18][36];
    double short_kernel[6][12];

    ReferenceMdct() {
        const double pi = 3.14159265358979;
        for (int k = 0; k < 36; k++) {
            const double long_slope = m_sin(pi / 36 * (k + 0.5));
            window[0][k] = long_slope;
            if (k < 18) window[1][k] = long_slope;
            else if (k < 24) window[1][k] = 1.0;
            else if (k < 30) window[1][k] = m_sin(pi / 12 * (k - 18 + 0.5));
            if (k < 12) window[2][k] = m_sin(pi / 12 * (k + 0.5));
            if (k >= 6 && k < 12) window[3][k] = m_sin(pi / 12 * (k - 6 + 0.5));
            else if (k >= 12 && k < 18) window[3][k] = 1.0;
            else if (k >= 18) window[3][k] = long_slope;
        }
        for (int m = 0; m < 18; m++)
            for (int k = 0; k < 36; k++)
                long_kernel[m][k] = m_cos(pi / 72 * (2 * k + 19) * (2 * m + 1)) * 0.1111111111111111;
        for (int m = 0; m < 6; m++)
            for (int k = 0; k < 12; k++)
                short_kernel[m][k] = m_cos(pi / 24 * (2 * k + 7) * (2 * m + 1)) * 0.3333333333333333;
    }

    void transform(const double in[36], double out[18], int bt) const {
        if (bt == 2) {
            for (int w = 0; w < 3; w++)
                for (int m = 0; m < 6; m++) {
                    double sum = 0.0;
                    for (int k = 0; k < 12; k++) sum += short_kernel[m][k] * in[6 + 6 * w + k] * window[2][k];
                    out[3 * m + w] = sum;
                }
            return;
        }
        for (int m = 0; m < 18; m++) {
            double sum = 0.0;
            for (int k = 0; k < 36; k++) sum += long_kernel[m][k] * window[bt][k] * in[k];
            out[m] = sum;
        }
    }

    void granules(SubbandSamples &sb, double spectrum[2][2][576], int channels, const SideInfo &side) const {
        static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < channels; ch++) {
                const int bt = side.granule[gr][ch].block_type;
                for (int k = 1; k < 18; k += 2)
                    for (int s = 1; s < 32; s += 2) sb[ch][gr + 1][k][s] *= -1.0;
                for (int s = 0; s < 32; s++) {
                    double in[36];
                    for (int k = 0; k < 18; k++) {
                        in[k] = sb[ch][gr][k][s];
                        in[18 + k] = sb[ch][gr + 1][k][s];
                    }
                    transform(in, &spectrum[gr][ch][18 * s], bt);
                }
                if (bt == 2) continue;
                double *x = spectrum[gr][ch];
                for (int b = 1; b < 32; b++)
                    for (int i = 0; i < 8; i++) {
                        const double cs = 1.0 / std::sqrt(1.0 + c[i] * c[i]);
                        const double ca = c[i] / std::sqrt(1.0 + c[i] * c[i]);
                        const double lo = x[18 * b - 1 - i], hi = x[18 * b + i];
                        x[18 * b - 1 - i] = lo * cs + hi * ca;
                        x[18 * b + i] = hi * cs - lo * ca;
                    }
            }
        for (int ch = 0; ch < channels; ch++) std::memcpy(sb[ch][0], sb[ch][2], sizeof sb[ch][0]);
    }
};

const ReferenceMdct &reference() {
    static const ReferenceMdct ref;
    return ref;
}

TEST(TransformSubband, MatchesTheDefinitionBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> any(-1.5, 1.5);
    for (int trial = 0; trial < 50; trial++) {
        double in[36];
        for (double &v : in) v = any(rng);
        for (int bt = 0; bt < 4; bt++) {
            double got[18], want[18];
            transform_subband(in, got, bt);
            reference().transform(in, want, bt);
            for (int m = 0; m < 18; m++) ASSERT_EQ(got[m], want[m]) << "type " << bt << " line " << m;
        }
    }
}

// Inputs 6..11 are seen by the first short window alone, 24..29 by the last alone, 0..5 and
// 30..35 by none: the outputs must be interleaved line-major, window-minor.
TEST(TransformSubband, ShortWindowsAreInterleaved) {
    struct Case { int input; bool windows[3]; };
    const Case cases[] = {{8, {true, false, false}},  {15, {true, true, false}},
                          {20, {false, true, true}},  {27, {false, false, true}},
                          {3, {false, false, false}}, {33, {false, false, false}}};
    for (const Case &c : cases) {
        double in[36] = {};
        in[c.input] = 1.0;
        double out[18];
        transform_subband(in, out, 2);
        for (int m = 0; m < 6; m++)
            for (int w = 0; w < 3; w++) {
                if (c.windows[w]) EXPECT_NE(out[3 * m + w], 0.0) << c.input << " m" << m << " w" << w;
                else EXPECT_EQ(out[3 * m + w], 0.0) << c.input << " m" << m << " w" << w;
            }
    }
}

SideInfo side_with(int bt00, int bt01, int bt10, int bt11) {
    SideInfo side{};
    side.granule[0][0].block_type = bt00;
    side.granule[0][1].block_type = bt01;
    side.granule[1][0].block_type = bt10;
    side.granule[1][1].block_type = bt11;
    return side;
}

// Two frames of random subband samples through every block type, against the reference
// (which also carries slot 2 over to slot 0 between the frames).
TEST(MdctGranules, MatchesTheDefinitionBitForBit) {
    static SubbandSamples sb, ref_sb;
    static double spectrum[2][2][576], ref_spectrum[2][2][576];
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> any(-1.0, 1.0);
    std::memset(sb, 0, sizeof sb);
    std::memset(ref_sb, 0, sizeof ref_sb);
    const SideInfo frames[] = {side_with(0, 2, 1, 2), side_with(2, 3, 3, 0), side_with(1, 2, 2, 3)};
    for (const SideInfo &side : frames) {
        for (int ch = 0; ch < 2; ch++)
            for (int slot = 1; slot <= 2; slot++)
                for (int k = 0; k < 18; k++)
                    for (int s = 0; s < 32; s++) sb[ch][slot][k][s] = ref_sb[ch][slot][k][s] = any(rng);
        mdct_granules(sb, spectrum, 2, side, 2);
        reference().granules(ref_sb, ref_spectrum, 2, side);
        ASSERT_EQ(std::memcmp(sb, ref_sb, sizeof sb), 0);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++)
                for (int i = 0; i < 576; i++)
                    ASSERT_EQ(spectrum[gr][ch][i], ref_spectrum[gr][ch][i]) << gr << " " << ch << " " << i;
    }
}

// A short granule is the three transforms of each subband as they stand; a long, start or
// stop granule has its subband edges changed by the butterflies.
TEST(MdctGranules, OnlyLongStartAndStopBlocksAreAliasReduced) {
    static SubbandSamples sb, inverted;
    static double spectrum[2][2][576];
    for (int bt = 0; bt < 4; bt++) {
        std::mt19937 rng(bt);
        std::uniform_real_distribution<double> any(-1.0, 1.0);
        for (int slot = 0; slot < 3; slot++)
            for (int k = 0; k < 18; k++)
                for (int s = 0; s < 32; s++) sb[0][slot][k][s] = any(rng);
        mdct_granules(sb, spectrum, 1, side_with(bt, 0, bt, 0), 2);
        std::memcpy(inverted, sb, sizeof sb); // slot 1 as it was transformed
        int differ = 0;
        for (int s = 0; s < 32; s++) {
            double in[36], raw[18];
            for (int k = 0; k < 18; k++) {
                in[k] = inverted[0][1][k][s];
                in[18 + k] = inverted[0][2][k][s];
            }
            transform_subband(in, raw, bt);
            for (int m = 0; m < 18; m++) {
                const double v = spectrum[1][0][18 * s + m];
                if (bt == 2) ASSERT_EQ(v, raw[m]) << s << " " << m;
                else if (m >= 8 && m <= 9) ASSERT_EQ(v, raw[m]) << "type " << bt << " " << s << " " << m;
                else if (v != raw[m]) differ++;
            }
        }
        // Lines 0..7 and 10..17 of each subband take part in a butterfly, except the outer
        // edges of subbands 0 and 31.
        if (bt != 2) {
            EXPECT_EQ(differ, 32 * 16 - 16) << "type " << bt;
        }
    }
}

TEST(MdctGranules, InvertsOddSubbandsAndHandsSlot2ToSlot0) {
    static SubbandSamples sb, before;
    static double spectrum[2][2][576];
    for (int ch = 0; ch < 2; ch++)
        for (int slot = 0; slot < 3; slot++)
            for (int k = 0; k < 18; k++)
                for (int s = 0; s < 32; s++) sb[ch][slot][k][s] = 1 + ch + 10 * slot + 100 * k + 1000 * s;
    std::memcpy(before, sb, sizeof sb);
    const double untouched = spectrum[1][1][7] = 12345.0;
    mdct_granules(sb, spectrum, 1, side_with(0, 0, 2, 0), 2);

    for (int slot = 1; slot <= 2; slot++)
        for (int k = 0; k < 18; k++)
            for (int s = 0; s < 32; s++) {
                const double sign = (k % 2 == 1 && s % 2 == 1) ? -1.0 : 1.0;
                ASSERT_EQ(sb[0][slot][k][s], sign * before[0][slot][k][s]) << slot << " " << k << " " << s;
            }
    EXPECT_EQ(std::memcmp(sb[0][0], sb[0][2], sizeof sb[0][0]), 0);
    // A single-channel frame leaves the second channel alone.
    EXPECT_EQ(std::memcmp(sb[1], before[1], sizeof sb[1]), 0);
    EXPECT_EQ(spectrum[1][1][7], untouched);
}

TEST(MdctGranules, SilenceGivesAZeroSpectrum) {
    static SubbandSamples sb;
    static double spectrum[2][2][576];
    std::memset(sb, 0, sizeof sb);
    for (int bt = 0; bt < 4; bt++) {
        for (auto &g : spectrum)
            for (auto &c : g)
                for (double &v : c) v = 1.0;
        mdct_granules(sb, spectrum, 2, side_with(bt, bt, bt, bt), 2);
        for (auto &g : spectrum)
            for (auto &c : g)
                for (double v : c) ASSERT_EQ(v, 0.0);
    }
}

// The real chain, as the frame driver runs it: a steady sine centred on long line 100 (which
// is also line 33 of a short window, 3847 Hz at 44.1 kHz) in channel 0, one centred on long
// line 230 in channel 1. Subband 5, which holds line 100, is an odd, frequency-inverted one.
class FilterbankChain : public ::testing::Test {
protected:
    static constexpr int FRAMES = 4;
    SubbandSamples sb{};
    double spectrum[2][2][576]{};
    int16_t pcm[2][1152]{};
    bool noise = false; // full-range integer noise instead of the sines
    uint32_t noise_state = 1;

    void SetUp() override {
        polyphase_reset(svs_test::C().filterbank);
    }

    void run_frame(int frame, const SideInfo &side) {
        const double line[2] = {100.5, 230.5};
        for (int ch = 0; ch < 2; ch++)
            for (int n = 0; n < 1152; n++) {
                const double t = 1152.0 * frame + n;
                if (noise) {
                    noise_state = noise_state * 1103515245u + 12345u;
                    pcm[ch][n] = static_cast<int16_t>(noise_state >> 16);
                } else {
                    pcm[ch][n] = static_cast<int16_t>(std::lround(16000 * std::sin(TRUE_PI * line[ch] * t / 576)));
                }
            }
        const int16_t *pos[2] = {pcm[0], pcm[1]};
        for (int slot = 1; slot <= 2; slot++)
            for (int ch = 0; ch < 2; ch++)
                for (int k = 0; k < 18; k++) polyphase_analyze(svs_test::C().filterbank, pos[ch], ch, sb[ch][slot][k]);
        mdct_granules(sb, spectrum, 2, side, 2);
    }
};

// The peak of a sequence of lines lies next to centre (a lapped transform spreads a pure tone
// over neighbouring lines by its phase), and lines [centre - 2, centre + 2] hold most energy.
void check_line(const double *v, int count, int stride, int centre, double share, const char *what) {
    double total = 0.0, near = 0.0, peak = 0.0;
    int at = -1;
    for (int n = 0; n < count; n++) {
        const double e = v[n * stride] * v[n * stride];
        total += e;
        if (n >= centre - 2 && n <= centre + 2) near += e;
        if (e > peak) peak = e, at = n;
    }
    EXPECT_NEAR(at, centre, 1) << what;
    EXPECT_GT(near / total, share) << what << " " << near / total;
}

TEST_F(FilterbankChain, LongBlocksPutASineInItsLine) {
    for (int frame = 0; frame < FRAMES; frame++) run_frame(frame, side_with(0, 0, 0, 0));
    for (int gr = 0; gr < 2; gr++) {
        check_line(spectrum[gr][0], 576, 1, 100, 0.97, "channel 0");
        check_line(spectrum[gr][1], 576, 1, 230, 0.97, "channel 1");
    }
}

TEST_F(FilterbankChain, ShortBlocksPutASineInItsLineOfEveryWindow) {
    for (int frame = 0; frame < FRAMES; frame++) run_frame(frame, side_with(2, 0, 2, 0));
    for (int gr = 0; gr < 2; gr++) {
        for (int w = 0; w < 3; w++) {
            // Line n of window w lives at 18 (n / 6) + 3 (n % 6) + w: every third value.
            check_line(spectrum[gr][0] + w, 192, 3, 33, 0.95, "short window");
        }
        check_line(spectrum[gr][1], 576, 1, 230, 0.97, "long channel 1");
    }
}

} // namespace
} // namespace svs

namespace svs {
namespace {

// The exact bits of the chain's output, pinned: any build (or optimisation) that changes a
// single bit of the filterbank shows up here, on every platform.
TEST_F(FilterbankChain, OutputBitsArePinned) {
    const SideInfo frames[FRAMES] = {side_with(0, 0, 1, 0), side_with(2, 0, 3, 1),
                                     side_with(0, 2, 1, 3), side_with(2, 0, 3, 0)};
    noise = true; // made without the C library's sine, so the input is the same everywhere
    uint64_t h = svs_test::FNV_OFFSET;
    for (int frame = 0; frame < FRAMES; frame++) {
        run_frame(frame, frames[frame]);
        h = svs_test::fnv1a(spectrum, sizeof spectrum, h);
    }
    EXPECT_EQ(h, 11355793920407662055ULL);
}

} // namespace
} // namespace svs
