// End to end: 30 s of 44.1 kHz stereo at 128 kbit/s through the encoder.
//
//   BM_EncodeRealtime   the frame driver as the front end runs it (encoder_init, one
//                       encoder_encode per 1152 sample frames, encoder_exit); the counter
//                       x_realtime is seconds of audio per second of encoding.
//   BM_EncodeStages     the same frames with the stages called one by one in the driver's order,
//                       timing each; counters are milliseconds per 30 s of audio.
//   BM_EncodeThreads/N  N conversions of those frames at once, on N threads, each with an
//                       encoder context of its own; conversions_per_s counts whole conversions
//                       per second of wall time.
//
// The signal is fixed (chords, a noise bed, clicks and a silent gap), so runs compare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "../tests/common/encoder_context.h"
#include "analysis/fft.h"
#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "encoder/encoder.h"
#include "common/mathfn.h"
#include "quantize/loop.h"

namespace {

using namespace svs;

constexpr int RATE = 44100;
constexpr int SECONDS = 30;
// Rounded up so that the tail gets a frame: 44100 * 30 = 1323000 samples per channel give 1148
// full frames and 504 samples over, hence 1149.
constexpr int FRAMES = (RATE * SECONDS + 1151) / 1152;

// Built on the first call and then reused. The filling takes no lock, so a benchmark with threads
// has to fetch the signal before it starts them, as BM_EncodeThreads does.
const std::vector<int16_t> &signal() {
    static std::vector<int16_t> pcm;
    if (!pcm.empty()) return pcm;
    // 2304 is 1152 samples for each of two channels. The zeros matter for the last frame, where
    // the loop below writes 504 samples per channel and leaves 648 silent.
    pcm.assign(static_cast<size_t>(FRAMES) * 2304, 0);
    unsigned seed = 1;
    const double chord[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63},
                                {196.0, 246.94, 293.66}};
    for (int i = 0; i < RATE * SECONDS; i++) {
        const double t = static_cast<double>(i) / RATE;
        const int c = static_cast<int>(t) % 4;
        const double since = t - static_cast<int>(t);
        double v = 0;
        // A chord starts each second and decays to exp(-2), about 0.14, by its end; the division
        // by 3 keeps the sum of three sines within -1 to 1.
        for (int k = 0; k < 3; k++) v += m_sin(2 * PI * chord[c][k] * t) * m_exp(-2.0 * since) / 3;
        // Unsigned arithmetic wraps by definition, so the noise repeats on every run; bits 8 to 23
        // give 0 to 65535, scaled to -1 up to just under 1.
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        // Silent from 9.5 to 10, 19.5 to 20 and 29.5 to 30 s.
        const bool gap = static_cast<int>(t) % 10 == 9 && since > 0.5;
        const bool click = i % 11025 < 8;
        double left = gap ? 0 : 0.6 * v + 0.03 * noise + (click ? 0.5 : 0.0);
        // The cosine has a period of 4 s, so the chord on the right fades, turns to the opposite
        // sign (factor -1 at t = 2) and comes back, which varies how alike the channels are.
        double right = gap ? 0 : 0.5 * v * m_cos(2 * PI * 0.25 * t) + 0.03 * noise;
        pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(left * 32767);
        pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(right * 32767);
    }
    return pcm;
}

CodecConfig config() {
    CodecConfig c{};
    c.sample_rate = RATE;
    c.mode = 0;
    c.bitrate_kbps = 128;
    c.original = 1;
    return c;
}

void BM_EncodeRealtime(benchmark::State &state) {
    const std::vector<int16_t> &pcm = signal();
    static uint8_t buffer[2048];
    size_t bytes = 0;
    for (auto _ : state) {
        // Opening and closing the encoder is inside the timed loop, so x_realtime covers a whole
        // conversion.
        const EncoderSizes *sizes = svs_test::encoder_init(config());
        if (!sizes) {
            state.SkipWithError("encoder_init failed");
            return;
        }
        bytes = 0;
        // The count 2304 is of values over both channels. Each call is given the start of buffer
        // again, as only the number of bytes is kept.
        for (int f = 0; f < FRAMES; f++)
            bytes += static_cast<size_t>(encoder_encode(svs_test::C(), 2304, &pcm[static_cast<size_t>(f) * 2304], buffer));
        bytes += static_cast<size_t>(encoder_exit(svs_test::C(), buffer));
        benchmark::DoNotOptimize(bytes);
    }
    // A rate counter is divided by the measured time: 10 iterations in 3 s would give 30 * 10 / 3
    // = 100. Without UseRealTime that is CPU time.
    state.counters["x_realtime"] = benchmark::Counter(SECONDS * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeRealtime)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One conversion of the signal in a context of its own; returns the bytes.
size_t convert_alone(const std::vector<int16_t> &pcm) {
    svs_test::ContextPtr ctx = svs_test::open_context(config());
    // Zero marks a context that could not be opened; BM_EncodeThreads looks for it after the
    // joins.
    if (!ctx) return 0;
    // Not static as in the other benchmarks, because several threads run this function at once.
    uint8_t buffer[2048];
    size_t bytes = 0;
    for (int f = 0; f < FRAMES; f++)
        bytes += static_cast<size_t>(encoder_encode(*ctx, 2304, &pcm[static_cast<size_t>(f) * 2304], buffer));
    return bytes + static_cast<size_t>(encoder_exit(*ctx, buffer));
}

void BM_EncodeThreads(benchmark::State &state) {
    const std::vector<int16_t> &pcm = signal();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<size_t> bytes(static_cast<size_t>(n), 0);
        std::vector<std::thread> threads;
        // Each thread writes its own element of a vector that doesn't grow, so no lock is needed;
        // i is captured by value because the loop goes on changing it.
        for (int i = 0; i < n; i++) threads.emplace_back([&, i] { bytes[static_cast<size_t>(i)] = convert_alone(pcm); });
        for (std::thread &t : threads) t.join();
        for (size_t b : bytes)
            if (b == 0) {
                state.SkipWithError("a conversion could not be opened");
                return;
            }
        benchmark::DoNotOptimize(bytes.data());
    }
    // Registered with UseRealTime, so the rate is over wall time. The CPU time of the calling
    // thread, which mostly waits in join, would overstate it.
    state.counters["conversions_per_s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The stages one by one, in the order of encoder_encode (de-interleave and padding included in
// "driver").
void BM_EncodeStages(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    const std::vector<int16_t> &pcm_in = signal();
    static uint8_t buffer[2048];
    static double sb[2][3][18][32];
    static int16_t rows[2][1152]; // the driver's de-interleaved samples
    double t_psy = 0, t_poly = 0, t_mdct = 0, t_loop = 0, t_format = 0, t_driver = 0;
    auto ms = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        if (!svs_test::encoder_init(config())) {
            state.SkipWithError("encoder_init failed");
            return;
        }
        // sb outlives an iteration, so the last conversion's subband samples are cleared before a
        // new one starts.
        std::memset(sb, 0, sizeof sb);
        for (int f = 0; f < FRAMES; f++) {
            const int16_t *block = &pcm_in[static_cast<size_t>(f) * 2304];
            auto t0 = clock::now();
            writer_begin(svs_test::C().writer, buffer);
            for (int i = 0; i < 1152; i++) {
                rows[0][i] = block[2 * i];
                rows[1][i] = block[2 * i + 1];
            }
            // Has to come before the length and settings are read, since it moves the encoder on
            // to this frame's length.
            next_frame_length(svs_test::C());
            const FrameLength length = encoder_frame_length(svs_test::C());
            FrameSettings settings = encoder_settings(svs_test::C());
            auto t1 = clock::now();
            // Granules go in time order for each channel, as the model keeps a history per
            // channel. Its ratios and entropies feed iteration_loop, and it is given the granule
            // records that mdct_granules takes later.
            for (int gr = 0; gr < 2; gr++)
                for (int ch = 0; ch < 2; ch++)
                    psy_model(svs_test::C().psy, &rows[ch][576 * gr], psy_history(svs_test::C().psy, ch), ch, 44100.0, svs_test::C().frame.psy_ratio.l[gr][ch],
                              svs_test::C().frame.psy_ratio.s[gr][ch], svs_test::C().frame.perceptual_entropy[gr][ch], svs_test::C().frame.side_info.granule[gr][ch]);
            auto t2 = clock::now();
            // Moved on by each call, 18 * 32 = 576 samples per granule. The calls are made one by
            // one here, so polyphase_ms is the cost of that form, not of
            // polyphase_analyze_granule.
            const int16_t *pos[2] = {rows[0], rows[1]};
            for (int slot = 1; slot <= 2; slot++)
                for (int ch = 0; ch < 2; ch++)
                    for (int k = 0; k < 18; k++) polyphase_analyze(svs_test::C().filterbank, pos[ch], ch, sb[ch][slot][k]);
            auto t3 = clock::now();
            mdct_granules(sb, svs_test::C().frame.spectrum, 2, svs_test::C().frame.side_info, 2);
            auto t4 = clock::now();
            iteration_loop(svs_test::C().quantize, svs_test::C().frame.perceptual_entropy, svs_test::C().frame.spectrum, svs_test::C().frame.psy_ratio, svs_test::C().frame.side_info, svs_test::C().frame.quantized, length.mean_bits, 2,
                           svs_test::C().frame.scalefactors, settings, length.frame_bits);
            auto t5 = clock::now();
            format_frame(svs_test::C().formatter, svs_test::C().writer, svs_test::C().quantize.huffman, length.frame_bits, encoder_settings(svs_test::C()), svs_test::C().frame.quantized, svs_test::C().frame.side_info, svs_test::C().frame.scalefactors, svs_test::C().frame.spectrum);
            auto t6 = clock::now();
            // Neighbouring stages share a clock reading, so the six times add up to the whole
            // frame with no gap; opening and closing the encoder are in none of them.
            t_driver += ms(t0, t1);
            t_psy += ms(t1, t2);
            t_poly += ms(t2, t3);
            t_mdct += ms(t3, t4);
            t_loop += ms(t4, t5);
            t_format += ms(t5, t6);
        }
        encoder_exit(svs_test::C(), buffer);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["driver_ms"] = t_driver / n;
    state.counters["psy_ms"] = t_psy / n;
    state.counters["polyphase_ms"] = t_poly / n;
    state.counters["mdct_ms"] = t_mdct / n;
    state.counters["loops_ms"] = t_loop / n;
    state.counters["format_ms"] = t_format / n;
}
BENCHMARK(BM_EncodeStages)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
