#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../common/encoder_context.h"
#include "../common/fnv.h"
#include "frame/frame_data.h"
#include "quantize/huffman.h"
#include "quantize/loop.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

// The header and settings the loops are given, as the encoder context would hand them over.
FrameHeader frame_header;
FrameSettings frame_settings;

// A deterministic spectrum with a falling envelope, a few strong lines and some noise, at the
// level of a loud passage (peaks above 1).
void make_spectrum(double xr[576], unsigned seed, double level = 1.0) {
    for (int i = 0; i < 576; i++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = ((seed >> 9) % 20001) / 10000.0 - 1.0;
        xr[i] = level * 0.05 * noise / (1.0 + i / 40.0);
    }
    xr[12] += 2.5 * level;
    xr[31] -= 1.2 * level;
    xr[100] += 0.4 * level;
}

// The level a decoder rebuilds for line i of a long granule.
double decoded(const GranuleInfo &g, const ScaleFactors &sf, int gr, int ch, int i, int value) {
    int b = 0;
    while (b < 21 && C().bands->l[b + 1] <= i) b++;
    const int amp = b < 21 ? sf.l[gr][ch][b] + g.preflag * pretab[b] : 0;
    return std::pow(2.0, (g.global_gain - 210) / 4.0) * std::pow(static_cast<double>(value), 4.0 / 3.0) *
           std::pow(2.0, -0.5 * amp);
}

class LoopTest : public ::testing::Test {
protected:
    double pe[2][2] = {};
    double spectrum[2][2][576] = {};
    PsyRatio ratio{};
    SideInfo side{};
    int quant[2][2][576] = {};
    ScaleFactors sf{};

    void SetUp() override {
        set_rate(0);
        loop_reset(C().quantize, 0);
        reservoir_reset(C().quantize.reservoir);
        build_four_thirds_table();
        frame_header = FrameHeader{};
        frame_header.sampling_frequency = 0;
        frame_settings.header = &frame_header;
        frame_settings.channels = 2;
    }
    void run(int channels, int frame_bits = 3344) {
        frame_settings.channels = channels;
        const int fixed = channels == 1 ? 168 : 288;
        iteration_loop(C().quantize, pe, spectrum, ratio, side, quant, (frame_bits - fixed) / 2, channels, sf, frame_settings,
                       frame_bits);
    }
    // What every granule must satisfy for the formatter and a decoder.
    void expect_consistent(int gr, int ch) {
        GranuleInfo g = side.granule[gr][ch];
        int values[576];
        std::memcpy(values, quant[gr][ch], sizeof values);
        for (int i = 0; i < 576; i++) ASSERT_TRUE(values[i] >= 0 && values[i] <= 8205);
        EXPECT_EQ(g.scalefac_bits, scalefac_bit_count(gr, ch, side));
        EXPECT_GE(g.part2_3_length, g.scalefac_bits + granule_bits(C().quantize.huffman, values, g));
        EXPECT_LE(g.part2_3_length, 4095);
        EXPECT_GE(g.global_gain, 0);
        EXPECT_LE(g.global_gain, 255);
        ScaleFactors copy = sf;
        EXPECT_EQ(choose_scalefac_compress(copy, g, gr, ch), 0);
    }
    // The outer loop on a long granule whose band 20 and above stay empty, so not every band
    // can be amplified; nothing is allowed elsewhere, so every other band exceeds in every pass.
    // Returns the granule's length.
    int outer_loop_without_allowance(int max_bits) {
        parse_huffman_text(C().quantize.huffman);
        GranuleInfo &g = side.granule[0][0];
        g = GranuleInfo{};
        g.long_sfb_count = 21;
        g.first_short_sfb = 12;
        static double xr[2][2][576];
        make_spectrum(xr[0][0], 99);
        for (int i = C().bands->l[20]; i < 576; i++) xr[0][0][i] = 0.0;
        AllowedDistortion xmin{};
        g.quant_step = initial_step(xr[0][0]);
        return outer_loop(C().quantize, xr, max_bits, xmin, quant, frame_settings, sf, 0, 0, side);
    }
};

TEST_F(LoopTest, SilentFrame) {
    run(2);
    EXPECT_EQ(side.main_data_begin, 0);
    EXPECT_EQ(loop_marks(C().quantize).first_frame_done, 1);
    EXPECT_EQ(loop_marks(C().quantize).tables_parsed, 1);
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            const GranuleInfo &g = side.granule[gr][ch];
            EXPECT_EQ(g.part2_3_length, 0);
            EXPECT_EQ(g.big_values, 0);
            EXPECT_EQ(g.count1, 0);
            EXPECT_EQ(g.global_gain, 210);
            EXPECT_EQ(g.scalefac_compress, 0);
            for (int b = 0; b < 21; b++) EXPECT_EQ(sf.l[gr][ch][b], 0);
        }
    // 4 x 764 bits saved, whole bytes, inside the limit: nothing drained.
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 3056);
    EXPECT_EQ(side.stuffing_bits, 0);
    // Later frames keep the main_data_begin the frame queue gives them; tables parse once.
    side.main_data_begin = 17;
    run(2);
    EXPECT_EQ(side.main_data_begin, 17);
    EXPECT_EQ(loop_marks(C().quantize).tables_parsed, 1);
}

TEST_F(LoopTest, SilentGranuleAfterLoudOneLeavesNoStaleValues) {
    make_spectrum(spectrum[0][0], 1);
    make_spectrum(spectrum[1][0], 2);
    run(1);
    std::memset(spectrum, 0, sizeof spectrum);
    run(1);
    for (int i = 0; i < 576; i++) ASSERT_EQ(quant[1][0][i], 0);
}

TEST_F(LoopTest, OneChannelLeavesChannelOneUntouched) {
    make_spectrum(spectrum[0][0], 3);
    make_spectrum(spectrum[1][0], 4);
    make_spectrum(spectrum[0][1], 5);
    for (int gr = 0; gr < 2; gr++) {
        side.granule[gr][1].global_gain = 77;
        side.granule[gr][1].part2_3_length = 1234;
        for (int i = 0; i < 576; i++) quant[gr][1][i] = 5;
    }
    run(1);
    for (int gr = 0; gr < 2; gr++) {
        EXPECT_EQ(side.granule[gr][1].global_gain, 77);
        EXPECT_EQ(side.granule[gr][1].part2_3_length, 1234);
        EXPECT_EQ(quant[gr][1][100], 5);
        EXPECT_GT(side.granule[gr][0].part2_3_length, 0);
        expect_consistent(gr, 0);
    }
}

// With nothing allowed every band exceeds in the first pass, so the first quantization stands
// with scalefactors 0 and part2_3_length is its Huffman count alone.
TEST_F(LoopTest, OnePassWhenEveryBandIsAmplifiedAtOnce) {
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) make_spectrum(spectrum[gr][ch], 10 + gr * 2 + ch);
    run(2);
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            const GranuleInfo &g = side.granule[gr][ch];
            for (int b = 0; b < 21; b++) EXPECT_EQ(sf.l[gr][ch][b], 0);
            EXPECT_EQ(g.scalefac_compress, 0);
            EXPECT_EQ(g.preflag, 0);
            GranuleInfo copy = g;
            EXPECT_EQ(g.part2_3_length, granule_bits(C().quantize.huffman, quant[gr][ch], copy)) << gr << ch;
            expect_consistent(gr, ch);
        }
}

// With an allowance the loops shape the noise with scalefactors; every granule stays within
// its grant and the reservoir's books balance.
TEST_F(LoopTest, ScalefactorsWithAllowedDistortion) {
    for (int frame = 0; frame < 6; frame++) {
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                make_spectrum(spectrum[gr][ch], 100 + frame * 4 + gr * 2 + ch, 1.0 + 0.3 * ch);
                pe[gr][ch] = 800.0 + 300 * gr;
                for (int b = 0; b < 21; b++) ratio.l[gr][ch][b] = 0.001 * (1 + b % 3);
            }
        const int before = reservoir_size(C().quantize.reservoir);
        run(2);
        int used = 0, raised = 0;
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                expect_consistent(gr, ch);
                used += side.granule[gr][ch].part2_3_length;
                for (int b = 0; b < 21; b++) raised += sf.l[gr][ch][b];
            }
        EXPECT_GT(raised, 0);
        EXPECT_EQ(before + 4 * 764 - used - side.stuffing_bits, reservoir_size(C().quantize.reservoir));
        EXPECT_EQ(reservoir_size(C().quantize.reservoir) % 8, 0);
    }
}

// A short block quantizes window by window and codes scalefactors of 36 bands.
TEST_F(LoopTest, ShortBlock) {
    for (int gr = 0; gr < 2; gr++) {
        side.granule[gr][0].window_switching_flag = 1;
        side.granule[gr][0].block_type = 2;
        make_spectrum(spectrum[gr][0], 40 + gr);
        for (int b = 0; b < 12; b++)
            for (int w = 0; w < 3; w++) ratio.s[gr][0][b][w] = 0.002;
    }
    run(1);
    for (int gr = 0; gr < 2; gr++) {
        EXPECT_EQ(side.granule[gr][0].long_sfb_count, 0);
        EXPECT_EQ(side.granule[gr][0].first_short_sfb, 0);
        EXPECT_EQ(side.granule[gr][0].big_values, 288);
        expect_consistent(gr, 0);
    }
    for (int g = 0; g < 4; g++) EXPECT_EQ(side.scfsi[0][g], 0);
}

// Granule 1 takes over what scfsi shares; what a decoder rebuilds from the taken-over
// scalefactors and preflag matches the source in both granules.
TEST_F(LoopTest, ScfsiTakeOverKeepsTheDecodedLevel) {
    make_spectrum(spectrum[0][0], 7, 1.5);
    std::memcpy(spectrum[1][0], spectrum[0][0], sizeof spectrum[0][0]);
    for (int gr = 0; gr < 2; gr++) {
        pe[gr][0] = 1500.0;
        for (int b = 0; b < 21; b++) ratio.l[gr][0][b] = b >= 17 ? 1e-6 : 0.003;
    }
    // The loops leave the lines amplified: the level is compared against the lines before.
    double source[2][576];
    for (int gr = 0; gr < 2; gr++) std::memcpy(source[gr], spectrum[gr][0], sizeof source[gr]);
    run(1, 6000);
    int shared = 0;
    for (int g = 0; g < 4; g++) shared += side.scfsi[0][g];
    ASSERT_GT(shared, 0) << "the case needs scfsi";
    int taken_nonzero = 0;
    for (int b = 0; b < 21; b++) {
        const int g = b < 6 ? 0 : b < 11 ? 1 : b < 16 ? 2 : 3;
        if (side.scfsi[0][g]) {
            EXPECT_EQ(sf.l[1][0][b], sf.l[0][0][b]) << b;
            taken_nonzero += sf.l[0][0][b] != 0;
        }
    }
    EXPECT_GT(taken_nonzero, 0) << "the case needs scalefactors to take over";
    EXPECT_EQ(side.granule[1][0].preflag, side.granule[0][0].preflag);
    for (int gr = 0; gr < 2; gr++) {
        expect_consistent(gr, 0);
        for (int b = 0; b < 21; b++) {
            double src = 0.0, rec = 0.0;
            for (int i = C().bands->l[b]; i < C().bands->l[b + 1]; i++) {
                src += source[gr][i] * source[gr][i];
                const double d = decoded(side.granule[gr][0], sf, gr, 0, i, quant[gr][0][i]);
                rec += d * d;
            }
            // Bands with next to no energy have no level worth comparing in decibels.
            if (src > 0.01) {
                EXPECT_NEAR(10 * std::log10(rec / src), 0.0, 1.5) << "granule " << gr << " band " << b;
            }
        }
    }
}

// When the scalefactors the next pass would need take more bits than the granule is granted,
// the outer loop stops and keeps the last quantization that fit.
TEST_F(LoopTest, OuterLoopStopsBeforeTheScalefactorsOutgrowTheGrant) {
    GranuleInfo &g = side.granule[0][0];
    // After passes 1, 2, 3 the scalefactors (1..3 everywhere) need codes 5, 9, 9 (at most 42
    // bits); after pass 4 code 13 needs 63.
    const int max_bits = 62;
    const int length = outer_loop_without_allowance(max_bits);
    EXPECT_LE(length, max_bits);
    EXPECT_EQ(g.scalefac_compress, 9);
    EXPECT_EQ(g.scalefac_bits, 42);
    EXPECT_EQ(sf.l[0][0][0], 3);
    EXPECT_EQ(sf.l[0][0][19], 3);
    EXPECT_EQ(sf.l[0][0][20], 0);
    GranuleInfo copy = g;
    EXPECT_EQ(length, 42 + granule_bits(C().quantize.huffman, quant[0][0], copy));
}

// The stop is for scalefactors that take more than the grant: ones that take exactly all of it
// are still quantized (with nothing left for the values, every value 0), until the table ends
// them.
TEST_F(LoopTest, ScalefactorsThatTakeTheWholeGrantAreStillTried) {
    GranuleInfo &g = side.granule[0][0];
    // After pass 4 the scalefactors (4 everywhere but band 20) need code 13: 63 bits, the grant.
    const int max_bits = 63;
    const int length = outer_loop_without_allowance(max_bits);
    EXPECT_EQ(g.scalefac_compress, 13);
    EXPECT_EQ(g.scalefac_bits, 63);
    EXPECT_EQ(length, 63);
    EXPECT_GE(sf.l[0][0][0], 4) << "the loop stopped at scalefactors that fit the grant exactly";
    for (int i = 0; i < 576; i++) ASSERT_EQ(quant[0][0][i], 0) << i;
}

TEST_F(LoopTest, StepSearchAndInnerLoop) {
    set_rate(0);
    parse_huffman_text(C().quantize.huffman);
    double xr[576];
    int values[576];
    make_spectrum(xr, 55);
    GranuleInfo g{};
    g.long_sfb_count = 21;
    g.first_short_sfb = 12;
    const int start = initial_step(xr);
    step_search(C().quantize, 500, start, values, xr, g);
    const double found = g.quant_step;
    EXPECT_GE(found, start);
    EXPECT_LE(found, 200.0);
    // The inner loop starts from the step it is given and only goes up, one unit at a time,
    // stopping at the first step that fits: one step finer does not fit. Half the bits the
    // search aimed at cannot be had at the step it found, so the loop has to go up.
    for (int target : {500, 250}) {
        g.quant_step = found;
        const int bits = inner_loop(C().quantize, xr, values, target, g);
        EXPECT_LE(bits, target);
        EXPECT_GE(g.quant_step, found);
        if (target == 250) {
            ASSERT_GT(g.quant_step, found) << "the case needs a step above the one found";
        }
        // At 500 the search may have ended on a step that already fits; then there is no
        // finer step the loop tried.
        if (g.quant_step > found) {
            GranuleInfo lower = g;
            lower.quant_step -= 1.0;
            int v2[576];
            const int overflow = quantize_granule(xr, v2, lower);
            EXPECT_TRUE(overflow != 0 || granule_bits(C().quantize.huffman, v2, lower) > target) << target;
        }
    }
    // A target of 0 ends with every value 0.
    EXPECT_EQ(inner_loop(C().quantize, xr, values, 0, g), 0);
    for (int i = 0; i < 576; i++) ASSERT_EQ(values[i], 0);
}

} // namespace
} // namespace svs

namespace svs {
namespace {

// A checksum of everything the loops hand to the formatter over a run of frames made of fixed
// spectra and ratios (long and short blocks, one and two channels). The loops' output must not
// change by accident: whoever changes it on purpose updates the value here.
uint64_t loop_output_checksum(int channels, int frame_bits) {
    static double pe[2][2], spectrum[2][2][576];
    static PsyRatio ratio;
    static SideInfo side;
    static int quant[2][2][576];
    static ScaleFactors sf;
    std::memset(&side, 0, sizeof side);
    std::memset(&sf, 0, sizeof sf);
    set_rate(0);
        loop_reset(C().quantize, 0);
    reservoir_reset(C().quantize.reservoir);
    build_four_thirds_table();
    frame_header = FrameHeader{};
    frame_header.sampling_frequency = 0;
    frame_settings.header = &frame_header;
    frame_settings.channels = channels;
    svs_test::Fnv1a h;
    auto mix = [&h](int64_t v) { h.add_le64(static_cast<uint64_t>(v)); };
    const int fixed = channels == 1 ? 168 : 288;
    for (int frame = 0; frame < 12; frame++) {
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < channels; ch++) {
                make_spectrum(spectrum[gr][ch], 1000 + frame * 4 + gr * 2 + ch, 0.3 + 0.25 * (frame % 5));
                if (frame % 6 == 5) std::memset(spectrum[gr][ch], 0, sizeof spectrum[gr][ch]);
                pe[gr][ch] = 300.0 * (frame % 4) + 200 * gr;
                GranuleInfo &g = side.granule[gr][ch];
                g.window_switching_flag = frame % 4 == 2 ? 1 : 0;
                g.block_type = frame % 4 == 2 ? 2 : 0;
                for (int b = 0; b < 21; b++) ratio.l[gr][ch][b] = 0.0005 * (1 + (b + frame) % 4);
                for (int b = 0; b < 12; b++)
                    for (int w = 0; w < 3; w++) ratio.s[gr][ch][b][w] = 0.001 * (1 + (b + w) % 3);
            }
        iteration_loop(C().quantize, pe, spectrum, ratio, side, quant, (frame_bits - fixed) / 2, channels, sf, frame_settings,
                       frame_bits);
        mix(side.main_data_begin);
        mix(side.stuffing_bits);
        for (int ch = 0; ch < channels; ch++)
            for (int g = 0; g < 4; g++) mix(side.scfsi[ch][g]);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < channels; ch++) {
                const GranuleInfo &g = side.granule[gr][ch];
                const int fields[] = {g.part2_3_length, g.big_values, g.count1, g.global_gain, g.scalefac_compress,
                                      g.table_select[0], g.table_select[1], g.table_select[2], g.region0_count,
                                      g.region1_count, g.preflag, g.count1table_select, g.scalefac_bits};
                for (int v : fields) mix(v);
                for (int i = 0; i < 576; i++) mix(quant[gr][ch][i]);
                for (int b = 0; b < 22; b++) mix(sf.l[gr][ch][b]);
                for (int b = 0; b < 13; b++)
                    for (int w = 0; w < 3; w++) mix(sf.s[gr][ch][b][w]);
            }
    }
    return h.value;
}

TEST(LoopGolden, OutputOfAFixedRunIsUnchanged) {
    EXPECT_EQ(loop_output_checksum(2, 3344), 16063946015893244402ull);
    EXPECT_EQ(loop_output_checksum(1, 1152), 13413576134988484032ull);
    EXPECT_EQ(loop_output_checksum(2, 7680), 13200553270711242012ull);
}

} // namespace
} // namespace svs
