// global_gain has 8 bits. The step search of a short block whose windows are silent or below
// one step climbs far beyond the step 45 that gain 255 stands for; such a granule codes only
// zeros, so its step is lowered to 45, which no decoded sample notices.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../common/encoder_context.h"
#include "encoder/encoder.h"
#include "quantize/global_gain.h"

namespace svs {
namespace {

TEST(GlobalGain, SilentGranuleKeepsItsStepWithinTheField) {
    struct Case {
        double step;
        bool coded; // a value that is not 0
        int gain;
        double step_after;
    };
    const Case cases[] = {
        {150.0, false, 255, 45.0}, // the case of the silent short block
        {46.0, false, 255, 45.0},
        {45.0, false, 255, 45.0},
        {-20.0, true, 190, -20.0},
        {30.0, false, 240, 30.0},
        // Coded values need the step they were quantized with: left for the frame check to refuse.
        {150.0, true, 360, 150.0},
    };
    for (const Case &c : cases) {
        GranuleInfo info{};
        info.quant_step = c.step;
        int values[576] = {};
        if (c.coded) values[300] = 1;
        EXPECT_EQ(set_global_gain(info, values), c.gain) << "step " << c.step;
        EXPECT_EQ(info.global_gain, c.gain);
        EXPECT_EQ(info.quant_step, c.step_after);
    }
}

// Clicks 50 ms apart: between them the short blocks of the attacks have silent windows, and
// the flush frame after the abrupt end of a tone is nearly silent too. Every granule's gain, the
// flush frame's included, stays within 8 bits, and the mend was needed: some silent short
// granule sits at the limit.
TEST(GlobalGain, ClicksAndTheFlushFrameStayWithinEightBits) {
    for (int kbps : {128, 80}) {
        CodecConfig config{};
        config.sample_rate = 44100;
        config.mode = 0;
        config.bitrate_kbps = kbps;
        svs_test::ContextPtr ctx = svs_test::open_context(config);
        ASSERT_NE(ctx, nullptr);
        const EncoderSizes &sizes = encoder_sizes(*ctx);
        static int16_t block[2304];
        static uint8_t buffer[4096];
        int at_limit = 0, largest = 0;
        auto look = [&] {
            for (int gr = 0; gr < 2; gr++)
                for (int ch = 0; ch < 2; ch++) {
                    const GranuleInfo &g = ctx->frame.side_info.granule[gr][ch];
                    if (g.global_gain > largest) largest = g.global_gain;
                    if (g.global_gain == 255 && is_short_block(g)) at_limit++;
                }
        };
        long t = 0;
        for (int frame = 0; frame < 40; frame++) {
            for (int i = 0; i < 1152; i++, t++) {
                const bool click = t % 2205 < 3;
                block[2 * i] = static_cast<int16_t>(click ? 26214 : 0);
                block[2 * i + 1] = static_cast<int16_t>(click ? -22937 : 0);
            }
            encoder_encode(*ctx, sizes.values_per_block, block, buffer);
            look();
        }
        encoder_exit(*ctx, buffer);
        look(); // the flush frame
        EXPECT_LE(largest, 255) << kbps << " kbit/s";
        EXPECT_GT(at_limit, 0) << kbps << " kbit/s: no silent short granule was met";
    }
}

} // namespace
} // namespace svs
