// The front end alone (reading and channel handling), and a whole conversion through
// WAVtoMP3 with its speed against real time.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/common/wav_files.h"
#include "frontend/wav_reader.h"
#include "svsound.h"

namespace {

using namespace svs_test;

constexpr int RATE = 44100;
constexpr int SECONDS = 10;

const TempDir &bench_dir() {
    static TempDir dir;
    return dir;
}

// The tone is written on the first call and reused by both benchmarks. That first call should fall
// outside a timed region or be small beside it, as the file holds ten seconds of stereo.
const std::string &stereo_file() {
    static const std::string path = bench_dir().write("stereo.wav", wav16_tone(2, RATE, 2 * RATE * SECONDS));
    return path;
}

void BM_WavRead(benchmark::State &state) {
    const svs::ChannelMode mode = static_cast<svs::ChannelMode>(state.range(0));
    // The two stereo modes ask for 2304 values, a left and a right for each of 1152 samples; the
    // others ask for one value per sample.
    const int count = mode == svs::KEEP || mode == svs::SWAP ? 2304 : 1152;
    static int16_t block[svs::WAV_BLOCK_VALUES];
    for (auto _ : state) {
        // Each iteration opens the file anew and reads to its end, so the cost of opening is part
        // of the time.
        svs::PcmReader reader{};
        svs::wav_open(reader, stereo_file().c_str());
        reader.channel_mode = mode;
        while (svs::wav_read(reader, count, block) > 0) benchmark::DoNotOptimize(block[0]);
    }
    // Counts the stereo input, 4 bytes per sample pair or 1764000 bytes a pass, in mono mode too.
    // The int64_t keeps the product from being computed in int.
    state.SetBytesProcessed(state.iterations() * int64_t(4) * RATE * SECONDS);
}
BENCHMARK(BM_WavRead)->Arg(svs::KEEP)->Arg(svs::SWAP)->Arg(svs::MONO)->Unit(benchmark::kMillisecond);

// realtime: seconds of sound converted per second of wall time.
void BM_ConvertStereo128(benchmark::State &state) {
    const std::string out = bench_dir().file("out.mp3");
    // Arrays, because argv needs writable char pointers and string literals are const.
    char name[] = "bench", prio[] = "-PRIO=NORMAL";
    char *argv[] = {name, prio};
    for (auto _ : state) WAVtoMP3(nullptr, stereo_file().c_str(), out.c_str(), 2, argv);
    // A rate counter is divided by the measured time, which UseRealTime makes wall time: 5
    // conversions in one second give 50.
    state.counters["realtime"] =
        benchmark::Counter(double(SECONDS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertStereo128)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
