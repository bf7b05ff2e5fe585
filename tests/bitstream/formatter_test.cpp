#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../common/encoder_context.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "encoder/encoder.h"
#include "quantize/huffman.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

// Packs holders into bytes the way the writer does, for looking at the fields: each holder is
// written on its own and its bits appended behind those of the holders before it.
struct Packed {
    uint8_t bytes[256] = {};
    int bits = 0;
    void add(const BitHolder &h) {
        uint8_t own[256];
        writer_begin(C().writer, own);
        emit_holder(C().writer, h);
        int n = 0;
        for (int i = 0; i < h.used; i++) n += h.entries[i].bits;
        for (int k = 0; k < n; k++, bits++)
            if (own[k / 8] >> (7 - k % 8) & 1) bytes[bits / 8] |= uint8_t(0x80 >> (bits % 8));
    }
};

// The bits of a holder's entries in order, as '0' and '1'.
std::string bit_string(const BitHolder &h) {
    std::string bits;
    for (int i = 0; i < h.used; i++)
        for (int k = h.entries[i].bits - 1; k >= 0; k--) bits += (h.entries[i].value >> k & 1) ? '1' : '0';
    return bits;
}

class Formatter : public ::testing::Test {
protected:
    FrameHeader header{};
    FrameSettings settings{};
    SideInfo side{};
    BitHolder h{};

    void SetUp() override {
        ASSERT_EQ(parse_huffman_text(C().quantize.huffman), 34);
        ASSERT_EQ(formatter_open(C().formatter), 1);
        holder_create(h, 2048);
        header = FrameHeader{1, 3, 0, 9, 0, 1, 0, 0, 0, 0, 1, 0};
        settings = FrameSettings{&header, 0, 2};
    }
    void TearDown() override {
        holder_release(h);
        formatter_release(C().formatter);
        writer_release_nodes(C().writer);
        writer_reset(C().writer);
    }
};

TEST_F(Formatter, HeaderBits) {
    struct Case {
        FrameHeader header;
        int channels;
        uint8_t bytes[6];
        int side_bits;
    };
    const Case cases[] = {
        // 44.1 kHz, 128 kbit/s, stereo, padded, original
        {{1, 3, 0, 9, 0, 1, 0, 0, 0, 0, 1, 0}, 2, {0xFF, 0xFB, 0x92, 0x04}, 32 + 256},
        // 48 kHz, 320 kbit/s, one channel, CRC, private bit, copyright, emphasis 1
        {{1, 3, 1, 14, 1, 0, 1, 3, 0, 1, 0, 1}, 1, {0xFF, 0xFA, 0xE5, 0xC9, 0, 0}, 48 + 136},
        // 32 kHz, 32 kbit/s, dual channel
        {{1, 3, 0, 1, 2, 0, 0, 2, 0, 0, 0, 0}, 2, {0xFF, 0xFB, 0x18, 0x80}, 32 + 256},
    };
    for (const Case &c : cases) {
        header = c.header;
        settings = FrameSettings{&header, header.mode, c.channels};
        side = SideInfo{};
        side.main_data_begin = 511;
        build_side_info(C().formatter, settings, side);
        Packed p;
        p.add(formatted_frame(C().formatter).header_holder);
        const int header_bytes = header.error_protection ? 6 : 4;
        EXPECT_EQ(p.bits, header_bytes * 8);
        EXPECT_EQ(std::memcmp(p.bytes, c.bytes, header_bytes), 0) << "bitrate index " << header.bitrate_index;
        p.add(formatted_frame(C().formatter).frame_side_holder);
        for (int ch = 0; ch < c.channels; ch++) p.add(formatted_frame(C().formatter).scfsi_holder[ch]);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < c.channels; ch++) p.add(formatted_frame(C().formatter).granule_side_holder[gr][ch]);
        EXPECT_EQ(p.bits, c.side_bits);
        // main_data_begin 511 in 9 bits, then private_bits in 5 bits (one channel) or 3.
        EXPECT_EQ(p.bytes[header_bytes], 0xFF);
        EXPECT_EQ(formatted_frame(C().formatter).frame_side_holder.entries[1].bits, c.channels == 1 ? 5 : 3);
    }
}

TEST_F(Formatter, GranuleSideFieldsOfBothLayouts) {
    side.granule[0][0] = GranuleInfo{};
    GranuleInfo &l = side.granule[0][0];
    l.part2_3_length = 4095;
    l.table_select[2] = 31;
    l.region0_count = 15;
    l.region1_count = 7;
    GranuleInfo &s = side.granule[0][1];
    s.window_switching_flag = 1;
    s.block_type = 2;
    s.table_select[0] = 1;
    s.table_select[2] = 31; // not written for window switching
    s.count1table_select = 1;
    build_side_info(C().formatter, settings, side);
    Packed pl, ps;
    pl.add(formatted_frame(C().formatter).granule_side_holder[0][0]);
    ps.add(formatted_frame(C().formatter).granule_side_holder[0][1]);
    EXPECT_EQ(pl.bits, 59);
    EXPECT_EQ(ps.bits, 59);
    // part2_3_length 4095 leads: twelve one-bits.
    EXPECT_EQ(pl.bytes[0], 0xFF);
    EXPECT_EQ(pl.bytes[1] >> 4, 0xF);
    // Bits 44..48 hold table_select[2], 49..52 region0_count, 53..55 region1_count.
    auto bit = [](const Packed &p, int i) { return p.bytes[i / 8] >> (7 - i % 8) & 1; };
    for (int i = 44; i < 56; i++) EXPECT_EQ(bit(pl, i), 1) << i;
    // Short: flag 1 at bit 33, block type 10, mixed 0, table_select[0] = 00001, count1table 1 last.
    EXPECT_EQ(bit(ps, 33), 1);
    EXPECT_EQ(bit(ps, 34), 1);
    EXPECT_EQ(bit(ps, 35), 0);
    EXPECT_EQ(bit(ps, 41), 1);
    EXPECT_EQ(bit(ps, 58), 1);
}

// Every field of both layouts with a value of its own (two granules, the one-bit fields
// swapped between them), read back in the order a decoder reads: a field written in another's
// place shows.
TEST_F(Formatter, EveryGranuleFieldInItsOwnPlace) {
    struct Field {
        const char *name;
        int bits;
        int GranuleInfo::*member;
    };
    static const Field head[] = {{"part2_3_length", 12, &GranuleInfo::part2_3_length},
                                 {"big_values", 9, &GranuleInfo::big_values},
                                 {"global_gain", 8, &GranuleInfo::global_gain},
                                 {"scalefac_compress", 4, &GranuleInfo::scalefac_compress},
                                 {"window_switching_flag", 1, &GranuleInfo::window_switching_flag}};
    static const Field tail[] = {{"preflag", 1, &GranuleInfo::preflag},
                                 {"scalefac_scale", 1, &GranuleInfo::scalefac_scale},
                                 {"count1table_select", 1, &GranuleInfo::count1table_select}};
    for (int layout = 0; layout < 2; layout++) {
        GranuleInfo g{};
        g.part2_3_length = 2748;
        g.big_values = 0x1A5;
        g.global_gain = 0xC3;
        g.scalefac_compress = 9;
        g.preflag = layout == 0;
        g.scalefac_scale = layout == 1;
        g.count1table_select = layout == 0;
        if (layout == 0) {
            g.table_select[0] = 17, g.table_select[1] = 10, g.table_select[2] = 29;
            g.region0_count = 11;
            g.region1_count = 5;
        } else {
            g.window_switching_flag = 1;
            g.block_type = 2;
            g.mixed_block_flag = 1;
            g.table_select[0] = 7, g.table_select[1] = 24;
            g.subblock_gain[0] = 5, g.subblock_gain[1] = 2, g.subblock_gain[2] = 6;
        }
        side.granule[1][0] = g;
        build_side_info(C().formatter, settings, side);
        Packed p;
        p.add(formatted_frame(C().formatter).granule_side_holder[1][0]);
        int at = 0;
        auto read = [&](int bits) {
            int v = 0;
            for (int i = 0; i < bits; i++, at++) v = v << 1 | (p.bytes[at / 8] >> (7 - at % 8) & 1);
            return v;
        };
        SCOPED_TRACE(layout == 0 ? "normal block" : "short block");
        for (const Field &f : head) EXPECT_EQ(read(f.bits), g.*f.member) << f.name;
        if (layout == 0) {
            for (int r = 0; r < 3; r++) EXPECT_EQ(read(5), g.table_select[r]) << "table_select " << r;
            EXPECT_EQ(read(4), g.region0_count) << "region0_count";
            EXPECT_EQ(read(3), g.region1_count) << "region1_count";
        } else {
            EXPECT_EQ(read(2), g.block_type) << "block_type";
            EXPECT_EQ(read(1), g.mixed_block_flag) << "mixed_block_flag";
            for (int r = 0; r < 2; r++) EXPECT_EQ(read(5), g.table_select[r]) << "table_select " << r;
            for (int w = 0; w < 3; w++) EXPECT_EQ(read(3), g.subblock_gain[w]) << "subblock_gain " << w;
        }
        for (const Field &f : tail) EXPECT_EQ(read(f.bits), g.*f.member) << f.name;
        EXPECT_EQ(at, p.bits) << "bits after the last field";
    }
}

TEST_F(Formatter, CodePair) {
    const HuffCodeTable &t16 = huff_table(C().quantize.huffman, 16);
    struct Case {
        int table, x, y;
        std::vector<BitEntry> expect;
    };
    const Case cases[] = {
        {0, 3, 3, {}},
        {1, 0, 0, {{1, 1}}},                                        // the code alone, no signs
        {1, -1, 1, {{0b00010, 5}}},                                 // 000, then signs 1 and 0
        {16, 15, 0, {{t16.hcod[240], 9}, {0b00, 2}}},               // excess 0 in 1 bit, sign of x
        {16, -16, 3, {{t16.hcod[243], 9}, {0b110, 3}}},             // excess 1, sign 1, sign of y 0
        {24, 0, 20, {{huff_table(C().quantize.huffman, 24).hcod[15], huff_table(C().quantize.huffman, 24).hlen[15]}, {0b01010, 5}}}, // only y: excess 5 in 4 bits, sign
        {16, 0, 0, {{1, 1}}},                                       // no empty second entry
        {23, 8206, 0, {{t16.hcod[240], 9}, {(8191u << 1) | 0, 14}}},
    };
    for (const Case &c : cases) {
        h.used = 0;
        int expect_bits = 0;
        for (const BitEntry &e : c.expect) expect_bits += e.bits;
        EXPECT_EQ(code_pair(C().quantize.huffman, h, c.table, c.x, c.y), expect_bits) << c.table << " " << c.x << " " << c.y;
        ASSERT_EQ(h.used, int(c.expect.size())) << c.table << " " << c.x << " " << c.y;
        for (int i = 0; i < h.used; i++) {
            EXPECT_EQ(h.entries[i].value, c.expect[i].value) << c.table << " " << c.x << " " << c.y;
            EXPECT_EQ(h.entries[i].bits, c.expect[i].bits) << c.table << " " << c.x << " " << c.y;
        }
    }
}

TEST_F(Formatter, CodeQuadruple) {
    EXPECT_EQ(code_quadruple(C().quantize.huffman, h, 32, 1, 0, 0, 0), 5);
    EXPECT_EQ(code_quadruple(C().quantize.huffman, h, 32, 0, 0, 0, -1), 5);
    EXPECT_EQ(code_quadruple(C().quantize.huffman, h, 33, 0, 0, 0, 0), 4);
    const std::vector<std::pair<uint32_t, int>> expect = {{0b0111, 4}, {0, 1}, {0b0101, 4}, {1, 1}, {0b1111, 4}};
    ASSERT_EQ(h.used, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(h.entries[i].value, expect[i].first) << i;
        EXPECT_EQ(h.entries[i].bits, expect[i].second) << i;
    }
}

TEST_F(Formatter, FillBitsUpToPart23Length) {
    int v[576] = {};
    GranuleInfo g{};
    g.part2_3_length = 33;
    EXPECT_EQ(code_spectrum(C().quantize.huffman, h, v, g, 0, 0), 33);
    ASSERT_EQ(h.used, 2);
    EXPECT_EQ(h.entries[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(h.entries[0].bits, 32);
    EXPECT_EQ(h.entries[1].value, 1u);
    EXPECT_EQ(h.entries[1].bits, 1);
    // Scalefactor bits count against part2_3_length.
    h.used = 0;
    EXPECT_EQ(code_spectrum(C().quantize.huffman, h, v, g, 0, 33), 0);
    EXPECT_EQ(h.used, 0);
}

// Fill one-bits stay in a granule only as whole zero quadruples before line 576.
TEST_F(Formatter, FillThatCannotDecodeMovesToTheStuffing) {
    int v[576] = {};
    struct Case {
        const char *what;
        int block_type, big_values, count1, table_b, fill, kept;
    };
    const Case cases[] = {
        {"table A: one bit per quadruple", 0, 0, 0, 0, 33, 33},
        {"table B: whole groups of four", 0, 0, 0, 1, 33, 32},
        {"table A: room ends at line 576", 0, 284, 0, 0, 5, 2},
        {"table B: one quadruple left", 0, 286, 0, 1, 7, 4},
        {"no quadruple left at line 574", 0, 287, 0, 1, 7, 0},
        {"short block: all lines are big values", 2, 288, 0, 1, 12, 0},
    };
    for (const Case &c : cases) {
        GranuleInfo g{};
        g.window_switching_flag = c.block_type != 0;
        g.block_type = c.block_type;
        g.big_values = c.big_values;
        g.count1 = c.count1;
        g.count1table_select = c.table_b;
        g.part2_3_length = c.fill; // all-zero values with table 0: nothing coded
        h.used = 0;
        EXPECT_EQ(code_spectrum(C().quantize.huffman, h, v, g, 0, 0), c.kept) << c.what;
    }

    // build_main_data takes what did not fit off part2_3_length and adds it to the stuffing.
    static int quant[2][2][576];
    side = SideInfo{};
    side.stuffing_bits = 8;
    GranuleInfo &s = side.granule[1][0];
    s.window_switching_flag = 1;
    s.block_type = 2;
    s.big_values = 288;
    s.part2_3_length = 20;
    ScaleFactors sf{};
    build_main_data(C().formatter, C().quantize.huffman, quant, side, sf, 1, 0);
    EXPECT_EQ(s.part2_3_length, 0);
    EXPECT_EQ(side.stuffing_bits, 28);
}

TEST_F(Formatter, LongBlockRegionsTakeTheirTables) {
    int v[576] = {};
    for (int i = 0; i < 12; i++) v[i] = 1;
    GranuleInfo g{};
    g.big_values = 6;
    g.region0_count = 0; // region 0 ends at line 4, region 1 at line 8
    g.region1_count = 0;
    g.table_select[0] = 1;
    g.table_select[1] = 2;
    g.table_select[2] = 3;
    EXPECT_EQ(code_spectrum(C().quantize.huffman, h, v, g, 0, 0), 28);
    // (1, 1) with tables 1, 2 and 3: codes 000, 001 and 01, each with two sign bits 00.
    EXPECT_EQ(bit_string(h), "00000" "00000" "00100" "00100" "0100" "0100");
}

// The granule's code goes into the holder as whole words; its bits are those of the pairs and
// quadruples coded one at a time, in order, then the fill.
TEST_F(Formatter, CodeSpectrumGivesTheFieldsBitsInOrder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        int v[576] = {};
        GranuleInfo g{};
        g.big_values = std::uniform_int_distribution<int>(0, 288)(rng);
        const int big_end = 2 * g.big_values;
        g.count1 = std::uniform_int_distribution<int>(0, (576 - big_end) / 4)(rng);
        g.count1table_select = round & 1;
        g.region0_count = std::uniform_int_distribution<int>(0, 15)(rng);
        g.region1_count = std::uniform_int_distribution<int>(0, 7)(rng);
        const int tables[] = {0, 1, 5, 13, 15, 16, 24, 31};
        for (int r = 0; r < 3; r++) g.table_select[r] = tables[std::uniform_int_distribution<int>(0, 7)(rng)];
        // Values each region's table can carry (table 0 codes nothing), signs mixed; now and
        // then one just past a table without escapes, whose pair is left out.
        const int r0 = g.region0_count + 1, r1 = g.region0_count + g.region1_count + 2;
        const int region0_end = sfb_table[0].l[r0 < 22 ? r0 : 22], region1_end = sfb_table[0].l[r1 < 22 ? r1 : 22];
        for (int i = 0; i < big_end; i++) {
            const int t = g.table_select[i < region0_end ? 0 : i < region1_end ? 1 : 2];
            const int largest = t == 0 ? 0 : t == 1 ? 1 : t == 5 ? 3 : t < 16 ? 15 : t == 16 ? 16 : t == 24 ? 270 : 8206;
            const int past = t > 0 && t < 16 && rng() % 50 == 0 ? 1 : 0;
            const int m = std::uniform_int_distribution<int>(0, largest)(rng) + past;
            v[i] = (rng() & 1) ? -m : m;
        }
        for (int i = big_end; i < big_end + 4 * g.count1; i++) v[i] = static_cast<int>(rng() % 3) - 1;
        BitHolder want{};
        ASSERT_EQ(holder_create(want, 4096), 1);
        int coded = 0, i = 0;
        for (; i < big_end; i += 2)
            coded += code_pair(C().quantize.huffman, want, g.table_select[i < region0_end ? 0 : i < region1_end ? 1 : 2], v[i], v[i + 1]);
        for (int q = 0; q < g.count1; q++, i += 4)
            coded += code_quadruple(C().quantize.huffman, want, 32 + g.count1table_select, v[i], v[i + 1], v[i + 2], v[i + 3]);
        const int fill = std::uniform_int_distribution<int>(0, 40)(rng);
        g.part2_3_length = coded + fill;
        h.used = 0;
        const int bits = code_spectrum(C().quantize.huffman, h, v, g, 0, 0);
        ASSERT_GE(bits, coded);
        for (int k = coded; k < bits; k++) holder_put(want, 1, 1);
        EXPECT_EQ(bit_string(h), bit_string(want)) << "round " << round;
        for (int e = 0; e + 1 < h.used; e++) EXPECT_EQ(h.entries[e].bits, 32) << "round " << round;
        holder_release(want);
    }
}

TEST_F(Formatter, ShortBlockCodesWindowByWindowInsideEachBand) {
    int v[576] = {};
    v[3 * 0 + 1] = 1; // line 0 of window 1
    GranuleInfo g{};
    g.window_switching_flag = 1;
    g.block_type = 2;
    g.big_values = 288;
    g.table_select[0] = 1; // bands 0..2; the rest has table 0 and writes nothing
    const int bits = code_spectrum(C().quantize.huffman, h, v, g, 0, 0);
    // Bands 0..2 of 4 lines, band by band and window by window inside each: two pairs per
    // window, each (0, 0) in the one bit 1, except window 1's first pair: (1, 0) in 01, sign 0.
    EXPECT_EQ(bit_string(h), "11" "0101" "11" "111111" "111111");
    EXPECT_EQ(bits, 17 + 3);
}

TEST_F(Formatter, Stuffing) {
    put_stuffing(C().formatter, 40);
    const BitHolder &a = formatted_frame(C().formatter).ancillary_holder;
    ASSERT_EQ(a.used, 2);
    EXPECT_EQ(a.entries[0].bits, 32);
    EXPECT_EQ(a.entries[0].value, 0u);
    EXPECT_EQ(a.entries[1].bits, 8);
}

TEST_F(Formatter, Scalefactors) {
    static int quant[2][2][576];
    ScaleFactors sf{};
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            for (int b = 0; b < 21; b++) sf.l[gr][ch][b] = 7 & (b + 1);
            for (int b = 0; b < 12; b++)
                for (int w = 0; w < 3; w++) sf.s[gr][ch][b][w] = 3;
        }
    side = SideInfo{};
    side.granule[0][0].scalefac_compress = 15; // slen 4, 3
    side.granule[1][0].scalefac_compress = 15;
    side.scfsi[0][0] = side.scfsi[0][1] = side.scfsi[0][2] = side.scfsi[0][3] = 1;
    side.granule[0][1].scalefac_compress = 0;  // no scalefactor bits at all
    side.granule[1][1].scalefac_compress = 15;
    side.granule[1][1].window_switching_flag = 1;
    side.granule[1][1].block_type = 2;
    side.scfsi[1][1] = 1; // does not apply to short blocks
    build_main_data(C().formatter, C().quantize.huffman, quant, side, sf, 2, 0);
    auto count_bits = [](const BitHolder &b) {
        int n = 0;
        for (int i = 0; i < b.used; i++) n += b.entries[i].bits;
        return n;
    };
    EXPECT_EQ(formatted_frame(C().formatter).scalefactor_holder[0][0].used, 21);
    EXPECT_EQ(count_bits(formatted_frame(C().formatter).scalefactor_holder[0][0]), 11 * 4 + 10 * 3);
    EXPECT_EQ(formatted_frame(C().formatter).scalefactor_holder[1][0].used, 0); // every group taken from granule 0
    EXPECT_EQ(formatted_frame(C().formatter).scalefactor_holder[0][1].used, 0);
    EXPECT_EQ(formatted_frame(C().formatter).scalefactor_holder[1][1].used, 36);
    EXPECT_EQ(count_bits(formatted_frame(C().formatter).scalefactor_holder[1][1]), 18 * 4 + 18 * 3);

    side.scfsi[0][0] = side.scfsi[0][2] = 0; // groups 0 (bands 0..5) and 2 (bands 11..15) sent
    build_main_data(C().formatter, C().quantize.huffman, quant, side, sf, 2, 0);
    EXPECT_EQ(formatted_frame(C().formatter).scalefactor_holder[1][0].used, 11);
    EXPECT_EQ(count_bits(formatted_frame(C().formatter).scalefactor_holder[1][0]), 6 * 4 + 5 * 3);
}

TEST_F(Formatter, FormatFrameSignsAndNextMainDataBegin) {
    static int quant[2][2][576];
    static double spectrum[2][2][576];
    std::memset(quant, 0, sizeof quant);
    std::memset(spectrum, 0, sizeof spectrum);
    quant[0][0][0] = 1;
    spectrum[0][0][0] = -0.5;
    spectrum[0][0][1] = -0.5; // quantized to 0: stays 0, no sign bit
    quant[1][0][2] = 1;
    spectrum[1][0][2] = 2.0;
    header = FrameHeader{1, 3, 0, 9, 1, 0, 0, 3, 0, 0, 1, 0}; // 48 kHz, 128 kbit/s: 384 bytes
    settings = FrameSettings{&header, 3, 1};
    side = SideInfo{};
    for (int gr = 0; gr < 2; gr++) {
        GranuleInfo &g = side.granule[gr][0];
        g.global_gain = 210;
        g.part2_3_length = granule_bits(C().quantize.huffman, quant[gr][0], g);
    }
    const int granule_bits_sum = side.granule[0][0].part2_3_length + side.granule[1][0].part2_3_length;
    side.stuffing_bits = (8 - granule_bits_sum % 8) % 8; // the frame's main data ends on a byte
    ScaleFactors sf{};
    writer_reset(C().writer);
    static uint8_t out[2048];
    writer_begin(C().writer, out);
    format_frame(C().formatter, C().writer, C().quantize.huffman, 384 * 8, settings, quant, side, sf, spectrum);
    EXPECT_EQ(quant[0][0][0], -1);
    EXPECT_EQ(quant[0][0][1], 0);
    EXPECT_EQ(quant[1][0][2], 1);
    const int main_bits = granule_bits_sum + side.stuffing_bits;
    EXPECT_EQ(granule_bits_sum, 4 + 5); // region 0 counted over lines 0..3, a count1 quadruple
    EXPECT_EQ(writer_bytes(C().writer), 4 + 17 + main_bits / 8);
    EXPECT_EQ(side.main_data_begin, 384 - 21 - main_bits / 8);
    EXPECT_EQ(queued_headers(C().writer), 0);
}

// The signs kept apart as bits (the threaded encoder's way) give the values what sign_values
// gives them: lines below 0 (not -0.0) with values above 0 are negated, at every bit of the
// words, whole words of positive lines included.
TEST(SignMask, GivesTheSignsOfSignValues) {
    static double spectrum[2][2][576];
    static int direct[2][2][576], masked[2][2][576];
    std::mt19937 rng(11);
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++)
            for (int i = 0; i < 576; i++) {
                const unsigned r = rng();
                spectrum[gr][ch][i] = i / 64 == 3 ? 0.25 : r % 7 == 0 ? -0.0 : r % 3 == 0 ? 0.0 : r % 2 ? -1.5 : 1.5;
                direct[gr][ch][i] = masked[gr][ch][i] = static_cast<int>((r >> 8) % 4);
            }
    sign_values(direct, spectrum, 2);
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            uint64_t mask[9];
            sign_mask(spectrum[gr][ch], mask);
            EXPECT_EQ(mask[3], 0u);
            apply_signs(masked[gr][ch], mask);
        }
    EXPECT_EQ(std::memcmp(direct, masked, sizeof direct), 0);
    int negative = 0;
    for (int i = 0; i < 576; i++) negative += direct[0][0][i] < 0;
    EXPECT_GT(negative, 50);
}

} // namespace
} // namespace svs
