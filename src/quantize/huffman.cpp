#include "quantize/huffman.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/layer3.h"
#include "quantize/huffman_kernels.h"
#include "quantize/huffman_scalar.h"

namespace svs {

namespace {

constexpr int SLOT_BYTES = 36;
// No table of the standard has more than 256 entries; anything far beyond that in a text is a
// fault of the text, refused like a failed allocation instead of asking for gigabytes.
constexpr unsigned long long MAX_ENTRIES = 65536;
// The rows are walked over x and y whatever the entry count (a size of 0 makes it 0), so each
// size is held to the standard's largest, 16 values, before any row is read.
constexpr unsigned MAX_TABLE_SIZE = 16;

// ---- Cost tables derived from the store -----------------------------------------------------
//
// The counting routines run for every trial step size of every granule, so they look up one
// precomputed cost per pair or quadruple: code length plus sign bits, indexed by the two
// magnitudes (clamped to 15) as x * 16 + y. Tables that the choice compares with each other
// are packed into 16-bit lanes of one 64-bit word, so one pass over a region counts all of them
// at once. Each lane's sum stays below 2^16 (at most 288 pairs of at most 21 bits), so the
// lanes never carry into each other and every count equals the count of the table alone.

// Sibling groups whose counts choose_region_table compares.
// Table 1 has no sibling; it has a lane of its own so that its count comes the same way.
const int group_tables[HUFFMAN_GROUPS][3] = {{1, 0, 0}, {2, 3, 0}, {5, 6, 0}, {7, 8, 9}, {10, 11, 12}, {13, 15, 0}};

// Tables 16..31 code magnitudes of 15 and more as 15 plus linbits of excess.
inline bool has_escape(int t) { return t > 15; }

uint8_t entry_cost(const HuffCodeTable &t, int x, int y) {
    if (!t.hlen || x >= t.x_size || y >= t.y_size) return 0;
    return static_cast<uint8_t>(t.hlen[x * t.y_size + y] + (x != 0) + (y != 0));
}

void build_cost_tables(HuffmanState &huff) {
    std::memset(huff.pair_cost, 0, sizeof huff.pair_cost);
    for (int t = 1; t < 32; t++)
        for (int x = 0; x < 16; x++)
            for (int y = 0; y < 16; y++) huff.pair_cost[t][x * 16 + y] = entry_cost(huff.tables[t], x, y);
    for (int g = 0; g < HUFFMAN_GROUPS; g++)
        for (int k = 0; k < 256; k++) {
            uint64_t packed = 0;
            for (int lane = 0; lane < 3; lane++)
                if (group_tables[g][lane]) packed |= uint64_t(huff.pair_cost[group_tables[g][lane]][k]) << (16 * lane);
            huff.group_cost[g][k] = packed;
        }
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++) {
            const int k = x * 16 + y;
            huff.escape_cost[k] = uint64_t(huff.pair_cost[15][k]) | uint64_t(huff.pair_cost[16][k]) << 16 |
                             uint64_t(huff.pair_cost[24][k]) << 32 | uint64_t((x > 14) + (y > 14)) << 48;
        }
    for (int t = 0; t < PAIR_TABLES; t++) {
        huff.escape_lane[t] = -1;
        if (t < 15) continue;
        const int lanes[3] = {15, 16, 24};
        for (int l = 0; l < 3; l++)
            if (t >= lanes[l] && std::memcmp(huff.pair_cost[t], huff.pair_cost[lanes[l]], 256) == 0) huff.escape_lane[t] = l;
    }
    for (int family = 0; family < 2; family++)
        for (int width = 0; width < 32; width++) {
            const int largest = width == 31 ? INT_MAX : static_cast<int>((1u << width) - 1);
            int8_t first = 0;
            for (int t = family == 0 ? 15 : 24; t <= (family == 0 ? 23 : 31); t++)
                if (huff.tables[t].escape_max >= largest) {
                    first = static_cast<int8_t>(t);
                    break;
                }
            huff.escape_first[family][width] = first;
        }
    for (int m = 0; m < 15; m++) {
        huff.small_first[m] = 0;
        for (int t = 0; t < 15; t++)
            if (huff.tables[t].x_size > m) {
                huff.small_first[m] = t;
                break;
            }
    }
    for (int q = 0; q < 16; q++) {
        const int signs = (q >> 3 & 1) + (q >> 2 & 1) + (q >> 1 & 1) + (q & 1);
        const HuffCodeTable &a = huff.tables[32], &b = huff.tables[33];
        const uint32_t la = (a.hlen && q < a.x_size * a.y_size) ? a.hlen[q] + signs : 0;
        const uint32_t lb = (b.hlen && q < b.x_size * b.y_size) ? b.hlen[q] + signs : 0;
        huff.count1_costs.quad[q] = la | lb << 16;
    }
    // A byte of two quadruples holds line k in bit k: lines 0..3 (the lower quadruple) in the
    // low nibble, v in its lowest bit, where the index wants it highest.
    auto index_of = [](int nibble) { return (nibble & 1) * 8 + (nibble >> 1 & 1) * 4 + (nibble >> 2 & 1) * 2 + (nibble >> 3 & 1); };
    for (int m = 0; m < 256; m++)
        huff.count1_costs.two_quads[m] = huff.count1_costs.quad[index_of(m & 15)] + huff.count1_costs.quad[index_of(m >> 4)];
}

using huffman_scalar::clamp15;
inline int lane(uint64_t packed, int n) { return static_cast<int>(packed >> (16 * n) & 0xFFFF); }

using huffman_scalar::value_at;

inline const HuffmanKernels &kernels() { return huffman_kernels(); }

// Largest magnitude in lines [start, end).
inline int region_max(const int values[576], int start, int end) { return kernels().region_max(values, start, end); }

// Sum of a packed cost table over the pairs of [start, end); magnitudes stay below 16.
inline uint64_t packed_sum(const uint64_t costs[256], const int values[576], int start, int end) {
    return kernels().pair_sum(costs, values, start, end, false);
}

// Same with the magnitudes clamped to 15 (the escape family).
inline uint64_t escape_sum(const HuffmanState &huff, const int values[576], int start, int end) {
    return kernels().pair_sum(huff.escape_cost, values, start, end, true);
}

// Bits of one pair with table t (1..31).
inline int pair_bits(const HuffmanState &huff, int t, int x, int y) {
    int bits = 0;
    if (has_escape(t)) bits = huff.tables[t].linbits * ((x > 14) + (y > 14));
    return bits + huff.pair_cost[t][clamp15(x) * 16 + clamp15(y)];
}

// First table of 15..31 in [first, last] whose escape field carries m - 15, or 0.
int first_escape_table(const HuffmanState &huff, int m, int first, int last) {
    for (int t = first; t <= last; t++)
        if (huff.tables[t].escape_max >= m - 15) return t;
    return 0;
}

int small_table_for(const HuffmanState &huff, int m) { return huff.small_first[m]; }

// ---- Parsing -----------------------------------------------------------------------------

struct TextCursor {
    const char (*text)[SLOT_BYTES];
    int slots;
    int next;                  // next slot to read
    char line[SLOT_BYTES + 1]; // the current line, always terminated
};

// Reads the next line that is not skipped (comments, and lines whose first byte is below 32 as
// a signed byte: the empty line and any line starting with a byte of 128 or more). Returns
// false when the text has no more slots.
bool next_line(TextCursor &c) {
    while (c.next < c.slots) {
        std::memcpy(c.line, c.text[c.next++], SLOT_BYTES);
        c.line[SLOT_BYTES] = 0;
        const signed char first = static_cast<signed char>(c.line[0]);
        if (first < 32 || first == '#') continue;
        return true;
    }
    c.line[0] = 0;
    return false;
}

// Code word from its string of "0" and "1", most significant bit first; false for any other
// character.
bool code_from_string(const char *s, uint32_t &code) {
    code = 0;
    for (; *s; s++) {
        if (*s != '0' && *s != '1') return false;
        code = code << 1 | uint32_t(*s == '1');
    }
    return true;
}

} // namespace

void huffman_release(HuffmanState &huff) {
    for (HuffCodeTable &t : huff.tables) {
        if (t.shared_from < 0) {
            std::free(t.hcod);
            std::free(t.hlen);
        }
        t = HuffCodeTable{};
    }
    build_cost_tables(huff);
}

int parse_huffman_text_from(HuffmanState &huff, const char (*text)[36], int slots) {
    huffman_release(huff);
    for (HuffCodeTable &t : huff.tables) t.shared_from = -1;

    TextCursor c{text, slots, 0, {}};
    int built = 0;
    int result = 0;
    bool have_line = next_line(c);
    for (;;) {
        if (!have_line) { result = -1; break; }
        char keyword[SLOT_BYTES + 1] = {}, word[SLOT_BYTES + 1] = {};
        unsigned x_size = 0, y_size = 0, linbits = 0;
        const int fields = std::sscanf(c.line, "%36s %36s %u %u %u", keyword, word, &x_size, &y_size, &linbits);
        if (fields >= 1 && std::strcmp(keyword, ".end") == 0) { result = built; break; }
        if (fields < 5 || std::strcmp(keyword, ".table") != 0) { result = -1; break; }

        unsigned number = 0;
        if (std::sscanf(word, "%u", &number) != 1 || number != unsigned(built) || built == HUFFMAN_TABLES) {
            result = -2;
            break;
        }
        HuffCodeTable &t = huff.tables[built];
        t.number = built;
        t.linbits = static_cast<int>(linbits);
        const long long escape = linbits < 62 ? (1LL << linbits) - 1 : LLONG_MAX;
        t.escape_max = escape > INT_MAX ? INT_MAX : static_cast<int>(escape);
        const unsigned long long entries = (unsigned long long)x_size * y_size;
        if (entries > MAX_ENTRIES || x_size > MAX_TABLE_SIZE || y_size > MAX_TABLE_SIZE) { result = -4; break; }
        t.x_size = static_cast<int>(x_size);
        t.y_size = static_cast<int>(y_size);

        have_line = next_line(c);
        char ref_word[SLOT_BYTES + 1] = {};
        unsigned ref = 0;
        if (have_line && std::sscanf(c.line, "%36s %u", ref_word, &ref) >= 1 &&
            std::strcmp(ref_word, ".reference") == 0) {
            // Only an earlier table can lend its codes; a later one has none yet and a number
            // past the store would point outside it.
            if (ref >= unsigned(built)) { result = -3; break; }
            const HuffCodeTable &m = huff.tables[ref];
            t.shared_from = static_cast<int>(ref);
            if (m.x_size != t.x_size || m.y_size != t.y_size) { result = -3; break; }
            t.hcod = m.hcod;
            t.hlen = m.hlen;
            have_line = next_line(c);
            built++;
            continue;
        }

        t.shared_from = -1;
        if (entries) {
            t.hcod = static_cast<uint32_t *>(std::calloc(entries, sizeof(uint32_t)));
            t.hlen = static_cast<uint8_t *>(std::calloc(entries, sizeof(uint8_t)));
            if (!t.hcod || !t.hlen) {
                std::free(t.hcod);
                std::free(t.hlen);
                t.hcod = nullptr;
                t.hlen = nullptr;
                result = -4;
                break;
            }
        }
        // The line already read is the first data row. A row's x, y (or v) are not used: its
        // place in the order decides the entry, x * Y + y.
        bool bad_code = false;
        for (unsigned i = 0; i < x_size && !bad_code; i++)
            for (unsigned j = 0; j < y_size && !bad_code; j++) {
                unsigned a = 0, b = 0, hlen = 0;
                char code[SLOT_BYTES + 1] = {};
                if (x_size > 1)
                    std::sscanf(c.line, "%u %u %u %36s", &a, &b, &hlen, code);
                else
                    std::sscanf(c.line, "%u %u %36s", &a, &hlen, code);
                uint32_t word_value = 0;
                if (!code_from_string(code, word_value)) { bad_code = true; break; }
                t.hcod[i * y_size + j] = word_value;
                t.hlen[i * y_size + j] = static_cast<uint8_t>(hlen & 0xFF);
                have_line = next_line(c);
            }
        if (bad_code) { result = -5; break; }
        built++;
    }
    build_cost_tables(huff);
    return result;
}

int parse_huffman_text(HuffmanState &huff) { return parse_huffman_text_from(huff, huffman_text, huffman_text_slots); }

const HuffCodeTable &huff_table(const HuffmanState &huff, int number) { return huff.tables[number]; }

// ---- Counting ------------------------------------------------------------------------------

int count1_bits(const HuffmanState &huff, const int values[576], GranuleInfo &info) {
    uint32_t sum = 0;
    const int *q = values + 2 * info.big_values;
    for (int k = 0; k < info.count1; k++, q += 4) sum += huff.count1_costs.quad[(q[0] * 8 + q[1] * 4 + q[2] * 2 + q[3]) & 15];
    const int sum_a = static_cast<int>(sum & 0xFFFF), sum_b = static_cast<int>(sum >> 16);
    // On a tie table B is kept.
    if (sum_a < sum_b) {
        info.count1table_select = 0;
        return sum_a;
    }
    info.count1table_select = 1;
    return sum_b;
}

int count1_and_bounds(const HuffmanState &huff, const int values[576], GranuleInfo &info) {
    if (is_short_block(info)) {
        info.count1 = 0;
        info.big_values = 288;
        info.count1table_select = 1;
        return 0;
    }
    // The count1 quadruples are counted as they are found: the same quadruples count1_bits
    // would sum from the bottom, and integer sums do not depend on the order.
    int count1 = 0;
    uint32_t sum = 0;
    const int n = kernels().count1_region(values, kernels().nonzero_end(values), huff.count1_costs, &count1, &sum);
    info.count1 = count1;
    info.big_values = n / 2;
    const int sum_a = static_cast<int>(sum & 0xFFFF), sum_b = static_cast<int>(sum >> 16);
    // On a tie table B is kept.
    if (sum_a < sum_b) {
        info.count1table_select = 0;
        return sum_a;
    }
    info.count1table_select = 1;
    return sum_b;
}

namespace {

// Region counts (r0, r1) by the first long band boundary at or above the big-values end.
const int subdivision[23][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};

struct Split {
    int region0_count, region1_count, region1_start, region2_start;
};

Split search_split(const int *bounds, int end) {
    int i = 0;
    while (i < 22 && bounds[i] < end) i++;
    int r0 = subdivision[i][0], r1 = subdivision[i][1];
    while (r0 > 0 && bounds[r0 + 1] > end) r0--;
    while (r1 > 0 && bounds[r0 + r1 + 2] > end) r1--;
    return Split{r0, r1, bounds[r0 + 1], bounds[r0 + r1 + 2]};
}

void set_long_split(GranuleInfo &info, const Split &split, int a) {
    info.region0_count = split.region0_count;
    info.region1_count = split.region1_count;
    info.region1_start = split.region1_start;
    info.region2_start = split.region2_start;
    info.region2_end = a;
}

} // namespace

void subdivide_by_search(const int bounds[23], GranuleInfo &info) {
    const int a = 2 * info.big_values;
    if (a == 0) {
        info.region0_count = info.region1_count = 0;
        info.region1_start = info.region2_start = info.region2_end = 0;
        return;
    }
    set_long_split(info, search_split(bounds, a), a);
}

void subdivide(const HuffmanState &huff, GranuleInfo &info) {
    const int a = 2 * info.big_values;
    if (a == 0) {
        info.region0_count = info.region1_count = 0;
        info.region1_start = info.region2_start = info.region2_end = 0;
        return;
    }
    const int *const long_bounds = sfb_table[huff.rate].l;
    if (info.window_switching_flag == 0) {
        // The split of a long block at every even end of each standard row, worked out once by
        // the search (the rows are constant; a function-local static, so built once however
        // many threads ask first): the iteration loop asks for it at every trial.
        static const auto splits = [] {
            struct Rows {
                Split by_end[3][LINES_PER_GRANULE / 2 + 1];
            } rows{};
            for (int rate = 0; rate < 3; rate++)
                for (int k = 1; k <= LINES_PER_GRANULE / 2; k++)
                    rows.by_end[rate][k] = search_split(sfb_table[rate].l, 2 * k);
            return rows;
        }();
        set_long_split(info, a <= LINES_PER_GRANULE ? splits.by_end[huff.rate][a / 2] : search_split(long_bounds, a),
                       a);
    } else if (info.block_type == 2 && info.mixed_block_flag == 0) {
        info.region0_count = 8;
        info.region1_count = 36;
        info.region1_start = 36;
        info.region2_start = a;
        info.region2_end = 0;
    } else {
        info.region0_count = 7;
        info.region1_count = 13;
        info.region1_start = long_bounds[8];
        info.region2_start = a;
        info.region2_end = 0;
    }
}

int table_for_max(const HuffmanState &huff, int max) {
    if (max <= 0) return 0;
    if (max < 15) return small_table_for(huff, max);
    return first_escape_table(huff, max, 15, 31);
}

namespace {

// A region's table and the bits of the region with that table.
struct RegionChoice {
    int table;
    int bits;
};

// The choice of choose_region_table, together with the count of the chosen table: the
// comparison has already summed it in its lane, so the count of the region comes for free.
// The count equals region_bits with the chosen table whenever [start, end) has an even
// length (every region that the subdivision makes); odd lengths are counted afresh.
RegionChoice choose_and_count(const HuffmanState &huff, const int values[576], int start, int end) {
    const int m = region_max(values, start, end);
    if (m == 0) return {0, 0};
    const bool even = ((end - start) & 1) == 0;
    if (m <= 14) {
        const int t = small_table_for(huff, m);
        int group = -1;
        switch (t) {
        case 1: group = GROUP_1; break;
        case 2: group = GROUP_2_3; break;
        case 5: group = GROUP_5_6; break;
        case 7: group = GROUP_7_8_9; break;
        case 10: group = GROUP_10_11_12; break;
        case 13: group = GROUP_13_15; break;
        default: break;
        }
        if (group < 0) return {t, region_bits(huff, values, start, end, t)};
        const uint64_t s = packed_sum(huff.group_cost[group], values, start, end);
        // The later sibling wins a tie.
        int pick = 0;
        switch (group) {
        case GROUP_2_3:
        case GROUP_5_6:
        case GROUP_13_15: pick = lane(s, 1) <= lane(s, 0) ? 1 : 0; break;
        case GROUP_7_8_9:
        case GROUP_10_11_12: {
            const int u = lane(s, 1) <= lane(s, 0) ? 1 : 0;
            pick = lane(s, 2) <= lane(s, u) ? 2 : u;
            break;
        }
        default: break;
        }
        const int table = group_tables[group][pick];
        return {table, even ? lane(s, pick) : region_bits(huff, values, start, end, table)};
    }
    const unsigned excess = static_cast<unsigned>(m - 15);
    const int width = excess ? 32 - __builtin_clz(excess) : 0;
    const int t1 = huff.escape_first[0][width];
    const int t2 = huff.escape_first[1][width];
    if (t1 == 0) return {0, 0};
    if (t2 == 0) return {t1, region_bits(huff, values, start, end, t1)};
    const uint64_t s = escape_sum(huff, values, start, end);
    const int escapes = lane(s, 3);
    const int bits1 = t1 == 15 ? lane(s, 0) : lane(s, 1) + huff.tables[t1].linbits * escapes;
    const int bits2 = lane(s, 2) + huff.tables[t2].linbits * escapes;
    // An escape table of 24..31 must be strictly shorter. The lane is the chosen table's own
    // count when the table shares the codes of its family's first (always, with the library's
    // text).
    const int table = bits2 < bits1 ? t2 : t1;
    const bool counted = even && huff.escape_lane[table] == (table == 15 ? 0 : table < 24 ? 1 : 2);
    return {table, counted ? (table == t2 ? bits2 : bits1) : region_bits(huff, values, start, end, table)};
}

} // namespace

int choose_region_table(const HuffmanState &huff, const int values[576], int start, int end) {
    return choose_and_count(huff, values, start, end).table;
}

void select_tables(const HuffmanState &huff, const int values[576], GranuleInfo &info) {
    info.table_select[0] = info.table_select[1] = info.table_select[2] = 0;
    if (!is_short_block(info)) {
        const int a = 2 * info.big_values;
        if (info.region1_start > 0) info.table_select[0] = choose_region_table(huff, values, 0, info.region1_start);
        if (info.region2_start > info.region1_start)
            info.table_select[1] = choose_region_table(huff, values, info.region1_start, info.region2_start);
        if (a > info.region2_start) info.table_select[2] = choose_region_table(huff, values, info.region2_start, a);
        return;
    }
    // Short bands 0..2 (lines 0..11 of each window) are the interleaved indices 0..35.
    info.table_select[0] = table_for_max(huff, region_max(values, 0, 36));
    info.table_select[1] = table_for_max(huff, region_max(values, 36, 576));
}

int region_bits(const HuffmanState &huff, const int values[576], int start, int end, int table) {
    if (table <= 0 || table > 31 || start >= end) return 0;
    int bits = 0;
    for (int i = start; i < end; i += 2) bits += pair_bits(huff, table, values[i], value_at(values, i + 1));
    return bits;
}

int big_values_bits(const HuffmanState &huff, const int values[576], const GranuleInfo &info) {
    const int *const huff_sfb_short = sfb_table[huff.rate].s;
    if (!is_short_block(info)) {
        return region_bits(huff, values, 0, info.region1_start, info.table_select[0]) +
               region_bits(huff, values, info.region1_start, info.region2_start, info.table_select[1]) +
               region_bits(huff, values, info.region2_start, info.region2_end, info.table_select[2]);
    }
    // A short band's pairs are lines (j, j + 1) of each window, at 3j + w and 3(j + 1) + w: for
    // every even j of the band, the six values from 3j on give the three windows' pairs. The
    // sum of the band does not depend on the order its pairs are taken in.
    int bits = 0;
    for (int b = 0; b < 13; b++) {
        const int first = huff_sfb_short[b], end = huff_sfb_short[b + 1];
        const int t = first < 12 ? info.table_select[0] : info.table_select[1];
        if (t <= 0 || t > 31) continue;
        const int escape_lane = huff.escape_lane[t];
        if (escape_lane >= 0) {
            // Table 15 and the escape tables: one packed sum gives the codes of 15, 16 and 24
            // and the number of escapes, each of which costs linbits more.
            const uint64_t *costs = huff.escape_cost;
            uint64_t sum = 0;
            for (int j = first; j < end; j += 2) {
                const int *v = values + 3 * j;
                for (int w = 0; w < 3; w++) sum += costs[clamp15(v[w]) * 16 + clamp15(v[w + 3])];
            }
            bits += lane(sum, escape_lane) + (has_escape(t) ? huff.tables[t].linbits * lane(sum, 3) : 0);
            continue;
        }
        if (has_escape(t)) {
            for (int j = first; j < end; j += 2)
                for (int w = 0; w < 3; w++) bits += pair_bits(huff, t, values[3 * j + w], values[3 * (j + 1) + w]);
            continue;
        }
        const uint8_t *costs = huff.pair_cost[t];
        for (int j = first; j < end; j += 2) {
            const int *v = values + 3 * j;
            for (int w = 0; w < 3; w++) bits += costs[clamp15(v[w]) * 16 + clamp15(v[w + 3])];
        }
    }
    return bits;
}

namespace {

// granule_bits, stopping as soon as the bits counted so far exceed limit (every part adds a
// count of its own, none negative, so the total can only be larger). Inlined into both
// callers, so that the exact count keeps no test of a limit it cannot reach.
inline int count_granule(const HuffmanState &huff, const int values[576], GranuleInfo &info, int limit) {
    const int count1 = count1_and_bounds(huff, values, info);
    subdivide(huff, info);
    if (is_short_block(info)) {
        select_tables(huff, values, info);
        return count1 + big_values_bits(huff, values, info);
    }
    // Long, start and stop blocks: the table choice of each region already counts the region
    // with the table it picks, so the big-values bits need no second pass. The regions are
    // those of select_tables and big_values_bits (region2_end is 2 big_values for normal
    // blocks, and region 2 is empty for start and stop blocks in both).
    const int a = 2 * info.big_values;
    RegionChoice r0{0, 0}, r1{0, 0}, r2{0, 0};
    if (count1 > limit) return count1;
    if (info.region1_start > 0) r0 = choose_and_count(huff, values, 0, info.region1_start);
    if (count1 + r0.bits > limit) return count1 + r0.bits;
    if (info.region2_start > info.region1_start)
        r1 = choose_and_count(huff, values, info.region1_start, info.region2_start);
    if (count1 + r0.bits + r1.bits > limit) return count1 + r0.bits + r1.bits;
    if (a > info.region2_start) {
        if (info.region2_end == a) {
            r2 = choose_and_count(huff, values, info.region2_start, a);
        } else {
            r2.table = choose_region_table(huff, values, info.region2_start, a);
            r2.bits = region_bits(huff, values, info.region2_start, info.region2_end, r2.table);
        }
    }
    info.table_select[0] = r0.table;
    info.table_select[1] = r1.table;
    info.table_select[2] = r2.table;
    return count1 + r0.bits + r1.bits + r2.bits;
}

} // namespace

int granule_bits(const HuffmanState &huff, const int values[576], GranuleInfo &info) {
    return count_granule(huff, values, info, INT_MAX);
}

int granule_bits_within(const HuffmanState &huff, const int values[576], GranuleInfo &info, int limit) {
    return count_granule(huff, values, info, limit);
}

int granule_bits_best_split(const HuffmanState &huff, const int values[576], GranuleInfo &info) {
    const int bits = count_granule(huff, values, info, INT_MAX);
    const int a = 2 * info.big_values;
    if (info.window_switching_flag != 0 || a == 0) return bits;
    const int *const bounds = sfb_table[huff.rate].l;
    const int count1 = bits - region_bits(huff, values, 0, info.region1_start, info.table_select[0]) -
                       region_bits(huff, values, info.region1_start, info.region2_start, info.table_select[1]) -
                       region_bits(huff, values, info.region2_start, a, info.table_select[2]);
    // Every region start the fields can name, clipped to the big-values end (the decoder's
    // clipping); the regions by their clipped ends, each counted once.
    int start[23];
    int used = 0;
    for (int k = 0; k < 23; k++) {
        start[k] = bounds[k] < a ? bounds[k] : a;
        if (start[k] < a) used = k + 1;
    }
    RegionChoice head[16], tail[23];
    bool have_tail[23] = {};
    for (int r0 = 0; r0 < 16; r0++) head[r0] = choose_and_count(huff, values, 0, start[r0 + 1]);
    int best = bits - count1;
    int best_r0 = -1, best_r1 = -1;
    RegionChoice b0{0, 0}, b1{0, 0}, b2{0, 0};
    for (int r0 = 0; r0 < 16 && r0 + 1 <= used; r0++) {
        for (int r1 = 0; r1 < 8 && r0 + r1 + 2 <= 22; r1++) {
            const int k1 = r0 + 1, k2 = r0 + r1 + 2;
            const RegionChoice mid = choose_and_count(huff, values, start[k1], start[k2]);
            if (!have_tail[k2]) {
                tail[k2] = choose_and_count(huff, values, start[k2], a);
                have_tail[k2] = true;
            }
            const int total = head[r0].bits + mid.bits + tail[k2].bits;
            if (total < best) {
                best = total;
                best_r0 = r0;
                best_r1 = r1;
                b0 = head[r0];
                b1 = mid;
                b2 = tail[k2];
            }
            if (start[k2] >= a) break;
        }
    }
    if (best_r0 < 0) return bits;
    info.region0_count = best_r0;
    info.region1_count = best_r1;
    info.region1_start = start[best_r0 + 1];
    info.region2_start = start[best_r0 + best_r1 + 2];
    info.region2_end = a;
    info.table_select[0] = b0.table;
    info.table_select[1] = b1.table;
    info.table_select[2] = b2.table;
    return count1 + best;
}

// ---- Kernels -------------------------------------------------------------------------------

int region_max_portable(const int *values, int start, int end) {
    return huffman_scalar::region_max(values, start, end, 0);
}

int nonzero_end_portable(const int *values) {
    // Trailing zero pairs, eight lines at a time while they last (four zero pairs), then pair
    // by pair: the same end as the pairwise search alone.
    int n = 576;
    while (n > 7 && (values[n - 1] | values[n - 2] | values[n - 3] | values[n - 4] | values[n - 5] |
                     values[n - 6] | values[n - 7] | values[n - 8]) == 0)
        n -= 8;
    return huffman_scalar::zero_pairs(values, n);
}

uint64_t pair_sum_portable(const uint64_t costs[256], const int *values, int start, int end, bool clamp) {
    return huffman_scalar::pair_sum(costs, values, start, end, clamp);
}

int count1_region_portable(const int *values, int n, const Count1Costs &costs, int *count1, uint32_t *sum) {
    return huffman_scalar::count1_region(values, n, costs, count1, sum);
}

namespace {

constexpr KernelLevels<HuffmanKernels> levels = SVS_KERNEL_LEVELS(HuffmanKernels, SVS_HUFFMAN_KERNELS);

} // namespace

const HuffmanKernels &huffman_kernels_at(SimdLevel level) { return kernels_of_level(levels, level); }

const HuffmanKernels &huffman_kernels() {
    static const HuffmanKernels &chosen = huffman_kernels_at(simd_level());
    return chosen;
}

} // namespace svs
