// The frame check: a sound frame passes and is written; a frame with any one field out of its
// width or range, a granule whose bits are not its part2_3_length, a block type the block
// switching cannot give, or a main_data_begin that reaches behind the free bytes is refused and
// not written, and the refusal stays.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "../common/encoder_context.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "bitstream/frame_check.h"
#include "encoder/encoder.h"
#include "quantize/huffman.h"

namespace svs {
namespace {
using svs_test::C;

constexpr int FRAME_BYTES = 417; // 44.1 kHz, 128 kbit/s, not padded

class FrameCheckTest : public ::testing::Test {
public:
    FrameHeader header{};
    FrameSettings settings{};
    SideInfo side{};
    ScaleFactors sf{};
    int magnitudes[2][2][576] = {};
    int quant[2][2][576] = {};
    double spectrum[2][2][576] = {};
    uint8_t out[4096] = {};
    FrameCheck check{};

    void SetUp() override {
        ASSERT_EQ(parse_huffman_text(C().quantize.huffman), 34);
        ASSERT_EQ(formatter_open(C().formatter), 1);
        writer_reset(C().writer);
        header = FrameHeader{1, 3, 0, 9, 0, 0, 0, 0, 0, 0, 1, 0};
        settings = FrameSettings{&header, 0, 2};
        side = SideInfo{};
        sf = ScaleFactors{};
        frame_check_reset(check);
        // Values shaped like music, the largest 20 (an escape table) in granule 0, channel 0;
        // long bands 0..5 amplified once in granule 1, channel 1.
        std::mt19937 rng(3);
        int total = 0;
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                for (int i = 0; i < 576; i++) {
                    magnitudes[gr][ch][i] = i < 120 ? static_cast<int>(rng() % 6) : (i < 200 ? rng() % 2 : 0);
                    spectrum[gr][ch][i] = (rng() & 1) ? -1.0 : 1.0;
                }
                if (gr == 0 && ch == 0) magnitudes[0][0][3] = 20;
                GranuleInfo &g = side.granule[gr][ch];
                g.part2_3_length = granule_bits(C().quantize.huffman, magnitudes[gr][ch], g);
                g.global_gain = 170;
                total += g.part2_3_length;
            }
        GranuleInfo &g = side.granule[1][1];
        g.scalefac_compress = 4; // slen1 3, slen2 0
        g.scalefac_bits = 33;
        g.part2_3_length += 33;
        total += 33;
        for (int b = 0; b < 6; b++) sf.l[1][1][b] = 1;
        side.stuffing_bits = FRAME_BYTES * 8 - 8 * (4 + 32) - total;
        ASSERT_GT(side.stuffing_bits, 0);
    }
    void TearDown() override {
        formatter_release(C().formatter);
        writer_release_nodes(C().writer);
        writer_reset(C().writer);
    }

    // Formats the frame (with its values fresh: the formatter signs them in place) and returns
    // the bytes that reached the buffer.
    int format(int frame_bits = FRAME_BYTES * 8) {
        std::memcpy(quant, magnitudes, sizeof quant);
        writer_begin(C().writer, out);
        format_frame(C().formatter, C().writer, C().quantize.huffman, frame_bits, settings, quant, side, sf, spectrum,
                     &check);
        return writer_bytes(C().writer);
    }
};

TEST_F(FrameCheckTest, ASoundFramePassesAndIsWritten) {
    EXPECT_EQ(format(), FRAME_BYTES);
    EXPECT_EQ(check.failed, 0) << check.violation;
    EXPECT_EQ(check.frames, 1);
    EXPECT_EQ(side.main_data_begin, 0);
    // Again: the stream goes on.
    EXPECT_EQ(format(), FRAME_BYTES);
    EXPECT_EQ(check.failed, 0) << check.violation;
}

TEST_F(FrameCheckTest, EachBrokenFieldIsRefusedAndTheFrameNotWritten) {
    struct Case {
        const char *what;
        std::function<void(FrameCheckTest &)> spoil;
        const char *violation; // a word of the reason given
        int frame_bits;
    };
    const Case cases[] = {
        {"global_gain 256", [](FrameCheckTest &t) { t.side.granule[0][1].global_gain = 256; }, "global_gain", 0},
        {"big_values 289", [](FrameCheckTest &t) { t.side.granule[1][0].big_values = 289; }, "big_values", 0},
        {"count1 past line 576", [](FrameCheckTest &t) { t.side.granule[1][0].count1 = 140; }, "count1", 0},
        {"part2_3_length one bit short",
         [](FrameCheckTest &t) {
             t.side.granule[0][0].part2_3_length -= 1;
             t.side.stuffing_bits += 1;
         },
         "part2_3_length", 0},
        {"table 4", [](FrameCheckTest &t) { t.side.granule[0][1].table_select[1] = 4; }, "table_select", 0},
        {"table 32", [](FrameCheckTest &t) { t.side.granule[0][1].table_select[2] = 32; }, "table_select", 0},
        {"region1_count 8", [](FrameCheckTest &t) { t.side.granule[0][0].region1_count = 8; }, "region", 0},
        {"region0_count 16", [](FrameCheckTest &t) { t.side.granule[0][0].region0_count = 16; }, "region", 0},
        {"scalefac_compress 16", [](FrameCheckTest &t) { t.side.granule[1][1].scalefac_compress = 16; }, "scalefac_compress", 0},
        {"a scalefactor beyond slen1",
         [](FrameCheckTest &t) { t.sf.l[1][1][2] = 8; }, "scalefactor", 0},
        {"a scalefactor where slen2 is 0", [](FrameCheckTest &t) { t.sf.l[1][1][12] = 1; }, "scalefactor", 0},
        {"preflag 2", [](FrameCheckTest &t) { t.side.granule[1][1].preflag = 2; }, "one-bit", 0},
        {"count1table_select 2", [](FrameCheckTest &t) { t.side.granule[1][1].count1table_select = 2; }, "one-bit", 0},
        {"window switching without a block type",
         [](FrameCheckTest &t) { t.side.granule[0][0].window_switching_flag = 1; }, "block_type", 0},
        {"a short block straight after a normal one",
         [](FrameCheckTest &t) {
             GranuleInfo &g = t.side.granule[0][0];
             g.window_switching_flag = 1;
             g.block_type = 2;
         },
         "block type", 0},
        {"scfsi 2", [](FrameCheckTest &t) { t.side.scfsi[1][0] = 2; }, "scfsi", 0},
        {"main_data_begin with nothing behind", [](FrameCheckTest &t) { t.side.main_data_begin = 1; }, "main_data_begin", 0},
        {"main_data_begin 512", [](FrameCheckTest &t) { t.side.main_data_begin = 512; }, "main_data_begin", 0},
        {"the frame a byte short", [](FrameCheckTest &) {}, "length", (FRAME_BYTES - 1) * 8},
        {"bitrate_index 15", [](FrameCheckTest &t) { t.header.bitrate_index = 15; }, "bitrate_index", 0},
        {"mode 3 with two channels", [](FrameCheckTest &t) { t.header.mode = 3; }, "mode", 0},
    };
    for (const Case &c : cases) {
        SetUp();
        c.spoil(*this);
        const int bytes = format(c.frame_bits ? c.frame_bits : FRAME_BYTES * 8);
        EXPECT_EQ(check.failed, 1) << c.what;
        EXPECT_EQ(bytes, 0) << c.what << ": the broken frame was written";
        EXPECT_EQ(queued_headers(C().writer), 0) << c.what;
        ASSERT_NE(check.violation, nullptr) << c.what;
        EXPECT_NE(std::string(check.violation).find(c.violation), std::string::npos)
            << c.what << ": " << check.violation;
        TearDown();
    }
}

// What only the writing shows: main data that does not end on a byte boundary.
TEST_F(FrameCheckTest, MainDataOffAByteBoundaryFailsTheStream) {
    side.stuffing_bits -= 1;
    format();
    EXPECT_EQ(check.failed, 1);
    EXPECT_NE(std::string(check.violation).find("byte boundary"), std::string::npos) << check.violation;
}

// Silent frames of chosen block types (every granule of a channel alike): normal or stop
// blocks lead to normal or start blocks, a start block to short blocks, short blocks to short
// or stop blocks, from a normal block at the start of the stream. A refusal stays for the
// frames after it.
TEST_F(FrameCheckTest, BlockTypesFollowTheBlockSwitching) {
    struct Case {
        int types[4]; // granule 0, granule 1 of two frames, channel 0; channel 1 stays normal
        bool sound;
    };
    const Case cases[] = {
        {{0, 1, 2, 2}, true}, {{1, 2, 3, 0}, true}, {{0, 1, 2, 3}, true}, {{0, 0, 0, 1}, true}, {{3, 1, 2, 2}, false},
        {{2, 3, 1, 2}, false},
        {{0, 2, 2, 3}, false}, {{1, 3, 0, 0}, false}, {{0, 1, 2, 0}, false}, {{0, 0, 3, 2}, false}, {{1, 2, 3, 2}, false},
    };
    for (const Case &c : cases) {
        SetUp();
        side = SideInfo{};
        sf = ScaleFactors{};
        std::memset(magnitudes, 0, sizeof magnitudes);
        int bad_frame = -1;
        for (int frame = 0; frame < 2; frame++) {
            for (int gr = 0; gr < 2; gr++) {
                GranuleInfo &g = side.granule[gr][0];
                g.block_type = c.types[2 * frame + gr];
                g.window_switching_flag = g.block_type != 0;
                side.granule[gr][1].global_gain = g.global_gain = 210;
            }
            side.stuffing_bits = FRAME_BYTES * 8 - 8 * (4 + 32);
            format();
            if (check.failed && bad_frame < 0) bad_frame = frame;
        }
        const std::string what = std::to_string(c.types[0]) + std::to_string(c.types[1]) + std::to_string(c.types[2]) +
                                 std::to_string(c.types[3]);
        EXPECT_EQ(check.failed == 0, c.sound) << what << ": " << (check.violation ? check.violation : "");
        if (!c.sound) {
            EXPECT_EQ(check.frames, bad_frame) << what << ": frames passed after the refusal";
        }
        TearDown();
    }
}

// main_data_begin may reach back only as far as the frames before left room: a frame that
// leaves 40 bytes free lets the next begin 40 bytes back, not 41.
TEST_F(FrameCheckTest, MainDataBeginStaysWithinTheFreeBytesBehind) {
    for (const int begin : {40, 41}) {
        SetUp();
        side.stuffing_bits -= 40 * 8;
        format();
        ASSERT_EQ(check.failed, 0) << check.violation;
        EXPECT_EQ(check.bytes_free_behind, 40);
        ASSERT_EQ(side.main_data_begin, 40);
        side.main_data_begin = begin;
        side.stuffing_bits += 40 * 8; // uses the room, and only that
        format();
        EXPECT_EQ(check.failed, begin == 40 ? 0 : 1) << begin << ": " << (check.violation ? check.violation : "");
        TearDown();
    }
}

} // namespace
} // namespace svs
