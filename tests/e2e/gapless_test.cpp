// The Info frame and gapless playback: the streaming encoder's Info frame read back field by
// field (from its published layout, not from the writer), the decoders' view of it (libmpg123
// and the mpg123 program trim to exactly the source's samples, aligned at 0; ffprobe takes the
// exact duration from the frame count), the placeholder a pipe keeps, and the misuse of the call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/frames.h"
#include "../common/mpg123_decode.h"
#include "../common/wav_files.h"
#include "bitstream/info_frame.h"
#include "matrix.h"
#include "svsound.h"

namespace {

using namespace svs_test;

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// What an Info frame says, read from the bytes.
struct InfoRead {
    bool found = false;
    std::string name;     // "Info" or "Xing"
    uint32_t flags = 0, frames = 0, bytes = 0;
    uint8_t toc[100] = {};
    std::string version;
    int method = 0, kbps = 0, delay = 0, padding = 0;
    uint32_t music_length = 0;
    int music_crc = 0, tag_crc = 0;
    size_t crc_covers = 0; // bytes of the frame before the tag's CRC
};

InfoRead read_info(const Bytes &s) {
    InfoRead r;
    const size_t at = info_tag_at(s.data(), s.size(), 0);
    if (!at || at + 156 > s.size()) return r;
    r.found = true;
    const uint8_t *t = s.data() + at;
    r.name.assign(reinterpret_cast<const char *>(t), 4);
    r.flags = be32(t + 4);
    const uint8_t *p = t + 8;
    if (r.flags & 1) r.frames = be32(p), p += 4;
    if (r.flags & 2) r.bytes = be32(p), p += 4;
    if (r.flags & 4) std::memcpy(r.toc, p, 100), p += 100;
    if (r.flags & 8) p += 4;
    r.version.assign(reinterpret_cast<const char *>(p), 9);
    r.method = p[9] & 15;
    r.kbps = p[20];
    r.delay = p[21] << 4 | p[22] >> 4;
    r.padding = (p[22] & 15) << 8 | p[23];
    r.music_length = be32(p + 28);
    r.music_crc = p[32] << 8 | p[33];
    r.tag_crc = p[34] << 8 | p[35];
    r.crc_covers = static_cast<size_t>(p + 34 - s.data());
    return r;
}

// The extension's CRC-16, bit by bit (polynomial 0x8005, lowest bit first, from 0).
int crc16_lsb(const uint8_t *p, size_t n) {
    unsigned crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<int>(crc);
}

struct Encoded {
    Bytes placeholder_stream; // as a pipe keeps it
    Bytes stream;             // with the final Info frame over the placeholder
    long info_length = 0;
};

// The streaming encoder with the Info frame, in pieces of `piece` sample frames.
Encoded encode_with_info(const std::vector<int16_t> &src, int rate, int channels, std::vector<const char *> words,
                         int threads = 1, size_t piece = 4000) {
    Encoded e;
    SvsSettings s;
    svs_settings_init(&s);
    s.sample_rate = rate;
    s.channels = channels;
    s.info = 1;
    s.threads = threads;
    s.lag = threads > 1;
    EXPECT_EQ(svs_settings_parse(&s, static_cast<int>(words.size()), words.data()), static_cast<int>(words.size()));
    int err = 0;
    SvsEncoder *enc = svs_encoder_create(&s, &err);
    EXPECT_NE(enc, nullptr) << svs_strerror(err);
    if (!enc) return e;
    const size_t frames = src.size() / static_cast<size_t>(channels);
    std::vector<unsigned char> out;
    for (size_t at = 0; at < frames; at += piece) {
        const size_t n = std::min(piece, frames - at);
        out.resize(svs_encode_bound(enc, n));
        const long k = svs_encode(enc, &src[at * static_cast<size_t>(channels)], n, out.data(), out.size());
        EXPECT_GE(k, 0);
        e.stream.insert(e.stream.end(), out.begin(), out.begin() + std::max(0L, k));
    }
    out.resize(svs_flush_bound(enc));
    const long k = svs_flush(enc, out.data(), out.size());
    EXPECT_GE(k, 0);
    e.stream.insert(e.stream.end(), out.begin(), out.begin() + std::max(0L, k));
    e.placeholder_stream = e.stream;
    unsigned char info[SVS_INFO_FRAME_BOUND];
    e.info_length = svs_info_frame(enc, info, sizeof info);
    if (e.info_length > 0 && static_cast<size_t>(e.info_length) <= e.stream.size())
        std::copy(info, info + e.info_length, e.stream.begin());
    svs_encoder_free(enc);
    return e;
}

int run_text(const std::string &command, std::string &text) {
    const std::string log = command + " 2>&1";
    FILE *p = popen(log.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    return pclose(p);
}

class Gapless : public ::testing::TestWithParam<Case> {};

// Every file of the matrix: the Info frame's fields are what was written, and a decoder that
// honours them gives exactly the source's samples, from sample 0.
TEST_P(Gapless, InfoFrameTellsTheStreamAndDecodersTrimToTheSource) {
    const Case &c = GetParam();
    TempDir dir;
    std::vector<int16_t> src;
    if (c.signal == SAMPLE) ASSERT_TRUE(load_sample(dir, src));
    else src = make_signal(c.signal, c.rate, c.channels, static_cast<int>(std::lround(c.seconds * c.rate)));
    const long samples = static_cast<long>(src.size()) / c.channels;
    const std::string kbps = std::to_string(c.kbps);
    std::vector<const char *> words = {"-BR", kbps.c_str()};
    if (c.crc) words.push_back("-CRC");
    if (c.mono_option) words.push_back("-MONO");
    const int out_channels = c.mono_option ? 1 : c.channels;
    const Encoded e = encode_with_info(src, c.rate, c.channels, words);
    const Bytes &mp3 = e.stream;

    // The frames: the Info frame first, of the placeholder's length, then the audio frames.
    const FrameWalk w = walk_frames(mp3);
    ASSERT_TRUE(w.whole);
    ASSERT_GE(w.frames.size(), 2u);
    ASSERT_EQ(static_cast<long>(w.frames.size()) - 1, frames_for(samples));
    EXPECT_EQ(w.frames[0].length, e.info_length);
    EXPECT_EQ(w.frames[0].crc, 0) << "decoders look for the tag behind unprotected side information";
    EXPECT_EQ(w.frames[0].rate, c.rate);
    EXPECT_EQ(w.frames[0].mode, w.frames[1].mode);
    for (size_t i = 4; i < 4 + (out_channels == 1 ? 17u : 32u); i++) ASSERT_EQ(mp3[i], 0) << "side information";

    const InfoRead r = read_info(mp3);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.name, "Info");
    EXPECT_EQ(r.flags, 15u);
    const uint32_t audio_frames = static_cast<uint32_t>(w.frames.size() - 1);
    EXPECT_EQ(r.frames, audio_frames);
    EXPECT_EQ(r.bytes, mp3.size());
    EXPECT_EQ(r.music_length, mp3.size());
    EXPECT_EQ(r.version.compare(0, 3, "SVS"), 0) << r.version;
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.kbps, std::min(c.kbps, 255)) << "a byte";
    EXPECT_EQ(r.delay, svs::ENCODER_DELAY);
    EXPECT_EQ(r.padding, static_cast<long>(audio_frames) * 1152 - svs::ENCODER_DELAY - samples);
    EXPECT_EQ(r.tag_crc, crc16_lsb(mp3.data(), r.crc_covers));
    EXPECT_EQ(r.music_crc, crc16_lsb(mp3.data() + e.info_length, mp3.size() - static_cast<size_t>(e.info_length)));
    // The seek table: entry i points at the frame that starts i % of the way in.
    for (int i = 0; i < 100; i++) {
        if (i) {
            ASSERT_GE(r.toc[i], r.toc[i - 1]) << i;
        }
        const size_t k = 1 + audio_frames * static_cast<size_t>(i) / 100;
        ASSERT_EQ(r.toc[i], static_cast<int>(std::min<uint64_t>(255, w.frames[k].offset * 256ull / mp3.size()))) << i;
    }

    // libmpg123 and the mpg123 program trim to the source, which starts at sample 0.
    const std::string path = dir.write("out.mp3", mp3);
    const Decoded d = decode_mpg123(path, dir.file("mpg123.log"), true);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages, "");
    ASSERT_EQ(static_cast<long>(d.pcm.size()) / out_channels, samples);
    std::string text;
    EXPECT_EQ(run_text("mpg123 -q -s '" + path + "' 2>/dev/null | wc -c", text), 0);
    EXPECT_EQ(std::atol(text.c_str()), samples * out_channels * 2) << "the mpg123 program";
    if (c.min_snr_db > 0 && !c.mono_option) {
        for (int ch = 0; ch < c.channels; ch++) {
            double es = 0, en = 0;
            for (long i = 1152; i < samples; i++) {
                const double a = src[static_cast<size_t>(i * c.channels + ch)], b = d.pcm[static_cast<size_t>(i * c.channels + ch)];
                es += a * a;
                en += (a - b) * (a - b);
            }
            EXPECT_GT(10 * std::log10((es + 1e-9) / (en + 1e-9)), c.min_snr_db) << "channel " << ch << " at lag 0";
        }
    }

    // ffprobe: the duration of the frames, from the count, with no estimate.
    text.clear();
    EXPECT_EQ(run_text("ffprobe -v warning -f mp3 -show_entries format=duration -of csv=p=0 '" + path + "'", text), 0);
    EXPECT_EQ(text.find("Estimating"), std::string::npos) << text;
    EXPECT_NEAR(std::atof(text.c_str()), audio_frames * 1152.0 / c.rate, 1e-5) << text;
}

INSTANTIATE_TEST_SUITE_P(Matrix, Gapless, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// On a pipe the placeholder stays: the same length, a frame both decoders skip, and the frames
// behind it the same; with threads the bytes are those of one thread.
TEST(InfoFrame, PlaceholderIsAFrameDecodersSkip) {
    TempDir dir;
    const std::vector<int16_t> src = make_signal(NOISE, 44100, 2, 1152 * 30 + 5);
    const Encoded e = encode_with_info(src, 44100, 2, {"-BR", "160", "-CRC"});
    ASSERT_GT(e.info_length, 0);
    const Bytes &p = e.placeholder_stream;
    EXPECT_TRUE(std::equal(p.begin() + e.info_length, p.end(), e.stream.begin() + e.info_length));
    const InfoRead r = read_info(p);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.flags, 2u) << "the placeholder tells no frame count";
    EXPECT_EQ(r.delay, svs::ENCODER_DELAY);
    EXPECT_EQ(r.tag_crc, crc16_lsb(p.data(), r.crc_covers));
    EXPECT_EQ(walk_frames(p).frames[0].length, e.info_length);

    const std::string path = dir.write("piped.mp3", p);
    const Decoded d = decode_mpg123(path, dir.file("mpg123.log"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.frames, frames_for(1152 * 30 + 5)) << "the placeholder is no audio frame";
    std::string text;
    EXPECT_EQ(run_text("cat '" + path + "' | ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -f mp3 -i - "
                       "-f s16le - 2>/dev/null | wc -c",
                       text),
              0);
    EXPECT_EQ(std::atol(text.c_str()), frames_for(1152 * 30 + 5) * 1152 * 4) << "ffmpeg skips it on a pipe";

    for (int threads : {2, 4}) {
        const Encoded t = encode_with_info(src, 44100, 2, {"-BR", "160", "-CRC"}, threads, 1152 * 7);
        EXPECT_EQ(t.stream, e.stream) << threads << " threads";
    }
}

// svs_info_frame: only after the flush and with the setting, into room enough; a stream of no
// samples has none; the first call's bound makes room for the placeholder.
TEST(InfoFrame, MisuseGivesItsCode) {
    SvsSettings s;
    svs_settings_init(&s);
    s.info = 1;
    SvsEncoder *enc = svs_encoder_create(&s, nullptr);
    ASSERT_NE(enc, nullptr);
    unsigned char info[SVS_INFO_FRAME_BOUND];
    EXPECT_EQ(svs_info_frame(enc, info, sizeof info), -SVS_ERR_STATE) << "before the flush";
    EXPECT_EQ(svs_info_frame(nullptr, info, sizeof info), -SVS_ERR_ARGUMENT);
    EXPECT_EQ(svs_info_frame(enc, nullptr, sizeof info), -SVS_ERR_ARGUMENT);
    const int length = svs::info_frame_bytes(0, svs::bitrate_index_of(128));
    EXPECT_EQ(svs_encode_bound(enc, 1151), 0u);
    EXPECT_EQ(svs_encode_bound(enc, 1152), static_cast<size_t>(SVS_FRAME_BOUND + length));
    std::vector<short> pcm(2 * 1152, 0);
    std::vector<unsigned char> out(SVS_LAG_FLUSH_BOUND);
    EXPECT_EQ(svs_encode(enc, pcm.data(), 1152, out.data(), SVS_FRAME_BOUND), -SVS_ERR_BUFFER);
    const long n = svs_encode(enc, pcm.data(), 1152, out.data(), out.size());
    ASSERT_GE(n, length);
    EXPECT_EQ(svs_encode_bound(enc, 1152), static_cast<size_t>(SVS_FRAME_BOUND)) << "the placeholder is written";
    ASSERT_GE(svs_flush(enc, out.data(), out.size()), 0);
    EXPECT_EQ(svs_info_frame(enc, info, static_cast<size_t>(length) - 1), -SVS_ERR_BUFFER);
    EXPECT_EQ(svs_info_frame(enc, info, static_cast<size_t>(length)), length);
    svs_encoder_free(enc);

    // No samples: no frames, no Info frame.
    enc = svs_encoder_create(&s, nullptr);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(svs_flush(enc, out.data(), out.size()), 0);
    EXPECT_EQ(svs_info_frame(enc, info, sizeof info), 0);
    svs_encoder_free(enc);

    // Without the setting there is none to ask for.
    s.info = 0;
    enc = svs_encoder_create(&s, nullptr);
    ASSERT_NE(enc, nullptr);
    ASSERT_GE(svs_encode(enc, pcm.data(), 1152, out.data(), out.size()), 0);
    ASSERT_GE(svs_flush(enc, out.data(), out.size()), 0);
    EXPECT_EQ(svs_info_frame(enc, info, sizeof info), -SVS_ERR_STATE);
    svs_encoder_free(enc);
}

// The index of frame starts keeps fixed room for a stream of any length: past its entries the
// seek table is still monotonic and within a frame of where the frames start.
TEST(InfoFrame, SeekTableOfALongStream) {
    svs::FrameIndex index;
    svs::frame_index_reset(index);
    std::vector<uint64_t> starts;
    uint64_t at = 0;
    for (int k = 0; k < 20000; k++) {
        const int len = 100 + (k * 7919) % 900; // lengths of a variable stream
        starts.push_back(at);
        svs::frame_index_add(index, len);
        at += static_cast<uint64_t>(len);
    }
    uint8_t toc[100];
    svs::frame_index_toc(index, 400, toc);
    const uint64_t total = 400 + at;
    for (int i = 0; i < 100; i++) {
        if (i) {
            EXPECT_GE(toc[i], toc[i - 1]);
        }
        const uint64_t want = (400 + starts[static_cast<size_t>(20000 * i / 100)]) * 256 / total;
        EXPECT_LE(std::abs(static_cast<int>(toc[i]) - static_cast<int>(want)), 1) << i;
    }
}

} // namespace
