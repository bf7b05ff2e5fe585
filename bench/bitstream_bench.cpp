#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "../tests/common/encoder_context.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "encoder/encoder.h"
#include "quantize/huffman.h"

namespace {

// One stereo frame at 44.1 kHz, 128 kbit/s, values shaped like music, formatted and written
// again and again; every frame fills its own area, so the queue is empty after each. The
// second argument checks the frame's invariants as the encoder does (its cost, against the
// whole encode of BM_EncodeRealtime).
void BM_FormatFrame(benchmark::State &state) {
    using namespace svs;
    CodecConfig c{};
    c.sample_rate = 44100;
    c.bitrate_kbps = 128;
    c.error_protection = static_cast<int>(state.range(0));
    svs_test::encoder_init(c);
    parse_huffman_text(svs_test::C().quantize.huffman);
    static int magnitudes[2][2][576];
    static int quant[2][2][576];
    static double spectrum[2][2][576];
    std::mt19937 rng(5);
    SideInfo side{};
    int total = 0;
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            for (int i = 0; i < 576; i++) {
                magnitudes[gr][ch][i] = i < 160 ? static_cast<int>(rng() % (1 + 8 * (160 - i) / 160)) : (i < 260 ? rng() % 2 : 0);
                spectrum[gr][ch][i] = (rng() & 1) ? -1.0 : 1.0;
            }
            GranuleInfo &g = side.granule[gr][ch];
            g.part2_3_length = granule_bits(svs_test::C().quantize.huffman, magnitudes[gr][ch], g);
            g.global_gain = 170;
            total += g.part2_3_length;
        }
    const int frame_bits = 417 * 8;
    side.stuffing_bits = frame_bits - 8 * (4 + 2 * c.error_protection + 32) - total;
    if (side.stuffing_bits < 0) {
        state.SkipWithError(("the values do not fit: " + std::to_string(total)).c_str());
        return;
    }
    ScaleFactors sf{};
    static uint8_t out[2048];
    FrameCheck check;
    frame_check_reset(check);
    FrameCheck *checked = state.range(1) ? &check : nullptr;
    for (auto _ : state) {
        std::memcpy(quant, magnitudes, sizeof quant);
        side.main_data_begin = 0;
        writer_begin(svs_test::C().writer, out);
        format_frame(svs_test::C().formatter, svs_test::C().writer, svs_test::C().quantize.huffman, frame_bits,
                     encoder_settings(svs_test::C()), quant, side, sf, spectrum, checked);
        benchmark::DoNotOptimize(out[100]);
    }
    if (check.failed) state.SkipWithError(check.violation);
    state.SetBytesProcessed(state.iterations() * 417);
    encoder_exit(svs_test::C(), out);
}
BENCHMARK(BM_FormatFrame)->ArgNames({"crc", "check"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

} // namespace
