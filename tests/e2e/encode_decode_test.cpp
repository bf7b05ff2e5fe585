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

#include "../common/fnv.h"
#include "../common/frames.h"
#include "../common/mpg123_decode.h"
#include "../common/wav_files.h"
#include "encoder/encoder.h"
#include "svsound.h"

namespace {

using namespace svs_test;

// ---------------------------------------------------------------------------------------------
// Material

enum Signal { TONE, LOUD_TONE, NOISE, CLICKS, SILENCE, SAMPLE };

const double TONE_HZ[2] = {997.0, 2489.0}; // left, right
const double TONE_AMP[2] = {0.5, 0.25};

// Interleaved 16-bit values of n sample frames.
std::vector<int16_t> make_signal(Signal s, int rate, int channels, int n) {
    std::vector<int16_t> v(static_cast<size_t>(n) * channels, 0);
    unsigned seed = 99;
    for (int i = 0; i < n; i++)
        for (int c = 0; c < channels; c++) {
            double x = 0;
            switch (s) {
            case TONE: x = TONE_AMP[c] * std::sin(2 * M_PI * TONE_HZ[c] * i / rate); break;
            case LOUD_TONE: x = 0.9 * std::sin(2 * M_PI * (c ? 441.0 : 330.0) * i / rate); break;
            case NOISE:
                seed = seed * 1103515245u + 12345u;
                x = 0.3 * (static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0);
                break;
            case CLICKS: x = (i % 2205) < 3 ? (c ? -0.7 : 0.8) : 0.0; break;
            case SILENCE:
            case SAMPLE: break;
            }
            v[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(x * 32767));
        }
    return v;
}

// The bundled sample's 16-bit stereo values, made by its generator; false when that fails.
bool load_sample(const TempDir &dir, std::vector<int16_t> &values) {
    const std::string tool = std::string(SVS_BINARY_DIR) + "/svs_make_sample";
    if (!exists(tool)) return false;
    const std::string path = dir.file("sample.wav");
    if (std::system(("'" + tool + "' '" + path + "' > /dev/null 2>&1").c_str()) != 0) return false;
    const Bytes b = read_file(path);
    // Find the data chunk.
    for (size_t p = 12; p + 8 <= b.size();) {
        const uint32_t size = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | static_cast<uint32_t>(b[p + 7]) << 24;
        if (std::memcmp(&b[p], "data", 4) == 0) {
            values.resize(size / 2);
            for (size_t i = 0; i < values.size(); i++)
                values[i] = static_cast<int16_t>(b[p + 8 + 2 * i] | b[p + 9 + 2 * i] << 8);
            return true;
        }
        p += 8 + size + (size & 1);
    }
    return false;
}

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

// ---------------------------------------------------------------------------------------------
// The matrix

struct Case {
    const char *name;
    Signal signal;
    int rate, channels, kbps, crc;
    double seconds;       // length of the material (the sample has its own)
    bool mono_option;     // stereo material encoded with -MONO
    double min_snr_db;    // checked when above 0: level within 2 dB, SNR above this, no lost block
    uint64_t golden;      // FNV-1a of the encoded bytes, 0 = not pinned: any change of the encoder's
                          // output shows here (under every SIMD form too), and whoever makes it on
                          // purpose updates the value
};

// A failing case is named by its name, not by the bytes of its record.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case CASES[] = {
    {"tone_44k_stereo_128", TONE, 44100, 2, 128, 0, 1.5, false, 15, 17534844495095764315ull},
    {"tone_44k_mono_128_crc", TONE, 44100, 1, 128, 1, 1.5, false, 15, 3508432860526865057ull},
    {"tone_48k_stereo_128_crc", TONE, 48000, 2, 128, 1, 1.5, false, 15, 15953260107723496315ull},
    {"tone_32k_stereo_128", TONE, 32000, 2, 128, 0, 1.5, false, 15, 13760744872873151304ull},
    {"tone_32k_mono_128", TONE, 32000, 1, 128, 0, 1.5, false, 15, 1269849039047317969ull},
    {"tone_48k_stereo_320", TONE, 48000, 2, 320, 0, 1.0, false, 15, 14470968641596390337ull},
    {"tone_32k_mono_320_crc", TONE, 32000, 1, 320, 1, 1.0, false, 15, 329271465641425495ull},
    {"tone_44k_stereo_256_crc", TONE, 44100, 2, 256, 1, 1.0, false, 15, 11709936817736914098ull},
    {"tone_48k_stereo_32", TONE, 48000, 2, 32, 0, 1.0, false, 10, 8984397453907037010ull},
    {"tone_44k_mono_32_crc", TONE, 44100, 1, 32, 1, 1.0, false, 10, 2838393648973980196ull},
    {"tone_32k_stereo_40", TONE, 32000, 2, 40, 0, 1.0, false, 10, 15136803272909402624ull},
    {"tone_44k_stereo_96_mono_option", TONE, 44100, 2, 96, 0, 1.0, true, 0, 13592569362255236095ull},
    {"noise_44k_stereo_64", NOISE, 44100, 2, 64, 0, 1.0, false, 0, 8675278954238744707ull},
    {"noise_48k_mono_256_crc", NOISE, 48000, 1, 256, 1, 1.0, false, 5, 16391904121607344735ull},
    {"noise_32k_stereo_96", NOISE, 32000, 2, 96, 0, 1.0, false, 0, 10895758595140280ull},
    {"noise_44k_stereo_192_crc", NOISE, 44100, 2, 192, 1, 1.0, false, 5, 5471665474927989026ull},
    {"noise_48k_stereo_320_crc", NOISE, 48000, 2, 320, 1, 1.0, false, 0, 4075439429631635549ull},
    {"clicks_44k_stereo_160", CLICKS, 44100, 2, 160, 0, 1.0, false, 0, 10489104681373275467ull},
    {"clicks_48k_mono_48_crc", CLICKS, 48000, 1, 48, 1, 1.0, false, 0, 2845989099279545579ull},
    {"clicks_32k_stereo_224", CLICKS, 32000, 2, 224, 0, 1.0, false, 0, 13547910448159653399ull},
    {"silence_44k_stereo_128", SILENCE, 44100, 2, 128, 0, 1.0, false, 0, 8195809337681231926ull},
    {"silence_32k_mono_32_crc", SILENCE, 32000, 1, 32, 1, 1.0, false, 0, 10449440810809200410ull},
    {"short_44k_stereo_128", TONE, 44100, 2, 128, 0, 700.0 / 44100, false, 0, 11376037838226005657ull},
    {"short_48k_mono_320_crc", NOISE, 48000, 1, 320, 1, 100.0 / 48000, false, 0, 3958121431760236139ull},
    {"short_32k_stereo_56", CLICKS, 32000, 2, 56, 0, 1151.0 / 32000, false, 0, 16022244110029469758ull},
    {"exact_frames_44k_stereo_80", NOISE, 44100, 2, 80, 0, 1152.0 * 9 / 44100, false, 0, 12878114630357987135ull},
    {"sample_44k_stereo_128", SAMPLE, 44100, 2, 128, 0, 0, false, 8, 18301490169234955547ull},
    {"sample_44k_stereo_112_crc", SAMPLE, 44100, 2, 112, 1, 0, false, 0, 17868752934122308885ull},
    {"sample_44k_mono_option_64", SAMPLE, 44100, 2, 64, 0, 0, true, 0, 17756743000170716160ull},
};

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
    ASSERT_NE(svs::encoder_init(config), nullptr);
    static uint8_t buffer[2048];
    Bytes mp3;
    std::vector<int> shared; // frames whose granule 1 took over scalefactors of 4 or more in bands 0..2
    for (int f = 0; f < frames; f++) {
        const int n = svs::encoder_encode(1152, &src[static_cast<size_t>(f) * 1152], buffer);
        mp3.insert(mp3.end(), buffer, buffer + n);
        bool low_bands = svs::side_info.scfsi[0][0] == 1;
        for (int b = 0; b < 3; b++) low_bands = low_bands && svs::scalefactors.l[1][0][b] >= 4;
        if (low_bands && f > 0) shared.push_back(f);
    }
    const int n = svs::encoder_exit(buffer);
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
