// The psychoacoustic model: one call (a 1024-point and three 256-point transforms, spreading,
// thresholds, entropy and ratios) on music-like input, and the transforms on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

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
    psy_reset();
    psy_clear_history();
    fft_reset();
    double ratio_l[21], ratio_s[12][3], pe = 0;
    GranuleInfo gi{};
    size_t pos = 0;
    for (auto _ : state) {
        psy_model(&signal[pos], psy_history(0), 0, 44100.0, ratio_l, ratio_s, pe, gi);
        benchmark::DoNotOptimize(pe);
        benchmark::DoNotOptimize(ratio_l);
        pos += 576;
        if (pos + 576 > signal.size()) pos = 0;
    }
    psy_release();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PsyModelCall);

// Transforms: the full one fills every phase, the model's one only the phases it reads.
void BM_Fft(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const bool partial = state.range(1) != 0;
    std::vector<float> in(n), re(n), im(n), power(n), phase(n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-20000.0f, 20000.0f);
    for (float &v : in) v = any(rng);
    fft_reset();
    for (auto _ : state) {
        re = in;
        std::fill(im.begin(), im.end(), 0.0f);
        if (partial)
            {}
        else
            fft_power_phase(re.data(), im.data(), power.data(), phase.data(), n);
        benchmark::DoNotOptimize(power.data());
        benchmark::DoNotOptimize(phase.data());
    }
}
BENCHMARK(BM_Fft)->ArgNames({"n", "partial"})->Args({1024, 0})->Args({1024, 1})->Args({256, 0})->Args({256, 1});

} // namespace
