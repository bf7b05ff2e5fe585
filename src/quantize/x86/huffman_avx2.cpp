// AVX2 forms of the Huffman counting loops: the SSE2 forms at twice the width. The 256-bit
// packs work within each 128-bit half, which reorders lines across the halves; every loop
// here only takes a maximum, an all-zero test or a sum, none of which depends on the order.
#include "quantize/huffman_kernels.h"
#include "quantize/huffman_scalar.h"

#if defined(SVS_X86)

#include <immintrin.h>

namespace svs {

int region_max_avx2(const int *values, int start, int end) {
    // 16-bit maxima after packing with signed saturation, as in the SSE2 form. A maximum does
    // not mind a line taken twice, so the lines a whole vector leaves over are taken by one
    // more vector that ends at the region's end and overlaps the ones before it.
    const int length = end - start;
    if (length < 8) return huffman_scalar::region_max(values, start, end, 0);
    __m128i h;
    if (length < 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + start));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + end - 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + start + 4));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + end - 8));
        h = _mm_max_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    } else {
        __m256i m = _mm256_setzero_si256();
        auto take = [&](int i) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i + 8));
            m = _mm256_max_epi16(m, _mm256_packs_epi32(a, b));
        };
        int i = start;
        for (; i + 16 <= end; i += 16) take(i);
        if (i < end) take(end - 16);
        h = _mm_max_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    }
    h = _mm_max_epi16(h, _mm_srli_si128(h, 8));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 4));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 2));
    const int best = static_cast<int16_t>(_mm_cvtsi128_si32(h));
    if (best >= 32767) return huffman_scalar::region_max(values, start, end, 0);
    return best;
}

int nonzero_end_avx2(const int *values) {
    // 32 lines at a time from the top; in the first block that holds a value, the highest
    // line that is not 0 ends the last pair that is not all zeros.
    const __m256i zero = _mm256_setzero_si256();
    for (int n = 576; n >= 32; n -= 32) {
        const __m256i *p = reinterpret_cast<const __m256i *>(values + n - 32);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        const __m256i c = _mm256_loadu_si256(p + 2), d = _mm256_loadu_si256(p + 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_testz_si256(any, any)) continue;
        auto zeros = [&](__m256i v) {
            return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, zero))));
        };
        const uint32_t nonzero = ~(zeros(a) | zeros(b) << 8 | zeros(c) << 16 | zeros(d) << 24);
        const int last = n - 32 + 31 - __builtin_clz(nonzero);
        return (last | 1) + 1;
    }
    return 0;
}

int count1_region_avx2(const int *values, int n, const Count1Costs &costs, int *count1, uint32_t *sum) {
    // Eight quadruples (32 lines below n) at a time. After the packs each byte of the mask
    // stands for two whole quadruples in their own line order, the bytes in another order
    // than the lines; the sum of their costs does not mind.
    const __m256i low_bit = _mm256_set1_epi32(1);
    const __m256i zero = _mm256_setzero_si256();
    int quads = 0;
    uint32_t total = 0;
    while (n >= 32) {
        const __m256i *p = reinterpret_cast<const __m256i *>(values + n - 32);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        const __m256i c = _mm256_loadu_si256(p + 2), d = _mm256_loadu_si256(p + 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (!_mm256_testz_si256(any, _mm256_andnot_si256(low_bit, _mm256_set1_epi32(-1)))) break;
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, zero)));
        total += costs.two_quads[mask & 0xFF] + costs.two_quads[mask >> 8 & 0xFF] +
                 costs.two_quads[mask >> 16 & 0xFF] + costs.two_quads[mask >> 24];
        quads += 8;
        n -= 32;
    }
    *count1 += quads;
    *sum += total;
    return huffman_scalar::count1_region(values, n, costs, count1, sum);
}

uint64_t pair_sum_avx2(const uint64_t costs[256], const int *values, int start, int end, bool clamp) {
    // The indices of eight pairs at once; each pair keeps its two values next to each other
    // through the packs, so only the order of the pairs changes.
    const __m256i weights = _mm256_set1_epi32(0x00010010); // 16 for x, 1 for y
    const __m256i fifteen = _mm256_set1_epi16(15);
    uint64_t sum0 = 0, sum1 = 0;
    int i = start;
    alignas(32) int32_t index[8];
    for (; i + 15 < end; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i + 8));
        __m256i v = _mm256_packs_epi32(a, b);
        if (clamp) v = _mm256_min_epi16(v, fifteen);
        _mm256_store_si256(reinterpret_cast<__m256i *>(index), _mm256_madd_epi16(v, weights));
        sum0 += costs[index[0]];
        sum1 += costs[index[1]];
        sum0 += costs[index[2]];
        sum1 += costs[index[3]];
        sum0 += costs[index[4]];
        sum1 += costs[index[5]];
        sum0 += costs[index[6]];
        sum1 += costs[index[7]];
    }
    return sum0 + sum1 + huffman_scalar::pair_sum(costs, values, i, end, clamp);
}

} // namespace svs

#endif
