// Hand-built frames through the real formatter and writer, decoded by independent decoders.
// The C().frame.quantized values, block types, C().frame.scalefactors, stuffing and reservoir use are chosen by
// the test (not by the encoder's loops), so every kind of frame the formatter can write is
// checked: long, start, short and stop blocks, escapes up to 8206, count1 regions with both
// tables, fill bits, stuffing, frames with no main data, and CRC.
#include <gtest/gtest.h>

#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../common/encoder_context.h"
#include "../common/frames.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "encoder/encoder.h"
#include "quantize/huffman.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;

constexpr int BUFFER_BYTES = 2048;

// What one granule and channel holds.
struct GranulePlan {
    int block_type = 0;
    int big_lines = 0;     // lines (long) or lines per window (short) with values up to max_value
    int max_value = 0;
    int count1_lines = 0;  // lines of 0 and 1 behind them (long blocks)
    int escapes = 0;       // how many lines get a value of 15, 16 or 8206 (long blocks)
    int extra_fill = 0;    // bits granted beyond the code (one-bits in part 3)
    int compress = 0;      // scalefac_compress
};

class StreamBuilder {
public:
    std::vector<uint8_t> stream;
    int frames = 0;
    std::mt19937 rng{2024};

    bool open(int rate, int mode, int kbps, int crc) {
        CodecConfig c{};
        c.sample_rate = rate;
        c.mode = mode;
        c.bitrate_kbps = kbps;
        c.error_protection = crc;
        c.original = 1;
        if (!svs_test::reopen(c)) return false;
        if (parse_huffman_text(C().quantize.huffman) != 34) return false;
        const int sf = encoder_header(C()).sampling_frequency;
        set_rate(sf);
        C().frame.side_info = SideInfo{};
        C().frame.scalefactors = ScaleFactors{};
        std::memset(C().frame.quantized, 0, sizeof C().frame.quantized);
        std::memset(C().frame.spectrum, 0, sizeof C().frame.spectrum);
        return true;
    }

    // Formats one frame from the plans (plans[gr][ch]); keep_bytes is the main_data_begin the
    // next frame should get (clamped to what this frame leaves free).
    void frame(GranulePlan plans[2][2], int keep_bytes, bool scfsi) {
        const int channels = encoder_settings(C()).channels;
        next_frame_length(C());
        const int frame_bits = encoder_frame_length(C()).frame_bits;
        const int side_bytes = 4 + 2 * encoder_header(C()).error_protection + (channels == 1 ? 17 : 32);
        const int available = C().frame.side_info.main_data_begin * 8 + frame_bits - side_bytes * 8;

        // Shrink the content until it fits what the reservoir and the frame offer.
        int total = 0;
        for (int shrink = 0;; shrink++) {
            total = 0;
            for (int gr = 0; gr < 2; gr++)
                for (int ch = 0; ch < channels; ch++) {
                    const int length = fill_granule(gr, ch, plans[gr][ch], shrink, scfsi);
                    total += length > 4095 ? 1 << 20 : length; // too long for its field: shrink
                }
            if (total <= available) break;
            ASSERT_LT(shrink, 12) << "frame " << frames << " cannot fit";
        }
        const int free_bytes = (available - total) / 8;
        const int keep = std::min(std::min(keep_bytes, free_bytes), 511);
        C().frame.side_info.stuffing_bits = available - total - keep * 8;

        uint8_t buffer[BUFFER_BYTES];
        writer_begin(C().writer, buffer);
        format_frame(C().formatter, C().writer, C().quantize.huffman, frame_bits, encoder_settings(C()), C().frame.quantized, C().frame.side_info, C().frame.scalefactors, C().frame.spectrum);
        const int n = writer_bytes(C().writer);
        ASSERT_LE(n, 1440);
        ASSERT_EQ(writer_free_bits(C().writer), 8);
        EXPECT_EQ(C().frame.side_info.main_data_begin, keep) << "frame " << frames;
        stream.insert(stream.end(), buffer, buffer + n);
        frames++;
    }

    int close() {
        uint8_t buffer[BUFFER_BYTES + 64];
        std::memset(buffer, 0xEE, sizeof buffer);
        const int n = encoder_exit(C(), buffer);
        EXPECT_LT(n, BUFFER_BYTES);
        for (int i = BUFFER_BYTES; i < BUFFER_BYTES + 64; i++) EXPECT_EQ(buffer[i], 0xEE);
        stream.insert(stream.end(), buffer, buffer + n);
        return n;
    }

private:
    int rand_below(int n) { return n > 0 ? static_cast<int>(rng() % unsigned(n)) : 0; }

    // Fills the records of one granule and channel; returns its part2_3_length.
    int fill_granule(int gr, int ch, const GranulePlan &p, int shrink, bool scfsi) {
        GranuleInfo &g = C().frame.side_info.granule[gr][ch];
        g = GranuleInfo{};
        g.block_type = p.block_type;
        g.window_switching_flag = p.block_type != 0;
        g.global_gain = 140 + rand_below(40);
        g.scalefac_compress = p.compress;
        int *v = C().frame.quantized[gr][ch];
        double *s = C().frame.spectrum[gr][ch];
        std::memset(v, 0, sizeof C().frame.quantized[gr][ch]);
        const int big = p.big_lines >> shrink, c1 = p.count1_lines >> shrink;
        if (p.block_type == 2) {
            for (int j = 0; j < big && j < 192; j++)
                for (int w = 0; w < 3; w++) v[3 * j + w] = rand_below(3) ? rand_below(p.max_value + 1) : 0;
        } else {
            for (int i = 0; i < big && i < 576; i++) v[i] = rand_below(3) ? rand_below(p.max_value + 1) : 0;
            for (int i = big; i < big + c1 && i < 576; i++) v[i] = rand_below(2);
            static const int escape_values[3] = {15, 16, 8206};
            for (int k = 0; k < (shrink ? 0 : p.escapes) && big > 0; k++)
                v[rand_below(big)] = escape_values[k % 3];
        }
        for (int i = 0; i < 576; i++) s[i] = (rng() & 1) ? -1.0 : 1.0;

        // Scalefactors within their lengths; granule 1 of two long blocks may share groups.
        const int slen1 = slen_table[p.compress][0], slen2 = slen_table[p.compress][1];
        int sf_bits = 0;
        if (p.block_type == 2) {
            for (int b = 0; b < 12; b++)
                for (int w = 0; w < 3; w++)
                    C().frame.scalefactors.s[gr][ch][b][w] = rand_below(1 << (b < 6 ? slen1 : slen2));
            sf_bits = 18 * slen1 + 18 * slen2;
        } else {
            const bool share = scfsi && gr == 1 && C().frame.side_info.granule[0][ch].block_type != 2;
            for (int group = 0; group < 4; group++) {
                if (gr == 0) C().frame.side_info.scfsi[ch][group] = 0;
                if (gr == 1) C().frame.side_info.scfsi[ch][group] = share ? (group + ch) % 2 : 0;
                const int slen = group < 2 ? slen1 : slen2;
                for (int b = scfsi_band_bounds[group]; b < scfsi_band_bounds[group + 1]; b++)
                    C().frame.scalefactors.l[gr][ch][b] = rand_below(1 << slen);
                if (!(gr == 1 && C().frame.side_info.scfsi[ch][group]))
                    sf_bits += slen * (scfsi_band_bounds[group + 1] - scfsi_band_bounds[group]);
            }
        }
        g.scalefac_bits = sf_bits;
        const int huff = granule_bits(C().quantize.huffman, v, g);
        g.part2_3_length = sf_bits + huff + (shrink ? 0 : p.extra_fill);
        return g.part2_3_length;
    }
};

// Decodes with libmpg123; returns the frames decoded, or -1 on an error. Messages the library
// prints go to standard error, which the caller captures.
int decode_with_mpg123(const std::vector<uint8_t> &s, std::string &error) {
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh) {
        error = "mpg123_new failed";
        return -1;
    }
    int frames = -1;
    if (mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, s.data(), s.size()) == MPG123_OK) {
        frames = 0;
        for (;;) {
            off_t num = 0;
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            const int ret = mpg123_decode_frame(mh, &num, &audio, &bytes);
            if (ret == MPG123_OK) {
                frames++;
            } else if (ret == MPG123_NEW_FORMAT) {
                continue;
            } else if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) {
                break;
            } else {
                error = mpg123_strerror(mh);
                frames = -1;
                break;
            }
        }
    } else {
        error = mpg123_strerror(mh);
    }
    mpg123_delete(mh);
    return frames;
}

// What the ffmpeg program says about the stream with its strictest checks ("" when nothing);
// false when ffmpeg is not installed.
bool ffmpeg_messages(const std::vector<uint8_t> &s, const std::string &name, std::string &messages) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) return false;
    const std::string path = ::testing::TempDir() + name + ".mp3";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v info -err_detect crccheck+bitstream+buffer -i '" + path +
                            "' -f null - 2>&1 | grep -iE 'error|overread|invalid|warning|skip|crc|mismatch|bits_left|big_values|header missing'";
    FILE *p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) messages += line;
    if (p) pclose(p);
    if (!std::getenv("SVS_KEEP_STREAMS")) std::remove(path.c_str());
    return true;
}

void check_stream(const StreamBuilder &b, const std::string &name) {
    const svs_test::FrameWalk w = svs_test::walk_frames(b.stream);
    EXPECT_TRUE(w.whole) << "the frames must tile the stream, the walk stops at byte " << w.end;
    EXPECT_EQ(static_cast<int>(w.frames.size()), b.frames) << "the exit call must write every waiting frame";

    mpg123_init();
    std::string error;
    testing::internal::CaptureStderr();
    const int decoded = decode_with_mpg123(b.stream, error);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(decoded, b.frames) << error;
    EXPECT_EQ(messages, "") << "libmpg123 complained";

    // The second decoder is part of the check: without it the stream is not proven clean.
    std::string ff;
    if (!ffmpeg_messages(b.stream, name, ff)) {
        ADD_FAILURE() << "the ffmpeg program is not installed (scripts/install-deps installs it)";
        return;
    }
    EXPECT_EQ(ff, "") << "ffmpeg complained";
}

GranulePlan plan(int type, int big, int max, int c1 = 0, int escapes = 0, int fill = 0, int compress = 0) {
    GranulePlan p;
    p.block_type = type;
    p.big_lines = big;
    p.max_value = max;
    p.count1_lines = c1;
    p.escapes = escapes;
    p.extra_fill = fill;
    p.compress = compress;
    return p;
}

TEST(FramesDecode, StereoWithCrcAndEveryBlockType) {
    StreamBuilder b;
    ASSERT_TRUE(b.open(44100, 0, 128, 1));
    // Channel 0 goes through a start, two short and a stop block; channel 1 stays long.
    const int types[12][2] = {{0, 0}, {0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 0}, {3, 0}, {0, 0},
                              {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    for (int f = 0; f < 30; f++) {
        GranulePlan p[2][2];
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                const int type = types[(2 * f + gr) % 12][ch];
                const int k = (f * 2 + gr + ch) % 6;
                if (type == 2)
                    p[gr][ch] = plan(2, 20 + 12 * k, 1 + 3 * k, 0, 0, k * 3, (f + ch) % 16);
                else
                    p[gr][ch] = plan(type, 40 + 30 * k, k < 3 ? 2 + 6 * k : 14 + k, 60, k == 5 ? 3 : 0, k * 7,
                                     (f + gr + ch) % 16);
            }
        int keep = f % 5 == 0 ? 0 : 100 + 40 * (f % 4);
        if (f % 9 == 4) { // nothing at all in a frame: its header waits
            for (auto &row : p)
                for (GranulePlan &g : row) g = GranulePlan{};
            keep = 511;
        }
        b.frame(p, keep, f % 3 != 0);
    }
    EXPECT_GT(b.close(), 0);
    check_stream(b, "stereo_protected");
}

TEST(FramesDecode, OneChannelAt32kHz320WithLargeStuffing) {
    StreamBuilder b;
    ASSERT_TRUE(b.open(32000, 3, 320, 0));
    // Per frame of four: start then short, short and short, stop then long, long and long.
    const int types[4][2] = {{1, 2}, {2, 2}, {3, 0}, {0, 0}};
    for (int f = 0; f < 12; f++) {
        GranulePlan p[2][2];
        for (int gr = 0; gr < 2; gr++) {
            const int type = types[f % 4][gr];
            p[gr][0] = type == 2 ? plan(2, 150, 15, 0, 0, 20 * gr, 9) : plan(type, 400, 9 + f, 100, 4, 13 * f, 15);
        }
        // At 320 kbit/s the frame alone must hold the granules: no reservoir, the rest is
        // stuffing (at least 842 bits per frame).
        b.frame(p, 0, false);
    }
    testing::internal::CaptureStdout();
    b.close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no holder may overflow";
    check_stream(b, "mono_320");
}

TEST(FramesDecode, SmallFramesKeepManyHeadersWaiting) {
    StreamBuilder b;
    ASSERT_TRUE(b.open(48000, 2, 32, 1)); // 96-byte frames, 58-byte main-data areas
    int waiting_seen = 0;
    for (int f = 0; f < 40; f++) {
        GranulePlan p[2][2];
        const bool quiet = f % 10 < 7; // seven frames bank their area, then three spend it
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++)
                p[gr][ch] = quiet ? GranulePlan{} : plan((f % 10 == 8 && ch == 1) ? 2 : 0, 200, 5, 40, 1, 5, 11);
        if (f % 10 == 8) p[0][1].block_type = 1, p[1][1] = plan(2, 40, 3, 0, 0, 0, 5);
        if (f % 10 == 9) p[0][1] = plan(3, 100, 4, 40, 0, 3, 4);
        b.frame(p, 511, true);
        waiting_seen = std::max(waiting_seen, queued_headers(C().writer));
    }
    EXPECT_GE(waiting_seen, 7);
    // End on frames that bank their area, so the exit call has several headers to write.
    for (int f = 0; f < 5; f++) {
        GranulePlan p[2][2];
        b.frame(p, 511, false);
    }
    EXPECT_GE(queued_headers(C().writer), 5);
    const int tail = b.close();
    EXPECT_GT(tail, 5 * 96 - 1);
    check_stream(b, "small_frames");
}

} // namespace
} // namespace svs
