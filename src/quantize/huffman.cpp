#include "quantize/huffman.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace svs {

HuffCodeTable huff_tables[34];

namespace {

constexpr int TABLE_COUNT = 34;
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

// Code length plus sign bits of pair (x, y), per table 0..31; 0 outside a table's range.
uint8_t pair_cost[32][256];

// Sibling groups whose counts choose_region_table compares.
enum { GROUP_2_3, GROUP_5_6, GROUP_7_8_9, GROUP_10_11_12, GROUP_13_15, GROUP_COUNT };
const int group_tables[GROUP_COUNT][3] = {{2, 3, 0}, {5, 6, 0}, {7, 8, 9}, {10, 11, 12}, {13, 15, 0}};
uint64_t group_cost[GROUP_COUNT][256];

// Escape family: lane 0 table 15, lane 1 table 16 (the codes of 16..23), lane 2 table 24 (the
// codes of 24..31), lane 3 the number of magnitudes above 14 (each costs linbits more).
uint64_t escape_cost[256];

// Count1 quadruples by index 8v + 4w + 2x + y: low lane table A (32), high lane table B (33),
// both with the sign bits.
uint32_t quad_cost[16];

// The first table of 0..14 wider than m, for the largest magnitudes m = 0..14 (table 14 is
// empty, so this is also the first of 0..13).
int small_first[15];

// Tables 16..31 code magnitudes of 15 and more as 15 plus linbits of excess.
inline bool has_escape(int t) { return t > 15; }

uint8_t entry_cost(const HuffCodeTable &t, int x, int y) {
    if (!t.hlen || x >= t.x_size || y >= t.y_size) return 0;
    return static_cast<uint8_t>(t.hlen[x * t.y_size + y] + (x != 0) + (y != 0));
}

void build_cost_tables() {
    std::memset(pair_cost, 0, sizeof pair_cost);
    for (int t = 1; t < 32; t++)
        for (int x = 0; x < 16; x++)
            for (int y = 0; y < 16; y++) pair_cost[t][x * 16 + y] = entry_cost(huff_tables[t], x, y);
    for (int g = 0; g < GROUP_COUNT; g++)
        for (int k = 0; k < 256; k++) {
            uint64_t packed = 0;
            for (int lane = 0; lane < 3; lane++)
                if (group_tables[g][lane]) packed |= uint64_t(pair_cost[group_tables[g][lane]][k]) << (16 * lane);
            group_cost[g][k] = packed;
        }
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++) {
            const int k = x * 16 + y;
            escape_cost[k] = uint64_t(pair_cost[15][k]) | uint64_t(pair_cost[16][k]) << 16 |
                             uint64_t(pair_cost[24][k]) << 32 | uint64_t((x > 14) + (y > 14)) << 48;
        }
    for (int m = 0; m < 15; m++) {
        small_first[m] = 0;
        for (int t = 0; t < 15; t++)
            if (huff_tables[t].x_size > m) {
                small_first[m] = t;
                break;
            }
    }
    for (int q = 0; q < 16; q++) {
        const int signs = (q >> 3 & 1) + (q >> 2 & 1) + (q >> 1 & 1) + (q & 1);
        const HuffCodeTable &a = huff_tables[32], &b = huff_tables[33];
        const uint32_t la = (a.hlen && q < a.x_size * a.y_size) ? a.hlen[q] + signs : 0;
        const uint32_t lb = (b.hlen && q < b.x_size * b.y_size) ? b.hlen[q] + signs : 0;
        quad_cost[q] = la | lb << 16;
    }
}

inline int clamp15(int v) { return v > 15 ? 15 : v; }
inline int lane(uint64_t packed, int n) { return static_cast<int>(packed >> (16 * n) & 0xFFFF); }

// The value at line i, or 0 past the last line (a region of odd length reads one line beyond
// its end).
inline int value_at(const int values[576], int i) { return i < 576 ? values[i] : 0; }

// Largest magnitude in lines [start, end).
int region_max(const int values[576], int start, int end) {
    int m = 0;
    for (int i = start; i < end; i++) m = values[i] > m ? values[i] : m;
    return m;
}

// Sum of a packed cost table over the pairs of [start, end); magnitudes stay below 16.
uint64_t packed_sum(const uint64_t costs[256], const int values[576], int start, int end) {
    uint64_t sum = 0;
    int i = start;
    for (; i + 1 < end; i += 2) sum += costs[values[i] * 16 + values[i + 1]];
    if (i < end) sum += costs[values[i] * 16 + value_at(values, i + 1)];
    return sum;
}

// Same with the magnitudes clamped to 15 (the escape family).
uint64_t escape_sum(const int values[576], int start, int end) {
    uint64_t sum = 0;
    int i = start;
    for (; i + 1 < end; i += 2) sum += escape_cost[clamp15(values[i]) * 16 + clamp15(values[i + 1])];
    if (i < end) sum += escape_cost[clamp15(values[i]) * 16 + clamp15(value_at(values, i + 1))];
    return sum;
}

// Bits of one pair with table t (1..31).
inline int pair_bits(int t, int x, int y) {
    int bits = 0;
    if (has_escape(t)) bits = huff_tables[t].linbits * ((x > 14) + (y > 14));
    return bits + pair_cost[t][clamp15(x) * 16 + clamp15(y)];
}

// First table of 15..31 in [first, last] whose escape field carries m - 15, or 0.
int first_escape_table(int m, int first, int last) {
    for (int t = first; t <= last; t++)
        if (huff_tables[t].escape_max >= m - 15) return t;
    return 0;
}

int small_table_for(int m) { return small_first[m]; }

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

void huffman_release() {
    for (HuffCodeTable &t : huff_tables) {
        if (t.shared_from < 0) {
            std::free(t.hcod);
            std::free(t.hlen);
        }
        t = HuffCodeTable{};
    }
    build_cost_tables();
}

int parse_huffman_text_from(const char (*text)[36], int slots) {
    huffman_release();
    for (HuffCodeTable &t : huff_tables) t.shared_from = -1;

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
        if (std::sscanf(word, "%u", &number) != 1 || number != unsigned(built) || built == TABLE_COUNT) {
            result = -2;
            break;
        }
        HuffCodeTable &t = huff_tables[built];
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
            const HuffCodeTable &m = huff_tables[ref];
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
    build_cost_tables();
    return result;
}

int parse_huffman_text() { return parse_huffman_text_from(huffman_text, huffman_text_slots); }

// ---- Counting ------------------------------------------------------------------------------

int count1_bits(const int values[576], GranuleInfo &info) {
    uint32_t sum = 0;
    const int *q = values + 2 * info.big_values;
    for (int k = 0; k < info.count1; k++, q += 4) sum += quad_cost[(q[0] * 8 + q[1] * 4 + q[2] * 2 + q[3]) & 15];
    const int sum_a = static_cast<int>(sum & 0xFFFF), sum_b = static_cast<int>(sum >> 16);
    // On a tie table B is kept.
    if (sum_a < sum_b) {
        info.count1table_select = 0;
        return sum_a;
    }
    info.count1table_select = 1;
    return sum_b;
}

int count1_and_bounds(const int values[576], GranuleInfo &info) {
    if (is_short_block(info)) {
        info.count1 = 0;
        info.big_values = 288;
        info.count1table_select = 1;
        return 0;
    }
    int n = 576;
    while (n > 1 && (values[n - 1] | values[n - 2]) == 0) n -= 2;
    int count1 = 0;
    while (n > 3 && (values[n - 4] | values[n - 3] | values[n - 2] | values[n - 1]) <= 1) {
        count1++;
        n -= 4;
    }
    info.count1 = count1;
    info.big_values = n / 2;
    return count1_bits(values, info);
}

void subdivide(GranuleInfo &info) {
    // Region counts (r0, r1) by the first long band boundary at or above the big-values end.
    static const int subdivision[23][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                           {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                           {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};
    const int a = 2 * info.big_values;
    if (a == 0) {
        info.region0_count = info.region1_count = 0;
        info.region1_start = info.region2_start = info.region2_end = 0;
        return;
    }
    if (info.window_switching_flag == 0) {
        int i = 0;
        while (i < 22 && sfb_long[i] < a) i++;
        int r0 = subdivision[i][0], r1 = subdivision[i][1];
        while (r0 > 0 && sfb_long[r0 + 1] > a) r0--;
        while (r1 > 0 && sfb_long[r0 + r1 + 2] > a) r1--;
        info.region0_count = r0;
        info.region1_count = r1;
        info.region1_start = sfb_long[r0 + 1];
        info.region2_start = sfb_long[r0 + r1 + 2];
        info.region2_end = a;
    } else if (info.block_type == 2 && info.mixed_block_flag == 0) {
        info.region0_count = 8;
        info.region1_count = 36;
        info.region1_start = 36;
        info.region2_start = a;
        info.region2_end = 0;
    } else {
        info.region0_count = 7;
        info.region1_count = 13;
        info.region1_start = sfb_long[8];
        info.region2_start = a;
        info.region2_end = 0;
    }
}

int table_for_max(int max) {
    if (max <= 0) return 0;
    if (max < 15) return small_table_for(max);
    return first_escape_table(max, 15, 31);
}

int choose_region_table(const int values[576], int start, int end) {
    const int m = region_max(values, start, end);
    if (m == 0) return 0;
    if (m <= 14) {
        const int t = small_table_for(m);
        switch (t) {
        case 2: {
            const uint64_t s = packed_sum(group_cost[GROUP_2_3], values, start, end);
            return lane(s, 1) <= lane(s, 0) ? 3 : 2;
        }
        case 5: {
            const uint64_t s = packed_sum(group_cost[GROUP_5_6], values, start, end);
            return lane(s, 1) <= lane(s, 0) ? 6 : 5;
        }
        case 7: {
            const uint64_t s = packed_sum(group_cost[GROUP_7_8_9], values, start, end);
            const int u = lane(s, 1) <= lane(s, 0) ? 1 : 0;
            return lane(s, 2) <= lane(s, u) ? 9 : 7 + u;
        }
        case 10: {
            const uint64_t s = packed_sum(group_cost[GROUP_10_11_12], values, start, end);
            const int u = lane(s, 1) <= lane(s, 0) ? 1 : 0;
            return lane(s, 2) <= lane(s, u) ? 12 : 10 + u;
        }
        case 13: {
            const uint64_t s = packed_sum(group_cost[GROUP_13_15], values, start, end);
            return lane(s, 1) <= lane(s, 0) ? 15 : 13;
        }
        default: return t;
        }
    }
    const int t1 = first_escape_table(m, 15, 23);
    const int t2 = first_escape_table(m, 24, 31);
    if (t1 == 0 || t2 == 0) return t1;
    const uint64_t s = escape_sum(values, start, end);
    const int escapes = lane(s, 3);
    const int bits1 = t1 == 15 ? lane(s, 0) : lane(s, 1) + huff_tables[t1].linbits * escapes;
    const int bits2 = lane(s, 2) + huff_tables[t2].linbits * escapes;
    return bits2 < bits1 ? t2 : t1;
}

void select_tables(const int values[576], GranuleInfo &info) {
    info.table_select[0] = info.table_select[1] = info.table_select[2] = 0;
    if (!is_short_block(info)) {
        const int a = 2 * info.big_values;
        if (info.region1_start > 0) info.table_select[0] = choose_region_table(values, 0, info.region1_start);
        if (info.region2_start > info.region1_start)
            info.table_select[1] = choose_region_table(values, info.region1_start, info.region2_start);
        if (a > info.region2_start) info.table_select[2] = choose_region_table(values, info.region2_start, a);
        return;
    }
    // Short bands 0..2 (lines 0..11 of each window) are the interleaved indices 0..35.
    info.table_select[0] = table_for_max(region_max(values, 0, 36));
    info.table_select[1] = table_for_max(region_max(values, 36, 576));
}

int region_bits(const int values[576], int start, int end, int table) {
    if (table <= 0 || table > 31 || start >= end) return 0;
    int bits = 0;
    for (int i = start; i < end; i += 2) bits += pair_bits(table, values[i], value_at(values, i + 1));
    return bits;
}

int big_values_bits(const int values[576], const GranuleInfo &info) {
    if (!is_short_block(info)) {
        return region_bits(values, 0, info.region1_start, info.table_select[0]) +
               region_bits(values, info.region1_start, info.region2_start, info.table_select[1]) +
               region_bits(values, info.region2_start, info.region2_end, info.table_select[2]);
    }
    int bits = 0;
    for (int b = 0; b < 13; b++) {
        const int first = sfb_short[b], end = sfb_short[b + 1];
        const int t = first < 12 ? info.table_select[0] : info.table_select[1];
        if (t <= 0 || t > 31) continue;
        for (int w = 0; w < 3; w++)
            for (int j = first; j < end; j += 2) bits += pair_bits(t, values[3 * j + w], values[3 * (j + 1) + w]);
    }
    return bits;
}

int granule_bits(const int values[576], GranuleInfo &info) {
    const int count1 = count1_and_bounds(values, info);
    subdivide(info);
    select_tables(values, info);
    return count1 + big_values_bits(values, info);
}

} // namespace svs
