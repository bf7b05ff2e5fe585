// Each SIMD form of the analysis stage's kernels and of the quantizer's rooted estimate, on the
// data one granule (or one model transform) gives them: the argument is the level (0 portable,
// 1 SSE2, 2 AVX2, 3 AVX-512), whatever SVS_SIMD says; levels this processor or build lacks are
// skipped. The forms give the same bits, so these figures say what each level buys per stage.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/analysis_simd.h"
#include "analysis/analysis_window.h"
#include "analysis/fft.h"
#include "common/cpu.h"
#include "quantize/quantizer.h"
#include "quantize/quantizer_kernels.h"

namespace {

using namespace svs;

// The forms of the benchmark's level, or null (and the benchmark skipped) when it is not here.
const AnalysisKernels *forms(benchmark::State &state) {
    const SimdLevel level = static_cast<SimdLevel>(state.range(0));
    if (simd_level_at(level) != level) {
        state.SkipWithError("form not available here");
        return nullptr;
    }
    return &analysis_kernels_at(level);
}

std::vector<double> values(size_t n, unsigned seed, double scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> any(-scale, scale);
    std::vector<double> v(n);
    for (double &x : v) x = any(rng);
    return v;
}

void levels(benchmark::internal::Benchmark *b) {
    b->ArgName("level");
    for (int level = SIMD_PORTABLE; level <= SIMD_AVX512; level++) b->Arg(level);
}

// The 18 polyphase calls of a granule: the window and fold, then the matrixing.
void BM_PolyphaseGranuleForm(benchmark::State &state) {
    const AnalysisKernels *k = forms(state);
    if (!k) return;
    const std::vector<double> recent = values(POLYPHASE_GRANULE_HISTORY, 1, 1.0);
    const std::vector<double> matrix = values(64 * 32, 2, 1.0);
    const auto *by_column = reinterpret_cast<const double(*)[32]>(matrix.data());
    double z[18][64], out[18][32];
    for (auto _ : state) {
        k->polyphase_fold_granule(analysis_window, recent.data(), z);
        k->polyphase_matrix_granule(by_column, z, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PolyphaseGranuleForm)->Apply(levels);

// The long MDCT of the 32 subbands of a granule.
void BM_MdctLongGranuleForm(benchmark::State &state) {
    const AnalysisKernels *k = forms(state);
    if (!k) return;
    const std::vector<double> term = values(36 * 18, 3, 1.0), prev = values(18 * 32, 4, 0.5), cur = values(18 * 32, 5, 0.5);
    double lines[576];
    for (auto _ : state) {
        k->mdct_long_granule(reinterpret_cast<const double(*)[18]>(term.data()),
                             reinterpret_cast<const double(*)[32]>(prev.data()),
                             reinterpret_cast<const double(*)[32]>(cur.data()), lines);
        benchmark::DoNotOptimize(lines);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MdctLongGranuleForm)->Apply(levels);

// The model's transform of 1024 or 256 real samples: the stages, then the leaves of every line
// below n/2. The twiddles are any unit values: the kernels' speed does not depend on them.
void BM_RealFftForm(benchmark::State &state) {
    const AnalysisKernels *k = forms(state);
    if (!k) return;
    const int n = static_cast<int>(state.range(1));
    std::vector<int16_t> samples(n);
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> any(-20000, 20000);
    for (int16_t &s : samples) s = static_cast<int16_t>(any(rng));
    std::vector<float> window(n, 0.5f), re(n), im(n), power(n / 2), line_re(n / 2), line_im(n / 2);
    std::vector<double> tw_re(n), tw_im(n);
    for (int j = 0; j < n; j++) {
        tw_re[j] = std::cos(0.01 * j);
        tw_im[j] = -std::sin(0.01 * j);
    }
    std::vector<int> reversed(n);
    fill_reversed(reversed.data(), n);
    for (auto _ : state) {
        k->fft_real_stages(samples.data(), window.data(), re.data(), im.data(), n, tw_re.data(), tw_im.data());
        k->fft_leaves(re.data(), im.data(), n, 0, n / 4, tw_re.data(), tw_im.data(), reversed.data(), power.data(),
                      line_re.data(), line_im.data());
        k->fft_leaves(re.data(), im.data(), n, n / 4, n / 2, tw_re.data(), tw_im.data(), reversed.data(),
                      power.data(), line_re.data(), line_im.data());
        benchmark::DoNotOptimize(power.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RealFftForm)->ArgNames({"level", "n"})->ArgsProduct({{0, 1, 2, 3}, {1024, 256}});

// The batched math functions over 512 arguments each (the model's phases and spreading).
void BM_BatchedMathForm(benchmark::State &state) {
    const AnalysisKernels *k = forms(state);
    if (!k) return;
    constexpr int N = 512;
    const std::vector<double> y = values(N, 7, 100.0), x = values(N, 8, 100.0), angle = values(N, 9, 6.0);
    std::vector<double> positive(N), small(N);
    for (int i = 0; i < N; i++) {
        positive[i] = std::fabs(y[i]) + 1e-3;
        small[i] = angle[i] * 10.0;
    }
    std::vector<double> out(N), s(N), c(N);
    for (auto _ : state) {
        k->atan2_batch(y.data(), x.data(), out.data(), N);
        k->sincos_batch(angle.data(), s.data(), c.data(), N);
        k->log_batch(positive.data(), out.data(), N);
        k->exp_batch(small.data(), out.data(), N);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(s.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4 * N);
}
BENCHMARK(BM_BatchedMathForm)->Apply(levels);

// The loops' quantization of a granule from its roots, in each form.
void BM_QuantizeRootedForm(benchmark::State &state) {
    const SimdLevel level = static_cast<SimdLevel>(state.range(0));
    if (level > simd_level()) {
        state.SkipWithError("form not available here");
        return;
    }
    build_four_thirds_table();
    const std::vector<double> xr = values(576, 10, 0.3);
    std::vector<float> root(576);
    const QuantizerKernels &form = quantizer_kernels_at(level);
    form.line_roots(xr.data(), root.data(), 576);
    const double step = -40.0;
    const double f = 1.0 / step_power(step);
    const float f34 = static_cast<float>(std::pow(f, 0.75));
    int q[576];
    for (auto _ : state) {
        benchmark::DoNotOptimize(form.quantize_rooted(xr.data(), root.data(), f, f34, q, 576));
        benchmark::DoNotOptimize(q);
    }
    state.SetItemsProcessed(state.iterations() * 576);
}
BENCHMARK(BM_QuantizeRootedForm)->Apply(levels);

} // namespace
