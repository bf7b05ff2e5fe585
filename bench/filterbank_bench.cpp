// The hybrid filterbank on one stereo frame, as the frame driver runs it: 2 granules x 2
// channels of 18 polyphase calls (taken a granule at a time), then the MDCT of both granules.
// BM_PolyphaseStereoFrame/calls:1 makes the 72 calls one by one, for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "../tests/common/encoder_context.h"
#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "frame/frame_data.h"

namespace {

using namespace svs;

// Buffers for one stereo frame. polyphase() turns pcm into slots 1 and 2 of sb, and mdct() turns
// sb into spectrum, so polyphase() has to run first for the transform to see real subband samples.
struct FilterbankFrame {
    int16_t pcm[2][1152];
    SubbandSamples sb;
    double spectrum[2][2][576];
    SideInfo side;

    // The seed is fixed, so every instance holds the same samples and runs compare. Building one
    // also resets the filterbank of the shared context, not just this object.
    explicit FilterbankFrame(int block_type) {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> any(-20000, 20000);
        for (auto &row : pcm)
            for (int16_t &v : row) v = static_cast<int16_t>(any(rng));
        std::memset(sb, 0, sizeof sb);
        std::memset(&side, 0, sizeof side);
        for (auto &gr : side.granule)
            for (GranuleInfo &g : gr) g.block_type = block_type;
        polyphase_reset(svs_test::C().filterbank);
    }

    void polyphase() {
        // Fresh pointers on each call, so every pass reads the same 1152 samples per channel; they
        // live outside the slot loop so that the second granule continues after the first.
        const int16_t *pos[2] = {pcm[0], pcm[1]};
        for (int slot = 1; slot <= 2; slot++)
            for (int ch = 0; ch < 2; ch++)
                polyphase_analyze_granule(svs_test::C().filterbank, pos[ch], ch, sb[ch][slot]);
    }

    void polyphase_by_call() {
        const int16_t *pos[2] = {pcm[0], pcm[1]};
        for (int slot = 1; slot <= 2; slot++)
            for (int ch = 0; ch < 2; ch++)
                for (int k = 0; k < 18; k++) polyphase_analyze(svs_test::C().filterbank, pos[ch], ch, sb[ch][slot][k]);
    }

    void mdct() { mdct_granules(sb, spectrum, 2, side, 2); }
};

void BM_FilterbankStereoFrame(benchmark::State &state) {
    static FilterbankFrame f(static_cast<int>(state.range(0)));
    // The static is built only once, with the first argument seen, so each run assigns a new frame
    // to get its own block type and a reset filterbank.
    f = FilterbankFrame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.polyphase();
        f.mdct();
        benchmark::DoNotOptimize(f.spectrum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterbankStereoFrame)->Arg(0)->Arg(2)->ArgName("block_type");

void BM_PolyphaseStereoFrame(benchmark::State &state) {
    // Built once for both arguments, so the two forms work on the same samples.
    static FilterbankFrame f(0);
    const bool by_call = state.range(0) != 0;
    for (auto _ : state) {
        if (by_call)
            f.polyphase_by_call();
        else
            f.polyphase();
        benchmark::DoNotOptimize(f.sb);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PolyphaseStereoFrame)->Arg(0)->Arg(1)->ArgName("calls");

void BM_MdctStereoFrame(benchmark::State &state) {
    static FilterbankFrame f(0);
    f = FilterbankFrame(static_cast<int>(state.range(0)));
    // Done once outside the timed loop, so that the MDCT alone is measured, on samples that come
    // from the filterbank.
    f.polyphase();
    for (auto _ : state) {
        f.mdct();
        benchmark::DoNotOptimize(f.spectrum);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MdctStereoFrame)->Arg(0)->Arg(2)->ArgName("block_type");

} // namespace

namespace {

void BM_TransformSubband(benchmark::State &state) {
    const int bt = static_cast<int>(state.range(0));
    double in[36], out[18];
    for (int k = 0; k < 36; k++) in[k] = 0.01 * (k - 17);
    for (auto _ : state) {
        // Makes the compiler assume the input may have changed, so that it can't compute the
        // result once and lift it out of the loop.
        benchmark::DoNotOptimize(in);
        svs::transform_subband(in, out, bt);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TransformSubband)->Arg(0)->Arg(2)->ArgName("block_type");

void BM_PolyphaseCall(benchmark::State &state) {
    static int16_t pcm[1152 * 16];
    for (int n = 0; n < 1152 * 16; n++) pcm[n] = static_cast<int16_t>((n * 7919) % 30000 - 15000);
    double out[32];
    svs::polyphase_reset(svs_test::C().filterbank);
    const int16_t *pos = pcm;
    for (auto _ : state) {
        // The call moves pos forward by 32 samples, so the buffer lasts 18432 / 32 = 576 calls.
        // The test is for equality, so the buffer's length must stay a multiple of 32.
        if (pos == pcm + 1152 * 16) pos = pcm;
        svs::polyphase_analyze(svs_test::C().filterbank, pos, 0, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PolyphaseCall);

} // namespace
