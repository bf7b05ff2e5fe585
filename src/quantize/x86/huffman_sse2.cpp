// SSE2 forms of the Huffman counting loops: the largest value of a region eight lines at a
// time, the search for the trailing zeros sixteen lines at a time, and the count1 region four
// quadruples at a time.
#include "quantize/huffman_kernels.h"
#include "quantize/huffman_scalar.h"

#if defined(SVS_X86)

#include <emmintrin.h>

namespace svs {

int region_max_sse2(const int *values, int start, int end) {
    // SSE2 has no 32-bit maximum, but a 16-bit one: the values are packed with signed
    // saturation, which keeps every value below 32767 and the order of all of them. A maximum
    // that reaches 32767 may have been cut, and is then taken again exactly.
    __m128i m = _mm_setzero_si128();
    int i = start;
    for (; i + 8 <= end; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i + 4));
        m = _mm_max_epi16(m, _mm_packs_epi32(a, b));
    }
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    const int best = static_cast<int16_t>(_mm_cvtsi128_si32(m));
    if (best >= 32767) return huffman_scalar::region_max(values, start, end, 0);
    return huffman_scalar::region_max(values, i, end, best);
}

int nonzero_end_sse2(const int *values) {
    // 16 lines at a time from the top; in the first block that holds a value, the highest
    // line that is not 0 ends the last pair that is not all zeros.
    const __m128i zero = _mm_setzero_si128();
    for (int n = 576; n >= 16; n -= 16) {
        const __m128i *p = reinterpret_cast<const __m128i *>(values + n - 16);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xFFFF) continue;
        auto zeros = [&](__m128i v) {
            return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero))));
        };
        const uint32_t nonzero = ~(zeros(a) | zeros(b) << 4 | zeros(c) << 8 | zeros(d) << 12) & 0xFFFF;
        const int last = n - 16 + 31 - __builtin_clz(nonzero);
        return (last | 1) + 1;
    }
    return 0;
}

int count1_region_sse2(const int *values, int n, const Count1Costs &costs, int *count1, uint32_t *sum) {
    // Four quadruples (sixteen lines below n) at a time while every value is 0 or 1: the values
    // are packed to one byte each and their low bits gathered into a 16-bit mask, whose two
    // bytes index the costs of two quadruples each. The rest, from the first block that holds
    // another value, goes quadruple by quadruple as in the portable form.
    const __m128i low_bit = _mm_set1_epi32(1);
    const __m128i zero = _mm_setzero_si128();
    int quads = 0;
    uint32_t total = 0;
    while (n >= 16) {
        const __m128i *p = reinterpret_cast<const __m128i *>(values + n - 16);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_andnot_si128(low_bit, any), zero)) != 0xFFFF) break;
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        const int mask = _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero));
        total += costs.two_quads[mask & 0xFF] + costs.two_quads[mask >> 8];
        quads += 4;
        n -= 16;
    }
    *count1 += quads;
    *sum += total;
    return huffman_scalar::count1_region(values, n, costs, count1, sum);
}

uint64_t pair_sum_sse2(const uint64_t costs[256], const int *values, int start, int end, bool clamp) {
    // The indices 16x + y of four pairs at once: the eight values packed to 16 bits (with
    // signed saturation, which the clamp to 15 makes harmless, and which values below 16 never
    // meet) and multiplied-added against 16, 1. The lookups stay scalar: SSE2 has no gather.
    const __m128i weights = _mm_set_epi16(1, 16, 1, 16, 1, 16, 1, 16);
    const __m128i fifteen = _mm_set1_epi16(15);
    uint64_t sum0 = 0, sum1 = 0;
    int i = start;
    alignas(16) int32_t index[4];
    for (; i + 7 < end; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i + 4));
        __m128i v = _mm_packs_epi32(a, b);
        if (clamp) v = _mm_min_epi16(v, fifteen);
        _mm_store_si128(reinterpret_cast<__m128i *>(index), _mm_madd_epi16(v, weights));
        sum0 += costs[index[0]];
        sum1 += costs[index[1]];
        sum0 += costs[index[2]];
        sum1 += costs[index[3]];
    }
    return sum0 + sum1 + huffman_scalar::pair_sum(costs, values, i, end, clamp);
}

} // namespace svs

#endif
