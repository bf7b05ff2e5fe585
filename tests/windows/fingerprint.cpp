// Prints the values on which the encoder's output rests, one per line, so that the Linux build
// and the two Windows builds can be compared line by line: the math functions over the ranges
// the stages call them with, and the frame driver's arithmetic (padding, frame_bits, mean_bits,
// bytes returned) over a few configurations. A difference names the function and argument, or
// the configuration and frame, at which the builds part.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../common/encoder_context.h"
#include "../common/fnv.h"
#include "encoder/encoder.h"
#include "common/mathfn.h"
#include "quantize/high_loop.h"

namespace {

uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Seventeen significant digits tell any two doubles apart, so a build that forms a different
// argument shows it on the left of the line, apart from a difference in the result.
void line1(const char *name, double x, double r) {
    std::printf("%s(%.17g) = %016" PRIx64 "\n", name, x, bits_of(r));
}

void line2(const char *name, double x, double y, double r) {
    std::printf("%s(%.17g, %.17g) = %016" PRIx64 "\n", name, x, y, bits_of(r));
}

void math_values() {
    // x runs to about 24.69 either side of zero, nearly four full turns for sine and cosine. The
    // exponential gets 0.3 of that, about -7.41 to 7.41, and the square root gets x * x so that
    // its argument is not negative.
    for (int k = -2000; k <= 2000; k++) {
        const double x = k * 0.0123456789;
        line1("m_sin", x, svs::m_sin(x));
        line1("m_cos", x, svs::m_cos(x));
        line1("m_exp", x * 0.3, svs::m_exp(x * 0.3));
        line1("m_sqrt", x * x, svs::m_sqrt(x * x));
    }
    for (int k = 1; k <= 4000; k++) {
        // k * k is computed in int; the largest, 16,000,000, fits. x covers 0.0031 to 49600, and
        // the reciprocals below extend the test to the other side of 1.
        const double x = k * k * 0.0031;
        line1("m_log", x, svs::m_log(x));
        line1("m_log", 1.0 / x, svs::m_log(1.0 / x));
    }
    // Step sizes, the 3/4 power of the quantizer, and levels in decibels.
    for (int k = -400; k <= 400; k++) line2("m_pow", 2.0, k / 4.0, svs::m_pow(2.0, k / 4.0));
    for (int k = 0; k <= 3000; k++) {
        // k = 0 gives a base of exactly zero, and k = 3000 gives 11100 + 117000 = 128100.
        const double x = k * 3.7 + k * k * 0.013;
        line2("m_pow", x, 0.75, svs::m_pow(x, 0.75));
        line2("m_pow", x, 4.0 / 3.0, svs::m_pow(x, 4.0 / 3.0));
    }
    for (int k = -300; k <= 300; k++) line2("m_pow", 10.0, k * 0.0731, svs::m_pow(10.0, k * 0.0731));
    for (int i = -40; i <= 40; i++)
        for (int j = -40; j <= 40; j++) {
            // Odd steps are nudged off the even grid: i = 1 gives 0.371 and i = -1 gives -0.369. i
            // = 0 and j = 0 keep the axes and the origin, so atan2(0, 0) is covered too.
            const double y = i * 0.37 + (i & 1) * 1e-3, x = j * 0.29 - (j & 1) * 1e-3;
            line2("m_atan2", y, x, svs::m_atan2(y, x));
        }
    // The tables of the stages, with their arguments formed as the stages form them.
    const double pi_36 = 0.08726646259971639, pi_12 = 0.2617993877991492;
    const double pi_72 = 0.043633231299858195, pi_24 = 0.1308996938995746;
    const double pi_64 = 0.04908738521234047;
    for (int k = 0; k < 36; k++) line1("window36", pi_36 * (k + 0.5), svs::m_sin(pi_36 * (k + 0.5)));
    for (int k = 0; k < 12; k++) line1("window12", pi_12 * (k + 0.5), svs::m_sin(pi_12 * (k + 0.5)));
    // The factors multiply from left to right, so pi_72 * (2k + 19) is rounded before (2m + 1)
    // comes in. Regrouping them could change the last bit of the argument.
    for (int m = 0; m < 18; m++)
        for (int k = 0; k < 36; k++)
            line1("long_kernel", pi_72 * (2 * k + 19) * (2 * m + 1), svs::m_cos(pi_72 * (2 * k + 19) * (2 * m + 1)));
    for (int m = 0; m < 6; m++)
        for (int k = 0; k < 12; k++)
            line1("short_kernel", pi_24 * (2 * k + 7) * (2 * m + 1), svs::m_cos(pi_24 * (2 * k + 7) * (2 * m + 1)));
    // Here the integers multiply first and exactly, from 63 * 16 = 1008 down to 63 * -47 = -2961,
    // and only the product with pi_64 is rounded.
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 64; k++)
            line1("polyphase", (2 * i + 1) * (16 - k) * pi_64, svs::m_cos((2 * i + 1) * (16 - k) * pi_64));
    // The shift halves the length each time, from 1024 at m = 0 to 2 at m = 9, so theta ends at
    // pi.
    for (int m = 0; m < 10; m++) {
        const double theta = 2.0 * svs::PI / (1024 >> m);
        line1("fft_step_cos", theta, svs::m_cos(theta));
        line1("fft_step_sin", theta, svs::m_sin(theta));
    }
    for (int i = 0; i < 1024; i++) {
        const double a = 2.0 * svs::PI * (i - 0.5) / 1024.0;
        line1("psy_window", a, svs::m_cos(a));
    }
    // The literal rounds to the same double as 4.0 / 3.0.
    for (int i = 0; i < 8206; i++) line2("four_thirds", i, 1.3333333333333333, svs::m_pow(i, 1.3333333333333333));
    for (int q = -1000; q <= 1000; q++) line2("step", 2.0, q / 4.0, svs::m_pow(2.0, q / 4.0));
    for (int k = -600; k <= 600; k++) {
        // x is itself a result of m_exp, so a build that differs there also prints a different
        // argument here. It is positive throughout, as a logarithm needs.
        const double x = svs::m_exp(k * 0.0731);
        line1("high_log", x, svs::high_log(x));
    }
}

void frame_driver(int rate, int mode, int kbps, int crc, int coding = svs::ENCODER_CODING_CLASSIC, int joint = 0) {
    svs::CodecConfig config{};
    config.sample_rate = rate;
    config.mode = mode;
    config.bitrate_kbps = kbps;
    config.error_protection = crc;
    config.original = 1;
    // A null result is printed as a refusal and not treated as an error, so the builds are also
    // compared on which configurations they accept.
    const svs::EncoderSizes *sizes = svs_test::encoder_init(config);
    if (!sizes) {
        std::printf("svs_test::encoder_init(%d, %d, %d, %d) refused\n", rate, mode, kbps, crc);
        return;
    }
    if (coding != svs::ENCODER_CODING_CLASSIC) {
        svs::encoder_set_coding(svs_test::C(), coding, joint);
        std::printf("high coding%s\n", joint ? ", joint stereo" : "");
    }
    std::printf("svs_test::encoder_init(%d, %d, %d, %d): %d values, %d bytes, %d slots + %016" PRIx64 "\n", rate,
                mode, kbps, crc, sizes->values_per_block, sizes->buffer_size,
                svs::encoder_frame_length(svs_test::C()).whole_slots, bits_of(svs::encoder_frame_length(svs_test::C()).slot_fraction));
    static int16_t block[2304];
    static uint8_t buffer[2048];
    uint32_t noise = 7;
    for (int frame = 0; frame < 60; frame++) {
        for (int i = 0; i < sizes->values_per_block; i++) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, and the seed restarts at 7 in
            // each call, so every build encodes the same noise.
            noise = noise * 1664525u + 1013904223u;
            // The top 14 bits give 0 to 16383, which becomes -8192 to 8191. The cast to int comes
            // before the subtraction because unsigned values would wrap instead of going negative.
            block[i] = static_cast<int16_t>(static_cast<int>(noise >> 18) - 8192);
        }
        const int n = svs::encoder_encode(svs_test::C(), sizes->values_per_block, block, buffer);
        const uint64_t hash = svs_test::fnv1a(buffer, static_cast<size_t>(n));
        std::printf("  frame %d: padding %d, frame_bits %d, mean_bits %d, lag %016" PRIx64
                    ", %d bytes %016" PRIx64 "\n",
                    frame, svs::encoder_header(svs_test::C()).padding_bit, svs::encoder_frame_length(svs_test::C()).frame_bits,
                    svs::encoder_frame_length(svs_test::C()).mean_bits, bits_of(svs::encoder_frame_length(svs_test::C()).slot_lag), n, hash);
    }
    // The encoder is ended before the next call runs encoder_init again, as the calls share
    // svs_test::C().
    std::printf("  exit: %d bytes\n", svs::encoder_exit(svs_test::C(), buffer));
}

} // namespace

int main() {
    math_values();
    frame_driver(44100, 0, 128, 0);
    frame_driver(44100, 3, 64, 1);
    frame_driver(48000, 0, 320, 1);
    frame_driver(32000, 3, 56, 0);
    frame_driver(44100, 0, 32, 1);
    frame_driver(22050, 0, 128, 0);
    frame_driver(44100, 0, 128, 0, svs::ENCODER_CODING_HIGH, 1);
    frame_driver(48000, 0, 96, 1, svs::ENCODER_CODING_HIGH, 0);
    frame_driver(32000, 3, 64, 0, svs::ENCODER_CODING_HIGH, 0);
    return 0;
}
