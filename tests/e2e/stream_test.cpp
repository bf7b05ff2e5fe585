// The streaming encoder against WAVtoMP3: the same samples and words give the same bytes,
// whatever the sizes of the pieces the samples come in; and every misuse gives its code and
// leaves the encoder as it was.
// The misuse cases hand the library nulls on purpose.
#define SVS_ARG_NONNULL(index)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../common/fnv.h"
#include "../common/wav_files.h"
#include "matrix.h"
#include "svsound.h"

namespace {

using namespace svs_test;

// WAVtoMP3's bytes for a file of these values and words.
Bytes convert(const TempDir &dir, int channels, int rate, const std::vector<int16_t> &values,
              std::vector<std::string> words) {
    const std::string in = dir.write("in.wav", wav16(channels, rate, values));
    const std::string out = dir.file("out.mp3");
    words.insert(words.begin(), "svsound");
    words.push_back("-PRIO=NORMAL");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    EXPECT_EQ(WAVtoMP3(nullptr, in.c_str(), out.c_str(), static_cast<int>(argv.size()), argv.data()), SVS_OK);
    return read_file(out);
}

// The streaming encoder's bytes for the same, handed over chunk sample frames at a time.
Bytes stream(int channels, int rate, const std::vector<int16_t> &values, const std::vector<std::string> &words,
             size_t chunk, bool floats = false) {
    SvsSettings s;
    svs_settings_init(&s);
    s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
    s.sample_rate = rate;
    s.channels = channels;
    std::vector<const char *> w;
    for (const std::string &word : words) w.push_back(word.c_str());
    EXPECT_EQ(svs_settings_parse(&s, static_cast<int>(w.size()), w.data()), static_cast<int>(w.size()));
    int error = -1;
    SvsEncoder *e = svs_encoder_create(&s, &error);
    EXPECT_NE(e, nullptr) << svs_strerror(error);
    if (!e) return {};
    const size_t frames = values.size() / channels;
    Bytes mp3;
    std::vector<unsigned char> out;
    std::vector<float> f;
    for (size_t at = 0; at < frames; at += chunk) {
        const size_t n = std::min(chunk, frames - at);
        out.resize(svs_encode_bound(e, n));
        long got;
        if (floats) {
            // Every 16-bit value v is exactly v / 32768 as a float, and comes back as itself.
            f.resize(n * channels);
            for (size_t i = 0; i < f.size(); i++) f[i] = values[at * channels + i] / 32768.0f;
            got = svs_encode_float(e, f.data(), n, out.data(), out.size());
        } else {
            got = svs_encode(e, &values[at * channels], n, out.data(), out.size());
        }
        EXPECT_GE(got, 0) << svs_strerror(static_cast<int>(got));
        if (got < 0) break;
        EXPECT_LE(static_cast<size_t>(got), out.size());
        mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    }
    out.resize(SVS_FLUSH_BOUND);
    const long got = svs_flush(e, out.data(), out.size());
    EXPECT_GE(got, 0) << svs_strerror(static_cast<int>(got));
    if (got > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    svs_encoder_free(e);
    return mp3;
}

std::vector<int16_t> material(const Case &c, const TempDir &dir) {
    std::vector<int16_t> src;
    if (c.signal == SAMPLE) {
        EXPECT_TRUE(load_sample(dir, src));
    } else {
        src = make_signal(c.signal, c.rate, c.channels, static_cast<int>(std::lround(c.seconds * c.rate)));
    }
    return src;
}

std::vector<std::string> words_of(const Case &c) {
    std::vector<std::string> words = {"-BR", std::to_string(c.kbps)};
    if (c.crc) words.push_back("-CRC");
    if (c.mono_option) words.push_back("-MONO");
    return words;
}

class StreamMatrix : public ::testing::TestWithParam<Case> {};

// The golden checksums are WAVtoMP3's bytes (the matrix of the whole-file suite checks them
// there): the stream must give them for every way of cutting the samples.
TEST_P(StreamMatrix, GivesTheBytesOfTheWholeFileForEveryChunkSize) {
    const Case &c = GetParam();
    TempDir dir;
    const std::vector<int16_t> src = material(c, dir);
    const size_t whole = src.size() / c.channels + 1;
    for (size_t chunk : {size_t(1), size_t(7), size_t(1152), size_t(4096), whole}) {
        const Bytes mp3 = stream(c.channels, c.rate, src, words_of(c), chunk);
        EXPECT_EQ(fnv1a(mp3), c.golden) << "chunks of " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, StreamMatrix, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The channel words and the header bits, on stereo and mono input, against WAVtoMP3 itself;
// float samples that stand for 16-bit values exactly give those values' stream.
TEST(StreamWords, ChannelWordsAndHeaderBitsAsWavToMp3) {
    TempDir dir;
    const std::vector<std::vector<std::string>> word_sets = {
        {"-SWAP"}, {"-LM"}, {"-RM"}, {"-DM", "-BR", "96"}, {"-COPY", "-P", "-C", "-CRC"}, {"-192000"}, {"-swap", "-crc"},
    };
    for (int channels : {1, 2}) {
        const std::vector<int16_t> src = make_signal(NOISE, 48000, channels, 1152 * 3 + 500);
        for (const auto &words : word_sets) {
            const Bytes want = convert(dir, channels, 48000, src, words);
            std::string name;
            for (const auto &w : words) name += w + " ";
            EXPECT_EQ(stream(channels, 48000, src, words, 1000), want) << channels << " channels, " << name;
            EXPECT_EQ(stream(channels, 48000, src, words, 1152, true), want) << "floats, " << name;
        }
    }
}

TEST(StreamFloat, ConvertsToTheNearestValueHeldInRange) {
    // 1.0 and above hold at 32767, -1.0 is -32768, halves round away from zero, NaN is 0.
    const std::vector<float> f = {1.0f, 2.0f, -1.0f, -3.0f, 0.5f / 32768, -0.5f / 32768, 1.5f / 32768, NAN, 0.0f};
    const std::vector<int16_t> v = {32767, 32767, -32768, -32768, 1, -1, 2, 0, 0};
    std::vector<int16_t> values, expect;
    std::vector<float> floats;
    for (int rep = 0; rep < 400; rep++) {
        values.insert(values.end(), v.begin(), v.end());
        floats.insert(floats.end(), f.begin(), f.end());
    }
    auto run = [](const void *pcm, bool as_float, size_t frames) {
        SvsSettings s;
        svs_settings_init(&s);
        s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
        s.channels = 1;
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        std::vector<unsigned char> out(svs_encode_bound(e, frames) + SVS_FLUSH_BOUND);
        long n = as_float ? svs_encode_float(e, static_cast<const float *>(pcm), frames, out.data(), out.size())
                          : svs_encode(e, static_cast<const short *>(pcm), frames, out.data(), out.size());
        long m = svs_flush(e, out.data() + n, out.size() - n);
        svs_encoder_free(e);
        out.resize(static_cast<size_t>(n + m));
        return out;
    };
    EXPECT_EQ(run(floats.data(), true, floats.size()), run(values.data(), false, values.size()));
}

// Each misuse: its code, and the encoder carries on (or stays ended) as before.
TEST(StreamMisuse, EachMisuseGivesItsCodeAndBreaksNothing) {
    SvsSettings s;
    svs_settings_init(&s);
    s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
    int error = 0;
    struct Bad {
        const char *what;
        void (*change)(SvsSettings &);
        int code;
    };
    const Bad bad[] = {
        {"rate 22050", [](SvsSettings &x) { x.sample_rate = 22050; }, SVS_ERR_SAMPLE_RATE},
        {"rate 0", [](SvsSettings &x) { x.sample_rate = 0; }, SVS_ERR_SAMPLE_RATE},
        {"3 channels", [](SvsSettings &x) { x.channels = 3; }, SVS_ERR_CHANNELS},
        {"0 channels", [](SvsSettings &x) { x.channels = 0; }, SVS_ERR_CHANNELS},
        {"bitrate 100", [](SvsSettings &x) { x.bitrate_kbps = 100; }, SVS_ERR_BITRATE},
        {"bitrate -1", [](SvsSettings &x) { x.bitrate_kbps = -1; }, SVS_ERR_BITRATE},
        {"mode 9", [](SvsSettings &x) { x.channel_mode = 9; }, SVS_ERR_ARGUMENT},
        {"coding 2", [](SvsSettings &x) { x.coding = 2; }, SVS_ERR_ARGUMENT},
        {"coding -1", [](SvsSettings &x) { x.coding = -1; }, SVS_ERR_ARGUMENT},
        {"stereo 3", [](SvsSettings &x) { x.stereo = 3; }, SVS_ERR_ARGUMENT},
        {"joint stereo with classic",
         [](SvsSettings &x) {
             x.coding = SVS_CODING_CLASSIC;
             x.stereo = SVS_STEREO_JOINT;
         },
         SVS_ERR_ARGUMENT},
    };
    for (const Bad &b : bad) {
        SvsSettings t = s;
        b.change(t);
        error = 0;
        EXPECT_EQ(svs_encoder_create(&t, &error), nullptr) << b.what;
        EXPECT_EQ(error, b.code) << b.what;
        EXPECT_STRNE(svs_strerror(error), svs_strerror(-999)) << b.what;
    }
    EXPECT_EQ(svs_encoder_create(nullptr, &error), nullptr);
    EXPECT_EQ(error, SVS_ERR_ARGUMENT);
    const char *zero_rate[] = {"-BR", "0"};
    SvsSettings t = s;
    EXPECT_EQ(svs_settings_parse(&t, 2, zero_rate), 2);
    EXPECT_EQ(svs_encoder_create(&t, &error), nullptr);
    EXPECT_EQ(error, SVS_ERR_BITRATE);
    const std::string long_word(256, 'x');
    const char *too_long[] = {long_word.c_str()};
    EXPECT_EQ(svs_settings_parse(&t, 1, too_long), -SVS_ERR_TOO_LONG);
    const char *stops[] = {"-CRC", "file.wav", "-MONO"};
    t = s;
    EXPECT_EQ(svs_settings_parse(&t, 3, stops), 1);
    EXPECT_EQ(t.crc, 1);
    EXPECT_EQ(t.channel_mode, SVS_MODE_STEREO);

    // Null handle and buffers.
    short pcm[2 * 1152] = {};
    unsigned char out[SVS_FLUSH_BOUND];
    EXPECT_EQ(svs_encode(nullptr, pcm, 1, out, sizeof out), -SVS_ERR_ARGUMENT);
    EXPECT_EQ(svs_flush(nullptr, out, sizeof out), -SVS_ERR_ARGUMENT);
    EXPECT_EQ(svs_encode_bound(nullptr, 5), 0u);
    svs_encoder_free(nullptr);

    SvsEncoder *e = svs_encoder_create(&s, &error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(svs_encode(e, nullptr, 10, out, sizeof out), -SVS_ERR_ARGUMENT);
    // More frames than a call takes (its count would not fit a long of 32 bits): refused before
    // a sample is read, whatever room the caller claims.
    EXPECT_EQ(svs_encode(e, pcm, size_t(SVS_MAX_CALL_FRAMES) + 1, out, SIZE_MAX), -SVS_ERR_ARGUMENT);
    EXPECT_EQ(svs_encode_float(e, reinterpret_cast<const float *>(pcm), SIZE_MAX / 2, out, SIZE_MAX), -SVS_ERR_ARGUMENT);
    EXPECT_EQ(svs_encode(e, pcm, 0, nullptr, 0), 0);
    // Below the bound nothing is taken: the same call with room gives what a fresh one does.
    EXPECT_EQ(svs_encode_bound(e, 1151), 0u);
    EXPECT_EQ(svs_encode(e, pcm, 1151, nullptr, 0), 0);
    EXPECT_EQ(svs_encode_bound(e, 1), size_t(SVS_FRAME_BOUND));
    EXPECT_EQ(svs_encode(e, pcm, 1, out, SVS_FRAME_BOUND - 1), -SVS_ERR_BUFFER);
    EXPECT_GE(svs_encode(e, pcm, 1, out, SVS_FRAME_BOUND), 0);
    EXPECT_EQ(svs_flush(e, out, SVS_FLUSH_BOUND - 1), -SVS_ERR_BUFFER);
    EXPECT_GT(svs_flush(e, out, sizeof out), 0);
    EXPECT_EQ(svs_encode(e, pcm, 1, out, sizeof out), -SVS_ERR_STATE);
    EXPECT_EQ(svs_flush(e, out, sizeof out), -SVS_ERR_STATE);
    svs_encoder_free(e);

    // A stream given no sample is empty.
    e = svs_encoder_create(&s, &error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(svs_flush(e, out, sizeof out), 0);
    svs_encoder_free(e);
    EXPECT_NE(std::string(svs_version()), "");
}

} // namespace

namespace {

using namespace svs_test;

// The example host reads a WAV file on its standard input and writes the program's bytes.
TEST(StreamExample, WritesTheProgramsBytesForEveryChunkSize) {
    TempDir dir;
    struct Input {
        int channels, rate, frames;
        std::vector<std::string> words;
    };
    const Input inputs[] = {
        {2, 44100, 1152 * 5 + 17, {"-BR", "192", "-CRC"}},
        {1, 32000, 3000, {}},
        {2, 48000, 1152 * 2, {"-MONO"}},
        {2, 44100, 999, {"-SWAP", "-COPY"}},
    };
    for (const Input &in : inputs) {
        const std::vector<int16_t> src = make_signal(NOISE, in.rate, in.channels, in.frames);
        const std::string wav = dir.write("in.wav", wav16(in.channels, in.rate, src));
        std::string words;
        for (const std::string &w : in.words) words += " " + w;
        ASSERT_EQ(std::system(("'" SVS_CLI "' --quiet '" + wav + "' '" + dir.file("want.mp3") + "'" + words).c_str()), 0);
        const Bytes want = read_file(dir.file("want.mp3"));
        ASSERT_FALSE(want.empty());
        for (int chunk : {1, 7, 1152, 4096, 1 << 20}) {
            const std::string got = dir.file("got.mp3");
            const std::string cmd = "'" SVS_STREAM_ENCODE "' --chunk " + std::to_string(chunk) + words + " < '" + wav +
                                    "' > '" + got + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            EXPECT_EQ(read_file(got), want) << cmd;
        }
    }
    // Words it does not know, and input that is no WAV file, are refused.
    EXPECT_NE(std::system(("'" SVS_STREAM_ENCODE "' -BOGUS < /dev/null > /dev/null 2>&1")), 0);
    const std::string wav = dir.write("in.wav", wav16(1, 44100, std::vector<int16_t>(100, 0)));
    EXPECT_EQ(WEXITSTATUS(std::system(("'" SVS_STREAM_ENCODE "' -BOGUS < '" + wav + "' > /dev/null 2>&1").c_str())), 64);
}

} // namespace

