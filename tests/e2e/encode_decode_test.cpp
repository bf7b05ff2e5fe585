// Whole files through WAVtoMP3, decoded by independent decoders (libmpg123 in the process and
// the ffmpeg program with its strict checks) and compared with the source.
//
// The material is made here: tones (a different one per channel, so a swap shows), noise,
// clicks, silence, files shorter than one frame, and the bundled sample when its generator was
// built. Each file is checked for its frame count (one frame per started 1152 samples, and one
// frame of silence at the end that brings out the samples the codec's delay holds back), the
// frame lengths and padding pattern, a clean decode in both decoders that covers the whole
// source after the delay, and, where the bitrate allows, the decoded level and SNR.
#include <gtest/gtest.h>

#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../common/encoder_context.h"
#include "../common/fnv.h"
#include "../common/frames.h"
#include "../common/mpg123_decode.h"
#include "../common/wav_files.h"
#include "matrix.h"
#include "encoder/encoder.h"
#include "svsound.h"

namespace {

using namespace svs_test;

// ---------------------------------------------------------------------------------------------
// Encoding, frames, decoders

// Encodes in_path into out_path with the option words; returns WAVtoMP3's result.
int encode(const std::string &in_path, const std::string &out_path, std::vector<std::string> words) {
    words.insert(words.begin(), "svsound");
    words.push_back("-PRIO=NORMAL");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    return WAVtoMP3(nullptr, in_path.c_str(), out_path.c_str(), static_cast<int>(argv.size()), argv.data());
}

// Checks the padding bits of a stream against the exact frame length: at 44.1 kHz a frame
// is 144000 * kbps / 44100 bytes, a rational number, and a constant-bitrate stream keeps its
// length after n frames within one byte of n times that (441 * bytes - n * 1440 * kbps lies
// strictly between -441 and 441). Over 441 frames, then, the length is exact. At 32 and 48 kHz
// every frame length is whole and no frame is padded.
::testing::AssertionResult padding_keeps_the_rate(const FrameWalk &w, int rate, int kbps) {
    long long bytes = 0;
    for (size_t k = 0; k < w.frames.size(); k++) {
        const FrameInfo &f = w.frames[k];
        if (rate != 44100) {
            if (f.padding) return ::testing::AssertionFailure() << "frame " << k << " padded at " << rate << " Hz";
            continue;
        }
        bytes += f.length;
        const long long n = static_cast<long long>(k) + 1;
        const long long off = 441 * bytes - n * 1440 * kbps; // in 441ths of a byte
        if (off <= -441 || off >= 441)
            return ::testing::AssertionFailure() << "after frame " << k << " the stream is " << off
                                                 << "/441 bytes off the bitrate";
    }
    return ::testing::AssertionSuccess();
}

// Runs a shell command with stdout and stderr in a file; returns the exit status and the text.
int run_command(const std::string &command, const std::string &log, std::string &text) {
    const int status = std::system((command + " > '" + log + "' 2>&1").c_str());
    const Bytes out = read_file(log);
    text.assign(out.begin(), out.end());
    return status;
}

// ---------------------------------------------------------------------------------------------
// Comparison with the source

double channel_value(const std::vector<int16_t> &v, int channels, long i, int c) {
    if (i < 0 || static_cast<size_t>(i * channels + c) >= v.size()) return 0.0;
    return v[static_cast<size_t>(i * channels + c)];
}

// The lag (decoded = source delayed by it) that best matches channel 0, from 0 to max_lag.
int find_delay(const std::vector<int16_t> &src, const std::vector<int16_t> &dec, int channels, long n, int max_lag) {
    int best = 0;
    double best_score = -1e300;
    const long from = 0, to = n;
    for (int lag = 0; lag <= max_lag; lag++) {
        double dot = 0, energy = 0;
        for (long i = from; i < to; i += 2) {
            const double a = channel_value(src, channels, i, 0), b = channel_value(dec, channels, i + lag, 0);
            dot += a * b;
            energy += b * b;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : -1e300;
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

struct Comparison {
    double level_db[2] = {0, 0}; // decoded over source energy
    double snr_db[2] = {0, 0};
    double worst_block_db[2] = {0, 0}; // the largest level error of any 576-sample block
};

Comparison compare(const std::vector<int16_t> &src, const std::vector<int16_t> &dec, int channels, int delay,
                   long from, long to) {
    Comparison r;
    for (int c = 0; c < channels; c++) {
        double es = 0, ed = 0, en = 0;
        for (long i = from; i < to; i++) {
            const double a = channel_value(src, channels, i, c), b = channel_value(dec, channels, i + delay, c);
            es += a * a;
            ed += b * b;
            en += (a - b) * (a - b);
        }
        r.level_db[c] = 10 * std::log10((ed + 1e-9) / (es + 1e-9));
        r.snr_db[c] = 10 * std::log10((es + 1e-9) / (en + 1e-9));
        for (long b0 = from; b0 + 576 <= to; b0 += 576) {
            double bs = 0, bd = 0;
            for (long i = b0; i < b0 + 576; i++) {
                const double a = channel_value(src, channels, i, c), b = channel_value(dec, channels, i + delay, c);
                bs += a * a;
                bd += b * b;
            }
            const double e = std::fabs(10 * std::log10((bd + 1e-9) / (bs + 1e-9)));
            if (e > r.worst_block_db[c]) r.worst_block_db[c] = e;
        }
    }
    return r;
}

// The encoder and decoder delay together, in samples (the analysis filterbank, the MDCT overlap
// and the decoder's synthesis), found by cross-correlation on the broadband material below.
constexpr int CODEC_DELAY = 1057;

class EncodeDecode : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeDecode, DecodesCleanlyWholeAndTrue) {
    const Case &c = GetParam();
    TempDir dir;
    std::vector<int16_t> src;
    if (c.signal == SAMPLE) {
        // The generator is built with the tests: a missing sample is a failure, not a skip, or
        // its golden checksum would pass unseen.
        ASSERT_TRUE(load_sample(dir, src)) << "the sample generator did not make the sample";
    } else {
        src = make_signal(c.signal, c.rate, c.channels, static_cast<int>(std::lround(c.seconds * c.rate)));
    }
    const long samples = static_cast<long>(src.size()) / c.channels;
    const std::string in = dir.write("in.wav", wav16(c.channels, c.rate, src));
    const std::string out = dir.file("out.mp3");
    std::vector<std::string> words = {"-BR", std::to_string(c.kbps)};
    if (c.crc) words.push_back("-CRC");
    if (c.mono_option) words.push_back("-MONO");
    ASSERT_EQ(encode(in, out, words), SVS_OK);
    const Bytes mp3 = read_file(out);
    const int out_channels = c.mono_option ? 1 : c.channels;

    // Frames: count, lengths, padding, header fields; nothing but frames in the file.
    const FrameWalk walk = walk_frames(mp3);
    const std::vector<FrameInfo> &frames = walk.frames;
    const long expected_frames = frames_for(samples);
    ASSERT_EQ(static_cast<long>(frames.size()), expected_frames);
    EXPECT_TRUE(walk.whole) << "bytes after the last frame";
    EXPECT_TRUE(padding_keeps_the_rate(walk, c.rate, c.kbps));
    for (size_t k = 0; k < frames.size(); k++) {
        const FrameInfo &f = frames[k];
        ASSERT_EQ(f.kbps, c.kbps) << "frame " << k;
        ASSERT_EQ(f.rate, c.rate) << "frame " << k;
        ASSERT_EQ(f.crc, c.crc) << "frame " << k;
        ASSERT_EQ(f.mode, out_channels == 1 ? 3 : 0) << "frame " << k;
    }
    // main_data_begin of the first frame is 0.
    ASSERT_GE(mp3.size(), 6u + 2 * c.crc);
    EXPECT_EQ((mp3[4 + 2 * c.crc] << 1) | (mp3[5 + 2 * c.crc] >> 7), 0);

    // ffmpeg with its strict checks: nothing printed, success.
    std::string text;
    const int status = run_command("ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -i '" + out +
                                       "' -f null -",
                                   dir.file("ffmpeg.log"), text);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "");

    // libmpg123: every frame, no message, the whole length.
    const Decoded d = decode_mpg123(out, dir.file("mpg123.log"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages, "");
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, out_channels);
    EXPECT_EQ(d.frames, expected_frames);
    const long decoded = static_cast<long>(d.pcm.size()) / (d.channels ? d.channels : 1);
    EXPECT_EQ(decoded, expected_frames * 1152);
    EXPECT_GE(decoded, samples + CODEC_DELAY) << "the end of the source does not come out";

    // The sound itself.
    if (c.signal == SILENCE) {
        for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
    }
    if ((c.signal == NOISE || c.signal == SAMPLE) && !c.mono_option && samples > 4 * 1152) {
        EXPECT_EQ(find_delay(src, d.pcm, c.channels, std::min<long>(samples, 30000), 3000), CODEC_DELAY);
    }
    if (c.min_snr_db > 0 && !c.mono_option) {
        // Leave out the first frame: the filterbanks start from silence.
        const long from = 1152, to = samples;
        ASSERT_GT(to - from, 4 * 576);
        const Comparison r = compare(src, d.pcm, c.channels, CODEC_DELAY, from, to);
        for (int ch = 0; ch < c.channels; ch++) {
            EXPECT_NEAR(r.level_db[ch], 0.0, 2.0) << "channel " << ch;
            EXPECT_GT(r.snr_db[ch], c.min_snr_db) << "channel " << ch;
            if (c.signal != SAMPLE) {
                EXPECT_LT(r.worst_block_db[ch], 3.0) << "channel " << ch;
            }
            std::printf("%s: channel %d level %+.2f dB, SNR %.1f dB, worst block %.2f dB\n", c.name, ch,
                        r.level_db[ch], r.snr_db[ch], r.worst_block_db[ch]);
        }
    }
    if (c.golden != 0) {
        EXPECT_EQ(fnv1a(mp3), c.golden) << "the encoded bytes changed";
    }
    std::printf("%s: %zu bytes, FNV-1a %llu\n", c.name, mp3.size(), static_cast<unsigned long long>(fnv1a(mp3)));
}

// 441 frames at 44.1 kHz last 441 * 1152 / 44100 = 11.52 s, so at B kbit/s they hold exactly
// 1440 * B bytes: the padded frames among them are that total less 441 unpadded lengths, at
// every bitrate.
TEST(FramePadding, FourHundredFortyOneFramesHoldTheExactBitrate) {
    TempDir dir;
    const std::string in = dir.write("silence.wav", wav16(1, 44100, std::vector<int16_t>(440 * 1152, 0)));
    for (int index = 1; index < 15; index++) {
        const int kbps = svs::BITRATE_KBPS[index];
        const std::string out = dir.file("out.mp3");
        ASSERT_EQ(encode(in, out, {"-BR", std::to_string(kbps)}), SVS_OK) << kbps;
        const FrameWalk w = walk_frames(read_file(out));
        ASSERT_TRUE(w.whole) << kbps;
        ASSERT_EQ(w.frames.size(), 441u) << kbps; // 440 blocks and the flush frame
        long bytes = 0, padded = 0;
        for (const FrameInfo &f : w.frames) {
            bytes += f.length;
            padded += f.padding;
        }
        EXPECT_EQ(bytes, 1440L * kbps) << kbps << " kbit/s";
        EXPECT_EQ(padded, 1440L * kbps - 441L * (1440L * kbps / 441)) << kbps << " kbit/s";
    }
}

// Granule 1 takes over granule 0's scalefactors where scfsi says so, and a decoder applies
// them to granule 1's values: what a decoder rebuilds for granule 1 must match the source in
// those bands too. A steady square wave near full scale over a faint noise makes the encoder
// share large scalefactors for the low bands, where only the noise lies.
TEST(ScfsiDecode, GranuleOneKeepsItsLevelWhereScalefactorsAreShared) {
    TempDir dir;
    const int rate = 44100, frames = 40;
    std::vector<int16_t> src(static_cast<size_t>(frames) * 1152);
    const double hz = 8 * 44100.0 / 576; // whole periods in a granule: the same phase in each
    unsigned seed = 5;
    for (size_t n = 0; n < src.size(); n++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        const double square = std::sin(2 * M_PI * hz * n / rate + 2.0) >= 0 ? 1.0 : -1.0;
        src[n] = static_cast<int16_t>(std::lround(29490 * (0.94 * square + 0.01 * noise)));
    }

    svs::CodecConfig config{};
    config.sample_rate = rate;
    config.mode = 3;
    config.bitrate_kbps = 128;
    svs_test::ContextPtr ctx = svs_test::open_context(config);
    ASSERT_NE(ctx, nullptr);
    static uint8_t buffer[2048];
    Bytes mp3;
    std::vector<int> shared; // frames whose granule 1 took over scalefactors of 4 or more in bands 0..2
    for (int f = 0; f < frames; f++) {
        const int n = svs::encoder_encode(*ctx, 1152, &src[static_cast<size_t>(f) * 1152], buffer);
        mp3.insert(mp3.end(), buffer, buffer + n);
        bool low_bands = ctx->frame.side_info.scfsi[0][0] == 1;
        for (int b = 0; b < 3; b++) low_bands = low_bands && ctx->frame.scalefactors.l[1][0][b] >= 4;
        if (low_bands && f > 0) shared.push_back(f);
    }
    const int n = svs::encoder_exit(*ctx, buffer);
    mp3.insert(mp3.end(), buffer, buffer + n);
    ASSERT_GE(shared.size(), 20u) << "the case needs shared scalefactors";
    const std::string out = dir.write("scfsi.mp3", mp3);

    std::string text;
    EXPECT_EQ(run_command("ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -i '" + out + "' -f null -",
                          dir.file("ffmpeg.log"), text),
              0);
    EXPECT_EQ(text, "");
    const Decoded d = decode_mpg123(out, dir.file("mpg123.log"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages, "");
    ASSERT_EQ(d.channels, 1);

    // Energy of bins [first, last] of a 576-point transform of 576 samples from `from`.
    auto bins_db = [](const std::vector<int16_t> &v, long from, int first, int last) {
        double e = 0;
        for (int bin = first; bin <= last; bin++) {
            double re = 0, im = 0;
            for (int i = 0; i < 576; i++) {
                const double x = channel_value(v, 1, from + i, 0);
                re += x * std::cos(2 * M_PI * bin * i / 576);
                im -= x * std::sin(2 * M_PI * bin * i / 576);
            }
            e += re * re + im * im;
        }
        return 10 * std::log10(e + 1e-9);
    };
    // The analysis delay puts the centre of granule 1's transform window 95 samples into the
    // frame's own samples (576 - 481): its 576 samples around that centre are checked. Bands 0..2
    // (lines 0..11) are bins 1..5, where only the noise lies; without the amplification that the
    // shared scalefactors stand for, they come out several dB too weak.
    double want = 0, got = 0;
    for (int f : shared) {
        const long from = f * 1152L + 95 - 288;
        const Comparison r = compare(src, d.pcm, 1, CODEC_DELAY, from, from + 576);
        EXPECT_NEAR(r.level_db[0], 0.0, 1.0) << "frame " << f;
        EXPECT_GT(r.snr_db[0], 15.0) << "frame " << f;
        want += std::pow(10.0, bins_db(src, from, 1, 5) / 10);
        got += std::pow(10.0, bins_db(d.pcm, from + CODEC_DELAY, 1, 5) / 10);
    }
    EXPECT_NEAR(10 * std::log10(got / want), 0.0, 1.0) << "the noise below 460 Hz in granule 1";
}

INSTANTIATE_TEST_SUITE_P(Matrix, EncodeDecode, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
