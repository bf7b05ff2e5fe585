// The quantizer's hot paths on a spectrum of a real-sounding granule: one quantize_granule (all
// 576 lines at one step size), and the loops' form of it from roots taken once per granule;
// the same kernel in each SIMD form; the first step estimate; the noise
// measure of every band.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "../tests/common/encoder_context.h"
#include "frame/frame_data.h"
#include "common/mathfn.h"
#include "common/cpu.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_kernels.h"

namespace {

using namespace svs;

// A falling spectrum with some strong lines and a noise floor, levels as the MDCT gives them.
void make_spectrum(double xr[576]) {
    unsigned seed = 3;
    for (int i = 0; i < 576; i++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 9) % 20001) / 10000.0 - 1.0;
        xr[i] = 0.02 * noise / (1.0 + i / 30.0);
    }
    for (int i = 8; i < 200; i += 23) xr[i] += 0.6 / (1 + i / 50.0);
}

void BM_QuantizeGranule(benchmark::State &state) {
    build_four_thirds_table();
    double xr[576];
    int values[576];
    make_spectrum(xr);
    GranuleInfo info{};
    info.quant_step = static_cast<double>(state.range(0));
    for (auto _ : state) {
        quantize_granule(xr, values, info);
        benchmark::DoNotOptimize(values);
    }
    long nonzero = 0;
    for (int v : values) nonzero += v != 0;
    state.counters["nonzero_lines"] = static_cast<double>(nonzero);
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_QuantizeGranule)->Arg(-60)->Arg(-40)->Arg(-20);

// The loops' form: the roots of the lines taken once (as each granule does), then one trial.
void BM_QuantizeRooted(benchmark::State &state) {
    build_four_thirds_table();
    double xr[576];
    int values[576];
    make_spectrum(xr);
    static LineRoots roots;
    take_line_roots(xr, roots);
    GranuleInfo info{};
    info.quant_step = static_cast<double>(state.range(0));
    for (auto _ : state) {
        quantize_rooted(xr, roots, values, info, 0, 576);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_QuantizeRooted)->Arg(-60)->Arg(-40)->Arg(-20);

void BM_TakeLineRoots(benchmark::State &state) {
    double xr[576];
    make_spectrum(xr);
    static LineRoots roots;
    for (auto _ : state) {
        take_line_roots(xr, roots);
        benchmark::DoNotOptimize(roots.root);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_TakeLineRoots);

// One granule through the kernel of each form (0 portable, 1 SSE2, 2 AVX2, 3 AVX-512), whatever SVS_SIMD
// says; forms the processor lacks are skipped.
void BM_QuantizeLinesForm(benchmark::State &state) {
    const SimdLevel level = static_cast<SimdLevel>(state.range(0));
    if (level > simd_level()) {
        state.SkipWithError("form not available here");
        return;
    }
    build_four_thirds_table();
    double xr[576];
    int values[576];
    make_spectrum(xr);
    const QuantizerKernels &form = quantizer_kernels_at(level);
    const double f = 1.0 / step_power(-50.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(form.quantize_lines(xr, f, values, 576));
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_QuantizeLinesForm)->Arg(SIMD_PORTABLE)->Arg(SIMD_SSE2)->Arg(SIMD_AVX2)->Arg(SIMD_AVX512);

void BM_InitialStep(benchmark::State &state) {
    double xr[576];
    make_spectrum(xr);
    for (auto _ : state) benchmark::DoNotOptimize(initial_step(xr));
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_InitialStep);

void BM_BandNoise(benchmark::State &state) {
    build_four_thirds_table();
    double xr[576];
    int values[576];
    make_spectrum(xr);
    GranuleInfo info{};
    info.long_sfb_count = 21;
    info.first_short_sfb = 12;
    info.quant_step = -50.0;
    quantize_granule(xr, values, info);
    double noise[4][21];
    for (auto _ : state) {
        band_noise(svs_test::C().quantize.quantizer, xr, values, info, noise);
        benchmark::DoNotOptimize(noise);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_BandNoise);

void BM_QuantizeValueTree(benchmark::State &state) {
    float x[576];
    for (int i = 0; i < 576; i++) x[i] = static_cast<float>(m_pow(1.02, i % 512) - 0.9);
    for (auto _ : state) {
        int sum = 0;
        for (float v : x) sum += quantize_value(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_QuantizeValueTree);

} // namespace
