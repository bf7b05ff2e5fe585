#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "../common/encoder_context.h"
#include "quantize/huffman.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

// A text of the given lines in 36-byte slots.
std::vector<std::array<char, 36>> slots_of(std::initializer_list<const char *> lines) {
    std::vector<std::array<char, 36>> slots;
    for (const char *line : lines) {
        std::array<char, 36> slot{};
        std::strncpy(slot.data(), line, 35);
        slots.push_back(slot);
    }
    return slots;
}

int parse(const std::vector<std::array<char, 36>> &slots) {
    return parse_huffman_text_from(C().quantize.huffman, reinterpret_cast<const char(*)[36]>(slots.data()), static_cast<int>(slots.size()));
}

// A size of 0 makes the entry count 0 whatever the other size is, so each size is held to the
// standard's 16 before the rows are walked: a size of 2^32 - 1 once made the parser loop over
// four billion rows of nothing.
TEST(HuffmanTextLimits, SizesBeyondTheTablesAreRefusedBeforeAnyRow) {
    const char *headers[] = {".table 0 4294967295 0 0", ".table 0 0 4294967295 0", ".table 0 17 0 0",
                             ".table 0 0 17 0", ".table 0 17 1 0"};
    for (const char *header : headers) EXPECT_EQ(parse(slots_of({header, ".end"})), -4) << header;
    // The largest size of the standard's tables passes.
    EXPECT_EQ(parse(slots_of({".table 0 16 0 0", ".end"})), 1);
    EXPECT_EQ(parse(slots_of({".table 0 0 16 0", ".end"})), 1);
    EXPECT_EQ(parse_huffman_text(C().quantize.huffman), 34); // the store as the other tests expect it
}

} // namespace
} // namespace svs
