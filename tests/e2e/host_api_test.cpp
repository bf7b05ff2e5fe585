// What a host asks of the streaming encoder beside the bytes: the version it runs with, the
// delay and padding that line a decoder's output up with the input (held against libmpg123),
// and the settings' reserved fields.
#define SVS_ARG_NONNULL(index) // the misuse cases hand the library nulls on purpose
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/mpg123_decode.h"
#include "../common/wav_files.h"
#include "svsound.h"

namespace {

using namespace svs_test;

TEST(HostApi, TheVersionIsTheHeadersEverywhere) {
    EXPECT_EQ(svs_version_number(), SVSOUND_VERSION_NUMBER);
    EXPECT_EQ(std::string(svs_version()), std::to_string(SVSOUND_VERSION_MAJOR) + "." +
                                              std::to_string(SVSOUND_VERSION_MINOR) + "." +
                                              std::to_string(SVSOUND_VERSION_PATCH));
    // The program's version comes from the build, which reads it from the header.
    FILE *p = popen(SVS_CLI " --version", "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(got);
    EXPECT_NE(std::string(line).find(svs_version()), std::string::npos) << line;
    // The files that carry the version by hand name the same one.
    const std::string v = svs_version();
    const struct {
        const char *file, *holds;
    } copies[] = {{"cli/svsound.1", "\"SVsound "}, {"web/package.json", "\"version\": \""}, {"debian/changelog", "svsound ("}};
    for (const auto &c : copies) {
        const Bytes text = read_file(std::string(SVS_SOURCE_DIR) + "/" + c.file);
        EXPECT_NE(std::string(text.begin(), text.end()).find(c.holds + v), std::string::npos) << c.file << " names another version";
    }
}

// Noise under a slow tone: broadband, so that one lag alone lines it up with its decoding.
std::vector<short> material(size_t frames, int channels) {
    std::vector<short> v(frames * static_cast<size_t>(channels));
    unsigned seed = 99;
    for (size_t i = 0; i < v.size(); i++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        v[i] = static_cast<short>(std::lround(9000 * noise + 6000 * std::sin(static_cast<double>(i / channels) / 40.0)));
    }
    return v;
}

// The lag (decoded = input delayed by it) that matches channel 0 best.
long best_lag(const std::vector<short> &in, const std::vector<int16_t> &out, int channels, size_t frames) {
    long best = -1;
    double best_score = -1e300;
    for (long lag = 0; lag <= 2 * 1152; lag++) {
        double dot = 0, energy = 0;
        for (size_t i = 0; i < frames && (i + static_cast<size_t>(lag)) * channels < out.size(); i++) {
            const double a = in[i * channels], b = out[(i + static_cast<size_t>(lag)) * channels];
            dot += a * b;
            energy += b * b;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : -1e300;
        if (score > best_score) best_score = score, best = lag;
    }
    return best;
}

// The decoded stream is the delay, the input and the padding, on every setting and length (the
// last block short, exact, a single sample); the input lies where the delay says.
TEST(HostApi, DelayAndPaddingLineTheDecodingUpWithTheInput) {
    struct Case {
        int rate, channels, kbps, threads;
        size_t frames;
    };
    const Case cases[] = {{44100, 2, 320, 1, 44100}, {48000, 1, 192, 1, 1152 * 8}, {32000, 2, 256, 3, 20000},
                          {44100, 1, 128, 1, 1153},  {48000, 2, 160, 1, 1151},     {32000, 1, 64, 1, 1}};
    TempDir dir;
    for (const Case &c : cases) {
        SvsSettings s;
        svs_settings_init(&s);
        s.sample_rate = c.rate;
        s.channels = c.channels;
        s.bitrate_kbps = c.kbps;
        s.threads = c.threads;
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(svs_encoder_padding(e), -SVS_ERR_STATE); // not known before the flush
        const std::vector<short> pcm = material(c.frames, c.channels);
        Bytes mp3(svs_encode_bound(e, c.frames));
        const long n = svs_encode(e, pcm.data(), c.frames, mp3.data(), mp3.size());
        ASSERT_GE(n, 0);
        mp3.resize(static_cast<size_t>(n) + svs_flush_bound(e));
        const long m = svs_flush(e, mp3.data() + n, mp3.size() - static_cast<size_t>(n));
        ASSERT_GE(m, 0);
        mp3.resize(static_cast<size_t>(n + m));
        const int delay = svs_encoder_delay(e), padding = svs_encoder_padding(e);
        svs_encoder_free(e);
        EXPECT_EQ(delay, 1057);
        ASSERT_GE(padding, 0) << c.frames;

        const Decoded d = decode_mpg123(dir.write("delay.mp3", mp3));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pcm.size() / static_cast<size_t>(c.channels), delay + c.frames + static_cast<size_t>(padding))
            << c.rate << " Hz, " << c.frames << " sample frames";
        if (c.frames >= 4 * 1152) {
            EXPECT_EQ(best_lag(pcm, d.pcm, c.channels, c.frames), delay) << c.rate << " Hz";
        }
    }

    // A stream given no sample has no frame and no padding.
    SvsSettings s;
    svs_settings_init(&s);
    SvsEncoder *e = svs_encoder_create(&s, nullptr);
    ASSERT_NE(e, nullptr);
    unsigned char out[SVS_FLUSH_BOUND];
    EXPECT_EQ(svs_flush(e, out, sizeof out), 0);
    EXPECT_EQ(svs_encoder_padding(e), 0);
    svs_encoder_free(e);
    EXPECT_EQ(svs_encoder_delay(nullptr), -SVS_ERR_ARGUMENT);
    EXPECT_EQ(svs_encoder_padding(nullptr), -SVS_ERR_ARGUMENT);
}

// A reserved field that is not 0 is a setting this library does not know: refused, whichever
// it is, rather than ignored.
TEST(HostApi, AReservedSettingThatIsNotZeroIsRefused) {
    SvsSettings s;
    svs_settings_init(&s);
    const size_t slots = sizeof s.reserved / sizeof s.reserved[0];
    for (size_t i = 0; i < slots; i++) {
        SvsSettings t = s;
        t.reserved[i] = 1;
        int error = 0;
        EXPECT_EQ(svs_encoder_create(&t, &error), nullptr) << i;
        EXPECT_EQ(error, SVS_ERR_ARGUMENT) << i;
    }
    int error = -1;
    SvsEncoder *e = svs_encoder_create(&s, &error);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(error, SVS_OK);
    svs_encoder_free(e);
}

} // namespace
