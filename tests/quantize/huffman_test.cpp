#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/encoder_context.h"
#include "quantize/huffman.h"
#include "quantize/huffman_kernels.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

const std::string codes_path = std::string(SVS_DATA_DIR) + "/huffman-codes.tsv";

bool have_reference_codes() { return std::ifstream(codes_path).good(); }

// One code: its length in bits and its binary digits. The digits stay text here and are turned
// into a number where they are compared.
struct CodeRow {
    int hlen;
    std::string hcod;
};

// The standard's code rows from the reference data, by table, in the order of the text.
std::map<int, std::vector<CodeRow>> read_reference_codes() {
    std::map<int, std::vector<CodeRow>> codes;
    std::ifstream in(codes_path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // x and y are read only to step over them. The order of the rows stands for them, as entry
        // x * y_size + y of the parsed table.
        std::string table, x, y, hlen, hcod;
        fields >> table >> x >> y >> hlen >> hcod;
        // The first row of a table creates its list, so a table without codes has no key at all;
        // the comparison below depends on that to recognise empty tables.
        codes[std::stoi(table)].push_back({std::stoi(hlen), hcod});
    }
    return codes;
}

std::string read_file(const std::string &path) {
    // Binary mode keeps line endings as they are, for a byte-exact comparison. A file that cannot
    // be opened gives an empty string, which the caller has to check for.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test leaves the store as the library's own text builds it.
class HuffmanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(parse_huffman_text(C().quantize.huffman), 34); }
    void TearDown() override { parse_huffman_text(C().quantize.huffman); }
};

// ---- The table text ---------------------------------------------------------------------

TEST(HuffmanText, CommittedSourceMatchesGenerator) {
    ASSERT_TRUE(have_reference_codes()) << "the repository's data file is missing: " << codes_path;
    // Missing reference data fails the test, but a missing python3 only skips it: the generator
    // cannot run there, and nothing is known about the committed source.
    if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    // The suite runs once per SIMD level, side by side: each run regenerates into a file of its own.
    const char *level = std::getenv("SVS_SIMD");
    const std::string out = ::testing::TempDir() + "huffman_text.regenerated." + (level ? level : "default") + ".cpp";
    const std::string cmd = "python3 '" SVS_SOURCE_DIR "/scripts/gen_huffman_text.py' '" SVS_DATA_DIR
                            "/huffman-codes.tsv' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string committed = read_file(SVS_SOURCE_DIR "/src/quantize/huffman_text.cpp");
    ASSERT_FALSE(committed.empty());
    // Comparing inside EXPECT_TRUE makes a mismatch print the hint instead of two whole files. As
    // this does not end the test, the regenerated file is still removed below.
    EXPECT_TRUE(read_file(out) == committed) << "regenerate with scripts/gen_huffman_text.py";
    std::remove(out.c_str());
}

TEST(HuffmanText, SlotLayout) {
    ASSERT_EQ(huffman_text_slots, 1497);
    // The counts expected below account for every slot: 34 + 14 + 4 + 34 + 1410 = 1496, and the
    // closing .end makes 1497.
    int headers = 0, references = 0, comments = 0, empty = 0, rows = 0;
    for (int i = 0; i < huffman_text_slots; i++) {
        const char *slot = huffman_text[i];
        // The search is bounded by the slot size, so a slot without a terminator gives 36 and
        // fails the next check instead of running into its neighbour.
        const size_t len = strnlen(slot, 36);
        ASSERT_LT(len, 36u) << "slot " << i << " is not terminated";
        for (size_t k = len; k < 36; k++) ASSERT_EQ(slot[k], 0) << "slot " << i;
        if (std::strncmp(slot, ".table ", 7) == 0) headers++;
        else if (std::strncmp(slot, ".reference ", 11) == 0) references++;
        else if (slot[0] == '#') comments++;
        else if (len == 0) empty++;
        else if (i != huffman_text_slots - 1) rows++;
    }
    EXPECT_EQ(headers, 34);
    EXPECT_EQ(references, 14);
    EXPECT_EQ(comments, 4);
    EXPECT_EQ(empty, 34);
    EXPECT_EQ(rows, 1410);
    EXPECT_STREQ(huffman_text[huffman_text_slots - 1], ".end");
    EXPECT_STREQ(huffman_text[0], ".table 0 0 0 0");
    EXPECT_STREQ(huffman_text[1], "#val hlen hcod");
    EXPECT_STREQ(huffman_text[4], "#x  y hlen hcod");
}

TEST_F(HuffmanTest, ParsedTablesCarryTheStandardCodes) {
    ASSERT_TRUE(have_reference_codes()) << "the repository's data file is missing: " << codes_path;
    const auto codes = read_reference_codes();
    ASSERT_EQ(codes.size(), 17u);
    const int linbits[34] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                             2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};
    for (int n = 0; n < 34; n++) {
        const HuffCodeTable &t = huff_table(C().quantize.huffman, n);
        SCOPED_TRACE(n);
        EXPECT_EQ(t.number, n);
        EXPECT_EQ(t.linbits, linbits[n]);
        EXPECT_EQ(t.escape_max, (1 << linbits[n]) - 1);
        const int owner = n >= 17 && n <= 23 ? 16 : n >= 25 && n <= 31 ? 24 : -1;
        EXPECT_EQ(t.shared_from, owner);
        if (owner >= 0) {
            EXPECT_EQ(t.hcod, huff_table(C().quantize.huffman, owner).hcod);
            EXPECT_EQ(t.hlen, huff_table(C().quantize.huffman, owner).hlen);
        }
        const int src = owner >= 0 ? owner : n;
        auto it = codes.find(src);
        if (it == codes.end()) {
            EXPECT_EQ(t.x_size * t.y_size, 0);
            continue;
        }
        ASSERT_EQ(size_t(t.x_size * t.y_size), it->second.size());
        EXPECT_EQ(t.x_size, n >= 32 ? 1 : t.y_size);
        for (size_t k = 0; k < it->second.size(); k++) {
            EXPECT_EQ(t.hlen[k], it->second[k].hlen) << "entry " << k;
            EXPECT_EQ(t.hcod[k], std::strtoul(it->second[k].hcod.c_str(), nullptr, 2)) << "entry " << k;
        }
    }
}

// A malformed text of a few lines, one line per slot.
struct BadText {
    const char *what;
    std::vector<std::string> lines;
    int code;
};

TEST_F(HuffmanTest, ParseErrors) {
    const BadText cases[] = {
        {"unknown keyword", {".table 0 0 0 0", "", ".tabel 1 2 2 0"}, -1},
        {"header with fields missing", {".table 0 0 0"}, -1},
        {"no .end before the text ends", {".table 0 0 0 0", ""}, -1},
        {"number out of sequence", {".table 0 0 0 0", ".table 2 2 2 0"}, -2},
        {"number not a number", {".table x 0 0 0"}, -2},
        {"reference with other sizes",
         {".table 0 2 2 0", "0 0 1 1", "0 1 1 0", "1 0 1 1", "1 1 1 0", ".table 1 3 3 1", ".reference 0"},
         -3},
        {"reference to a later table", {".table 0 0 0 0", ".table 1 2 2 0", ".reference 5"}, -3},
        {"array too large to allocate", {".table 0 4294967295 4294967295 0", "0 0 1 1", ".end"}, -4},
        {"code with a bad character", {".table 0 1 2 0", "0 1 1", "1 2 02", ".end"}, -5},
    };
    for (const BadText &c : cases) {
        std::vector<std::array<char, 36>> slots(c.lines.size());
        for (size_t i = 0; i < c.lines.size(); i++) {
            slots[i].fill(0);
            std::strncpy(slots[i].data(), c.lines[i].c_str(), 35);
        }
        const int result = parse_huffman_text_from(C().quantize.huffman, reinterpret_cast<const char(*)[36]>(slots.data()),
                                                   static_cast<int>(slots.size()));
        EXPECT_EQ(result, c.code) << c.what;
    }
}

TEST_F(HuffmanTest, ParseSkipsCommentsAndHighBytesAndKeepsWhatItBuilt) {
    const char text[][36] = {"# leading comment", "\x80 high byte line", ".table 0 2 2 0", "#x y",
                             "0 0 1 1", "", "0 1 2 01", "1 0 3 001", "1 1 3 000",
                             ".table 1 2 2 3", ".reference 0", ".end"};
    EXPECT_EQ(parse_huffman_text_from(C().quantize.huffman, text, 12), 2);
    EXPECT_EQ(huff_table(C().quantize.huffman, 0).hcod[1], 1u);
    EXPECT_EQ(huff_table(C().quantize.huffman, 0).hlen[2], 3);
    EXPECT_EQ(huff_table(C().quantize.huffman, 1).hcod, huff_table(C().quantize.huffman, 0).hcod);
    EXPECT_EQ(huff_table(C().quantize.huffman, 1).escape_max, 7);
    EXPECT_EQ(huff_table(C().quantize.huffman, 2).hcod, nullptr);
}

// ---- Counting -------------------------------------------------------------------------

GranuleInfo long_block() { return GranuleInfo{}; }

// Builds a granule that is empty but for its block type: 0 long, 1 start, 2 short, 3 stop. The
// window switching flag goes with every type but 0.
GranuleInfo block_of_type(int type) {
    GranuleInfo g{};
    g.block_type = type;
    g.window_switching_flag = type != 0;
    return g;
}

TEST_F(HuffmanTest, AllZeroGranule) {
    int v[576] = {};
    for (int type : {0, 1, 3}) {
        GranuleInfo g = block_of_type(type);
        g.table_select[1] = 9;
        EXPECT_EQ(granule_bits(C().quantize.huffman, v, g), 0);
        EXPECT_EQ(g.big_values, 0);
        EXPECT_EQ(g.count1, 0);
        EXPECT_EQ(g.count1table_select, 1);
        EXPECT_EQ(g.region0_count + g.region1_count + g.region1_start + g.region2_start + g.region2_end, 0);
        EXPECT_EQ(g.table_select[0] + g.table_select[1] + g.table_select[2], 0);
    }
}

TEST_F(HuffmanTest, Count1Bounds) {
    int v[576] = {};
    GranuleInfo g = long_block();
    // Only zeros and ones up to the last line: the whole granule is count1.
    for (int i = 0; i < 576; i += 3) v[i] = 1;
    v[575] = 1;
    count1_and_bounds(C().quantize.huffman, v, g);
    EXPECT_EQ(g.count1, 144);
    EXPECT_EQ(g.big_values, 0);

    // Last non-zero at line 5: lines 2..5 are one quadruple, lines 0 and 1 stay big values.
    std::memset(v, 0, sizeof v);
    v[0] = 1;
    v[5] = 1;
    count1_and_bounds(C().quantize.huffman, v, g);
    EXPECT_EQ(g.count1, 1);
    EXPECT_EQ(g.big_values, 1);

    // A value of 2 ends the count1 region.
    std::memset(v, 0, sizeof v);
    v[99] = 2;
    v[100] = 1;
    v[103] = 1;
    count1_and_bounds(C().quantize.huffman, v, g);
    EXPECT_EQ(g.count1, 1);
    EXPECT_EQ(g.big_values, 50);

    // A short block is all big values, whatever the values.
    GranuleInfo s = block_of_type(2);
    s.count1 = 7;
    EXPECT_EQ(count1_and_bounds(C().quantize.huffman, v, s), 0);
    EXPECT_EQ(s.big_values, 288);
    EXPECT_EQ(s.count1, 0);
    EXPECT_EQ(s.count1table_select, 1);
}

TEST_F(HuffmanTest, Count1QuadrupleIndexAndTie) {
    const uint8_t *a = huff_table(C().quantize.huffman, 32).hlen, *b = huff_table(C().quantize.huffman, 33).hlen;
    int v[576] = {};
    GranuleInfo g = long_block();
    // (1, 0, 0, 0) is index 8: table A's code 0111 (4 bits) plus the sign, against B's 4 + 1.
    v[0] = 1;
    g.count1 = 1;
    EXPECT_EQ(a[8], 4);
    EXPECT_EQ(count1_bits(C().quantize.huffman, v, g), 5);
    EXPECT_EQ(g.count1table_select, 1); // 5 == 5: a tie keeps table B
    // (0, 0, 0, 0) twice then (0, 1, 1, 0): A is shorter.
    std::memset(v, 0, sizeof v);
    g.count1 = 3;
    v[9] = v[10] = 1;
    EXPECT_EQ(count1_bits(C().quantize.huffman, v, g), a[0] + a[0] + a[6] + 2);
    EXPECT_EQ(g.count1table_select, 0);
    EXPECT_LT(a[0] + a[0] + a[6], b[0] + b[0] + b[6]);
    // (1, 1, 1, 1) is index 15, where B is shorter.
    std::memset(v, 0, sizeof v);
    g.count1 = 1;
    v[0] = v[1] = v[2] = v[3] = 1;
    EXPECT_EQ(count1_bits(C().quantize.huffman, v, g), b[15] + 4);
    EXPECT_EQ(g.count1table_select, 1);
}

TEST_F(HuffmanTest, RegionSubdivision) {
    struct Case {
        int rate, type, big_values;
        int r0, r1, region1_start, region2_start, region2_end;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 4, 8, 2},        // boundaries beyond a small big-values region stay
        {0, 0, 12, 1, 1, 8, 16, 24},     // a = 24: row 6
        {0, 0, 50, 3, 4, 16, 44, 100},   // a = 100: row 14
        {0, 0, 288, 6, 7, 30, 134, 576}, // the whole granule: row 22
        {2, 0, 288, 6, 7, 30, 156, 576}, // 32 kHz boundaries
        {0, 1, 100, 7, 13, 36, 200, 0},  // start block
        {1, 3, 10, 7, 13, 36, 20, 0},    // stop block
        {0, 2, 288, 8, 36, 36, 576, 0},  // short block
    };
    for (const Case &c : cases) {
        set_rate(c.rate);
        GranuleInfo g = block_of_type(c.type);
        g.big_values = c.big_values;
        subdivide(C().quantize.huffman, g);
        SCOPED_TRACE(testing::Message() << "type " << c.type << " big_values " << c.big_values);
        EXPECT_EQ(g.region0_count, c.r0);
        EXPECT_EQ(g.region1_count, c.r1);
        EXPECT_EQ(g.region1_start, c.region1_start);
        EXPECT_EQ(g.region2_start, c.region2_start);
        EXPECT_EQ(g.region2_end, c.region2_end);
    }
    set_rate(0);
}

// Every row of the subdivision table: a big-values region that ends exactly at long boundary i
// takes row i as it stands (no clamp applies there), at every rate. The rows are the standard's.
TEST_F(HuffmanTest, EveryRowOfTheSubdivisionTable) {
    static const int rows[23][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                    {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                    {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};
    for (int rate = 0; rate < 3; rate++) {
        set_rate(rate);
        for (int i = 1; i <= 22; i++) {
            GranuleInfo g = block_of_type(0);
            g.big_values = sfb_table[rate].l[i] / 2;
            subdivide(C().quantize.huffman, g);
            EXPECT_TRUE(g.region0_count == rows[i][0] && g.region1_count == rows[i][1])
                << "row " << i << " of the subdivision table (rate " << rate << "): region counts " << g.region0_count
                << ", " << g.region1_count << " instead of " << rows[i][0] << ", " << rows[i][1];
        }
    }
    set_rate(0);
}

TEST_F(HuffmanTest, TableForMax) {
    const int cases[][2] = {{0, 0},   {1, 1},   {2, 2},   {3, 5},   {4, 7},   {5, 7},     {6, 10},   {7, 10},
                            {8, 13},  {14, 13}, {15, 15}, {16, 16}, {17, 17}, {18, 17},   {19, 18},  {22, 18}, {23, 19}, {30, 19},
                            {31, 20}, {78, 20}, {79, 21}, {270, 21}, {271, 22}, {1038, 22}, {1039, 23}, {8206, 23},
                            {8207, 0}};
    for (const auto &c : cases) EXPECT_EQ(table_for_max(C().quantize.huffman, c[0]), c[1]) << "max " << c[0];
}

TEST_F(HuffmanTest, RegionTableChoiceAndTies) {
    struct Case {
        const char *what;
        std::vector<int> values;
        int table;
    };
    const Case cases[] = {
        {"empty region", {0, 0, 0, 0}, 0},
        {"ones", {1, 0, 0, 1}, 1},
        {"2 and 3 tie at (2, 2)", {2, 2}, 3},
        {"2 shorter with zero pairs", {0, 0, 2, 2}, 2},
        {"15 ties between 15 and 24: 15 kept", {15, 0}, 15},
        {"16 needs linbits: 16 shorter than 24", {16, 0}, 16},
        {"8206, the largest value any table carries: 31 shorter than 23", {8206, 0}, 31},
        {"8207 cannot be coded", {8207, 0}, 0},
    };
    for (const Case &c : cases) {
        int v[576] = {};
        for (size_t i = 0; i < c.values.size(); i++) v[i] = c.values[i];
        EXPECT_EQ(choose_region_table(C().quantize.huffman, v, 0, static_cast<int>(c.values.size())), c.table) << c.what;
    }
    int v[576] = {};
    v[0] = 15;
    EXPECT_EQ(region_bits(C().quantize.huffman, v, 0, 2, 15), 13); // 12-bit code plus a sign
    EXPECT_EQ(region_bits(C().quantize.huffman, v, 0, 2, 24), 13); // 8-bit code, 4 linbits, sign
    v[0] = 8206;
    EXPECT_EQ(region_bits(C().quantize.huffman, v, 0, 2, 23), huff_table(C().quantize.huffman, 16).hlen[15 * 16] + 13 + 1);
    EXPECT_EQ(region_bits(C().quantize.huffman, v, 0, 2, 0), 0);
}

// The rule of choice written out plainly over raw code lengths: the fast counts must give
// the same table and the same bits for any values.
int plain_pair_bits(int t, int x, int y) {
    const HuffCodeTable &h = huff_table(C().quantize.huffman, t);
    int bits = 0;
    if (t > 15) {
        if (x > 14) { bits += h.linbits; x = 15; }
        if (y > 14) { bits += h.linbits; y = 15; }
    }
    return bits + h.hlen[x * h.y_size + y] + (x != 0) + (y != 0);
}

int plain_bits(const int *v, int start, int end, int t) {
    int bits = 0;
    // Table 0 stands for a region without codes and costs nothing. Pairs are taken whole, so the
    // region must have an even length.
    for (int i = start; t && i < end; i += 2) bits += plain_pair_bits(t, v[i], v[i + 1]);
    return bits;
}

int plain_choice(const int *v, int start, int end) {
    int m = 0;
    for (int i = start; i < end; i++) m = std::max(m, v[i]);
    if (m == 0) return 0;
    auto bits = [&](int t) { return plain_bits(v, start, end, t); };
    if (m <= 14) {
        int t = 0;
        while (huff_table(C().quantize.huffman, t).x_size <= m) t++;
        switch (t) {
        case 2: return bits(3) <= bits(2) ? 3 : 2;
        case 5: return bits(6) <= bits(5) ? 6 : 5;
        case 7: { int u = bits(8) <= bits(7) ? 8 : 7; return bits(9) <= bits(u) ? 9 : u; }
        case 10: { int u = bits(11) <= bits(10) ? 11 : 10; return bits(12) <= bits(u) ? 12 : u; }
        case 13: return bits(15) <= bits(13) ? 15 : 13;
        default: return t;
        }
    }
    int t1 = 15, t2 = 24;
    while (t1 <= 23 && huff_table(C().quantize.huffman, t1).escape_max < m - 15) t1++;
    while (t2 <= 31 && huff_table(C().quantize.huffman, t2).escape_max < m - 15) t2++;
    if (t1 > 23) return 0;
    return bits(t2) < bits(t1) ? t2 : t1;
}

// The escape tables are found by the bit width of the excess over 15: every largest value
// across the escape range, both sides of every power of two, and values no table carries.
TEST_F(HuffmanTest, EscapeTablesForEveryLargestValue) {
    std::vector<int> largest;
    for (int m = 15; m <= 8300; m++) largest.push_back(m);
    for (int p = 13; p < 31; p++)
        for (int d : {-1, 0, 1}) largest.push_back(15 + (1 << p) + d);
    largest.push_back(INT_MAX);
    for (int m : largest) {
        int v[576] = {};
        v[10] = m;
        v[13] = 3;
        ASSERT_EQ(choose_region_table(C().quantize.huffman, v, 8, 16), plain_choice(v, 8, 16)) << m;
    }
}

TEST_F(HuffmanTest, FastCountsAgreeWithThePlainRule) {
    std::mt19937 rng(12345);
    const int limits[] = {1, 2, 3, 5, 7, 14, 15, 16, 40, 300, 8206};
    for (int round = 0; round < 400; round++) {
        int v[576] = {};
        const int limit = limits[round % 11];
        const int end = 2 + 2 * static_cast<int>(rng() % 287);
        for (int i = 0; i < end; i++) {
            const unsigned r = rng();
            v[i] = r % 3 == 0 ? 0 : static_cast<int>((r >> 8) % (limit + 1));
        }
        const int start = 2 * static_cast<int>(rng() % (end / 2));
        const int t = plain_choice(v, start, end);
        ASSERT_EQ(choose_region_table(C().quantize.huffman, v, start, end), t) << "round " << round;
        ASSERT_EQ(region_bits(C().quantize.huffman, v, start, end, t), plain_bits(v, start, end, t)) << "round " << round;

        GranuleInfo g = block_of_type(round % 4 == 2 ? 2 : round % 4);
        const int bits = granule_bits(C().quantize.huffman, v, g);
        int expect = count1_bits(C().quantize.huffman, v, g);
        if (g.block_type == 2) {
            for (int b = 0; b < 13; b++) {
                const int tb = C().bands->s[b] < 12 ? g.table_select[0] : g.table_select[1];
                for (int w = 0; w < 3 && tb; w++)
                    for (int j = C().bands->s[b]; j < C().bands->s[b + 1]; j += 2)
                        expect += plain_pair_bits(tb, v[3 * j + w], v[3 * (j + 1) + w]);
            }
        } else {
            expect += plain_bits(v, 0, g.region1_start, g.table_select[0]) +
                      plain_bits(v, g.region1_start, g.region2_start, g.table_select[1]) +
                      (g.region2_end > g.region2_start
                           ? plain_bits(v, g.region2_start, g.region2_end, g.table_select[2])
                           : 0);
        }
        ASSERT_EQ(bits, expect) << "round " << round;
    }
}

// granule_bits takes shortcuts (bounds found eight lines at a time, count1 counted during the
// search, each region counted by its own table choice): it must leave every field and the
// count that the plain steps give, on granules shaped like the loops' (a loud low end that
// falls through small values and 0/1 quadruples into silence) at every block type and rate;
// and granule_bits_within the same wherever its limit lets the count through.
TEST_F(HuffmanTest, GranuleCountAgreesWithThePlainSteps) {
    std::mt19937 rng(777);
    const int peaks[] = {1, 2, 4, 9, 15, 16, 30, 200, 8205};
    for (int round = 0; round < 3000; round++) {
        const int rate = round % 3;
        set_rate(rate);
        int v[576] = {};
        const int peak = peaks[round % 9];
        const int loud = static_cast<int>(rng() % 577), ones = loud + static_cast<int>(rng() % (577 - loud));
        for (int i = 0; i < 576; i++) {
            const unsigned r = rng();
            if (i < loud)
                v[i] = r % 4 == 0 ? 0 : static_cast<int>((r >> 8) % (1 + peak * (loud - i) / (loud + 1)));
            else if (i < ones)
                v[i] = (r >> 5) % 3 == 0 ? 1 : 0;
        }
        GranuleInfo g = block_of_type(round % 4);
        const int bits = granule_bits(C().quantize.huffman, v, g);

        // The plain steps.
        GranuleInfo e = block_of_type(round % 4);
        int expect = 0;
        if (is_short_block(e)) {
            e.big_values = 288;
            e.count1 = 0;
            e.count1table_select = 1;
        } else {
            int n = 576;
            while (n > 1 && v[n - 1] == 0 && v[n - 2] == 0) n -= 2;
            int quads = 0;
            while (n > 3 && v[n - 4] <= 1 && v[n - 3] <= 1 && v[n - 2] <= 1 && v[n - 1] <= 1) {
                quads++;
                n -= 4;
            }
            e.big_values = n / 2;
            e.count1 = quads;
            expect += count1_bits(C().quantize.huffman, v, e);
        }
        subdivide(C().quantize.huffman, e);
        select_tables(C().quantize.huffman, v, e);
        const int a = 2 * e.big_values;
        if (!is_short_block(e)) {
            ASSERT_EQ(e.table_select[0], e.region1_start > 0 ? plain_choice(v, 0, e.region1_start) : 0);
            ASSERT_EQ(e.table_select[1],
                      e.region2_start > e.region1_start ? plain_choice(v, e.region1_start, e.region2_start) : 0);
            ASSERT_EQ(e.table_select[2], a > e.region2_start ? plain_choice(v, e.region2_start, a) : 0);
        }
        expect += big_values_bits(C().quantize.huffman, v, e);

        ASSERT_EQ(bits, expect) << "round " << round;
        const auto fields = [](const GranuleInfo &x) {
            return std::vector<int>{x.big_values, x.count1, x.count1table_select, x.region0_count,
                                    x.region1_count, x.region1_start, x.region2_start, x.region2_end,
                                    x.table_select[0], x.table_select[1], x.table_select[2]};
        };
        ASSERT_EQ(fields(g), fields(e)) << "round " << round;

        // The division by exact count: as the standard one for start, stop and short blocks;
        // for normal blocks the least count over every legal region0_count and region1_count
        // (each region with its own plain choice), and its fields count to what it returns.
        GranuleInfo d = block_of_type(round % 4);
        const int split = granule_bits_best_split(C().quantize.huffman, v, d);
        if (round % 4 != 0) {
            ASSERT_EQ(split, bits) << "round " << round;
            ASSERT_EQ(fields(d), fields(g)) << "round " << round;
        } else {
            ASSERT_LE(split, bits) << "round " << round;
            ASSERT_LT(d.region0_count, 16);
            ASSERT_LT(d.region1_count, 8);
            ASSERT_LE(d.region0_count + d.region1_count + 2, 22);
            const int *bounds = sfb_table[rate].l;
            ASSERT_EQ(std::min(d.region1_start, a), std::min(bounds[d.region0_count + 1], a)) << "round " << round;
            ASSERT_EQ(std::min(d.region2_start, a), std::min(bounds[d.region0_count + d.region1_count + 2], a)) << "round " << round;
            GranuleInfo c = d;
            ASSERT_EQ(split, count1_bits(C().quantize.huffman, v, c) + big_values_bits(C().quantize.huffman, v, d))
                << "round " << round;
            if (round % 20 == 0 && a > 0) {
                const auto plain = [&](int from, int to) {
                    return from < to ? region_bits(C().quantize.huffman, v, from, to, plain_choice(v, from, to)) : 0;
                };
                int least = INT_MAX;
                for (int r0 = 0; r0 < 16; r0++)
                    for (int r1 = 0; r1 < 8 && r0 + r1 + 2 <= 22; r1++) {
                        const int s1 = std::min(bounds[r0 + 1], a), s2 = std::min(bounds[r0 + r1 + 2], a);
                        least = std::min(least, plain(0, s1) + plain(s1, s2) + plain(s2, a));
                    }
                ASSERT_EQ(split, count1_bits(C().quantize.huffman, v, c) + least) << "round " << round;
            }
        }

        // A count with a limit at or above the exact one is the exact count with every field;
        // below it, the count may stop early but must still say "more than the limit".
        for (int limit : {bits + 1, bits, bits - 1, bits / 2, 0}) {
            GranuleInfo w = block_of_type(round % 4);
            const int within = granule_bits_within(C().quantize.huffman, v, w, limit);
            if (limit >= bits) {
                ASSERT_EQ(within, bits) << "round " << round << ", limit " << limit;
                ASSERT_EQ(fields(w), fields(e)) << "round " << round << ", limit " << limit;
            } else {
                ASSERT_GT(within, limit) << "round " << round << ", limit " << limit;
                ASSERT_LE(within, bits) << "round " << round << ", limit " << limit;
            }
        }
    }
    set_rate(0);
}

// Every SIMD form of the counting loops against the portable one, on granules shaped like the
// loops' and on the values where a form could slip: 32767 and above (the SSE2 maximum packs to
// 16 bits), negative values, zeros ending at every position, regions of every length.
TEST(HuffmanKernels, EveryFormAgreesWithThePortableOne) {
    const HuffmanKernels &portable = huffman_kernels_at(SIMD_PORTABLE);
    std::mt19937 rng(99);
    for (SimdLevel level : {SIMD_SSE2, SIMD_AVX2, SIMD_AVX512}) {
        if (level > simd_level()) continue; // a form this processor cannot run
        const HuffmanKernels &form = huffman_kernels_at(level);
        for (int round = 0; round < 4000; round++) {
            int v[576] = {};
            const int last = static_cast<int>(rng() % 577);
            const int kind = round % 5;
            for (int i = 0; i < last; i++) {
                const unsigned r = rng();
                if (kind == 0) v[i] = i > last / 3 ? static_cast<int>(r % 2) : static_cast<int>(r % 5);
                else if (kind == 1) v[i] = static_cast<int>((r >> 4) % 16);
                else if (kind == 2) v[i] = static_cast<int>((r >> 4) % 9000);
                else if (kind == 3) v[i] = static_cast<int>(r % 7 == 0 ? 32767 + (r >> 20) : (r >> 4) % 40000);
                else v[i] = static_cast<int>(r >> 8) % 70000 - 40000;
            }
            if (last > 0 && round % 2) v[last - 1] = 1 + static_cast<int>(rng() % 3);
            ASSERT_EQ(form.nonzero_end(v), portable.nonzero_end(v)) << level << " round " << round;
            // Costs unlike any table's, so that a quadruple taken for another shows.
            static Count1Costs costs = [] {
                Count1Costs c{};
                for (int q = 0; q < 16; q++) c.quad[q] = uint32_t(q * q + 1) | uint32_t(40 - q) << 16;
                for (int m = 0; m < 256; m++) {
                    auto index = [](int b) { return (b & 1) * 8 + (b >> 1 & 1) * 4 + (b >> 2 & 1) * 2 + (b >> 3 & 1); };
                    c.two_quads[m] = c.quad[index(m & 15)] + c.quad[index(m >> 4)];
                }
                return c;
            }();
            const int top = portable.nonzero_end(v);
            int count_p = 0, count_f = 0;
            uint32_t sum_p = 0, sum_f = 0;
            ASSERT_EQ(form.count1_region(v, top, costs, &count_f, &sum_f),
                      portable.count1_region(v, top, costs, &count_p, &sum_p))
                << level << " round " << round;
            ASSERT_EQ(count_f, count_p) << level << " round " << round;
            ASSERT_EQ(sum_f, sum_p) << level << " round " << round;
            const int start = static_cast<int>(rng() % 577);
            const int end = start + static_cast<int>(rng() % (577 - start));
            ASSERT_EQ(form.region_max(v, start, end), portable.region_max(v, start, end))
                << level << " round " << round << " [" << start << ", " << end << ")";
            // Pair sums over a cost table whose entries differ in every lane, on the values
            // (clamped) and on the values below 16 (as they are).
            static uint64_t pair_costs[256];
            for (int k = 0; k < 256; k++) pair_costs[k] = uint64_t(k + 1) | uint64_t(300 - k) << 16 | uint64_t(k * 7 % 61) << 32;
            if (kind != 4) {
                ASSERT_EQ(form.pair_sum(pair_costs, v, start, end, true), portable.pair_sum(pair_costs, v, start, end, true))
                    << level << " round " << round;
                int small[576];
                for (int i = 0; i < 576; i++) small[i] = v[i] & 15;
                ASSERT_EQ(form.pair_sum(pair_costs, small, start, end, false),
                          portable.pair_sum(pair_costs, small, start, end, false))
                    << level << " round " << round;
            }
        }
    }
}

// subdivide keeps the split of the standard rows in a table; a row of the same boundaries at
// another address takes the search, and both must agree at every big_values.
TEST_F(HuffmanTest, SubdivisionTableAgreesWithTheSearch) {
    for (int rate = 0; rate < 3; rate++) {
        int copy[23];
        std::memcpy(copy, sfb_table[rate].l, sizeof copy);
        for (int bv = 0; bv <= 288; bv++) {
            GranuleInfo fast{}, slow{};
            fast.big_values = slow.big_values = bv;
            set_rate(rate);
            subdivide(C().quantize.huffman, fast);
            subdivide_by_search(copy, slow);
            ASSERT_EQ(fast.region0_count, slow.region0_count) << rate << " " << bv;
            ASSERT_EQ(fast.region1_count, slow.region1_count) << rate << " " << bv;
            ASSERT_EQ(fast.region1_start, slow.region1_start) << rate << " " << bv;
            ASSERT_EQ(fast.region2_start, slow.region2_start) << rate << " " << bv;
            ASSERT_EQ(fast.region2_end, slow.region2_end) << rate << " " << bv;
        }
    }
    set_rate(0);
}

TEST_F(HuffmanTest, ShortBlockCodesBand12WithTheSecondTable) {
    int v[576] = {};
    const int j = C().bands->s[12]; // first line of band 12 (136 at 44.1 kHz)
    v[3 * j + 1] = 3;            // window 1
    GranuleInfo g = block_of_type(2);
    const int bits = granule_bits(C().quantize.huffman, v, g);
    EXPECT_EQ(g.big_values, 288);
    EXPECT_EQ(g.count1, 0);
    EXPECT_EQ(g.table_select[0], 0);
    EXPECT_EQ(g.table_select[1], 5);
    EXPECT_EQ(g.table_select[2], 0);
    // Bands 3..12 hold 180 lines of each window: 270 pairs, one of them (3, 0).
    EXPECT_EQ(bits, huff_table(C().quantize.huffman, 5).hlen[3 * 4 + 0] + 1 + 269 * huff_table(C().quantize.huffman, 5).hlen[0]);
    // The low bands carry the largest value 2, so their table is the first wider than 2.
    v[0] = 2;
    granule_bits(C().quantize.huffman, v, g);
    EXPECT_EQ(g.table_select[0], 2);
}

} // namespace
} // namespace svs
