// AVX-512 form of the Huffman pair sums: eight pairs to a register, their costs gathered. The
// costs are packed 16-bit counts that never carry into each other (see the cost tables), so
// the 64-bit sums of the lanes, in any order, are the sums of the portable form.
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

} // namespace svs

#endif
