/*
 * Times the counting of one synthetic granule's Huffman bits, with long and with short blocks, and
 * the parsing of the code table text, which the counting benchmarks do before their timed loop to
 * keep it out of their figures.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "../tests/common/encoder_context.h"
#include "quantize/huffman.h"

namespace {

// A granule shaped like music: large values at low lines, falling towards silence.
void fill_granule(int v[576], unsigned seed, double scale) {
    std::mt19937 rng(seed);
    std::exponential_distribution<double> dist(1.0);
    for (int i = 0; i < 576; i++) {
        const double envelope = scale * std::exp(-i / 90.0);
        v[i] = static_cast<int>(dist(rng) * envelope);
    }
}

void BM_GranuleBitsLong(benchmark::State &state) {
    svs::parse_huffman_text(svs_test::C().quantize.huffman);
    static int v[576];
    fill_granule(v, 7, static_cast<double>(state.range(0)));
    svs::GranuleInfo g{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(svs::granule_bits(svs_test::C().quantize.huffman, v, g));
    }
}
BENCHMARK(BM_GranuleBitsLong)->Arg(2)->Arg(12)->Arg(60);

void BM_GranuleBitsShort(benchmark::State &state) {
    svs::parse_huffman_text(svs_test::C().quantize.huffman);
    static int v[576];
    fill_granule(v, 9, 8.0);
    svs::GranuleInfo g{};
    // The flag and block type 2 together mark a granule of short blocks.
    g.window_switching_flag = 1;
    g.block_type = 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(svs::granule_bits(svs_test::C().quantize.huffman, v, g));
    }
}
BENCHMARK(BM_GranuleBitsShort);

void BM_ParseTableText(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(svs::parse_huffman_text(svs_test::C().quantize.huffman));
}
BENCHMARK(BM_ParseTableText);

} // namespace
