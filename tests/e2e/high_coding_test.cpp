// The high coding through the streaming encoder: its streams are whole Layer III streams that
// both independent decoders take without a word (the encoder's own frame check, which refuses
// any frame whose fields or bit counts are wrong, runs on every frame of them), its mid/side
// frames decode to the input, its bytes are pinned (and so the same at every SIMD level: this
// suite runs again with each level forced) and do not depend on the threads setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/fnv.h"
#include "../common/frames.h"
#include "../common/mpg123_decode.h"
#include "../common/wav_files.h"
#include "matrix.h"
#include "svsound.h"

namespace {

using namespace svs_test;

constexpr int CODEC_DELAY = 1057;

struct Setting {
    int rate, channels, kbps;
    int stereo; // SVS_STEREO_
    int crc;
    int threads;
};

// The stream of pcm (interleaved) in calls of chunk sample frames.
Bytes encode_high(const Setting &st, const std::vector<int16_t> &pcm, size_t chunk = 1000) {
    SvsSettings s;
    svs_settings_init(&s);
    s.coding = SVS_CODING_HIGH;
    s.stereo = st.stereo;
    s.sample_rate = st.rate;
    s.channels = st.channels;
    s.bitrate_kbps = st.kbps;
    s.crc = st.crc;
    s.threads = st.threads;
    int error = 0;
    SvsEncoder *e = svs_encoder_create(&s, &error);
    EXPECT_NE(e, nullptr) << svs_strerror(error);
    if (!e) return {};
    Bytes mp3;
    const size_t frames = pcm.size() / st.channels;
    for (size_t at = 0; at < frames; at += chunk) {
        const size_t n = std::min(chunk, frames - at);
        std::vector<unsigned char> out(svs_encode_bound(e, n));
        const long got = svs_encode(e, &pcm[at * st.channels], n, out.data(), out.size());
        EXPECT_GE(got, 0) << svs_strerror(static_cast<int>(-got));
        if (got < 0) break;
        mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    }
    std::vector<unsigned char> out(svs_flush_bound(e));
    const long got = svs_flush(e, out.data(), out.size());
    EXPECT_GE(got, 0) << svs_strerror(static_cast<int>(-got));
    if (got > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    svs_encoder_free(e);
    return mp3;
}

// Two channels that are nearly one: a tone and noise in both, 5 % of the left apart.
std::vector<int16_t> near_mono(int rate, int n) {
    std::vector<int16_t> v(2 * static_cast<size_t>(n));
    unsigned seed = 5;
    for (int i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = 0.05 * (static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0);
        const double x = 0.4 * std::sin(2 * M_PI * 440.0 * i / rate) + noise;
        v[2 * static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(32767 * x));
        v[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(std::lround(32767 * 0.95 * x));
    }
    return v;
}

// Source energy over error energy of channel c, the decoded stream delayed by CODEC_DELAY,
// from sample frame `from` to `to`.
double snr_db(const std::vector<int16_t> &src, const std::vector<int16_t> &dec, int channels, int c, long from,
              long to) {
    double es = 0, en = 0;
    for (long i = from; i < to; i++) {
        const double a = src[static_cast<size_t>(i * channels + c)];
        const size_t j = static_cast<size_t>((i + CODEC_DELAY) * channels + c);
        const double b = j < dec.size() ? dec[j] : 0.0;
        es += a * a;
        en += (a - b) * (a - b);
    }
    return 10 * std::log10((es + 1e-9) / (en + 1e-9));
}

double energy_db(const std::vector<int16_t> &v, int channels, int c, long from, long to) {
    double e = 0;
    for (long i = from; i < to && static_cast<size_t>(i * channels + c) < v.size(); i++) {
        const double a = v[static_cast<size_t>(i * channels + c)];
        e += a * a;
    }
    return 10 * std::log10(e / (to - from) + 1e-9);
}

struct StreamCase {
    const char *name;
    Signal signal; // SAMPLE stands for the near-mono material here
    Setting setting;
    double seconds;
    double min_snr_db; // per channel, after the first frame; 0: not checked
};

const StreamCase STREAMS[] = {
    {"noise_44k_joint_128", NOISE, {44100, 2, 128, SVS_STEREO_AUTO, 0, 1}, 2.0, 0},
    {"tone_44k_joint_128", TONE, {44100, 2, 128, SVS_STEREO_AUTO, 0, 1}, 2.0, 20},
    {"near_mono_44k_joint_96_crc", SAMPLE, {44100, 2, 96, SVS_STEREO_JOINT, 1, 1}, 2.0, 12},
    {"tone_48k_lr_192", TONE, {48000, 2, 192, SVS_STEREO_LR, 0, 1}, 1.5, 20},
    {"clicks_32k_joint_64", CLICKS, {32000, 2, 64, SVS_STEREO_AUTO, 0, 1}, 1.5, 0},
    {"loud_tone_44k_mono_64", LOUD_TONE, {44100, 1, 64, SVS_STEREO_AUTO, 0, 1}, 1.5, 20},
    {"noise_48k_mono_32_crc", NOISE, {48000, 1, 32, SVS_STEREO_AUTO, 1, 1}, 1.5, 0},
    // The low rates: frames of long blocks take the classic loops, frames with a short block
    // the high coding's, in one stream and one reservoir.
    {"clicks_44k_joint_32", CLICKS, {44100, 2, 32, SVS_STEREO_AUTO, 0, 1}, 2.0, 0},
    {"tone_32k_joint_48", TONE, {32000, 2, 48, SVS_STEREO_AUTO, 0, 1}, 1.5, 12},
    {"clicks_44k_joint_320", CLICKS, {44100, 2, 320, SVS_STEREO_AUTO, 0, 1}, 1.0, 0},
    // Silent granules leave the reservoir over its limit within a frame: the clicks after
    // them must still get no more bits than the frame has.
    {"clicks_44k_lr_256", CLICKS, {44100, 2, 256, SVS_STEREO_LR, 0, 1}, 1.0, 0},
    {"tone_32k_joint_320_short", TONE, {32000, 2, 320, SVS_STEREO_AUTO, 0, 1}, 0.02, 0},
};

std::vector<int16_t> material(const StreamCase &c) {
    const int n = static_cast<int>(std::lround(c.seconds * c.setting.rate));
    return c.signal == SAMPLE ? near_mono(c.setting.rate, n) : make_signal(c.signal, c.setting.rate, c.setting.channels, n);
}

class HighStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HighStream, IsWholeAndDecodesCleanly) {
    const StreamCase &c = GetParam();
    const Setting &st = c.setting;
    const std::vector<int16_t> src = material(c);
    const long samples = static_cast<long>(src.size()) / st.channels;
    const Bytes mp3 = encode_high(st, src);
    ASSERT_FALSE(mp3.empty());

    const FrameWalk walk = walk_frames(mp3);
    EXPECT_TRUE(walk.whole) << "bytes after the last frame";
    ASSERT_EQ(static_cast<long>(walk.frames.size()), frames_for(samples));
    const bool joint = st.channels == 2 && st.stereo != SVS_STEREO_LR;
    int mid_side = 0;
    for (const FrameInfo &f : walk.frames) {
        ASSERT_EQ(f.kbps, st.kbps);
        ASSERT_EQ(f.crc, st.crc);
        ASSERT_EQ(f.mode, st.channels == 1 ? 3 : joint ? 1 : 0);
        // Mid/side or nothing: intensity stereo is never used.
        ASSERT_TRUE(f.mode_extension == 0 || (joint && f.mode_extension == 2)) << f.mode_extension;
        mid_side += f.mode_extension == 2;
    }
    if (c.signal == SAMPLE) {
        EXPECT_GT(mid_side, static_cast<int>(walk.frames.size()) / 2) << "near-mono material";
    }
    ASSERT_GE(mp3.size(), 6u + 2 * st.crc);
    EXPECT_EQ((mp3[4 + 2 * st.crc] << 1) | (mp3[5 + 2 * st.crc] >> 7), 0) << "main_data_begin of the first frame";

    TempDir dir;
    const std::string path = dir.write("high.mp3", mp3);
    const std::string log = dir.file("ffmpeg.log");
    const int status = std::system(("ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -i '" + path +
                                    "' -f null - > '" + log + "' 2>&1")
                                       .c_str());
    const Bytes said = read_file(log);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(said.begin(), said.end()), "");

    const Decoded d = decode_mpg123(path, dir.file("mpg123.log"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages, "");
    EXPECT_EQ(d.channels, st.channels);
    EXPECT_EQ(d.frames, static_cast<int>(walk.frames.size()));
    EXPECT_GE(static_cast<long>(d.pcm.size()) / st.channels, samples + CODEC_DELAY);
    if (c.min_snr_db > 0) {
        for (int ch = 0; ch < st.channels; ch++)
            EXPECT_GT(snr_db(src, d.pcm, st.channels, ch, 1152, samples), c.min_snr_db) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, HighStream, ::testing::ValuesIn(STREAMS),
                         [](const ::testing::TestParamInfo<StreamCase> &i) { return std::string(i.param.name); });

// Mid/side frames decode to the input: near-mono material (the right channel 0.95 of the left)
// comes back close to its source in both channels and at the level of each (a wrong sign or
// scale of the side signal would move the difference into the wrong channel).
TEST(HighMidSide, FramesDecodeToTheInput) {
    const int rate = 44100, n = rate * 2;
    const std::vector<int16_t> src = near_mono(rate, n);
    for (int kbps : {96, 192}) {
        const Setting st{rate, 2, kbps, SVS_STEREO_JOINT, 0, 1};
        const Bytes mp3 = encode_high(st, src, 4096);
        int mid_side = 0;
        for (const FrameInfo &f : walk_frames(mp3).frames) mid_side += f.mode_extension == 2;
        ASSERT_GT(mid_side, 60) << kbps << " kbit/s: the channels are alike, mid/side should be chosen";
        TempDir dir;
        const Decoded d = decode_mpg123(dir.write("ms.mp3", mp3), dir.file("mpg123.log"));
        ASSERT_TRUE(d.ok) << d.error;
        for (int ch = 0; ch < 2; ch++) {
            EXPECT_GT(snr_db(src, d.pcm, 2, ch, 1152, n), kbps == 96 ? 14.0 : 20.0) << kbps << ", channel " << ch;
            EXPECT_NEAR(energy_db(d.pcm, 2, ch, 1152 + CODEC_DELAY, n + CODEC_DELAY), energy_db(src, 2, ch, 1152, n),
                        0.3)
                << kbps << ", channel " << ch;
        }
        // The difference of the channels survives: 5 % of the left, about -26 dB of it.
        std::vector<int16_t> diff_src(static_cast<size_t>(n)), diff_dec(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            diff_src[static_cast<size_t>(i)] = static_cast<int16_t>(src[2 * static_cast<size_t>(i)] - src[2 * static_cast<size_t>(i) + 1]);
            const size_t j = 2 * static_cast<size_t>(i + CODEC_DELAY);
            diff_dec[static_cast<size_t>(i)] = j + 1 < d.pcm.size() ? static_cast<int16_t>(d.pcm[j] - d.pcm[j + 1]) : 0;
        }
        EXPECT_NEAR(energy_db(diff_dec, 1, 0, 1152, n), energy_db(diff_src, 1, 0, 1152, n), 3.0) << kbps;
    }
}

// The threads setting is not used by the high coding: every count gives the bytes of one.
TEST(HighThreads, EveryThreadCountGivesTheSameBytes) {
    const std::vector<int16_t> src = make_signal(NOISE, 44100, 2, 44100);
    const Bytes one = encode_high({44100, 2, 160, SVS_STEREO_AUTO, 0, 1}, src, 1152 * 40);
    ASSERT_FALSE(one.empty());
    for (int threads : {2, 4})
        EXPECT_EQ(encode_high({44100, 2, 160, SVS_STEREO_AUTO, 0, threads}, src, 1152 * 40), one) << threads;
}

// A reset in the middle of a stream gives the bytes of a new encoder: the look-ahead frame and
// the high coding's reservoir and model start afresh.
TEST(HighThreads, AResetGivesTheBytesOfANewEncoder) {
    const Setting st{44100, 2, 128, SVS_STEREO_AUTO, 0, 1};
    const std::vector<int16_t> first = make_signal(NOISE, 44100, 2, 1152 * 9 + 100);
    const std::vector<int16_t> second = make_signal(TONE, 44100, 2, 1152 * 6 + 7);
    const Bytes fresh = encode_high(st, second, 1000);
    SvsSettings s;
    svs_settings_init(&s);
    ASSERT_EQ(s.coding, SVS_CODING_HIGH) << "the default";
    SvsEncoder *e = svs_encoder_create(&s, nullptr);
    ASSERT_NE(e, nullptr);
    std::vector<unsigned char> out(svs_encode_bound(e, first.size() / 2));
    ASSERT_GE(svs_encode(e, first.data(), first.size() / 2, out.data(), out.size()), 0);
    ASSERT_EQ(svs_encoder_reset(e), SVS_OK);
    Bytes again;
    out.assign(svs_encode_bound(e, second.size() / 2), 0);
    const long n = svs_encode(e, second.data(), second.size() / 2, out.data(), out.size());
    ASSERT_GE(n, 0);
    again.insert(again.end(), out.begin(), out.begin() + n);
    out.assign(svs_flush_bound(e), 0);
    const long m = svs_flush(e, out.data(), out.size());
    ASSERT_GE(m, 0);
    again.insert(again.end(), out.begin(), out.begin() + m);
    EXPECT_EQ(again, fresh);
    svs_encoder_free(e);
}

// Pinned bytes of the high coding. A change of its design changes them on purpose: re-pin
// them then (and say so). They are the same at every SIMD level (this suite runs with each
// forced) and for every cut of the input into calls.
struct Golden {
    const char *name;
    Signal signal;
    Setting setting;
    double seconds;
    uint64_t fnv;
};

const Golden GOLDENS[] = {
    {"tone_44k_joint_128", TONE, {44100, 2, 128, SVS_STEREO_AUTO, 0, 1}, 1.0, 15187294405362013091ull},
    {"noise_48k_joint_192_crc", NOISE, {48000, 2, 192, SVS_STEREO_AUTO, 1, 1}, 1.0, 1493931384448764518ull},
    {"clicks_32k_lr_96", CLICKS, {32000, 2, 96, SVS_STEREO_LR, 0, 1}, 1.0, 17699384633120778440ull},
    {"near_mono_44k_joint_64", SAMPLE, {44100, 2, 64, SVS_STEREO_AUTO, 0, 1}, 1.0, 11641651403732000795ull},
    {"clicks_44k_joint_32", CLICKS, {44100, 2, 32, SVS_STEREO_AUTO, 0, 1}, 1.0, 6108301153092487268ull},
    {"clicks_44k_joint_320", CLICKS, {44100, 2, 320, SVS_STEREO_AUTO, 0, 1}, 1.0, 11389587342690288561ull},
    {"loud_tone_44k_mono_64", LOUD_TONE, {44100, 1, 64, SVS_STEREO_AUTO, 0, 1}, 1.0, 6854969951905680163ull},
};

TEST(HighGoldens, BytesArePinnedForEveryCut) {
    for (const Golden &g : GOLDENS) {
        const int n = static_cast<int>(std::lround(g.seconds * g.setting.rate));
        const std::vector<int16_t> src =
            g.signal == SAMPLE ? near_mono(g.setting.rate, n) : make_signal(g.signal, g.setting.rate, g.setting.channels, n);
        const Bytes whole = encode_high(g.setting, src, static_cast<size_t>(n));
        std::printf("%s: %zu bytes, FNV-1a %llu\n", g.name, whole.size(), static_cast<unsigned long long>(fnv1a(whole)));
        EXPECT_EQ(fnv1a(whole), g.fnv) << g.name;
        EXPECT_EQ(encode_high(g.setting, src, 333), whole) << g.name << ", calls of 333 sample frames";
    }
}

} // namespace
