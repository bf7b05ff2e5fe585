// Conversions side by side in one process: N threads, each converting files of its own through
// WAVtoMP3 (10 s of 44.1 kHz stereo at 128 kbit/s each), and N threads each running a streaming
// encoder over the same samples in memory. The counter conversions_per_s is whole files a
// second across all threads; with contexts of their own it grows with N up to the cores.
// BM_OneStreamThreads is one stream on N threads of its own (the threads setting: the analysis
// ahead on N - 1 workers, the loops on the caller, with the lag setting as the program uses
// it): its real time against N = 1 is the single-file speed-up, its CPU time (of the whole
// process) what the hand-overs cost, for 60 s of 44.1 kHz stereo, 60 s of mono and 60 s of
// 48 kHz stereo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "svsound.h"

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 10;

const std::vector<int16_t> &samples() {
    static std::vector<int16_t> pcm;
    if (!pcm.empty()) return pcm;
    pcm.resize(static_cast<size_t>(RATE) * SECONDS * 2);
    unsigned seed = 3;
    for (size_t i = 0; i < pcm.size() / 2; i++) {
        const double t = static_cast<double>(i) / RATE;
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 331 * t) + 0.02 * noise;
        pcm[2 * i] = static_cast<int16_t>(v * 32767);
        pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v * 32767);
    }
    return pcm;
}

// A WAV file of the samples in a folder of the benchmark's own; removed at exit.
const std::string &wav_path() {
    static std::string path;
    if (!path.empty()) return path;
    char folder[] = "/tmp/svs-bench-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    path = std::string(folder) + "/in.wav";
    const std::vector<int16_t> &pcm = samples();
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    FILE *f = std::fopen(path.c_str(), "wb");
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(RATE);
    u32(RATE * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    std::fwrite(pcm.data(), 2, pcm.size(), f); // little-endian hosts
    std::fclose(f);
    std::atexit([] {
        std::string folder_of = path.substr(0, path.rfind('/'));
        for (int t = 0; t < 64; t++) std::remove((folder_of + "/out" + std::to_string(t) + ".mp3").c_str());
        std::remove(path.c_str());
        rmdir(folder_of.c_str());
    });
    return path;
}

void convert_file(int thread) {
    const std::string out = wav_path().substr(0, wav_path().rfind('/')) + "/out" + std::to_string(thread) + ".mp3";
    char name[] = "bench", prio[] = "-PRIO=NORMAL";
    char *argv[] = {name, prio};
    if (WAVtoMP3(nullptr, wav_path().c_str(), out.c_str(), 2, argv) != SVS_OK) std::abort();
}

void encode_stream() {
    const std::vector<int16_t> &pcm = samples();
    SvsSettings s;
    svs_settings_init(&s);
    SvsEncoder *e = svs_encoder_create(&s, nullptr);
    if (!e) std::abort();
    unsigned char out[SVS_FLUSH_BOUND];
    for (size_t at = 0; at < pcm.size() / 2; at += 1152) {
        const size_t n = std::min<size_t>(1152, pcm.size() / 2 - at);
        if (svs_encode(e, &pcm[2 * at], n, out, sizeof out) < 0) std::abort();
    }
    if (svs_flush(e, out, sizeof out) < 0) std::abort();
    svs_encoder_free(e);
}

// Samples of `seconds` seconds at `rate`, `channels` interleaved: the material of samples()
// repeated.
std::vector<int16_t> long_samples(int seconds, int channels) {
    const std::vector<int16_t> &pcm = samples();
    std::vector<int16_t> v;
    v.reserve(static_cast<size_t>(RATE) * seconds * channels);
    for (size_t i = 0; v.size() < static_cast<size_t>(RATE) * seconds * channels; i = (i + 2) % pcm.size()) {
        v.push_back(pcm[i]);
        if (channels == 2) v.push_back(pcm[i + 1]);
    }
    return v;
}

void one_stream(benchmark::State &state, int rate, int channels) {
    static const std::vector<int16_t> stereo = long_samples(60, 2), mono = long_samples(60, 1);
    const std::vector<int16_t> &pcm = channels == 2 ? stereo : mono;
    const size_t frames = pcm.size() / channels, chunk = 1152 * 64; // as the program hands them
    std::vector<unsigned char> out(chunk / 1152 * SVS_FRAME_BOUND + SVS_LAG_FLUSH_BOUND);
    for (auto _ : state) {
        SvsSettings s;
        svs_settings_init(&s);
        s.sample_rate = rate;
        s.channels = channels;
        s.threads = static_cast<int>(state.range(0));
        s.lag = s.threads > 1; // as the program sets it
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        if (!e) std::abort();
        size_t bytes = 0;
        for (size_t at = 0; at < frames; at += chunk) {
            const long n = svs_encode(e, &pcm[at * channels], std::min(chunk, frames - at), out.data(), out.size());
            if (n < 0) std::abort();
            bytes += static_cast<size_t>(n);
        }
        if (svs_flush(e, out.data(), out.size()) < 0) std::abort();
        svs_encoder_free(e);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["x_real_time"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_OneStreamThreads(benchmark::State &state) { one_stream(state, RATE, 2); }
void BM_OneStreamThreadsMono(benchmark::State &state) { one_stream(state, RATE, 1); }
void BM_OneStreamThreads48k(benchmark::State &state) { one_stream(state, 48000, 2); }

BENCHMARK(BM_OneStreamThreads)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStreamThreadsMono)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStreamThreads48k)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond);

template <void (*Job)(int)>
void run_threads(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    wav_path();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < n; t++) threads.emplace_back(Job, t);
        for (std::thread &t : threads) t.join();
    }
    state.counters["conversions_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

void file_job(int t) { convert_file(t); }
void stream_job(int) { encode_stream(); }

void BM_WavToMp3Threads(benchmark::State &state) { run_threads<file_job>(state); }
void BM_StreamThreads(benchmark::State &state) { run_threads<stream_job>(state); }

BENCHMARK(BM_WavToMp3Threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
