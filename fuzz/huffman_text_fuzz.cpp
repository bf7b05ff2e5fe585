// The Huffman table text parser over any text of 36-byte slots: whatever it builds has table
// sizes the standard allows, and the parser never reads outside its slots or loops long.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quantize/huffman.h"

using namespace svs;

namespace {

// The table store of the runs: each parse releases and replaces what the one before built.
HuffmanState store;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Lines are separated by newlines and laid into slots as the library's text holds them.
    std::vector<std::array<char, 36>> slots;
    std::array<char, 36> slot{};
    size_t at = 0;
    for (size_t i = 0; i < size && slots.size() < 2000; i++) {
        if (data[i] == '\n') {
            slots.push_back(slot);
            slot = {};
            at = 0;
        } else if (at < 35) {
            slot[at++] = static_cast<char>(data[i]);
        }
    }
    slots.push_back(slot);
    const int built = parse_huffman_text_from(store, reinterpret_cast<const char(*)[36]>(slots.data()),
                                              static_cast<int>(slots.size()));
    if (built > 34) __builtin_trap();
    for (int t = 0; t < (built > 0 ? built : 0); t++) {
        const HuffCodeTable &h = huff_table(store, t);
        if (h.x_size < 0 || h.x_size > 16 || h.y_size < 0 || h.y_size > 16) __builtin_trap();
    }

    return 0;
}
