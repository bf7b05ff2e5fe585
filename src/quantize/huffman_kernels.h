// The hot loops of the Huffman bit counting, in a portable form (huffman.cpp) and an SSE2 form
// (x86/huffman_sse2.cpp). Every form gives the results of the portable one for every input; the
// counting routines call the form of simd_level() through one table, filled at first use.
#pragma once

#include <cstdint>

#include "common/cpu.h"

namespace svs {

struct HuffmanKernels {
    // Largest value in lines [start, end), at least 0.
    int (*region_max)(const int *values, int start, int end);
    // The end of the coded lines: 576 lowered past every trailing pair of zeros.
    int (*nonzero_end)(const int *values);
};

// The table of a level (SIMD_AVX2 uses the SSE2 forms). The counting routines use the one of
// simd_level(); the tests hold every level against the portable one.
const HuffmanKernels &huffman_kernels(SimdLevel level);

int region_max_portable(const int *values, int start, int end);
int nonzero_end_portable(const int *values);
int region_max_sse2(const int *values, int start, int end);
int nonzero_end_sse2(const int *values);

} // namespace svs
