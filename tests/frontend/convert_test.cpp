#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "frontend/convert.h"
#include "frontend/options.h"
#include "svsound.h"
#include "../common/frames.h"
#include "../common/wav_files.h"

namespace svs {
namespace {

// The options and the job list of the tests that build jobs themselves.
ConversionOptions conversion_options;
JobList jobs{nullptr};

using namespace svs_test;

int convert(const std::string &in, const std::string &out, std::vector<std::string> words = {},
            SvsProgressWindow window = nullptr) {
    std::vector<std::string> all = {"test host"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : all) argv.push_back(&w[0]);
    return WAVtoMP3(window, in.c_str(), out.c_str(), static_cast<int>(argv.size()), argv.data());
}

void parse_words(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    reset_options(conversion_options);
    parse_options(conversion_options, static_cast<int>(argv.size()), argv.data());
}

// The file holds whole frames and nothing else, as many as `samples` sample frames make, each
// with the sample rate, bitrate, mode (3 for one channel, 0 for stereo) and protection asked for.
::testing::AssertionResult is_stream(const std::string &path, long samples, int rate, int kbps, int mode,
                                     int crc = 0) {
    const Bytes mp3 = read_file(path);
    const FrameWalk w = walk_frames(mp3);
    if (!w.whole)
        return ::testing::AssertionFailure() << path << ": not whole frames, the walk stops at byte " << w.end
                                             << " of " << mp3.size();
    if (static_cast<long>(w.frames.size()) != frames_for(samples))
        return ::testing::AssertionFailure() << path << ": " << w.frames.size() << " frames for " << samples
                                             << " samples, not " << frames_for(samples);
    for (size_t k = 0; k < w.frames.size(); k++) {
        const FrameInfo &f = w.frames[k];
        if (f.rate != rate || f.kbps != kbps || f.mode != mode || f.crc != crc)
            return ::testing::AssertionFailure() << path << ": frame " << k << " is " << f.rate << " Hz, " << f.kbps
                                                 << " kbit/s, mode " << f.mode << ", crc " << f.crc;
    }
    return ::testing::AssertionSuccess();
}

// dir/name spelled with "./" steps so that the path has exactly length characters.
std::string padded_path(const std::string &dir, const std::string &name, size_t length) {
    std::string p = dir + "/";
    const size_t fill = length - p.size() - name.size();
    if (fill % 2) p += "/";
    for (size_t i = 0; i < fill / 2; i++) p += "./";
    return p + name;
}

struct ConvertTest : ::testing::Test {
    static constexpr long SAMPLES = 2304 * 2; // of the stereo input: four blocks
    TempDir dir;
    std::string in, out;
    void SetUp() override {
        in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 4));
        out = dir.file("out.mp3");
    }
};

TEST_F(ConvertTest, FailuresHaveTheirOwnResultAndWriteNothing) {
    const std::string rate = dir.write("22k.wav", wav16_tone(1, 22050, 4000));
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> words;
        int result;
    };
    const Case cases[] = {
        {"sample rate", rate, {}, SVS_ERR_SAMPLE_RATE},
        {"bitrate 0 from a dash alone", in, {"-"}, SVS_ERR_BITRATE},
        {"bitrate not of the table", in, {"-BR", "130"}, SVS_ERR_BITRATE},
        {"bitrate over 320", in, {"-1000"}, SVS_ERR_BITRATE},
        {"priority in lower case", in, {"-PRIO=lowest"}, SVS_ERR_PRIORITY},
        {"empty priority name", in, {"-PRIO="}, SVS_ERR_PRIORITY},
        {"word of 256 characters", in, {"-CRC", "-" + std::string(255, '1')}, SVS_ERR_TOO_LONG},
        {"input path of 260 characters", padded_path(dir.path, "in.wav", 260), {}, SVS_ERR_TOO_LONG},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(convert(c.input, out, c.words), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_FALSE(exists(out)) << c.what;
        EXPECT_EQ(jobs.head, nullptr) << c.what;
    }
    EXPECT_EQ(convert(in, padded_path(dir.path, "out.mp3", 260)), SVS_ERR_TOO_LONG);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(convert(in, dir.file("no/such/folder/out.mp3")), SVS_ERR_OUTPUT_OPEN);
    EXPECT_EQ(WAVtoMP3(nullptr, in.c_str(), nullptr, 0, nullptr), SVS_ERR_OUTPUT_OPEN);

    // Paths of 259 characters fit.
    EXPECT_EQ(convert(padded_path(dir.path, "in.wav", 259), padded_path(dir.path, "out.mp3", 259)), SVS_OK);
    EXPECT_TRUE(is_stream(out, SAMPLES, 44100, 128, 0));
}

TEST_F(ConvertTest, UnreadableInputsPrintTheirMessage) {
    Bytes avi = read_file(in);
    avi[8] = 'A';
    Bytes float_file = riff({});
    {
        Bytes chunks;
        put_chunk(chunks, "fmt ", format_body(2, 44100, 32, 3));
        put_chunk(chunks, "data", Bytes(8, 0));
        float_file = riff(chunks);
    }
    Bytes data_first;
    put_chunk(data_first, "data", Bytes(4, 0));
    put_chunk(data_first, "fmt ", format_body(2, 44100, 16));
    struct Case {
        std::string path;
        const char *message;
    };
    const Case cases[] = {
        {dir.write("a.wav", avi), "ERROR: '%s' is not a WAV file!\n"},
        {dir.file("missing.wav"), "ERROR: Couldn't open '%s'!\n"},
        {dir.write("b.wav", riff({})), "ERROR: Unexpected end of file '%s'!\n"},
        {dir.write("c.wav", riff(data_first)), "ERROR: Necessary chunk missing in '%s'!\n"},
        {dir.write("d.wav", float_file), "ERROR: Sample '%s' is of an unknown subtype!\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(convert(c.path, out, {"-DELETE"}), SVS_ERR_INPUT) << c.path;
        char expected[600];
        std::snprintf(expected, sizeof expected, c.message, c.path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_FALSE(exists(out));
    }
    EXPECT_TRUE(exists(cases[0].path)); // -DELETE never removes a file it could not convert
}

TEST_F(ConvertTest, RefusesToOverwriteItsInput) {
    const Bytes original = read_file(in);
    ASSERT_EQ(link(in.c_str(), dir.file("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), dir.file("soft.mp3").c_str()), 0);
    for (const std::string &target : {in, dir.path + "/./in.wav", dir.file("hard.wav"), dir.file("soft.mp3")}) {
        EXPECT_EQ(convert(in, target, {"-DELETE"}), SVS_ERR_SAME_FILE) << target;
        EXPECT_EQ(read_file(in), original) << target;
    }
    // The standard input redirected from the output file is the same file too.
    ASSERT_NE(std::freopen(in.c_str(), "rb", stdin), nullptr);
    EXPECT_EQ(WAVtoMP3(nullptr, nullptr, in.c_str(), 0, nullptr), SVS_ERR_SAME_FILE);
    EXPECT_EQ(read_file(in), original);
    // A copy of the same bytes is another file.
    EXPECT_EQ(convert(dir.write("copy.wav", original), out), SVS_OK);
    EXPECT_TRUE(is_stream(out, SAMPLES, 44100, 128, 0));
}

// An output that is a symbolic link stays one: its target is replaced whole, as the program
// replaces it (a file written through the link in place would be cut by a failed conversion).
TEST_F(ConvertTest, ALinkAsTheOutputReplacesItsTarget) {
    ASSERT_EQ(mkdir(dir.file("music").c_str(), 0755), 0);
    const std::string target = dir.file("music/take.mp3"), link_path = dir.file("take.mp3");
    dir.write("music/take.mp3", Bytes(100, 7));
    ASSERT_EQ(symlink("music/take.mp3", link_path.c_str()), 0);
    EXPECT_EQ(convert(in, link_path), SVS_OK);
    struct stat st;
    ASSERT_EQ(lstat(link_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(is_stream(target, SAMPLES, 44100, 128, 0));
    EXPECT_FALSE(exists(target + ".part"));
    // A link whose target is not there yet gets it.
    const std::string dangling = dir.file("new.mp3");
    ASSERT_EQ(symlink("music/new.mp3", dangling.c_str()), 0);
    EXPECT_EQ(convert(in, dangling), SVS_OK);
    ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(is_stream(dir.file("music/new.mp3"), SAMPLES, 44100, 128, 0));
}

TEST_F(ConvertTest, DeleteRemovesTheSourceOnlyAfterACompleteConversion) {
    EXPECT_EQ(convert(in, out, {"-DEL"}), SVS_OK);
    EXPECT_TRUE(is_stream(out, SAMPLES, 44100, 128, 0));
    EXPECT_FALSE(exists(in));
}

TEST_F(ConvertTest, ReadsTheStandardInput) {
    ASSERT_NE(std::freopen(in.c_str(), "rb", stdin), nullptr);
    EXPECT_EQ(WAVtoMP3(nullptr, nullptr, out.c_str(), 0, nullptr), SVS_OK);
    EXPECT_TRUE(is_stream(out, SAMPLES, 44100, 128, 0));
    ASSERT_EQ(convert(in, dir.file("named.mp3")), SVS_OK);
    EXPECT_EQ(read_file(out), read_file(dir.file("named.mp3"))) << "the same stream as from the named file";
    EXPECT_TRUE(exists(in));
    // -DELETE has no file to remove, and the message names the standard input "-".
    ASSERT_NE(std::freopen(dir.write("text.wav", Bytes(20, 'x')).c_str(), "rb", stdin), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(WAVtoMP3(nullptr, nullptr, out.c_str(), 0, nullptr), SVS_ERR_INPUT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: '-' is not a WAV file!\n");
}

// A replaced output keeps its permission bits, also the ones the umask would take from a new
// file; a new output gets the ordinary mode less the umask.
TEST_F(ConvertTest, ReplacedOutputKeepsItsPermissions) {
    const mode_t mask = umask(022);
    dir.write("out.mp3", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod(out.c_str(), 0662), 0);
    EXPECT_EQ(convert(in, out), SVS_OK);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0662u);
    EXPECT_TRUE(is_stream(out, SAMPLES, 44100, 128, 0));
    const std::string fresh = dir.file("fresh.mp3");
    EXPECT_EQ(convert(in, fresh), SVS_OK);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    umask(mask);
}

// A failing write, whether seen at a write or only when the buffered bytes meet the close,
// fails the call and keeps the source.
TEST_F(ConvertTest, FailedWriteOrCloseKeepsTheSource) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string small = dir.write("small.wav", wav16_tone(2, 44100, 2304));
    const std::string large = dir.write("large.wav", wav16_tone(2, 44100, 2304 * 200));
    for (const std::string &source : {small, large}) {
        EXPECT_EQ(convert(source, "/dev/full", {"-DELETE"}), SVS_ERR_WRITE) << source;
        EXPECT_TRUE(exists(source)) << source;
        EXPECT_EQ(jobs.head, nullptr);
    }
}

// Nothing of a failed call stays for the next one: neither its job nor its options.
TEST_F(ConvertTest, SecondCallAfterAFailedOne) {
    EXPECT_EQ(convert(in, out, {"-MONO", "-CRC", "-DELETE", "-BR", "130"}), SVS_ERR_BITRATE);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(convert(in, out), SVS_OK);
    EXPECT_TRUE(exists(in)); // -DELETE was not carried over
    const Bytes mp3 = read_file(out);
    ASSERT_GE(mp3.size(), 4u);
    EXPECT_EQ(mp3[0], 0xFF);
    EXPECT_EQ(mp3[1], 0xFB);                 // MPEG-1 Layer III, no CRC
    EXPECT_EQ(mp3[2] >> 4, 9);               // 128 kbit/s
    EXPECT_EQ(mp3[3] >> 6, 0);               // stereo
    EXPECT_TRUE(is_stream(out, SAMPLES, 44100, 128, 0));
}

TEST_F(ConvertTest, ProgressTextNeverShowsTheEnd) {
    struct Seen {
        std::vector<int> ids;
        std::vector<std::string> texts;
    } seen;
    SvsProgressHost host{[](void *context, int id, const char *text) {
                             Seen &s = *static_cast<Seen *>(context);
                             s.ids.push_back(id);
                             s.texts.push_back(text);
                         },
                         &seen};
    in = dir.write("three.wav", wav16_tone(2, 44100, 2304 * 3));
    EXPECT_EQ(convert(in, out, {}, &host), SVS_OK);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"33.333333 %", "66.666667 %"}));
    EXPECT_EQ(seen.ids, (std::vector<int>{1023, 1023}));
    EXPECT_TRUE(is_stream(out, 2304 * 3 / 2, 44100, 128, 0));

    // A host without a callback, or no host, sees nothing and the conversion still runs.
    SvsProgressHost silent{nullptr, nullptr};
    EXPECT_EQ(convert(in, out, {}, &silent), SVS_OK);
    EXPECT_TRUE(is_stream(out, 2304 * 3 / 2, 44100, 128, 0));
}

TEST_F(ConvertTest, JobSettingsFromFileAndWords) {
    const std::string mono = dir.write("mono.wav", wav16_tone(1, 48000, 100));
    struct Case {
        std::string input;
        std::vector<std::string> words;
        ChannelMode reader_mode;
        int mode, kbps;
    };
    const Case cases[] = {
        {in, {}, KEEP, 0, 128},
        {in, {"-BR", "-1"}, KEEP, 0, 128},
        {in, {"-SWAP"}, SWAP, 0, 128},
        {in, {"-MONO"}, MONO, 3, 64},
        {in, {"-LM"}, LEFTMONO, 3, 64},
        {in, {"-RM", "-192"}, RIGHTMONO, 3, 192},
        {mono, {}, MONO, 3, 64},
        {mono, {"-SWAP"}, MONO, 3, 64},
        {mono, {"-RM"}, RIGHTMONO, 3, 64},
    };
    for (const Case &c : cases) {
        parse_words(c.words);
        int failure = 0;
        ASSERT_EQ(open_job(jobs, conversion_options, c.input.c_str(), out.c_str(), failure), 1);
        ASSERT_NE(jobs.head, nullptr);
        const ConversionJob &job = *jobs.head;
        EXPECT_EQ(job.reader.channel_mode, c.reader_mode);
        EXPECT_EQ(job.config.mode, c.mode);
        EXPECT_EQ(job.config.bitrate_kbps, c.kbps);
        EXPECT_EQ(conversion_options.bitrate_kbps, c.kbps);
        EXPECT_EQ(job.config.original, 1);
        EXPECT_EQ(job.config.emphasis, 0);
        EXPECT_STREQ(job.input_path, c.input.c_str());
        EXPECT_STREQ(job.output_path, out.c_str());
        EXPECT_EQ(check_bitrate(jobs, conversion_options), 1);
        close_job(jobs, jobs.head);
        EXPECT_EQ(jobs.head, nullptr);
    }
    parse_words({"-CRC", "-P", "-C", "-COPY", "-DELETE"});
    int failure = 0;
    ASSERT_EQ(open_job(jobs, conversion_options, in.c_str(), out.c_str(), failure), 1);
    const ConversionJob &job = *jobs.head;
    EXPECT_EQ(job.config.error_protection, 1);
    EXPECT_EQ(job.config.private_bit, 1);
    EXPECT_EQ(job.config.copyright, 1);
    EXPECT_EQ(job.config.original, 0);
    EXPECT_EQ(job.delete_source, 1);
    close_job(jobs, jobs.head);
    EXPECT_EQ(check_bitrate(jobs, conversion_options), 1); // an empty list passes
    EXPECT_EQ(open_job(jobs, conversion_options, dir.file("missing.wav").c_str(), out.c_str(), failure), 0);
    EXPECT_EQ(failure, SVS_ERR_INPUT);
    EXPECT_EQ(jobs.head, nullptr);
}

// Nothing to encode gives nothing at all: no frame, not even the one that flushes the delay.
TEST_F(ConvertTest, EmptyDataChunkGivesAnEmptyFile) {
    in = dir.write("empty.wav", wav16(2, 44100, {}));
    EXPECT_EQ(convert(in, out), SVS_OK);
    EXPECT_TRUE(exists(out));
    EXPECT_EQ(read_file(out).size(), 0u);
}

// After the last block the encoder writes one frame of silence: the filterbanks and a
// decoder's synthesis hold the last 1057 samples back, and only a further frame brings them
// out. So the frames are one per started block of 1152 samples, plus that one.
TEST_F(ConvertTest, OneFrameOfSilenceFlushesTheDelayAtTheEnd) {
    struct Case {
        long samples, frames;
    };
    const Case cases[] = {{1, 2}, {1151, 2}, {1152, 2}, {1153, 3}, {2304, 3}, {1152 * 10, 11}};
    for (const Case &c : cases) {
        const std::vector<int16_t> values(static_cast<size_t>(c.samples), 1000);
        ASSERT_EQ(convert(dir.write("n.wav", wav16(1, 48000, values)), out, {"-BR", "32"}), SVS_OK);
        const FrameWalk w = walk_frames(read_file(out));
        EXPECT_TRUE(w.whole) << c.samples;
        EXPECT_EQ(static_cast<long>(w.frames.size()), c.frames) << c.samples << " samples";
        EXPECT_TRUE(is_stream(out, c.samples, 48000, 32, 3));
    }
}

// 8-bit samples are unsigned with 128 as the zero line: re-centred and scaled they are the
// 16-bit values (v - 128) * 256, and a file of them must give the very stream that a 16-bit
// file of those values gives. Silence (all 128) is the sharpest case: not re-centred, it is
// a full-scale offset.
TEST_F(ConvertTest, EightBitMonoConverts) {
    struct Case {
        const char *what;
        int channels, rate;
        std::vector<uint8_t> values;
    };
    std::vector<uint8_t> ramp(3000);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = static_cast<uint8_t>(128 + (i * 7) % 200 - 100);
    const Case cases[] = {
        {"silence", 1, 32000, std::vector<uint8_t>(3000, 128)},
        {"ramp", 1, 32000, ramp},
        {"ramp, two channels", 2, 44100, ramp},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> wide;
        for (uint8_t v : c.values) wide.push_back(static_cast<int16_t>((v - 128) * 256));
        const std::string out16 = dir.file("sixteen.mp3");
        ASSERT_EQ(convert(dir.write("eight.wav", wav8(c.channels, c.rate, c.values)), out), SVS_OK) << c.what;
        ASSERT_EQ(convert(dir.write("sixteen.wav", wav16(c.channels, c.rate, wide)), out16), SVS_OK) << c.what;
        const long samples = static_cast<long>(c.values.size()) / c.channels;
        const int kbps = c.channels == 1 ? 64 : 128;
        EXPECT_TRUE(is_stream(out, samples, c.rate, kbps, c.channels == 1 ? 3 : 0)) << c.what;
        EXPECT_EQ(read_file(out), read_file(out16)) << c.what;
    }
}

} // namespace
} // namespace svs
