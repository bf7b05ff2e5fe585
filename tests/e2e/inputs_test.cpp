// The svsound program's inputs, output file and tags: every kind of input it reads, made with
// sox or ffmpeg at test time and held against them after decoding; plain WAV giving the
// library's own bytes; the ID3v2 tag as ffprobe reads it; the output file's ownership (links,
// permissions, -DELETE, kills).
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../common/frames.h"
#include "../common/mpg123_decode.h"
#include "../common/wav_files.h"
#include "svsound.h"

namespace {

using namespace svs_test;

// The encoder and libmpg123 together delay the sound by this many samples.
constexpr int CODEC_DELAY = 1057;

struct Outcome {
    int status;
    std::string out, err;
};

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct InputsTest : ::testing::Test {
    TempDir dir;

    // svsound with the arguments; shell text may come before (a trap) and after (redirections).
    Outcome run(const std::vector<std::string> &args, const std::string &redirect = "", const std::string &prefix = "") {
        // The classic coding: what these tests compare with is WAVtoMP3's bytes.
        std::string command = prefix + quote(SVS_CLI) + " --coding classic";
        for (const std::string &a : args) command += " " + quote(a);
        command += " 2> " + quote(dir.file("stderr"));
        if (redirect.find('>') == std::string::npos) command += " > " + quote(dir.file("stdout"));
        command += " " + redirect;
        const int status = std::system(("bash -c " + quote(command)).c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(read_file(dir.file("stdout"))),
                text_of(read_file(dir.file("stderr")))};
    }

    // A fixture's tools. metaflac and the like convert tag text from the locale's character set,
    // and without a locale (a minimal system, a container) they would write "S##ng" for "Sång":
    // they are given the UTF-8 one the tests' texts are in.
    bool shell(const std::string &command) {
        return std::system(("export LC_ALL=C.UTF-8; " + command + " > " + quote(dir.file("tool.log")) + " 2>&1").c_str()) == 0;
    }

    // The tags ffprobe reads in a file, by lower-case key.
    std::map<std::string, std::string> probe_tags(const std::string &path) {
        std::map<std::string, std::string> tags;
        if (std::system(("ffprobe -v error -show_entries format_tags -of default=nw=1 " + quote(path) + " > " +
                         quote(dir.file("probe.txt")))
                            .c_str()) != 0)
            return tags;
        const std::string text = text_of(read_file(dir.file("probe.txt")));
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            const size_t eq = line.find('=');
            if (line.rfind("TAG:", 0) != 0 || eq == std::string::npos) continue;
            std::string key = line.substr(4, eq - 4);
            for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            tags[key] = line.substr(eq + 1);
        }
        return tags;
    }
};

// Python's convert() of in into out with the words: true when it converted. Python and the
// module's path come from the build; without an interpreter the caller skips.
bool python_present() { return std::string(SVS_PYTHON).size() > 0; }

bool python_convert(const std::string &in, const std::string &out, const std::vector<std::string> &words,
                    const std::string &log, const std::string &keywords = "") {
    std::string list;
    for (const std::string &w : words) list += "'" + w + "',";
    const std::string code =
        "import sys, svsound; svsound.convert(sys.argv[1], sys.argv[2], words=[" + list + "]" + keywords + ")";
    const std::string command = "PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" + quote(SVS_SOURCE_DIR "/python") +
                                " SVSOUND_LIBRARY=" + quote(SVS_LIBRARY) + " " + quote(SVS_PYTHON) + " -c " +
                                quote(code) + " " + quote(in) + " " + quote(out) + " > " + quote(log) + " 2>&1";
    return std::system(command.c_str()) == 0;
}

bool tools_present() {
    return std::system("command -v sox >/dev/null && command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
}

// The samples of a 16-bit PCM WAV file as ffmpeg writes it.
std::vector<int16_t> wav_samples(const Bytes &b) {
    std::vector<int16_t> v;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = uint32_t(b[at + 4]) | uint32_t(b[at + 5]) << 8 | uint32_t(b[at + 6]) << 16 |
                              uint32_t(b[at + 7]) << 24;
        if (std::memcmp(&b[at], "data", 4) == 0) {
            const size_t end = std::min(b.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2) v.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return v;
}

struct Match {
    long delay = -1;
    double level_db[2] = {0, 0}, snr_db[2] = {0, 0};
};

// Lines up decoded with ref (decoded = ref delayed) and measures each channel's level and SNR
// over the part both hold, leaving out the first and last frame.
Match match(const std::vector<int16_t> &ref, const std::vector<int16_t> &dec, int channels) {
    Match m;
    const long n_ref = static_cast<long>(ref.size()) / channels, n_dec = static_cast<long>(dec.size()) / channels;
    double best = -1e300;
    for (long d = 0; d <= 4000; d++) {
        double c = 0;
        for (long i = 2000; i < std::min(n_ref, n_dec - d) && i < 12000; i++)
            c += double(ref[static_cast<size_t>(i * channels)]) * dec[static_cast<size_t>((i + d) * channels)];
        if (c > best) best = c, m.delay = d;
    }
    for (int ch = 0; ch < channels; ch++) {
        double signal = 0, noise = 0, decoded = 0;
        for (long i = 1152; i + 1152 < n_ref && i + m.delay < n_dec; i++) {
            const double r = ref[static_cast<size_t>(i * channels + ch)];
            const double x = dec[static_cast<size_t>((i + m.delay) * channels + ch)];
            signal += r * r;
            decoded += x * x;
            noise += (r - x) * (r - x);
        }
        m.level_db[ch] = 10 * std::log10((decoded + 1) / (signal + 1));
        m.snr_db[ch] = 10 * std::log10((signal + 1) / (noise + 1));
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Every kind of input: its summary, and the sound after a decoder against the source.

struct Kind {
    const char *name;
    const char *make;    // shell command making IN (the file name at the end is added)
    const char *file;    // the input's name
    const char *summary; // pieces the summary line must hold, separated by |
    int out_rate, out_channels;
    double min_snr_db;
};

#ifdef SVS_CLI_SNDFILE
const Kind KINDS[] = {
    {"flac_24bit_96k", "sox -n -r 96000 -c 2 -b 24 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.flac",
     "2.00 s, 96000 Hz, stereo, 24 bit FLAC|resampled 96000 -> 48000 Hz|dithered to 16 bit", 48000, 2, 15},
    {"flac_16bit", "sox -n -r 44100 -c 2 -b 16 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.flac",
     "44100 Hz, stereo, 16 bit FLAC -> ", 44100, 2, 15},
    {"wav_24bit", "sox -n -r 44100 -c 2 -b 24 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.wav",
     "24 bit|dithered to 16 bit", 44100, 2, 15},
    {"wav_32bit_int", "sox -n -r 48000 -c 1 -b 32 -e signed-integer IN synth 2 sine 200-3000 vol 0.5", "in.wav",
     "48000 Hz, mono, 32 bit|dithered", 48000, 1, 15},
    {"wav_float", "sox -n -r 44100 -c 2 -b 32 -e floating-point IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.wav",
     "32 bit float|dithered", 44100, 2, 15},
    {"wav_double", "sox -n -r 32000 -c 2 -b 64 -e floating-point IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.wav",
     "64 bit float|dithered", 32000, 2, 15},
    {"rf64", "ffmpeg -v error -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+700*t)*t):d=2:s=44100' -ac 2 -c:a pcm_s24le -rf64 always IN",
     "in.wav", "RF64|dithered", 44100, 2, 15},
    {"w64", "sox -n -r 44100 -c 2 -b 16 -t w64 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.w64", "W64", 44100, 2, 15},
    {"aiff", "sox -n -r 44100 -c 2 -b 16 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.aiff", "16 bit AIFF -> ", 44100,
     2, 15},
    {"aiff_24bit", "sox -n -r 48000 -c 2 -b 24 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.aif",
     "24 bit AIFF|dithered", 48000, 2, 15},
    {"ogg_vorbis", "sox -n -r 44100 -c 2 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.ogg", "Ogg Vorbis", 44100, 2, 8},
    {"opus", "ffmpeg -v error -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+700*t)*t):d=2:s=48000' -ac 2 -c:a libopus -b:a 128k IN", "in.opus", "Ogg Opus",
     48000, 2, 8},
#ifdef SVS_CLI_SOXR
    {"wav_22k", "sox -n -r 22050 -c 1 -b 16 IN synth 2 sine 200-3000 vol 0.5", "in.wav",
     "22050 Hz, mono, 16 bit -> |resampled 22050 -> 32000 Hz|dithered", 32000, 1, 15},
    {"wav_8bit_11k", "sox -n -r 11025 -c 2 -b 8 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.wav",
     "resampled 11025 -> 32000 Hz", 32000, 2, 12},
    {"wav_88k", "sox -n -r 88200 -c 2 -b 16 IN synth 2 sine 200-3000 sine 300-4000 vol 0.5", "in.wav",
     "resampled 88200 -> 48000 Hz", 48000, 2, 15},
#endif
    // The same tone in every channel: the mix of 5.1 gives it back at its level in both sides.
    {"wav_6_channels", "sox -n -r 48000 -c 6 -b 16 IN synth 2 sine 200-3000 vol 0.4", "in.wav",
     "6 channels|mixed from 6 channels to stereo", 48000, 2, 15},
};
#endif

class InputKinds : public InputsTest, public ::testing::WithParamInterface<Kind> {};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

TEST_P(InputKinds, ConvertsAndSoundsLikeTheSource) {
    const Kind &k = GetParam();
    if (!tools_present()) GTEST_SKIP() << "sox, ffmpeg and ffprobe make and check these inputs";
    const std::string in = dir.file(k.file), out = dir.file("out.mp3"), ref = dir.file("ref.wav");
    std::string make = k.make;
    make.replace(make.find("IN"), 2, quote(in));
    ASSERT_TRUE(shell(make)) << make << ": " << text_of(read_file(dir.file("tool.log")));
    const Outcome r = run({in, out, "-BR", "192"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Python's convert() reads it as the program does, to the byte (asked for the Info frame
    // the program writes).
    if (python_present()) {
        const std::string py = dir.file("python.mp3");
        EXPECT_TRUE(python_convert(in, py, {"-BR", "192"}, dir.file("python.log"), ", info=True"))
            << text_of(read_file(dir.file("python.log")));
        EXPECT_TRUE(read_file(py) == read_file(out)) << "Python's convert() differs from the program";
    }
    // The summary: what was read and what was done to it.
    std::string pieces = k.summary;
    for (size_t from = 0; from <= pieces.size();) {
        size_t bar = pieces.find('|', from);
        if (bar == std::string::npos) bar = pieces.size();
        EXPECT_NE(r.out.find(pieces.substr(from, bar - from)), std::string::npos) << r.out;
        from = bar + 1;
    }
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;

    // The stream: frames alone at the encoder's rate (sox's comment aside, the test inputs carry
    // no tags but Ogg's encoder name), of the source's length.
    const Decoded d = decode_mpg123(out, dir.file("mpg123.log"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.messages, "");
    EXPECT_EQ(d.rate, k.out_rate);
    EXPECT_EQ(d.channels, k.out_channels);
    const double seconds = double(d.pcm.size() / static_cast<size_t>(d.channels)) / d.rate;
    EXPECT_NEAR(seconds - double(CODEC_DELAY) / d.rate, 2.0, 1152.0 * 2 / d.rate) << "decoded length";

    // The sound against the source as ffmpeg reads it, at the stream's rate and channels.
    ASSERT_TRUE(shell("ffmpeg -v error -i " + quote(in) + " -ar " + std::to_string(k.out_rate) + " -ac " +
                      std::to_string(k.out_channels) + " -c:a pcm_s16le -y " + quote(ref)));
    const Match m = match(wav_samples(read_file(ref)), d.pcm, d.channels);
    for (int ch = 0; ch < d.channels; ch++) {
        EXPECT_NEAR(m.level_db[ch], 0.0, 1.5) << "channel " << ch;
        EXPECT_GT(m.snr_db[ch], k.min_snr_db) << "channel " << ch;
        std::printf("%s: channel %d delay %ld, level %+.2f dB, SNR %.1f dB\n", k.name, ch, m.delay, m.level_db[ch],
                    m.snr_db[ch]);
    }
    // ffmpeg's strict decoder has nothing to say about the stream either.
    EXPECT_TRUE(shell("ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -xerror -i " + quote(out) +
                      " -f null -"))
        << text_of(read_file(dir.file("tool.log")));
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InputKinds); // none without libsndfile
#ifdef SVS_CLI_SNDFILE
INSTANTIATE_TEST_SUITE_P(Every, InputKinds, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });
#endif

// The inputs every surface takes, through every surface, give one stream byte for byte: in the
// classic coding without an Info frame the program, WAVtoMP3 and Python's convert() (its
// default); in the program's default (the high coding, an Info frame) the program, the
// streaming example and convert() asked for it.
struct Plain {
    const char *name;
    int channels, rate, bits;
    std::vector<std::string> words;
};

TEST_F(InputsTest, EverySurfaceGivesTheSameStream) {
    const Plain plains[] = {
        {"stereo44", 2, 44100, 16, {}},
        {"mono48_crc", 1, 48000, 16, {"-BR", "64", "-CRC"}},
        {"stereo32_mono", 2, 32000, 16, {"-MONO", "-BR", "96"}},
        {"eight_bit_swap", 2, 44100, 8, {"-SWAP"}},
    };
    for (const Plain &p : plains) {
        SCOPED_TRACE(p.name);
        const int frames = p.rate / 2 + 333; // ends inside a frame
        std::vector<int16_t> v(static_cast<size_t>(frames * p.channels));
        for (size_t i = 0; i < v.size(); i++)
            v[i] = static_cast<int16_t>(9000 * std::sin(0.002 * double(i) * (1 + i % 2)));
        Bytes wav;
        if (p.bits == 8) {
            std::vector<uint8_t> b(v.size());
            for (size_t i = 0; i < v.size(); i++) b[i] = static_cast<uint8_t>((v[i] >> 8) + 128);
            wav = wav8(p.channels, p.rate, b);
        } else {
            wav = wav16(p.channels, p.rate, v);
        }
        const std::string in = dir.write(std::string(p.name) + ".wav", wav);
        // run() asks for the classic coding; a later --coding high overrides it.
        const std::string program = dir.file("program.mp3"), high = dir.file("high.mp3");
        std::vector<std::string> args = {"--quiet", "--force", "--no-info", in, program};
        args.insert(args.end(), p.words.begin(), p.words.end());
        ASSERT_EQ(run(args).status, 0);
        const Bytes want = read_file(program);
        ASSERT_FALSE(want.empty());
        args = {"--quiet", "--force", "--coding", "high", in, high};
        args.insert(args.end(), p.words.begin(), p.words.end());
        ASSERT_EQ(run(args).status, 0);
        const Bytes want_high = read_file(high);
        ASSERT_FALSE(want_high.empty());

        const std::string library = dir.file("library.mp3");
        std::vector<std::string> argv_text = {"svsound"};
        argv_text.insert(argv_text.end(), p.words.begin(), p.words.end());
        std::vector<char *> argv;
        for (std::string &w : argv_text) argv.push_back(&w[0]);
        ASSERT_EQ(WAVtoMP3(nullptr, in.c_str(), library.c_str(), static_cast<int>(argv.size()), argv.data()), SVS_OK);
        EXPECT_TRUE(read_file(library) == want) << "WAVtoMP3";

        if (p.bits == 16) {
            std::string words;
            for (const std::string &w : p.words) words += " " + quote(w);
            const std::string streamed = dir.file("streamed.mp3");
            ASSERT_EQ(std::system((quote(SVS_STREAM_ENCODE) + words + " < " + quote(in) + " > " + quote(streamed)).c_str()), 0);
            EXPECT_TRUE(read_file(streamed) == want_high) << "stream_encode";
        }
        if (python_present()) {
            const std::string py = dir.file("python.mp3");
            EXPECT_TRUE(python_convert(in, py, p.words, dir.file("python.log")))
                << text_of(read_file(dir.file("python.log")));
            EXPECT_TRUE(read_file(py) == want) << "Python's convert()";
            EXPECT_TRUE(python_convert(in, py, p.words, dir.file("python.log"), ", coding='high', info=True"))
                << text_of(read_file(dir.file("python.log")));
            EXPECT_TRUE(read_file(py) == want_high) << "Python's convert(coding='high', info=True)";
        }
    }
}

// Deeper samples are dithered with a fixed seed: the same input gives the same bytes every
// time; plain rounding gives others.
TEST_F(InputsTest, DitherIsReproducibleAndCanBeTurnedOff) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present()) GTEST_SKIP() << "sox makes the input";
    const std::string in = dir.file("in.wav");
    ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 24 " + quote(in) + " synth 1 sine 440 vol 0.3"));
    ASSERT_EQ(run({in, dir.file("a.mp3")}).status, 0);
    ASSERT_EQ(run({in, dir.file("b.mp3")}).status, 0);
    const Outcome plain = run({in, dir.file("c.mp3"), "--no-dither"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("dithered"), std::string::npos) << plain.out;
    EXPECT_EQ(read_file(dir.file("a.mp3")), read_file(dir.file("b.mp3")));
    EXPECT_NE(read_file(dir.file("a.mp3")), read_file(dir.file("c.mp3")));
}

// ---------------------------------------------------------------------------------------------
// Plain WAV: the library's bytes exactly.

Bytes library_bytes(const TempDir &dir, const std::string &in, const std::vector<std::string> &words) {
    const std::string out = dir.file("library.mp3");
    std::vector<std::string> all{"svsound"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : all) argv.push_back(&w[0]);
    EXPECT_EQ(WAVtoMP3(nullptr, in.c_str(), out.c_str(), static_cast<int>(argv.size()), argv.data()), SVS_OK);
    Bytes b = read_file(out);
    std::remove(out.c_str());
    return b;
}

// The stream after an ID3v2 tag (the whole file when there is none).
Bytes after_tag(const Bytes &b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return b;
    const size_t size = size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | b[9];
    return Bytes(b.begin() + static_cast<long>(std::min(b.size(), 10 + size)), b.end());
}

TEST_F(InputsTest, PlainWavGivesTheLibrarysBytes) {
    std::vector<int16_t> noise(2 * 5000 + 1); // an odd count: a stereo file's last pair is cut
    uint32_t x = 1;
    for (int16_t &v : noise) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(x >> 16);
    }
    std::vector<uint8_t> bytes8(7001);
    for (size_t i = 0; i < bytes8.size(); i++) bytes8[i] = static_cast<uint8_t>((i * 7) & 0xFF);
    // A list chunk of odd size before the data, as editors write it, and its pad byte.
    Bytes listed;
    put_chunk(listed, "fmt ", format_body(2, 48000, 16));
    put_chunk(listed, "LIST", Bytes{'a', 'd', 't', 'l', 'x'});
    Bytes data;
    for (size_t i = 0; i + 1 < noise.size(); i++) put16(data, noise[i]);
    put_chunk(listed, "data", data);
    // EXTENSIBLE 16-bit stereo: the same samples as the plain file.
    Bytes extensible, ext = format_body(2, 44100, 16, 0xFFFE);
    put16(ext, 22);
    put16(ext, 16);
    put32(ext, 3);
    for (int v : {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) ext.push_back(static_cast<unsigned char>(v));
    put_chunk(extensible, "fmt ", ext);
    put_chunk(extensible, "data", data);
    struct Input {
        const char *name;
        Bytes bytes;
    } inputs[] = {
        {"stereo44", wav16(2, 44100, noise)},
        {"mono32", wav16(1, 32000, noise)},
        {"stereo8_48", wav8(2, 48000, bytes8)},
        {"mono8_44", wav8(1, 44100, bytes8)},
        {"listed48", riff(listed)},
        {"empty", wav16(2, 44100, {})},
    };
    const std::vector<std::vector<std::string>> word_sets = {
        {}, {"-MONO"}, {"-LM"}, {"-RM"}, {"-SWAP"}, {"-CRC", "-BR", "192"}, {"-32"}, {"-COPY", "-P", "-C"}};
    for (const Input &i : inputs) {
        const std::string in = dir.write(std::string(i.name) + ".wav", i.bytes);
        for (const auto &words : word_sets) {
            std::string label = i.name;
            for (const std::string &w : words) label += " " + w;
            SCOPED_TRACE(label);
            const Bytes want = library_bytes(dir, in, words);
            std::vector<std::string> args{"--quiet", in, dir.file("cli.mp3")};
            args.insert(args.end(), words.begin(), words.end());
            const Outcome r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(without_info(read_file(dir.file("cli.mp3"))), want);
        }
    }
    const std::string in = dir.write("ext.wav", riff(extensible));
    const Outcome r = run({"--quiet", in, dir.file("cli.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_info(read_file(dir.file("cli.mp3"))), library_bytes(dir, dir.write("plain.wav", wav16(2, 44100, std::vector<int16_t>(noise.begin(), noise.end() - 1))), {}));
}

// A WAV read from a pipe gives the bytes of the same file read directly.
TEST_F(InputsTest, PipedWavGivesTheSameBytes) {
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 7 + 3));
    ASSERT_EQ(run({"--quiet", in, dir.file("a.mp3")}).status, 0);
    const Outcome r = run({"--quiet", "-", dir.file("b.mp3")}, "", "cat " + quote(in) + " | ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("a.mp3")), read_file(dir.file("b.mp3")));
    EXPECT_EQ(without_info(read_file(dir.file("a.mp3"))), library_bytes(dir, in, {}));
}

// A FIFO named as the input is read once, as the standard input is, whatever its kind: a FLAC
// stream through it gives the file's conversion and tags, and -DELETE leaves the FIFO alone;
// the standard input, a pipe or a redirected file, gives the same.
TEST_F(InputsTest, NamedFifoIsReadOnceAsAStream) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present() || std::system("command -v metaflac >/dev/null") != 0)
        GTEST_SKIP() << "sox and metaflac make the input";
    const std::string flac = dir.file("in.flac"), fifo = dir.file("feed");
    ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 24 " + quote(flac) + " synth 1 sine 440 vol 0.3 && metaflac "
                      "--set-tag=TITLE=Piped " + quote(flac)));
    ASSERT_EQ(run({"--quiet", flac, dir.file("file.mp3")}).status, 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Outcome r = run({"--quiet", fifo, dir.file("fifo.mp3"), "-DELETE"}, "",
                          "(cat " + quote(flac) + " > " + quote(fifo) + " &) && timeout 20 ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("fifo.mp3")), read_file(dir.file("file.mp3")));
    struct stat st;
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    // The standard input as a pipe and as a redirected file gives the same.
    const std::vector<std::pair<std::string, std::string>> ways = {{"< " + quote(flac), ""},
                                                                   {"", "cat " + quote(flac) + " | "}};
    for (const auto &way : ways) {
        const Outcome s = run({"--quiet", "-", dir.file("stdin.mp3")}, way.first, way.second);
        ASSERT_EQ(s.status, 0) << way.first << way.second << ": " << s.err;
        EXPECT_EQ(read_file(dir.file("stdin.mp3")), read_file(dir.file("file.mp3"))) << way.first << way.second;
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs that are refused, each with its status and first line.

TEST_F(InputsTest, RefusedInputsSayWhy) {
    const std::string text = dir.write("notes.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = dir.write("empty.wav", Bytes{});
    Bytes no_data;
    put_chunk(no_data, "fmt ", format_body(2, 44100, 16));
    const std::string cut = dir.write("cut.wav", riff(no_data));
    const std::string out = dir.file("out.mp3");
    struct Case {
        std::vector<std::string> args;
        std::string stdin_from;
        int status;
        std::string first_line; // its beginning
    } cases[] = {
        {{dir.file("missing.wav"), out}, "", 1, "svsound: cannot convert '" + dir.file("missing.wav") + "': No such file"},
        {{empty, out}, "", 1, "svsound: cannot convert '" + empty + "': it is empty"},
        {{"-", out}, "/dev/null", 1, "svsound: cannot convert the standard input: it is empty"},
        {{text, out}, "", 1, "svsound: cannot convert '" + text + "': not a WAV file: it holds text"},
        {{cut, out}, "", 1, "svsound: cannot convert '" + cut + "': it has no data chunk"},
        {{dir.write("ok.wav", wav16_tone(2, 44100, 4000)), out, "--cover", dir.file("none.png")}, "", 1,
         "svsound: cannot open the cover '" + dir.file("none.png") + "'"},
        {{dir.file("ok.wav"), out, "--cover", text}, "", 1, "svsound: the cover '" + text + "' is not a JPEG or PNG"},
        {{dir.file("ok.wav"), out, "--title"}, "", 64, "svsound: option '--title' needs a value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome r = run(c.args, c.stdin_from.empty() ? "" : "< " + quote(c.stdin_from));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.first_line, 0), 0u) << r.err;
        if (c.status != 64) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        EXPECT_FALSE(exists(out));
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs cut short or damaged in the middle: never a success and never a deleted input, from a
// file or from the standard input; what could be read is kept on request alone, and the input
// is kept then too. Each source converts whole as made, so nothing valid is taken for damage.

struct Damage {
    const char *name;
    const char *make;  // shell command making IN, 3.00 s long
    const char *file;
    double keep;       // the share of the file kept (a cut), or where 2000 bytes are overwritten
    bool overwrite;
    const char *reason; // a piece of the line after "reading it failed after "
};

#ifdef SVS_CLI_SNDFILE
const Damage DAMAGES[] = {
    {"flac_damaged", "sox -n -r 44100 -c 2 IN synth 3 sine 440", "s.flac", 1.0 / 3, true, " of 3.00 s: "},
    {"flac_cut", "sox -n -r 44100 -c 2 IN synth 3 sine 440", "s.flac", 0.5, false, " of 3.00 s: "},
    {"wav_cut", "sox -n -r 44100 -c 2 -b 16 IN synth 3 sine 440", "s.wav", 0.5, false,
     " of 3.00 s: the file ends inside its data chunk (cut short)"},
    {"wav_24bit_cut", "sox -n -r 44100 -c 2 -b 24 IN synth 3 sine 440", "s.wav", 0.5, false,
     " of 3.00 s: its data chunk declares more than the file holds"},
    {"aiff_cut", "sox -n -r 44100 -c 2 -b 16 IN synth 3 sine 440", "s.aiff", 0.5, false,
     " of 3.00 s: its sound data chunk declares more than the file holds"},
    {"vorbis_cut", "sox -n -r 44100 -c 2 IN synth 3 sine 300-3000", "s.ogg", 0.8, false, ": its last Ogg page is cut short"},
    {"opus_cut", "ffmpeg -v error -f lavfi -i 'sine=f=440:d=3:r=48000' -ac 2 -c:a libopus -b:a 128k -y IN", "s.opus", 0.5,
     false, ": its last Ogg page is cut short"},
    {"opus_damaged", "ffmpeg -v error -f lavfi -i 'sine=f=440:d=3:r=48000' -ac 2 -c:a libopus -b:a 128k -y IN", "s.opus",
     1.0 / 3, true, " of 3.00 s: it ends early"},
};
#endif

class DamagedInputs : public InputsTest, public ::testing::WithParamInterface<Damage> {};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

Bytes damaged(Bytes b, const Damage &d) {
    const size_t at = static_cast<size_t>(double(b.size()) * d.keep);
    if (!d.overwrite) {
        b.resize(at);
        return b;
    }
    for (size_t i = 0; i < 2000 && at + i < b.size(); i++) b[at + i] = static_cast<unsigned char>(i * 97 + 13);
    return b;
}

TEST_P(DamagedInputs, AreNeverASuccess) {
    const Damage &d = GetParam();
    if (!tools_present()) GTEST_SKIP() << "sox and ffmpeg make the inputs";
    const std::string source = dir.file(d.file), out = dir.file("out.mp3");
    std::string make = d.make;
    make.replace(make.find("IN"), 2, quote(source));
    ASSERT_TRUE(shell(make)) << make << ": " << text_of(read_file(dir.file("tool.log")));
    const Outcome whole = run({source, out});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find(": 3.00 s, "), std::string::npos) << whole.out;
    std::remove(out.c_str());

    const Bytes bytes = damaged(read_file(source), d);
    const std::string in = dir.write(std::string("damaged-") + d.file, bytes);
    const struct {
        std::vector<std::string> args;
        std::string redirect, named;
    } ways[] = {{{in, out, "-DELETE"}, "", "'" + in + "'"}, {{"-", out}, "< " + quote(in), "the standard input"}};
    for (const auto &way : ways) {
        const Outcome r = run(way.args, way.redirect);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string start = "svsound: cannot convert " + way.named + ": reading it failed after ";
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(d.reason, start.size()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; nothing written (--keep-partial keeps what was read)\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out));
        EXPECT_EQ(read_file(in), bytes);
    }
    // Kept on request: what was read, and the input stays whatever the words say.
    const Outcome kept = run({in, out, "--keep-partial", "-DELETE"});
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_NE(kept.err.find("'" + out + "' holds what was read (--keep-partial), and the input is kept\n"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(read_file(in), bytes);
    const Decoded partial = decode_mpg123(out);
    EXPECT_TRUE(partial.ok && partial.frames > 0);
}

#ifdef SVS_CLI_SNDFILE
INSTANTIATE_TEST_SUITE_P(Every, DamagedInputs, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });
#endif

// A batch over a folder of damaged files with -DELETE: every input kept and reported, the one
// whole file converted and removed, the lengths those of what was read.
TEST_F(InputsTest, BatchOfDamagedFilesWithDelete) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present()) GTEST_SKIP() << "sox and ffmpeg make the inputs";
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
    std::vector<std::string> kept;
    for (const Damage &d : DAMAGES) {
        const std::string source = dir.file(d.file);
        std::string make = d.make;
        make.replace(make.find("IN"), 2, quote(source));
        ASSERT_TRUE(shell(make)) << make;
        kept.push_back(dir.write(std::string("in/") + d.name + (std::strrchr(d.file, '.')), damaged(read_file(source), d)));
    }
    const std::string whole = dir.write("in/whole.wav", wav16_tone(2, 44100, 2 * 44100));
    const Outcome r = run({"-o", dir.file("out"), "-j", "3", dir.file("in"), "-DELETE"});
    EXPECT_EQ(r.status, 11) << r.err;
    const size_t n = sizeof DAMAGES / sizeof DAMAGES[0];
    EXPECT_NE(r.out.find(std::to_string(n + 1) + " files: 1 converted, 0 skipped, " + std::to_string(n) + " failed"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("done     " + whole + " -> " + dir.file("out/whole.mp3") + " (1.00 s)"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(whole));
    for (const std::string &in : kept) {
        EXPECT_TRUE(exists(in)) << in;
        EXPECT_NE(r.err.find("error    " + in + ": reading it failed after "), std::string::npos) << in << "\n" << r.err;
        EXPECT_FALSE(exists(dir.file("out/" + in.substr(in.rfind('/') + 1, in.rfind('.') - in.rfind('/') - 1) + ".mp3")));
    }
    // The summary counts the audio converted, never a length a file claims (libsndfile's
    // "unknown" taken as one would be 209146758205323.72 s).
    EXPECT_NE(r.out.find("; 1.00 s of audio in "), std::string::npos) << r.out;

    // So does the progress line on a terminal: its total is the audio there is.
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    const std::string out2 = dir.file("out2"), folder = dir.file("in");
    if (child == 0) {
        execl(SVS_CLI, SVS_CLI, "-o", out2.c_str(), "-j", "1", folder.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    char piece[512];
    for (ssize_t k; (k = read(terminal, piece, sizeof piece)) > 0;) seen.append(piece, static_cast<size_t>(k));
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    size_t lines = 0;
    for (size_t at = seen.find(" s of audio,"); at != std::string::npos; at = seen.find(" s of audio,", at + 1)) {
        const size_t of = seen.rfind(" of ", at);
        ASSERT_NE(of, std::string::npos);
        EXPECT_LT(std::atof(seen.c_str() + of + 4), 100.0) << seen.substr(of, at - of);
        lines++;
    }
    EXPECT_GT(lines, 0u) << seen;
}

// ---------------------------------------------------------------------------------------------
// Tags

// A WAV file with a LIST/INFO chunk (after the data, where some editors put it).
Bytes tagged_wav(const Bytes &samples_wav) {
    Bytes info;
    put_text(info, "INFO");
    auto field = [&](const char *id, const std::string &text) {
        Bytes body(text.begin(), text.end());
        body.push_back(0);
        put_chunk(info, id, body);
    };
    field("INAM", "Caf\xc3\xa9 Song"); // UTF-8
    field("IART", "The Band");
    field("IPRD", "First Album");
    field("ICRD", "2019-04-01");
    field("ITRK", "7");
    field("IGNR", "Jazz");
    field("ICMT", "live");
    Bytes b = samples_wav;
    put_chunk(b, "LIST", info);
    const uint32_t riff_size = static_cast<uint32_t>(b.size() - 8);
    for (int k = 0; k < 4; k++) b[4 + static_cast<size_t>(k)] = static_cast<unsigned char>(riff_size >> (8 * k));
    return b;
}

TEST_F(InputsTest, TagsOfTheInputAndOfTheCommandLine) {
    if (!tools_present()) GTEST_SKIP() << "ffprobe reads the tags";
    const Bytes plain = wav16_tone(2, 44100, 2304 * 8);
    const std::string in = dir.write("tagged.wav", tagged_wav(plain));
    const std::string out = dir.file("out.mp3");
    const Outcome r = run({in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto tags = probe_tags(out);
    EXPECT_EQ(tags["title"], "Caf\xc3\xa9 Song");
    EXPECT_EQ(tags["artist"], "The Band");
    EXPECT_EQ(tags["album"], "First Album");
    EXPECT_EQ(tags["date"], "2019");
    EXPECT_EQ(tags["track"], "7");
    EXPECT_EQ(tags["genre"], "Jazz");
    EXPECT_EQ(tags["comment"], "live");
    // The frames after the tag are the library's stream of the samples.
    const Bytes mp3 = read_file(out);
    EXPECT_EQ(without_info(after_tag(mp3)), library_bytes(dir, dir.write("plain.wav", plain), {}));
    EXPECT_EQ(mp3[3], 3) << "ID3v2.3";

    // The command line overrides, in ISO-8859-1 where it can and UTF-16 where it cannot.
    const Outcome over = run({in, out, "--title", "\xe6\x97\xa5\xe6\x9c\xac", "--artist=Someone", "--year", "2001",
                          "--track", "3/9", "--comment", "x"});
    ASSERT_EQ(over.status, 0) << over.err;
    tags = probe_tags(out);
    EXPECT_EQ(tags["title"], "\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(tags["artist"], "Someone");
    EXPECT_EQ(tags["album"], "First Album");
    EXPECT_EQ(tags["date"], "2001");
    EXPECT_EQ(tags["track"], "3/9");
    EXPECT_EQ(tags["comment"], "x");

    // Every decoder still starts at the first frame: the same sound with and without the tag.
    const Outcome bare = run({in, dir.file("bare.mp3"), "--no-tags"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    const Bytes bare_mp3 = read_file(dir.file("bare.mp3"));
    ASSERT_FALSE(bare_mp3.empty());
    EXPECT_EQ(bare_mp3[0], 0xFF) << "--no-tags: frames alone";
    EXPECT_EQ(after_tag(read_file(out)), bare_mp3);
    const Decoded with = decode_mpg123(out), without = decode_mpg123(dir.file("bare.mp3"));
    ASSERT_TRUE(with.ok && without.ok);
    EXPECT_EQ(with.frames, without.frames);
    EXPECT_EQ(with.pcm, without.pcm);
    EXPECT_TRUE(shell("ffmpeg -nostdin -v error -xerror -i " + quote(out) + " -f null -"))
        << text_of(read_file(dir.file("tool.log")));

    // The standard output carries the same bytes, tag first.
    const Outcome piped = run({in, "-", "--quiet", "--title", "\xe6\x97\xa5\xe6\x9c\xac", "--artist=Someone", "--year",
                           "2001", "--track", "3/9", "--comment", "x"},
                          "> " + quote(dir.file("piped.mp3")));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(read_file(dir.file("piped.mp3")), read_file(out));

    // No metadata and no option: no tag, the Info frame and the frames.
    const std::string untagged = dir.write("untagged.wav", plain);
    ASSERT_EQ(run({untagged, out}).status, 0);
    EXPECT_EQ(without_info(read_file(out)), library_bytes(dir, untagged, {}));
}

TEST_F(InputsTest, TagsOfFlacAndWavId3Chunks) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present() || std::system("command -v metaflac >/dev/null") != 0)
        GTEST_SKIP() << "sox, metaflac and ffprobe make and read the tags";
    const std::string flac = dir.file("in.flac"), out = dir.file("out.mp3");
    ASSERT_TRUE(shell("sox -n -r 48000 -c 2 -b 24 " + quote(flac) + " synth 1 sine 440 vol 0.3 && metaflac "
                      "--remove-all-tags --set-tag=TITLE=Sång --set-tag=ARTIST=Ärtist --set-tag=ALBUM=Plate "
                      "--set-tag=DATE=1999 --set-tag=TRACKNUMBER=4 --set-tag=GENRE=Folk " + quote(flac)));
    ASSERT_EQ(run({flac, out}).status, 0);
    auto tags = probe_tags(out);
    EXPECT_EQ(tags["title"], "Sång");
    EXPECT_EQ(tags["artist"], "Ärtist");
    EXPECT_EQ(tags["album"], "Plate");
    EXPECT_EQ(tags["date"], "1999");
    EXPECT_EQ(tags["track"], "4");
    EXPECT_EQ(tags["genre"], "Folk");

    // A WAV file with an "id3 " chunk, as ffmpeg writes it.
    const std::string wav = dir.file("id3.wav");
    ASSERT_TRUE(shell("ffmpeg -v error -f lavfi -i sine=440:d=1 -ac 2 -c:a pcm_s16le -write_id3v2 1 -metadata "
                      "title=Chunked -metadata artist=Writer -y " + quote(wav)));
    ASSERT_EQ(run({wav, out}).status, 0);
    tags = probe_tags(out);
    EXPECT_EQ(tags["title"], "Chunked");
    EXPECT_EQ(tags["artist"], "Writer");

    // An AIFF file's NAME and ANNO chunks.
    const std::string aiff = dir.file("in.aiff");
    ASSERT_TRUE(shell("ffmpeg -v error -f lavfi -i sine=440:d=1 -ac 2 -metadata title=Named -metadata comment=Noted -y " +
                      quote(aiff)));
    ASSERT_EQ(run({aiff, out}).status, 0);
    tags = probe_tags(out);
    EXPECT_EQ(tags["title"], "Named");
    EXPECT_EQ(tags["comment"], "Noted");
}

// What people have: a tagged 24-bit FLAC album in a folder of discs becomes, in one batch
// command, the same tree of tagged MP3 files, with a tag option for the whole album on top.
TEST_F(InputsTest, FlacAlbumBecomesATreeOfTaggedMp3s) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present() || std::system("command -v metaflac >/dev/null") != 0)
        GTEST_SKIP() << "sox, metaflac and ffprobe make and read the album";
    const std::vector<std::string> tracks = {"Disc 1/T1", "Disc 1/T2", "Disc 1/T10", "Disc 2/T1"};
    for (size_t i = 0; i < tracks.size(); i++) {
        const std::string flac = dir.file("album/" + tracks[i] + ".flac");
        std::filesystem::create_directories(std::filesystem::path(flac).parent_path());
        ASSERT_TRUE(shell("sox -n -r 96000 -c 2 -b 24 " + quote(flac) + " synth 1 sine " +
                          std::to_string(300 + 100 * i) + " vol 0.4 && metaflac --remove-all-tags --set-tag=TITLE=" +
                          quote("Song " + std::to_string(i + 1)) + " --set-tag=ARTIST=Ärtist --set-tag=ALBUM=Plate " +
                          "--set-tag=TRACKNUMBER=" + std::to_string(i + 1) + " " + quote(flac)));
    }
    const Outcome r = run({"-o", dir.file("mp3"), dir.file("album"), "--", "--genre", "Folk", "-BR", "192"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 files: 4 converted"), std::string::npos) << r.out;
    for (size_t i = 0; i < tracks.size(); i++) {
        const std::string mp3 = dir.file("mp3/" + tracks[i] + ".mp3");
        auto tags = probe_tags(mp3);
        EXPECT_EQ(tags["title"], "Song " + std::to_string(i + 1)) << mp3;
        EXPECT_EQ(tags["artist"], "Ärtist") << mp3;
        EXPECT_EQ(tags["album"], "Plate") << mp3;
        EXPECT_EQ(tags["track"], std::to_string(i + 1)) << mp3;
        EXPECT_EQ(tags["genre"], "Folk") << mp3;
        const Decoded d = decode_mpg123(mp3, dir.file("mpg123.log"));
        ASSERT_TRUE(d.ok) << mp3 << ": " << d.error;
        EXPECT_EQ(d.rate, 48000) << mp3; // 96 kHz comes down to the highest rate MP3 takes
        const double seconds = double(d.pcm.size() / static_cast<size_t>(d.channels)) / d.rate;
        EXPECT_NEAR(seconds - double(CODEC_DELAY) / d.rate, 1.0, 1152.0 * 2 / d.rate) << mp3;
    }
}

TEST_F(InputsTest, CoverPicture) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg makes the picture, ffprobe reads it";
    const std::string png = dir.file("cover.png"), out = dir.file("out.mp3");
    ASSERT_TRUE(shell("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 -y " + quote(png)));
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 8));
    ASSERT_EQ(run({in, out, "--cover", png}).status, 0);
    ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=codec_name:stream_disposition=attached_pic -of "
                           "default=nw=1 " + quote(out) + " > " + quote(dir.file("streams.txt")))
                              .c_str()),
              0);
    const std::string streams = text_of(read_file(dir.file("streams.txt")));
    EXPECT_NE(streams.find("codec_name=png"), std::string::npos) << streams;
    EXPECT_NE(streams.find("DISPOSITION:attached_pic=1"), std::string::npos) << streams;
    const Decoded d = decode_mpg123(out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.frames, frames_for(2304 * 8 / 2));
}

// What people keep in their FLAC files: a front cover and the fields beyond the seven, through
// the FLAC reader, then through the ID3 reader (the MP3's tag as a WAV file's chunk), and an
// ID3v1 tag at the end that a reader of ID3v1 alone finds.
TEST_F(InputsTest, PicturesAndEveryFieldSurvive) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present() || std::system("command -v metaflac >/dev/null") != 0)
        GTEST_SKIP() << "sox, metaflac, ffmpeg and ffprobe make and read the tags";
    const std::string png = dir.file("front.png"), flac = dir.file("in.flac"), out = dir.file("out.mp3");
    ASSERT_TRUE(shell("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 -y " + quote(png)));
    // metaflac reads its arguments in the locale's encoding: UTF-8 here, whatever the machine's.
    ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 " + quote(flac) + " synth 1 sine 440 vol 0.3 && LC_ALL=C.UTF-8 "
                      "metaflac --remove-all-tags --set-tag=TITLE=Sång --set-tag=ARTIST=Ärtist --set-tag=ALBUM=Plate "
                      "--set-tag=DATE=1999 --set-tag=TRACKNUMBER=4 --set-tag=TRACKTOTAL=12 --set-tag=GENRE=Folk "
                      "--set-tag=ALBUMARTIST=Various --set-tag=DISCNUMBER=2 --set-tag=DISCTOTAL=3 "
                      "--set-tag=COMPOSER=Bach --set-tag=BPM=120 '--set-tag=REPLAYGAIN_TRACK_GAIN=-6.20 dB' "
                      "--set-tag=REPLAYGAIN_TRACK_PEAK=0.988 '--set-tag=REPLAYGAIN_ALBUM_GAIN=-5.10 dB' "
                      "--set-tag=REPLAYGAIN_ALBUM_PEAK=0.999 --import-picture-from=" + quote(png) + " " + quote(flac)))
        << text_of(read_file(dir.file("tool.log")));
    const std::map<std::string, std::string> want = {
        {"title", "Sång"}, {"artist", "Ärtist"}, {"album", "Plate"}, {"date", "1999"}, {"track", "4/12"},
        {"genre", "Folk"}, {"album_artist", "Various"}, {"disc", "2/3"}, {"composer", "Bach"}, {"tbpm", "120"},
        {"replaygain_track_gain", "-6.20 dB"}, {"replaygain_track_peak", "0.988"},
        {"replaygain_album_gain", "-5.10 dB"}, {"replaygain_album_peak", "0.999"}};
    // The picture as ffmpeg finds it: a PNG stream marked as the attached picture, its bytes.
    auto picture_of = [&](const std::string &mp3) {
        if (!shell("ffmpeg -nostdin -v error -i " + quote(mp3) + " -map 0:v -c copy -f image2 -y " +
                   quote(dir.file("picture.out"))))
            return Bytes();
        return read_file(dir.file("picture.out"));
    };
    const Outcome r = run({flac, out, "--id3v1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ID3v2 tag, ID3v1 tag"), std::string::npos) << r.out;
    EXPECT_EQ(probe_tags(out), want);
    EXPECT_EQ(picture_of(out), read_file(png));

    // The ID3v1 tag: the last 128 bytes, and what a reader of ID3v1 alone (the frames and the
    // ID3v1 tag, no ID3v2) finds there. Its texts are ISO-8859-1, which ffprobe passes on as
    // they are: the plain ASCII ones are compared.
    const Bytes mp3 = read_file(out);
    ASSERT_GT(mp3.size(), 128u);
    const Bytes v1(mp3.end() - 128, mp3.end());
    EXPECT_EQ(text_of(Bytes(v1.begin(), v1.begin() + 3)), "TAG");
    EXPECT_EQ(v1[3 + 0], 'S');
    EXPECT_EQ(v1[4], 0xE5) << "ISO-8859-1";
    EXPECT_EQ(v1[126], 4) << "the track";
    EXPECT_EQ(v1[127], 80) << "Folk";
    const std::string v1_only = dir.write("v1.mp3", after_tag(mp3));
    const auto v1_tags = probe_tags(v1_only);
    const std::map<std::string, std::string> want_v1 = {{"album", "Plate"}, {"date", "1999"}, {"track", "4"},
                                                        {"genre", "Folk"}};
    for (const auto &field : want_v1)
        EXPECT_EQ(v1_tags.count(field.first) ? v1_tags.at(field.first) : "", field.second) << field.first;
    const Decoded d = decode_mpg123(out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.pcm, decode_mpg123(v1_only).pcm) << "the ID3v1 tag is no frame";

    // The same tag as the "id3 " chunk of a WAV file: everything comes through the ID3 reader.
    const Bytes id3(mp3.begin(), mp3.end() - static_cast<long>(after_tag(mp3).size()));
    Bytes wav = wav16_tone(2, 44100, 2304 * 8);
    put_chunk(wav, "id3 ", id3);
    const uint32_t riff_size = static_cast<uint32_t>(wav.size() - 8);
    for (int k = 0; k < 4; k++) wav[4 + static_cast<size_t>(k)] = static_cast<unsigned char>(riff_size >> (8 * k));
    const std::string from_wav = dir.file("from-wav.mp3");
    ASSERT_EQ(run({dir.write("tagged.wav", wav), from_wav}).status, 0);
    EXPECT_EQ(probe_tags(from_wav), want);
    EXPECT_EQ(picture_of(from_wav), read_file(png));

    // Ogg Opus keeps its picture as a comment (a FLAC picture block in base64).
    const Bytes image = read_file(png);
    Bytes block;
    auto be = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) block.push_back(static_cast<unsigned char>(v >> s)); };
    be(3);
    be(9);
    put_text(block, "image/png");
    be(0);
    for (int k = 0; k < 4; k++) be(k < 2 ? 16 : 0);
    be(static_cast<uint32_t>(image.size()));
    block.insert(block.end(), image.begin(), image.end());
    static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < block.size(); i += 3) {
        const uint32_t v = uint32_t(block[i]) << 16 | (i + 1 < block.size() ? uint32_t(block[i + 1]) << 8 : 0) |
                           (i + 2 < block.size() ? block[i + 2] : 0);
        for (size_t k = 0; k < 4; k++)
            b64 += i + k <= block.size() ? B64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    const std::string opus = dir.file("in.opus");
    ASSERT_TRUE(shell("ffmpeg -v error -f lavfi -i sine=440:d=1 -ac 2 -c:a libopus -metadata title=Oggy -metadata "
                      "ALBUMARTIST=Various -metadata COMPOSER=Bach -metadata METADATA_BLOCK_PICTURE=" + b64 + " -y " +
                      quote(opus)))
        << text_of(read_file(dir.file("tool.log")));
    ASSERT_EQ(run({opus, out}).status, 0);
    const auto ogg = probe_tags(out);
    EXPECT_EQ(ogg.count("album_artist") ? ogg.at("album_artist") : "", "Various");
    EXPECT_EQ(ogg.count("composer") ? ogg.at("composer") : "", "Bach");
    EXPECT_EQ(picture_of(out), image);
}

// --resample, as other tools spell it: the stream at the rate asked for, from any input rate.
TEST_F(InputsTest, ResampleChoosesTheOutputRate) {
#ifndef SVS_CLI_SOXR
    GTEST_SKIP() << "built without libsoxr";
#endif
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 44100 * 2)), out = dir.file("out.mp3");
    for (const auto &c : std::vector<std::pair<std::string, long>>{{"48", 48000}, {"32", 32000}, {"44.1", 44100}}) {
        const Outcome r = run({in, out, "--resample", c.first});
        ASSERT_EQ(r.status, 0) << r.err;
        const Decoded d = decode_mpg123(out);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.rate, c.second) << c.first;
        EXPECT_NEAR(double(d.pcm.size() / 2) / d.rate, 1.0 + (CODEC_DELAY + 1152.0) / d.rate, 0.05) << c.first;
    }
    // The input's own rate asked for gives the library's bytes, as without the option.
    ASSERT_EQ(run({in, out, "--resample=44100", "--no-tags"}).status, 0);
    EXPECT_EQ(without_info(read_file(out)), library_bytes(dir, in, {}));
}

// A batch takes cover.jpg or folder.jpg beside an input that has no picture of its own, never
// over one the input has; --no-folder-cover leaves it, and a single conversion never looks.
TEST_F(InputsTest, BatchTakesTheFolderCover) {
#ifndef SVS_CLI_SNDFILE
    GTEST_SKIP() << "built without libsndfile";
#endif
    if (!tools_present() || std::system("command -v metaflac >/dev/null") != 0)
        GTEST_SKIP() << "sox, metaflac, ffmpeg and ffprobe make and read the pictures";
    std::filesystem::create_directories(dir.file("album/cd1"));
    std::filesystem::create_directories(dir.file("album/cd2"));
    const std::string jpg = dir.file("album/cd1/cover.jpg"), png = dir.file("own.png");
    ASSERT_TRUE(shell("ffmpeg -v error -f lavfi -i color=blue:s=16x16 -frames:v 1 -y " + quote(jpg) +
                      " && ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 -y " + quote(png) +
                      " && cp " + quote(jpg) + " " + quote(dir.file("album/cd2/folder.jpg"))));
    const std::string flac = dir.file("album/cd1/own.flac");
    ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 " + quote(flac) + " synth 1 sine 440 vol 0.3 && metaflac "
                      "--import-picture-from=" + quote(png) + " " + quote(flac)));
    dir.write("album/cd1/a.wav", wav16_tone(2, 44100, 2304 * 8));
    dir.write("album/cd2/b.wav", wav16_tone(2, 44100, 2304 * 8));
    dir.write("album/bare.wav", wav16_tone(2, 44100, 2304 * 8));
    auto codec_of_picture = [&](const std::string &mp3) {
        if (std::system(("ffprobe -v error -select_streams v -show_entries stream=codec_name -of default=nw=1:nk=1 " +
                         quote(mp3) + " > " + quote(dir.file("codec.txt")))
                            .c_str()) != 0)
            return std::string("(ffprobe failed)");
        std::string c = text_of(read_file(dir.file("codec.txt")));
        while (!c.empty() && c.back() == '\n') c.pop_back();
        return c;
    };
    for (const char *jobs : {"1", "3"}) {
        const std::string mp3 = dir.file(std::string("mp3-") + jobs);
        const Outcome r = run({"-o", mp3, "-j", jobs, dir.file("album")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(codec_of_picture(mp3 + "/cd1/a.mp3"), "mjpeg");
        EXPECT_EQ(codec_of_picture(mp3 + "/cd2/b.mp3"), "mjpeg") << "folder.jpg";
        EXPECT_EQ(codec_of_picture(mp3 + "/cd1/own.mp3"), "png") << "the input's own picture first";
        EXPECT_EQ(codec_of_picture(mp3 + "/bare.mp3"), "") << "no picture in its folder";
    }
    const std::string none = dir.file("mp3-none");
    ASSERT_EQ(run({"-o", none, dir.file("album"), "--no-folder-cover"}).status, 0);
    EXPECT_EQ(codec_of_picture(none + "/cd1/a.mp3"), "");
    EXPECT_EQ(codec_of_picture(none + "/cd1/own.mp3"), "png");
    ASSERT_EQ(run({dir.file("album/cd1/a.wav"), dir.file("single.mp3")}).status, 0);
    EXPECT_EQ(codec_of_picture(dir.file("single.mp3")), "") << "a single conversion takes no folder's picture";
}

// ---------------------------------------------------------------------------------------------
// The output file

// -DELETE removes the input only once the output is complete and closed without error, on
// the standard output too.
TEST_F(InputsTest, DeleteOnlyAfterTheOutputArrived) {
    const Bytes wav = wav16_tone(2, 44100, 2304 * 200);
    const std::string in = dir.write("in.wav", wav);
    Outcome r = run({in, "-", "-DELETE"}, "> /dev/full");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err.rfind("svsound: writing to the standard output failed: No space left on device", 0), 0u) << r.err;
    EXPECT_TRUE(exists(in));

    // A reader that goes away early, with SIGPIPE ignored as many shells and services have it.
    r = run({in, "-", "-DELETE"}, "| head -c 100 > /dev/null; exit ${PIPESTATUS[0]}", "trap '' PIPE; ");
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("svsound: writing to the standard output failed"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(in));

    r = run({in, "-", "-DELETE", "--quiet"}, "> " + quote(dir.file("whole.mp3")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(in));
    EXPECT_EQ(without_info(read_file(dir.file("whole.mp3"))), library_bytes(dir, dir.write("again.wav", wav), {}));
}

// An output that is a symbolic link: the target is replaced, the link stays a link, also
// when the target does not exist yet. A replaced file keeps its permissions.
struct OutputWays : InputsTest, ::testing::WithParamInterface<bool> {
    // Where the system has no unnamed files, the program takes a temporary name of its own.
    void SetUp() override {
        if (GetParam()) setenv("SVSOUND_NAMED_TEMPORARY", "1", 1);
        else unsetenv("SVSOUND_NAMED_TEMPORARY");
    }
    void TearDown() override { unsetenv("SVSOUND_NAMED_TEMPORARY"); }
};

TEST_P(OutputWays, LinksAndPermissionsOfTheOutput) {
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 6));
    const Bytes want = library_bytes(dir, in, {});
    std::filesystem::create_directory(dir.file("store"));
    const std::string target = dir.write("store/real.mp3", Bytes{'o', 'l', 'd'});
    const std::string link = dir.file("link.mp3");
    ASSERT_EQ(symlink("store/real.mp3", link.c_str()), 0);
    // Modes with bits that the umask of the run takes from a new file.
    const mode_t mask = umask(022);
    ASSERT_EQ(chmod(target.c_str(), 0660), 0);
    ASSERT_EQ(run({"--quiet", in, link}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(without_info(read_file(target)), want);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);

    // A dangling link gets its target made.
    const std::string dangling = dir.file("dangling.mp3");
    ASSERT_EQ(symlink("store/new.mp3", dangling.c_str()), 0);
    ASSERT_EQ(run({"--quiet", in, dangling}).status, 0);
    ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(without_info(read_file(dir.file("store/new.mp3"))), want);

    // A plain file replaced keeps its mode, and nothing is left beside it.
    const std::string plain = dir.write("plain.mp3", Bytes{'x'});
    ASSERT_EQ(chmod(plain.c_str(), 0646), 0);
    ASSERT_EQ(run({"--quiet", in, plain}).status, 0);
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0646u);
    EXPECT_EQ(without_info(read_file(plain)), want);
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    umask(mask);
}

// Eight conversions to one output, some of them killed (SIGTERM and SIGKILL): every one not
// killed succeeds, the output is a whole stream, and no temporary file is left.
TEST_P(OutputWays, RaceOfWritersWithKills) {
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 600));
    const Bytes want = library_bytes(dir, in, {});
    const std::string out = dir.file("shared.mp3");
    for (int round = 0; round < 3; round++) {
        std::vector<pid_t> pids;
        for (int k = 0; k < 8; k++) {
            const pid_t pid = fork();
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execl(SVS_CLI, SVS_CLI, "--quiet", "--coding", "classic", in.c_str(), out.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            pids.push_back(pid);
        }
        usleep(static_cast<useconds_t>(20000 + round * 40000));
        for (int k = 0; k < 8; k += 2) kill(pids[static_cast<size_t>(k)], k % 4 ? SIGKILL : SIGTERM);
        for (int k = 0; k < 8; k++) {
            int status = 0;
            waitpid(pids[static_cast<size_t>(k)], &status, 0);
            if (k % 2) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << k << " round " << round;
            }
        }
        EXPECT_EQ(without_info(read_file(out)), want) << "round " << round;
        // A temporary name that a process killed outright left is removed by the next
        // conversion to the same output (an unnamed file leaves nothing to remove).
        if (GetParam()) {
            ASSERT_EQ(run({"--quiet", in, out}).status, 0);
            std::remove(dir.file("stdout").c_str());
            std::remove(dir.file("stderr").c_str());
        }
        for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "in.wav" || name == "shared.mp3") << name;
        }
    }
}

// SIGINT and SIGTERM remove this process's own temporary file at once, and nothing else.
// The conversion is stopped mid-stream, whatever the machine's speed: its input is a pipe that
// this test holds open after the first part of the file, so it cannot finish before the signal.
TEST_P(OutputWays, SignalRemovesTheOwnTemporaryFile) {
    const Bytes wav = wav16_tone(2, 44100, 2304 * 400);
    const std::string out = dir.file("long.mp3");
    const Bytes earlier{'o', 'l', 'd'};
    std::signal(SIGPIPE, SIG_IGN); // a program that is gone early fails our write, not us
    for (const int sig : {SIGINT, SIGTERM}) {
        // Afresh each time: a conversion that ended before its signal has replaced it.
        dir.write("long.mp3", earlier);
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(feed[0], 0);
            close(feed[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(SVS_CLI, SVS_CLI, "--quiet", "--coding", "classic", "-", out.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // A quarter of the file, all of it read by the program before the signal comes.
        const size_t part = wav.size() / 4;
        for (size_t at = 0; at < part;) {
            const ssize_t n = write(feed[1], wav.data() + at, part - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        int unread = 1;
        for (int i = 0; i < 1000 && ioctl(feed[0], FIONREAD, &unread) == 0 && unread > 0; i++) usleep(10 * 1000);
        usleep(100 * 1000);
        if (GetParam()) { // the named temporary is there, mid-conversion
            size_t files = 0;
            for (const auto &e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
            EXPECT_EQ(files, 2u) << "long.mp3 and the temporary";
        }
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(feed[0]);
        close(feed[1]);
        EXPECT_EQ(unread, 0) << "the program read the first part";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << sig;
        EXPECT_EQ(read_file(out), earlier) << "an earlier output stays as it was";
        for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "long.mp3") << name;
        }
    }
    std::signal(SIGPIPE, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Temporary, OutputWays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "named" : "unnamed"; });

} // namespace
