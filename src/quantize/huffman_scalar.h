// The portable loops of the Huffman counting kernels, inline: the portable forms are these,
// and the SIMD forms finish the lines their vectors do not fill with them, without a call.
#pragma once

#include <cstdint>

#include "quantize/huffman_kernels.h"

namespace svs {
namespace huffman_scalar {

inline int clamp15(int v) { return v > 15 ? 15 : v; }

// The value at line i, or 0 past the last line (a region of odd length reads one line beyond
// its end).
inline int value_at(const int *values, int i) { return i < 576 ? values[i] : 0; }

// Largest of m and the values of lines [start, end).
inline int region_max(const int *values, int start, int end, int m) {
    for (int i = start; i < end; i++) m = values[i] > m ? values[i] : m;
    return m;
}

// n lowered past the trailing pairs of zeros below it.
inline int zero_pairs(const int *values, int n) {
    while (n > 1 && (values[n - 1] | values[n - 2]) == 0) n -= 2;
    return n;
}

// Two sums side by side, so that the additions do not wait for each other; integer sums are
// exact in any order.
inline uint64_t pair_sum(const uint64_t costs[256], const int *values, int i, int end, bool clamp) {
    uint64_t sum0 = 0, sum1 = 0;
    if (clamp) {
        for (; i + 3 < end; i += 4) {
            sum0 += costs[clamp15(values[i]) * 16 + clamp15(values[i + 1])];
            sum1 += costs[clamp15(values[i + 2]) * 16 + clamp15(values[i + 3])];
        }
        for (; i + 1 < end; i += 2) sum0 += costs[clamp15(values[i]) * 16 + clamp15(values[i + 1])];
        if (i < end) sum0 += costs[clamp15(values[i]) * 16 + clamp15(value_at(values, i + 1))];
    } else {
        for (; i + 3 < end; i += 4) {
            sum0 += costs[values[i] * 16 + values[i + 1]];
            sum1 += costs[values[i + 2] * 16 + values[i + 3]];
        }
        for (; i + 1 < end; i += 2) sum0 += costs[values[i] * 16 + values[i + 1]];
        if (i < end) sum0 += costs[values[i] * 16 + value_at(values, i + 1)];
    }
    return sum0 + sum1;
}

// Quadruples of values that are each 0 or 1 (as unsigned: the bitwise OR of magnitudes at
// most 1), from line n down.
inline int count1_region(const int *values, int n, const Count1Costs &costs, int *count1, uint32_t *sum) {
    while (n > 3) {
        const int *q = values + n - 4;
        if (static_cast<unsigned>(q[0] | q[1] | q[2] | q[3]) > 1) break;
        *sum += costs.quad[(q[0] * 8 + q[1] * 4 + q[2] * 2 + q[3]) & 15];
        ++*count1;
        n -= 4;
    }
    return n;
}

} // namespace huffman_scalar
} // namespace svs
