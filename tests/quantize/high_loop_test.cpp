// The high coding's granule loop, as VBR calls it: the budget is kept, the figures it reports
// are those of the quantization it leaves, more bits never measure worse, and the fields it
// leaves decode to the lines within the noise it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/high_loop.h"
#include "quantize/huffman.h"
#include "quantize/quantizer.h"

namespace svs {
namespace {

struct Tables {
    HuffmanState huff{};
    Tables() {
        build_four_thirds_table();
        huff.rate = 0;
        EXPECT_EQ(parse_huffman_text(huff), 34);
    }
    ~Tables() { huffman_release(huff); }
};

// A granule of tonal peaks over noise, loud at the bottom and falling off.
std::vector<double> lines(unsigned seed, double level) {
    std::vector<double> xr(LINES_PER_GRANULE);
    for (int i = 0; i < LINES_PER_GRANULE; i++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        const double peak = i % 37 == 5 ? 8.0 : 1.0;
        xr[i] = level * peak * noise * std::exp(-i / 150.0);
    }
    return xr;
}

// Allowed noise: a twentieth of each band's energy (13 dB under the signal).
HighMask mask_of(const std::vector<double> &xr, const GranuleInfo &info) {
    PsyRatio ratio{};
    for (int b = 0; b < LONG_BANDS; b++) ratio.l[0][0][b] = 0.05;
    for (int b = 0; b < SHORT_BANDS; b++)
        for (int w = 0; w < SHORT_WINDOWS; w++) ratio.s[0][0][b][w] = 0.05;
    HighMask m;
    high_mask_from_ratios(sfb_table[0], 0, xr.data(), ratio.l[0][0], ratio.s[0][0], info, m);
    return m;
}

// The decoder's reconstruction of one line of a long block.
double decoded(const GranuleInfo &g, const int sf[LONG_BANDS + 1], int v, int line) {
    int b = 0;
    while (b < LONG_BANDS && sfb_table[0].l[b + 1] <= line) b++;
    const int amp = b < LONG_BANDS ? sf[b] + g.preflag * pretab[b] : 0;
    const double mult = g.scalefac_scale ? 1.0 : 0.5;
    return four_thirds(v) * std::pow(2.0, (g.global_gain - 210) / 4.0) * std::pow(2.0, -mult * amp);
}

// FILL_REST is FILL that spends what the step leaves: the same checks hold for both, and
// FILL_REST's worst band is never worse than FILL's (it raises the worst bands at FILL's step).
TEST(HighLoop, KeepsTheBudgetAndReportsWhatItLeaves) {
    Tables t;
    const std::vector<double> xr = lines(3, 3000.0);
    double fill_worst[4] = {};
    for (const HighSpend spend : {HIGH_FILL, HIGH_FILL_REST}) {
        double last_worst = 1e9;
        const int budgets[4] = {300, 700, 1500, 3000};
        for (int k = 0; k < 4; k++) {
            const int budget = budgets[k];
            GranuleInfo info{};
            int sf_l[LONG_BANDS + 1], sf_s[SHORT_BANDS + 1][SHORT_WINDOWS], values[LINES_PER_GRANULE];
            HighOutcome out{};
            const int bits = high_quantize_granule(sfb_table[0], t.huff, xr.data(), mask_of(xr, info), budget,
                                                   spend, info, sf_l, sf_s, values, &out);
            EXPECT_LE(bits, budget);
            EXPECT_EQ(bits, info.part2_3_length);
            EXPECT_EQ(out.bits, bits);
            // part2_3_length is the scalefactor bits plus the Huffman count of the values left,
            // with the region division and tables the granule carries: never more than the
            // standard division's count.
            GranuleInfo counted = info;
            const int part3 = info.part2_3_length - info.scalefac_bits;
            EXPECT_EQ(part3, granule_bits_best_split(t.huff, values, counted)) << budget;
            EXPECT_EQ(counted.big_values, info.big_values);
            GranuleInfo own = info;
            EXPECT_EQ(part3, count1_bits(t.huff, values, own) + big_values_bits(t.huff, values, info)) << budget;
            GranuleInfo standard = info;
            EXPECT_LE(part3, granule_bits(t.huff, values, standard)) << budget;
            EXPECT_EQ(info.global_gain, static_cast<int>(info.quant_step) + 210);
            // More bits never measure worse, and the figures are those of the values left: the
            // worst band's noise as a decoder would make it.
            EXPECT_LE(out.worst_nmr_db, last_worst + 0.5) << budget;
            last_worst = out.worst_nmr_db;
            double worst = -1e9;
            const HighMask m = mask_of(xr, info);
            for (int b = 0; b < LONG_BANDS; b++) {
                double noise = 0;
                for (int i = sfb_table[0].l[b]; i < sfb_table[0].l[b + 1]; i++) {
                    const double d = std::fabs(xr[i]) - decoded(info, sf_l, values[i], i);
                    noise += d * d;
                }
                if (m.l[b] > 0 && noise > 0) worst = std::max(worst, 10 * std::log10(noise / m.l[b]));
            }
            EXPECT_NEAR(worst, out.worst_nmr_db, 0.01) << budget;
            if (spend == HIGH_FILL)
                fill_worst[k] = out.worst_nmr_db;
            else
                EXPECT_LE(out.worst_nmr_db, fill_worst[k] + 1e-9) << budget;
        }
        EXPECT_LT(last_worst, 0.0) << "3000 bits put this granule under its mask";
    }
}

TEST(HighLoop, SilenceAndShortBlocks) {
    Tables t;
    GranuleInfo info{};
    int sf_l[LONG_BANDS + 1], sf_s[SHORT_BANDS + 1][SHORT_WINDOWS], values[LINES_PER_GRANULE];
    std::vector<double> zero(LINES_PER_GRANULE, 0.0);
    HighOutcome out{};
    EXPECT_EQ(high_quantize_granule(sfb_table[0], t.huff, zero.data(), mask_of(zero, info), 2000, HIGH_FILL, info,
                                    sf_l, sf_s, values, &out),
              0);
    EXPECT_EQ(info.global_gain, 210);
    EXPECT_TRUE(out.under_mask);

    // A short block: 288 big values, no count1, the budget kept; SAVE never takes more than
    // FILL, and stays under the mask when FILL is.
    GranuleInfo shrt{};
    shrt.window_switching_flag = 1;
    shrt.block_type = 2;
    const std::vector<double> xr = lines(9, 2000.0);
    HighOutcome fill{}, save{};
    GranuleInfo a = shrt, b = shrt;
    const int filled = high_quantize_granule(sfb_table[0], t.huff, xr.data(), mask_of(xr, shrt), 2500, HIGH_FILL, a,
                                             sf_l, sf_s, values, &fill);
    EXPECT_LE(filled, 2500);
    EXPECT_EQ(a.big_values, 288);
    EXPECT_EQ(a.count1, 0);
    const int saved = high_quantize_granule(sfb_table[0], t.huff, xr.data(), mask_of(xr, shrt), 2500, HIGH_SAVE, b,
                                            sf_l, sf_s, values, &save);
    EXPECT_LE(saved, filled);
    if (fill.under_mask) {
        EXPECT_TRUE(save.under_mask);
    }
}

} // namespace
} // namespace svs
