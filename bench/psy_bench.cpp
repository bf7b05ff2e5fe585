// The psychoacoustic model: one call (a 1024-point and three 256-point transforms, spreading,
// thresholds, entropy and ratios) on music-like input, and the transforms on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../tests/common/encoder_context.h"
#include "analysis/fft.h"
#include "analysis/psy_model.h"

namespace {

using namespace svs;

// About three seconds of a chord over noise, with a click every half second.
std::vector<int16_t> music_like() {
    std::vector<int16_t> s(576 * 230);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (size_t i = 0; i < s.size(); i++) {
        double t = i / 44100.0;
        double v = 5000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 277.2 * t) +
                   2000 * std::sin(2 * M_PI * 329.6 * t) + noise(rng);
        if (i % 22050 < 64) v += 12000 * ((i & 1) ? 1 : -1);
        s[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    return s;
}

void BM_PsyModelCall(benchmark::State &state) {
    static const std::vector<int16_t> signal = music_like();
    psy_reset(svs_test::C().psy);
    psy_clear_history(svs_test::C().psy);
    double ratio_l[21], ratio_s[12][3], pe = 0;
    GranuleInfo gi{};
    size_t pos = 0;
    for (auto _ : state) {
        psy_model(svs_test::C().psy, &signal[pos], psy_history(svs_test::C().psy, 0), 0, 44100.0, ratio_l, ratio_s, pe, gi);
        benchmark::DoNotOptimize(pe);
        benchmark::DoNotOptimize(ratio_l);
        pos += 576;
        if (pos + 576 > signal.size()) pos = 0;
    }
    psy_release(svs_test::C().psy);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PsyModelCall);

// Transforms: the full one fills every phase; the model's one (windowed stages, the lines below
// n/2, the phases it reads) reports power and the phases of lines 0..5 (long) or 2..51 (short).
void BM_Fft(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const bool model = state.range(1) != 0;
    std::vector<float> in(n), re(n), im(n), power(n), phase(n), line_re(n / 2), line_im(n / 2), window(n, 1.0f);
    std::vector<int16_t> samples(n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-20000.0f, 20000.0f);
    for (int k = 0; k < n; k++) samples[k] = static_cast<int16_t>(in[k] = std::round(any(rng)));
    RealTransform t;
    for (auto _ : state) {
        if (model) {
            fft_real_stages(samples.data(), window.data(), n, t);
            fft_real_lines(t, 0, n / 2, power.data(), line_re.data(), line_im.data());
            fft_real_phases(line_re.data(), line_im.data(), n == 1024 ? 0 : 2, n == 1024 ? 6 : 52, phase.data());
        } else {
            re = in;
            std::fill(im.begin(), im.end(), 0.0f);
            fft_power_phase(re.data(), im.data(), power.data(), phase.data(), n);
        }
        benchmark::DoNotOptimize(power.data());
        benchmark::DoNotOptimize(phase.data());
    }
}
BENCHMARK(BM_Fft)->ArgNames({"n", "model"})->Args({1024, 0})->Args({1024, 1})->Args({256, 0})->Args({256, 1});

} // namespace
