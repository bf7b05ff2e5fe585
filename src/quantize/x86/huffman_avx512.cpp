// AVX-512 forms of the Huffman pair sums (eight pairs to a register, their costs gathered), of
// the largest value of a region and of the search for the trailing zeros. The pair costs are
// packed 16-bit counts that never carry into each other (see the cost tables), so the 64-bit
// sums of the lanes, in any order, are the sums of the portable form.
#include "quantize/huffman_kernels.h"
#include "quantize/huffman_scalar.h"

#if defined(__AVX512F__)

#include <immintrin.h>

namespace svs {

uint64_t pair_sum_avx512(const uint64_t costs[256], const int *values, int start, int end, bool clamp) {
    // Each 64-bit lane holds a pair, x in its low half and y in its high half: the index
    // 16x + y is the low half shifted by four plus the high half.
    const __m512i low = _mm512_set1_epi64(0xffffffffll);
    const __m512i fifteen = _mm512_set1_epi32(15);
    __m512i sum = _mm512_setzero_si512();
    int i = start;
    for (; i + 15 < end; i += 16) {
        __m512i v = _mm512_loadu_si512(values + i);
        if (clamp) v = _mm512_min_epi32(v, fifteen); // clamp15 lane by lane
        const __m512i index = _mm512_add_epi64(_mm512_slli_epi64(_mm512_and_si512(v, low), 4), _mm512_srli_epi64(v, 32));
        sum = _mm512_add_epi64(sum, _mm512_i64gather_epi64(index, reinterpret_cast<const long long *>(costs), 8));
    }
    return static_cast<uint64_t>(_mm512_reduce_add_epi64(sum)) + huffman_scalar::pair_sum(costs, values, i, end, clamp);
}


int region_max_avx512(const int *values, int start, int end) {
    // Sixteen 32-bit lines to a register, compared whole (no packing, so no value is cut). A
    // maximum does not mind a line taken twice: the lines a whole vector leaves over are taken
    // by one more vector that ends at the region's end.
    const int length = end - start;
    if (length < 16) return region_max_avx2(values, start, end);
    __m512i m = _mm512_setzero_si512(); // the maximum is at least 0
    int i = start;
    for (; i + 16 <= end; i += 16) m = _mm512_max_epi32(m, _mm512_loadu_si512(values + i));
    if (i < end) m = _mm512_max_epi32(m, _mm512_loadu_si512(values + end - 16));
    return _mm512_reduce_max_epi32(m);
}

int nonzero_end_avx512(const int *values) {
    // 64 lines at a time from the top; in the first block that holds a value, the highest line
    // that is not 0 ends the last pair that is not all zeros.
    for (int n = 576; n >= 64; n -= 64) {
        const int *p = values + n - 64;
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 16);
        const __m512i c = _mm512_loadu_si512(p + 32), d = _mm512_loadu_si512(p + 48);
        const uint64_t nonzero = static_cast<uint64_t>(_mm512_test_epi32_mask(a, a)) |
                                 static_cast<uint64_t>(_mm512_test_epi32_mask(b, b)) << 16 |
                                 static_cast<uint64_t>(_mm512_test_epi32_mask(c, c)) << 32 |
                                 static_cast<uint64_t>(_mm512_test_epi32_mask(d, d)) << 48;
        if (nonzero == 0) continue;
        const int last = n - 64 + 63 - __builtin_clzll(nonzero);
        return (last | 1) + 1;
    }
    // 576 = 9 * 64: every block was taken.
    return 0;
}

} // namespace svs

#endif
