// The hot loops of the Huffman bit counting, in a portable form (huffman.cpp), an SSE2 form
// (x86/huffman_sse2.cpp), an AVX2 form (x86/huffman_avx2.cpp) and, but for the count1 region,
// an AVX-512 form (x86/huffman_avx512.cpp). Every form gives the results of the portable one
// for every input; the counting routines call the form of simd_level() through one table,
// filled at first use.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "common/kernel_table.h"

namespace svs {

// Costs of count1 quadruples, code length plus sign bits, table A in the low 16 bits and table
// B in the high 16 bits of each entry.
struct Count1Costs {
    uint32_t quad[16];       // by index 8v + 4w + 2x + y
    uint32_t two_quads[256]; // two quadruples by a byte whose bit k is line k of the eight
};

struct HuffmanKernels {
    // Largest value in lines [start, end), at least 0.
    int (*region_max)(const int *values, int start, int end);
    // The end of the coded lines: 576 lowered past every trailing pair of zeros.
    int (*nonzero_end)(const int *values);
    // The count1 region below line n: lowers n past every quadruple of values that are each
    // 0 or 1, from the top; adds the quadruples to *count1 and their costs to *sum. Returns
    // the new n, the end of the big-values region.
    int (*count1_region)(const int *values, int n, const Count1Costs &costs, int *count1, uint32_t *sum);
    // Sum of costs[16x + y] over the pairs (x, y) of lines [start, end), a region of odd length
    // taking line 576 as 0. With clamp the magnitudes are taken as at most 15; without, every
    // value of the region must be below 16.
    uint64_t (*pair_sum)(const uint64_t costs[256], const int *values, int start, int end, bool clamp);
};

// The forms of simd_level_at(level) (a level without a form of a routine has the form of the
// level below), and those of simd_level(), picked once: the counting routines use these, the
// tests hold every level against the portable one.
const HuffmanKernels &huffman_kernels_at(SimdLevel level);
const HuffmanKernels &huffman_kernels();

// Every routine of the table by name, with the levels that have a form of their own (see
// common/kernel_table.h): field, stem of the forms' names, then SSE2, AVX2, AVX-512, SIMD128.
// The count1 region of AVX-512 stays that of AVX2 (its regions are mostly too short for wider
// steps).
#define SVS_HUFFMAN_KERNELS(X, t)                                                                             \
    X(t, region_max, region_max, 1, 1, 1, 0)                                                                  \
    X(t, nonzero_end, nonzero_end, 1, 1, 1, 0)                                                                \
    X(t, count1_region, count1_region, 1, 1, 0, 0)                                                            \
    X(t, pair_sum, pair_sum, 1, 1, 1, 0)

// The forms: name_portable in huffman.cpp, name_sse2, name_avx2 and name_avx512 in x86/.
SVS_HUFFMAN_KERNELS(SVS_KERNEL_DECLARE, HuffmanKernels)

} // namespace svs
