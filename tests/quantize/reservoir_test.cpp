/*
 * Checks how spare bits are saved by one granule and channel and lent to a later one. In frame
 * order, reservoir_frame_begin sets the limit from the frame length, reservoir_max_bits turns a
 * demand into a grant, reservoir_adjust books what was really spent, and reservoir_frame_end drops
 * what may not be carried over and reports it in side.stuffing_bits. The reservoir keeps its state
 * between these calls, so the expectations inside a test depend on the order of its steps.
 */
#include <gtest/gtest.h>

#include "../common/encoder_context.h"
#include "quantize/reservoir.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

class ReservoirTest : public ::testing::Test {
protected:
    SideInfo side{};
    // Divides mean_bits into shares: 1528 gives 764 for each of two channels. Mono tests set it to
    // 1.
    int channels = 2;
    // The reservoir is not a member of the fixture, so without this reset the bits left by one
    // test would reach the next.
    void SetUp() override { reservoir_reset(C().quantize.reservoir); }
    // Brings the reservoir to a size through the adjust call (no share, the rest "spent").
    static void set_size(int bits) { reservoir_adjust(C().quantize.reservoir, reservoir_size(C().quantize.reservoir) - bits, 0, 1); }
};

TEST_F(ReservoirTest, LimitFollowsTheFrameLength) {
    struct Case { int frame_bits, max; };
    // The expected limit is 7680 - frame_bits, held between 0 and 4088. 7000 leaves 680, and 3592
    // is the longest frame that still gets the full 4088; at 3600 the limit is already 4080.
    const Case cases[] = {{3336, 4088}, {3344, 4088}, {7680, 0}, {11520, 0}, {7000, 680}, {3592, 4088}, {3600, 4080}};
    for (const Case &c : cases) {
        reservoir_frame_begin(C().quantize.reservoir, c.frame_bits);
        EXPECT_EQ(reservoir_limit(C().quantize.reservoir), c.max) << c.frame_bits;
    }
}

TEST_F(ReservoirTest, WithoutLimitEveryGrantIsTheShare) {
    reservoir_frame_begin(C().quantize.reservoir, 7680);
    set_size(3000);
    // The limit is 0 here, so neither the 3000 bits held nor the high demand adds anything to 3600
    // / 2.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 5000.0, 3600, channels), 1800);
    channels = 1;
    // The mono share would be 5676, but a grant stops at 4095.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 5000.0, 5676, channels), 4095);
    // Everything saved up is drained at the frame end.
    set_size(21);
    reservoir_frame_end(C().quantize.reservoir, side);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 0);
    EXPECT_EQ(side.stuffing_bits, 21);
    EXPECT_EQ(side.granule[0][0].part2_3_length, 0);
}

// The expectations share one size of 1000 because asking for a grant leaves the reservoir
// unchanged; only reservoir_adjust books bits. The added 0.5 keeps the floating-point product
// clear of a whole number, so truncation gives the intended value.
TEST_F(ReservoirTest, DemandDrawsOnlyAboveOneHundred) {
    reservoir_frame_begin(C().quantize.reservoir, 3344);
    set_size(1000);
    // share 764; 3.1 pe - 764 truncates to exactly 100: nothing drawn.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, (864.0 + 0.5) / 3.1, 1528, channels), 764);
    // 101: up to 101 bits (6/10 of the reservoir is 600).
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, (865.0 + 0.5) / 3.1, 1528, channels), 764 + 101);
    // A large demand takes 6/10 of the reservoir.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 3000.0, 1528, channels), 764 + 600);
    // Silence takes nothing.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 0.0, 1528, channels), 764);
}

TEST_F(ReservoirTest, AFullReservoirGivesAwayItsSurplus) {
    reservoir_frame_begin(C().quantize.reservoir, 3344); // limit 4088, 80 % is 3270
    set_size(4000);
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 0.0, 1528, channels), 764 + 4000 - 3270);
    // With demand: extra = min(2400, more) = 500, then the excess 4000 - 3270 - 500 = 230 on top.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, (764.0 + 500.5) / 3.1, 1528, channels), 764 + 500 + 230);
    // Never more than 4095.
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 9000.0, 7000, channels), 4095);
}

// The size changes by share minus spent: 764 - 700 adds 64, then 764 - 800 takes 36 and leaves 28.
TEST_F(ReservoirTest, AdjustTakesBackWhatWasLeft) {
    reservoir_adjust(C().quantize.reservoir, 700, 1528, channels);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 64);
    reservoir_adjust(C().quantize.reservoir, 800, 1528, channels);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 28);
}

// The drain never lengthens a granule: decoders read all of part2_3_length as Huffman data.
TEST_F(ReservoirTest, FrameEndKeepsWholeBytesAndStuffsTheRest) {
    reservoir_frame_begin(C().quantize.reservoir, 3344);
    set_size(13);
    side.granule[0][0].part2_3_length = 1000;
    reservoir_frame_end(C().quantize.reservoir, side);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 8);
    EXPECT_EQ(side.stuffing_bits, 5);
    EXPECT_EQ(side.granule[0][0].part2_3_length, 1000);

    // Nothing to drain: no stuffing.
    reservoir_frame_end(C().quantize.reservoir, side);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 8);
    // The count is overwritten at each frame end, not added up: the 5 from the call before is
    // gone.
    EXPECT_EQ(side.stuffing_bits, 0);

    // Above the limit: down to the limit, then to whole bytes.
    set_size(5000);
    reservoir_frame_end(C().quantize.reservoir, side);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 4088);
    EXPECT_EQ(side.stuffing_bits, 912);
    reservoir_frame_begin(C().quantize.reservoir, 3600); // limit 4080
    // One bit short of a whole byte above the limit, so all 7 surplus bits go and 4080 is left.
    set_size(4087);
    reservoir_frame_end(C().quantize.reservoir, side);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 4080);
    EXPECT_EQ(side.stuffing_bits, 7);
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) EXPECT_EQ(side.granule[gr][ch].part2_3_length, gr + ch == 0 ? 1000 : 0);
}

TEST_F(ReservoirTest, WithoutLimitAFrameDrainsEverythingLeft) {
    channels = 1;
    reservoir_frame_begin(C().quantize.reservoir, 11520); // 320 kbit/s at 32 kHz
    // 5676 bits per granule. Spending 4095 and then 3000 leaves 1581 + 2676 = 4257 bits, which the
    // limit of 0 turns entirely into stuffing.
    const int mean_bits = (11520 - 168) / 2;
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 100.0, mean_bits, channels), 4095);
    reservoir_adjust(C().quantize.reservoir, 4095, mean_bits, channels);
    EXPECT_EQ(reservoir_max_bits(C().quantize.reservoir, 100.0, mean_bits, channels), 4095);
    reservoir_adjust(C().quantize.reservoir, 3000, mean_bits, channels);
    reservoir_frame_end(C().quantize.reservoir, side);
    EXPECT_EQ(side.stuffing_bits, 11352 - 4095 - 3000);
    EXPECT_EQ(reservoir_size(C().quantize.reservoir), 0);
}

// Over many frames the reservoir stays within its limit, in whole bytes, and never negative,
// whatever the granules spend within their grants.
TEST_F(ReservoirTest, StaysWithinItsLimitOverManyFrames) {
    // A fixed seed makes every run repeat the same demands and spending, so a failure can be
    // reproduced. The unsigned arithmetic wraps by definition.
    unsigned seed = 12345;
    for (int frame = 0; frame < 500; frame++) {
        // Every 24th frame is 8 bits shorter, which changes mean_bits from 1528 to 1524 while the
        // limit stays 4088.
        const int frame_bits = frame % 24 == 23 ? 3336 : 3344;
        const int mean_bits = (frame_bits - 288) / 2;
        reservoir_frame_begin(C().quantize.reservoir, frame_bits);
        SideInfo s{};
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                seed = seed * 1103515245u + 12345u;
                const double pe = (seed >> 16) % 3000;
                const int grant = reservoir_max_bits(C().quantize.reservoir, pe, mean_bits, channels);
                ASSERT_LE(grant, 4095);
                seed = seed * 1103515245u + 12345u;
                // The + 1 lets a granule spend its whole grant, the case that draws hardest on the
                // reservoir, and keeps the divisor above zero for a grant of 0.
                const int used = static_cast<int>((seed >> 8) % (grant + 1));
                s.granule[gr][ch].part2_3_length = used;
                reservoir_adjust(C().quantize.reservoir, used, mean_bits, channels);
                // Holds because a grant exceeds the share by no more than the reservoir has, even
                // when all of it is spent.
                ASSERT_GE(reservoir_size(C().quantize.reservoir), 0);
            }
        const int before = reservoir_size(C().quantize.reservoir);
        reservoir_frame_end(C().quantize.reservoir, s);
        // No bit may vanish: what leaves the reservoir at the frame end must equal the stuffing
        // reported for that frame.
        ASSERT_EQ(before - reservoir_size(C().quantize.reservoir), s.stuffing_bits);
        ASSERT_GE(reservoir_size(C().quantize.reservoir), 0);
        ASSERT_LE(reservoir_size(C().quantize.reservoir), reservoir_limit(C().quantize.reservoir));
        ASSERT_EQ(reservoir_size(C().quantize.reservoir) % 8, 0);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) ASSERT_LE(s.granule[gr][ch].part2_3_length, 4095);
    }
}

} // namespace
} // namespace svs
