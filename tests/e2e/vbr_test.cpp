// Variable and average bitrate: every frame of the streams is legal on its own and in the
// reservoir's chain (bitrate indexes of the table, main_data_begin within 511 bytes, within
// the room the earlier frames left and within the decoder's buffer beside the frame), both
// decoders take them without a message, the Xing frame tells their frames, bytes and seek
// table, a gapless decode gives the source's samples, and an average keeps its target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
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

struct VbrCase {
    const char *name;
    Signal signal;
    int rate, channels;
    bool mono_option;
    int vbr;        // SVS_VBR or SVS_ABR
    int level;      // SVS_VBR: 0..9; SVS_ABR: the target in kbit/s
    int crc;
    double seconds; // of the material (the sample has its own)
};

void PrintTo(const VbrCase &c, std::ostream *os) { *os << c.name; }

const VbrCase VBR_CASES[] = {
    {"sample_44k_stereo_V0_crc", SAMPLE, 44100, 2, false, SVS_VBR, 0, 1, 0},
    {"sample_44k_stereo_V2", SAMPLE, 44100, 2, false, SVS_VBR, 2, 0, 0},
    {"sample_44k_stereo_V5", SAMPLE, 44100, 2, false, SVS_VBR, 5, 0, 0},
    {"sample_44k_mono_option_V9", SAMPLE, 44100, 2, true, SVS_VBR, 9, 0, 0},
    {"sample_44k_stereo_abr128", SAMPLE, 44100, 2, false, SVS_ABR, 128, 0, 0},
    {"noise_48k_mono_V4", NOISE, 48000, 1, false, SVS_VBR, 4, 0, 1.5},
    {"noise_32k_stereo_V0", NOISE, 32000, 2, false, SVS_VBR, 0, 0, 1.5},
    {"loud_32k_stereo_abr256_crc", LOUD_TONE, 32000, 2, false, SVS_ABR, 256, 1, 1.0},
    {"clicks_44k_stereo_V3", CLICKS, 44100, 2, false, SVS_VBR, 3, 0, 1.5},
    {"tone_48k_stereo_V7", TONE, 48000, 2, false, SVS_VBR, 7, 0, 1.0},
    {"silence_32k_mono_V9", SILENCE, 32000, 1, false, SVS_VBR, 9, 1, 1.0},
    {"short_44k_stereo_V4", NOISE, 44100, 2, false, SVS_VBR, 4, 0, 700.0 / 44100},
};

// The streaming encoder with the Info frame, its final form over the placeholder.
Bytes encode(const std::vector<int16_t> &src, const VbrCase &c, int threads = 1) {
    SvsSettings s;
    svs_settings_init(&s);
    s.sample_rate = c.rate;
    s.channels = c.channels;
    s.info = 1;
    s.vbr = c.vbr;
    if (c.vbr == SVS_VBR) s.vbr_level = c.level;
    else s.bitrate_kbps = c.level;
    s.crc = c.crc;
    s.threads = threads;
    if (c.mono_option) s.channel_mode = SVS_MODE_MONO;
    int err = 0;
    SvsEncoder *enc = svs_encoder_create(&s, &err);
    EXPECT_NE(enc, nullptr) << svs_strerror(err);
    Bytes mp3;
    if (!enc) return mp3;
    const size_t frames = src.size() / static_cast<size_t>(c.channels);
    std::vector<unsigned char> out;
    for (size_t at = 0; at < frames; at += 3000) {
        const size_t n = std::min<size_t>(3000, frames - at);
        out.resize(svs_encode_bound(enc, n));
        const long k = svs_encode(enc, &src[at * static_cast<size_t>(c.channels)], n, out.data(), out.size());
        EXPECT_GE(k, 0) << svs_strerror(static_cast<int>(-k));
        if (k > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + k);
    }
    out.resize(svs_flush_bound(enc));
    const long k = svs_flush(enc, out.data(), out.size());
    EXPECT_GE(k, 0);
    if (k > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + k);
    unsigned char info[SVS_INFO_FRAME_BOUND];
    const long n = svs_info_frame(enc, info, sizeof info);
    EXPECT_GT(n, 0);
    if (n > 0 && static_cast<size_t>(n) <= mp3.size()) std::copy(info, info + n, mp3.begin());
    svs_encoder_free(enc);
    return mp3;
}

unsigned bits_at(const uint8_t *p, size_t bit, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; i++, bit++) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

// The reservoir's chain, frame by frame from the side information: where each frame's main
// data starts and ends in the stream of main-data areas.
::testing::AssertionResult reservoir_chain_holds(const Bytes &s, const FrameWalk &w) {
    long area_start = 0; // of the current frame's own main-data area
    long last_end = 0;   // where the main data of the frames before ends
    for (size_t k = 1; k < w.frames.size(); k++) {
        const FrameInfo &f = w.frames[k];
        const uint8_t *side = s.data() + f.offset + 4 + 2 * f.crc;
        const int channels = f.mode == 3 ? 1 : 2;
        const int side_bytes = channels == 1 ? 17 : 32;
        const int mdb = static_cast<int>(bits_at(side, 0, 9));
        const size_t first = 9 + (channels == 1 ? 5 + 4 : 3 + 8);
        long used = 0;
        for (int g = 0; g < 2 * channels; g++) used += bits_at(side, first + 59 * static_cast<size_t>(g), 12);
        const int frame_bits = 8 * f.length;
        if (mdb > 511) return ::testing::AssertionFailure() << "frame " << k << ": main_data_begin " << mdb;
        if (8 * mdb > (frame_bits >= 7680 ? 0 : 7680 - frame_bits))
            return ::testing::AssertionFailure() << "frame " << k << " of " << frame_bits << " bits reaches "
                                                 << mdb << " bytes back: beyond the decoder's buffer";
        const long start = area_start - mdb;
        if (start < last_end)
            return ::testing::AssertionFailure() << "frame " << k << " starts in the main data of the frames before";
        const long area = f.length - 4 - 2 * f.crc - side_bytes;
        const long end = start + (used + 7) / 8;
        if (end > area_start + area) return ::testing::AssertionFailure() << "frame " << k << " ends past its frame";
        last_end = end;
        area_start += area;
    }
    return ::testing::AssertionSuccess();
}

int run_text(const std::string &command, std::string &text) {
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    return pclose(p);
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

class Vbr : public ::testing::TestWithParam<VbrCase> {};

TEST_P(Vbr, FramesAreLegalAndDecodeToTheSource) {
    const VbrCase &c = GetParam();
    TempDir dir;
    std::vector<int16_t> src;
    if (c.signal == SAMPLE) ASSERT_TRUE(load_sample(dir, src));
    else src = make_signal(c.signal, c.rate, c.channels, static_cast<int>(std::lround(c.seconds * c.rate)));
    const long samples = static_cast<long>(src.size()) / c.channels;
    const int out_channels = c.mono_option ? 1 : c.channels;
    const Bytes mp3 = encode(src, c);

    // Every frame: a bitrate of the table, unpadded, the stream's rate, mode and protection.
    const FrameWalk w = walk_frames(mp3);
    ASSERT_TRUE(w.whole);
    ASSERT_EQ(static_cast<long>(w.frames.size()) - 1, frames_for(samples));
    std::set<int> rates;
    long audio_bytes = 0;
    for (size_t k = 1; k < w.frames.size(); k++) {
        const FrameInfo &f = w.frames[k];
        ASSERT_TRUE(f.bitrate_index >= 1 && f.bitrate_index <= 14) << k;
        ASSERT_EQ(f.padding, 0) << k;
        ASSERT_EQ(f.rate, c.rate) << k;
        ASSERT_EQ(f.crc, c.crc) << k;
        ASSERT_EQ(f.mode, out_channels == 1 ? 3 : 1) << k << ": joint stereo, the high coding's";
        rates.insert(f.kbps);
        audio_bytes += f.length;
    }
    EXPECT_TRUE(reservoir_chain_holds(mp3, w));
    // A steady tone may keep to one or two rates (the reservoir between them); anything with
    // a changing spectrum takes more.
    if (c.signal != SILENCE && c.signal != TONE && c.signal != LOUD_TONE && samples > 20 * 1152) {
        EXPECT_GT(rates.size(), 2u) << "the bitrate follows the music";
    }

    // The Xing frame: counts, the variable method, a seek table of frame starts.
    const size_t at = info_tag_at(mp3.data(), mp3.size(), 0);
    ASSERT_NE(at, 0u);
    const uint8_t *t = mp3.data() + at;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t), 4), "Xing");
    ASSERT_EQ(be32(t + 4), 15u);
    const uint32_t frames = be32(t + 8);
    EXPECT_EQ(frames, w.frames.size() - 1);
    EXPECT_EQ(be32(t + 12), mp3.size());
    for (int i = 0; i < 100; i++) {
        const size_t k = 1 + frames * static_cast<size_t>(i) / 100;
        ASSERT_EQ(t[16 + i], static_cast<int>(std::min<uint64_t>(255, w.frames[k].offset * 256ull / mp3.size()))) << i;
    }
    EXPECT_EQ(t[120 + 9] & 15, c.vbr == SVS_ABR ? 2 : 3);

    // Both decoders: no message; libmpg123 with its gapless trim gives the source's samples.
    const std::string path = dir.write("out.mp3", mp3);
    std::string text;
    EXPECT_EQ(run_text("ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -i '" + path + "' -f null -", text), 0);
    EXPECT_EQ(text, "");
    const Decoded d = decode_mpg123(path, dir.file("mpg123.log"), true);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages, "");
    ASSERT_EQ(static_cast<long>(d.pcm.size()) / out_channels, samples);
    if (c.signal == SILENCE) {
        for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
    }
    if (c.signal == SAMPLE && !c.mono_option) {
        // The music within the coding's noise, at lag 0.
        double es = 0, en = 0;
        for (long i = 1152; i < samples; i++)
            for (int ch = 0; ch < 2; ch++) {
                const double a = src[static_cast<size_t>(2 * i + ch)], b = d.pcm[static_cast<size_t>(2 * i + ch)];
                es += a * a;
                en += (a - b) * (a - b);
            }
        EXPECT_GT(10 * std::log10(es / (en + 1e-9)), 8.0);
    }

    if (c.vbr == SVS_ABR && samples > 100 * 1152) {
        const double kbps = audio_bytes * 8.0 * c.rate / (1152.0 * (w.frames.size() - 1)) / 1000.0;
        EXPECT_NEAR(kbps, c.level, 0.05 * c.level) << "the average keeps its target";
    }
    // Threads are no part of the high coding: the same bytes with any count.
    EXPECT_EQ(encode(src, c, 4), mp3);
    std::printf("%s: %zu bytes, %zu bitrates, FNV-1a %llu\n", c.name, mp3.size(), rates.size(),
                static_cast<unsigned long long>(fnv1a(mp3)));
}

INSTANTIATE_TEST_SUITE_P(Matrix, Vbr, ::testing::ValuesIn(VBR_CASES),
                         [](const ::testing::TestParamInfo<VbrCase> &info) { return std::string(info.param.name); });

// The program's variable and average streams are the same bytes at every SIMD level (the
// level is chosen once per process, so each runs in a process of its own), and its summary
// gives the mean.
TEST(VbrProgram, SameBytesAtEverySimdLevelAndTheSummary) {
    TempDir dir;
    std::vector<int16_t> src;
    ASSERT_TRUE(load_sample(dir, src));
    const std::string in = dir.write("in.wav", wav16(2, 44100, src));
    for (const char *words : {"-V 2", "--abr 160", "-V 6 -m mono"}) {
        Bytes first;
        for (const char *level : {"portable", "sse2", "avx2", "avx512"}) {
            const std::string out = dir.file(std::string(level) + ".mp3");
            std::string text;
            ASSERT_EQ(run_text(std::string("SVS_SIMD=") + level + " '" SVS_CLI "' -y '" + in + "' '" + out + "' " + words, text), 0)
                << text;
            if (first.empty()) {
                first = read_file(out);
                const std::string mode = words[1] == 'V' ? "VBR -V " + std::string(1, words[3]) + ", " : "ABR 160, ";
                EXPECT_NE(text.find(mode), std::string::npos) << text;
                EXPECT_NE(text.find(" kbit/s on average"), std::string::npos) << text;
            } else {
                EXPECT_EQ(read_file(out), first) << words << " at " << level;
            }
        }
    }
    // A batch's line gives the mean too.
    std::string line;
    ASSERT_EQ(run_text("'" SVS_CLI "' -o '" + dir.file("batch") + "' '" + in + "' -- -V 2", line), 0) << line;
    EXPECT_NE(line.find("VBR -V 2, "), std::string::npos) << line;
    EXPECT_NE(line.find(" kbit/s on average)"), std::string::npos) << line;
    // -V alone is level 4; a level beside a constant bitrate is refused.
    std::string text;
    ASSERT_EQ(run_text("'" SVS_CLI "' -y -V '" + in + "' '" + dir.file("v.mp3") + "'", text), 0) << text;
    EXPECT_NE(text.find("VBR -V 4, "), std::string::npos) << text;
    text.clear();
    EXPECT_NE(run_text("'" SVS_CLI "' -y -V 3 -b 128 '" + in + "' '" + dir.file("v.mp3") + "'", text), 0);
    EXPECT_NE(text.find("exclude each other"), std::string::npos) << text;
}

// The settings a variable stream refuses.
TEST(VbrSettings, RefusedValues) {
    struct Bad {
        int vbr, level, kbps, err;
    } cases[] = {
        {SVS_VBR, -1, 0, SVS_ERR_ARGUMENT}, {SVS_VBR, 10, 0, SVS_ERR_ARGUMENT}, {3, 0, 0, SVS_ERR_ARGUMENT},
        {SVS_ABR, 0, 31, SVS_ERR_BITRATE},  {SVS_ABR, 0, 321, SVS_ERR_BITRATE},
    };
    for (const Bad &b : cases) {
        SvsSettings s;
        svs_settings_init(&s);
        s.vbr = b.vbr;
        s.vbr_level = b.level;
        s.bitrate_kbps = b.kbps;
        int err = 0;
        SvsEncoder *enc = svs_encoder_create(&s, &err);
        EXPECT_EQ(enc, nullptr) << b.vbr << " " << b.level << " " << b.kbps;
        EXPECT_EQ(err, b.err);
        svs_encoder_free(enc);
    }
    // An average of any rate in range, not only the table's.
    SvsSettings s;
    svs_settings_init(&s);
    s.vbr = SVS_ABR;
    s.bitrate_kbps = 150;
    SvsEncoder *enc = svs_encoder_create(&s, nullptr);
    EXPECT_NE(enc, nullptr);
    svs_encoder_free(enc);
}

} // namespace

namespace {

// No level gives more bytes than the one above it, on the sample (tones, noise and clicks),
// in stereo and mono, and on a square wave of short blocks: the levels are set on music, and
// two ways of spending that part differently on other sounds once made -V 6 larger than -V 5
// for speech.
TEST(VbrLevels, NoLevelIsLargerThanTheOneAbove) {
    TempDir dir;
    std::vector<int16_t> sample, square(2 * 3 * 44100);
    ASSERT_TRUE(load_sample(dir, sample));
    for (size_t i = 0; i < square.size() / 2; i++) square[2 * i] = square[2 * i + 1] = (i / 11025) % 2 ? -30000 : 30000;
    const struct {
        const char *name;
        const std::vector<int16_t> &src;
        bool mono;
    } inputs[] = {{"sample", sample, false}, {"sample, mono", sample, true}, {"square", square, false}};
    for (const auto &in : inputs) {
        size_t above = 0;
        for (int level = 0; level < 10; level++) {
            const VbrCase c = {in.name, SAMPLE, 44100, 2, in.mono, SVS_VBR, level, 0, 0};
            const size_t bytes = encode(in.src, c).size();
            if (level > 0) {
                EXPECT_LE(bytes, above) << in.name << ": -V " << level;
            }
            above = bytes;
        }
    }
}

// A full-scale square wave: its edges switch to short blocks, whose low bands hold the step.
// Quantized to a few bits there, every edge became a thump (this SNR was 42 dB, 48 with them
// held 20 dB under their energy).
TEST(VbrAttacks, SquareEdgesKeepTheirLowBands) {
    const int rate = 44100, n = 3 * rate / 2;
    std::vector<int16_t> src(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) src[2 * i] = src[2 * i + 1] = (i / (rate / 4)) % 2 ? -32440 : 32440;
    const VbrCase c = {"square", SAMPLE, rate, 2, false, SVS_VBR, 2, 0, 0};
    TempDir dir;
    const std::string path = dir.write("square.mp3", encode(src, c));
    const Decoded d = decode_mpg123(path, dir.file("mpg123.log"), true);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pcm.size(), src.size());
    double es = 0, en = 0;
    for (size_t i = 2 * 1152; i < src.size(); i++) {
        const double a = src[i], b = d.pcm[i];
        es += a * a;
        en += (a - b) * (a - b);
    }
    EXPECT_GT(10 * std::log10(es / (en + 1e-9)), 45.0);
}

} // namespace
