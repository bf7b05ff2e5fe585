// svsound record, tested as a user runs it: through a real ALSA device (a file PCM whose infile
// is a tone made with sox), in a terminal under tmux, with signals, a full disk and no device.
// The take's file and the capture's error classes are checked on their own first.
//
// The file PCM has no clock: from a regular infile it delivers as fast as it is read, so these
// takes end by --seconds, which counts frames captured. Where a take must last in real time (the
// terminal, the signals) the infile is a pipe that a thread of this test feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mpg123.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../common/mpg123_decode.h"
#include "platform/pcm_capture.h"
#include "recorder/take_session.h"

extern char **environ;

namespace {

using Bytes = std::vector<unsigned char>;
using svs_test::Decoded;
using svs_test::decode_mpg123;

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A WAV file as we write it: the 44-byte header, its sizes agreeing with the file.
struct Wav {
    bool valid = false;
    int channels = 0, rate = 0, bits = 0;
    Bytes data;
};

Wav read_wav(const std::string &path) {
    Wav w;
    const Bytes b = read_file(path);
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVEfmt ", 8) ||
        std::memcmp(b.data() + 36, "data", 4) || le16(b, 20) != 1)
        return w;
    const uint32_t data = le32(b, 40);
    const size_t pad = data & 1;
    if (le32(b, 4) != 36 + data + pad || b.size() != 44 + data + pad) return w;
    w.channels = le16(b, 22);
    w.rate = static_cast<int>(le32(b, 24));
    w.bits = le16(b, 34);
    const int align = w.channels * w.bits / 8;
    if (le16(b, 32) != align || le32(b, 28) != uint32_t(w.rate * align) || data % align) return w;
    w.data.assign(b.begin() + 44, b.begin() + 44 + data);
    w.valid = true;
    return w;
}

// A folder of its own per test, with the HOME whose .asoundrc names the device.
struct Scratch {
    std::string dir;
    Scratch() {
        char name[] = "/tmp/svs-record-XXXXXX";
        dir = mkdtemp(name);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // The default device reads its frames from infile.
    void device(const std::string &infile) const {
        std::ofstream rc(path(".asoundrc"));
        rc << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
              "  infile \"" << infile << "\"\n  format \"raw\"\n}\n";
    }
};

// A raw tone in the capture's own format: a sweep on the first channel, 660 Hz on the second.
std::string make_tone(const Scratch &s, int rate, int channels, int bits, double seconds) {
    char name[64];
    std::snprintf(name, sizeof name, "tone-%d-%d-%d.raw", rate, channels, bits);
    const std::string out = s.path(name);
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "sox -q -n -r %d -c %d -b %d -e %s -t raw '%s' synth %.2f sine 300-3000 %s vol 0.7",
                  rate, channels, bits, bits == 8 ? "unsigned" : "signed", out.c_str(), seconds,
                  channels == 2 ? "sine 660" : "");
    EXPECT_EQ(std::system(cmd), 0) << cmd;
    return out;
}

struct Outcome {
    int status = -1;
    std::string err, out;
};

// Runs svsound record with the scratch folder as HOME, input from /dev/null; shell text may
// come before the program (a limit, say).
Outcome record(const Scratch &s, const std::string &args, const std::string &prefix = "") {
    const std::string cmd = "cd '" + s.dir + "' && export HOME='" + s.dir + "' && " + prefix + "'" SVS_CLI "' record " + args +
                            " </dev/null >'" + s.path("out.txt") + "' 2>'" + s.path("err.txt") + "'";
    Outcome r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const Bytes e = read_file(s.path("err.txt")), o = read_file(s.path("out.txt"));
    r.err.assign(e.begin(), e.end());
    r.out.assign(o.begin(), o.end());
    return r;
}

// --- the take's file -------------------------------------------------------------------------

TEST(TakeFile, KeepsItsHeaderCompleteWhileItGrowsAndAfterFinishing) {
    Scratch s;
    const std::string path = s.path("t.wav");
    svs::TakeFile take;
    ASSERT_EQ(svs::take_file_open(take, path.c_str(), 1, 11025, 8), 1);
    // An odd count of 8-bit mono frames: more than a second, so the header has been given sizes.
    std::vector<unsigned char> frames(11025 + 333, 0x90);
    ASSERT_EQ(svs::take_file_append(take, frames.data(), frames.size()), 1);
    // Read as a kill would leave it: the sizes of the last second's fix, the bytes behind it.
    const Bytes mid = read_file(path);
    EXPECT_EQ(le32(mid, 40), 11025u + 333u);
    ASSERT_EQ(svs::take_file_finish(take), 1);
    const Wav w = read_wav(path);
    ASSERT_TRUE(w.valid); // the pad byte of the odd chunk is there and counted
    EXPECT_EQ(w.data.size(), frames.size());
    EXPECT_EQ(w.rate, 11025);
    EXPECT_NEAR(svs::take_seconds(take), (11025 + 333) / 11025.0, 1e-9);
}

TEST(TakeFile, AFullDeviceFailsAtOnceWithItsReason) {
    svs::TakeFile take;
    EXPECT_EQ(svs::take_file_open(take, "/dev/full", 2, 44100, 16), 0);
    EXPECT_EQ(take.error, ENOSPC);
}

TEST(PcmCapture, OpenFailuresFallIntoTheirClasses) {
    const struct {
        int error;
        svs::PcmOpenResult result;
    } cases[] = {{ENOENT, svs::PCM_NO_DEVICE}, {ENODEV, svs::PCM_NO_DEVICE}, {ENXIO, svs::PCM_NO_DEVICE},
                 {EBUSY, svs::PCM_BUSY},        {EAGAIN, svs::PCM_BUSY},      {EINVAL, svs::PCM_FORMAT_REFUSED},
                 {EIO, svs::PCM_FAILED}};
    for (const auto &c : cases) EXPECT_EQ(svs::pcm_capture_classify_open_error(c.error), c.result) << c.error;
}

// --- recording from the file-fed device ---------------------------------------------------

struct Format {
    int rate, channels, bits;
};

class RecordFormats : public ::testing::TestWithParam<Format> {};

// Each of the four rates in 8 and 16 bits, mono and stereo: the take holds the device's sound
// from its first frame, exactly --seconds long.
TEST_P(RecordFormats, TheTakeHoldsTheDevicesSound) {
    const Format f = GetParam();
    Scratch s;
    const std::string tone = make_tone(s, f.rate, f.channels, f.bits, 2.5);
    s.device(tone);
    const Outcome r = record(s, "take.wav --seconds 2 --rate " + std::to_string(f.rate) + " --channels " +
                                std::to_string(f.channels) + " --bits " + std::to_string(f.bits));
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_wav(s.path("take.wav"));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.rate, f.rate);
    EXPECT_EQ(w.channels, f.channels);
    EXPECT_EQ(w.bits, f.bits);
    const size_t bytes = size_t(2) * f.rate * f.channels * f.bits / 8;
    ASSERT_EQ(w.data.size(), bytes);
    const Bytes source = read_file(tone);
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), source.begin())) << "not the device's sound";
    // The plain lines say the recorder's state and format, in the words of the summary.
    EXPECT_NE(r.err.find("State: recording, " + std::to_string(f.rate) + " Hz, " + std::to_string(f.bits) +
                         " bits, " + (f.channels == 1 ? "mono" : "stereo") + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("take.wav: 2.00 s, " + std::to_string(f.rate) + " Hz, " +
                         (f.channels == 1 ? "mono" : "stereo")),
              std::string::npos)
        << r.out;
}

std::vector<Format> all_formats() {
    std::vector<Format> v;
    for (int rate : {11025, 22050, 44100, 48000})
        for (int bits : {8, 16})
            for (int channels : {1, 2}) v.push_back({rate, channels, bits});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, RecordFormats, ::testing::ValuesIn(all_formats()),
                         [](const ::testing::TestParamInfo<Format> &i) {
                             return std::to_string(i.param.rate) + "Hz_" + std::to_string(i.param.bits) +
                                    "bit_" + (i.param.channels == 1 ? "mono" : "stereo");
                         });

// --- the MP3 ---------------------------------------------------------------------------------

// The encoder and decoder delay together, in samples.
constexpr long CODEC_DELAY = 1057;

double snr_db(const Wav &take, const Decoded &d, int c) {
    const size_t channels = static_cast<size_t>(take.channels);
    const size_t frames = take.data.size() / (2 * channels);
    double es = 0, en = 0;
    for (size_t i = 2048; i + 2048 < frames; i++) {
        const size_t j = (i + CODEC_DELAY) * channels + c;
        if (j >= d.pcm.size()) break;
        const double a = int16_t(take.data[2 * (i * channels + c)] | (take.data[2 * (i * channels + c) + 1] << 8));
        const double b = d.pcm[j];
        es += a * a;
        en += (a - b) * (a - b);
    }
    return 10 * std::log10((es + 1e-9) / (en + 1e-9));
}

void expect_clean_mp3(const std::string &mp3, const Wav &take) {
    const Decoded d = decode_mpg123(mp3);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rate, take.rate);
    const std::string ff = "ffmpeg -v error -err_detect crccheck+bitstream+buffer -i '" + mp3 +
                           "' -f null - 2>'" + mp3 + ".ff' && test ! -s '" + mp3 + ".ff'";
    EXPECT_EQ(std::system(ff.c_str()), 0) << "ffmpeg found faults in " << mp3;
    ASSERT_EQ(d.channels, take.channels);
    for (int c = 0; c < take.channels; c++) EXPECT_GT(snr_db(take, d, c), 12.0) << "channel " << c;
}

TEST(RecordMp3, WritesTheWavAndAnMp3ThatSoundsLikeIt) {
    Scratch s;
    s.device(make_tone(s, 44100, 2, 16, 3.5));
    const Outcome r = record(s, "take.mp3 --seconds 3");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = read_wav(s.path("take.wav"));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.data.size(), 3u * 44100 * 4);
    expect_clean_mp3(s.path("take.mp3"), w);
    EXPECT_NE(r.out.find("128 kbit/s"), std::string::npos) << r.out; // the recorder's own words
}

TEST(RecordMp3, TakesTheWordsAndKeepsTheMp3AloneWithNoWav) {
    Scratch s;
    s.device(make_tone(s, 48000, 1, 16, 2.5));
    const Outcome r = record(s, "take.mp3 --seconds 2 --rate 48000 --channels 1 --no-wav -BR 64 -CRC");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(s.path("take.wav")));
    EXPECT_FALSE(exists(s.path("take.mp3.part.wav")));
    EXPECT_NE(r.out.find("64 kbit/s"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find(".part"), std::string::npos) << "a temporary name was shown: " << r.out << r.err;
    const Decoded d = decode_mpg123(s.path("take.mp3"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.channels, 1);
    EXPECT_NEAR(double(d.pcm.size()) / 48000, 2.0, 0.1);
}

// A mono take's MP3 gets the bitrate of a mono conversion; a stereo one the recorder's 128.
TEST(RecordMp3, AMonoTakeDefaultsTo64) {
    Scratch s;
    s.device(make_tone(s, 44100, 1, 16, 1.5));
    const Outcome r = record(s, "m.mp3 --seconds 1 --channels 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("m.mp3: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 64 kbit/s"), std::string::npos) << r.out;
}

// MP3 takes 32, 44.1 or 48 kHz: a take at another rate is refused before it is recorded.
TEST(RecordMp3, ARateMp3CannotTakeIsRefusedBeforeRecording) {
    Scratch s;
    s.device(make_tone(s, 11025, 2, 16, 1.5));
    { std::ofstream(s.path("old.mp3")) << "mine"; }
    for (const char *args : {"take.mp3 --seconds 1 --rate 11025 --no-wav", "take.mp3 --rate 22050",
                             "old.mp3 --seconds 1 --rate 11025 --force"}) {
        const Outcome r = record(s, args);
        EXPECT_EQ(r.status, 64) << args;
        EXPECT_EQ(r.err.rfind("svsound record: MP3 needs 32000, 44100 or 48000 Hz, and --rate is ", 0), 0u) << r.err;
        EXPECT_FALSE(exists(s.path("take.mp3")));
        EXPECT_FALSE(exists(s.path("take.wav")));
        EXPECT_FALSE(exists(s.path("old.wav")));
        EXPECT_EQ(read_file(s.path("old.mp3")).size(), 4u);
    }
}

// --- failures ------------------------------------------------------------------------------

TEST(RecordFailures, NoDeviceGivesTheRecordersWarningAndNoFile) {
    Scratch s; // no .asoundrc, no sound card: "default" is nowhere
    const Outcome r = record(s, "take.wav --seconds 1");
    EXPECT_EQ(r.status, 21);
    EXPECT_EQ(r.err.rfind("svsound record: no capture device 'default'", 0), 0u) << r.err;
    EXPECT_FALSE(exists(s.path("take.wav")));
}

TEST(RecordFailures, AnExistingFileIsNotReplacedWithoutForce) {
    Scratch s;
    s.device(make_tone(s, 44100, 2, 16, 1.5));
    { std::ofstream(s.path("take.mp3")) << "mine"; }
    { std::ofstream(s.path("take.wav")) << "mine"; }
    Outcome r = record(s, "take.mp3 --seconds 1");
    EXPECT_EQ(r.status, 27);
    EXPECT_EQ(r.err, "svsound record: 'take.wav' and 'take.mp3' exist; not replaced (--force replaces them)\n");
    EXPECT_EQ(read_file(s.path("take.wav")).size(), 4u);
    std::remove(s.path("take.wav").c_str());
    EXPECT_EQ(read_file(s.path("take.mp3")).size(), 4u);
    EXPECT_FALSE(exists(s.path("take.wav")));
    r = record(s, "take.mp3 --seconds 1 --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(read_file(s.path("take.mp3")).size(), 4u);
}

TEST(RecordFailures, AFullDiskKeepsWhatWasRecordedAsAValidWav) {
    Scratch s;
    const std::string tone = make_tone(s, 44100, 2, 16, 3.5);
    s.device(tone);
    const std::string disk = s.path("disk");
    mkdir(disk.c_str(), 0700);
    // A small disk where this test may mount one; elsewhere (an ordinary user) a file size limit
    // of the same 64 KiB, which refuses the writes beyond it as a full disk does (with the
    // signal it would send ignored, the write fails with EFBIG).
    const bool mounted = mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
    const Outcome r = record(s, "disk/take.wav --seconds 3", mounted ? "" : "trap '' XFSZ && prlimit --fsize=65536 ");
    const Wav w = read_wav(disk + "/take.wav");
    if (mounted) umount(disk.c_str());
    EXPECT_EQ(r.status, 25) << r.err;
    EXPECT_NE(r.err.find(mounted ? "No space left" : "File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("valid WAV"), std::string::npos) << r.err;
    ASSERT_TRUE(w.valid);
    EXPECT_GT(w.data.size(), 16384u);
    EXPECT_LT(w.data.size(), 65536u);
    const Bytes source = read_file(tone);
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), source.begin()));
}

TEST(RecordFailures, BadCommandLinesAreRefusedBeforeAnyDevice) {
    Scratch s;
    for (const char *args : {"take.wav --rate 32000", "take.ogg", "take.wav -BR 192", "take.wav --no-wav",
                             "take.wav --seconds 0", "--channels 2", "take.mp3 -BRR 192", "take.mp3 -BR 100",
                             "take.mp3 --bitrate", "take.mp3 -CRC extra"}) {
        const Outcome r = record(s, args);
        EXPECT_EQ(r.status, 64) << args;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << args;
    }
    EXPECT_EQ(record(s, "take.mp3 -BRR 192").err.rfind("svsound record: unknown option '-BRR'; did you mean -BR?\n", 0), 0u);
}

// --- in real time: a pipe as the device's infile -----------------------------------------------

// Feeds the pipe with a tone: first `burst` seconds at once, then in real time until stopped.
struct Feeder {
    std::string fifo;
    std::atomic<bool> stop{false};
    std::thread thread;
    Feeder(const Scratch &s, double burst) : fifo(s.path("feed")) {
        std::signal(SIGPIPE, SIG_IGN); // the recorder leaves while we write: a failed write ends us
        mkfifo(fifo.c_str(), 0600);
        s.device(fifo);
        thread = std::thread([this, burst] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::vector<int16_t> block(4096 * 2);
            long t = 0;
            const auto fill = [&] {
                for (size_t i = 0; i < 4096; i++, t++) {
                    const int16_t v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t / 44100.0));
                    block[2 * i] = block[2 * i + 1] = v;
                }
            };
            const auto start = std::chrono::steady_clock::now();
            while (!stop) {
                fill();
                if (write(fd, block.data(), block.size() * 2) <= 0) break;
                const double due = double(t) / 44100.0 - burst;
                if (due > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>(due));
            }
            close(fd);
        });
    }
    ~Feeder() {
        stop = true;
        // A reader that never came (or left) must not keep the writer blocked.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        thread.join();
        if (fd >= 0) close(fd);
    }
};

pid_t spawn_record(const Scratch &s, const std::vector<std::string> &args) {
    std::vector<std::string> all = {SVS_CLI, "record"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home = "HOME=" + s.dir;
    std::vector<char *> env = {const_cast<char *>(home.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, s.path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, s.path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, SVS_CLI, &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits (at most 20 s) until the file holds more than bytes.
bool wait_for_size(const std::string &path, size_t bytes) {
    for (int i = 0; i < 20000; i++) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && size_t(st.st_size) > bytes) return true;
        usleep(1000);
    }
    return false;
}

int wait_status(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(RecordSignals, CtrlCOnceSavesTheTake) {
    Scratch s;
    Feeder feed(s, 1.0);
    const pid_t pid = spawn_record(s, {s.path("take.wav")});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_size(s.path("take.wav"), 44100 * 4));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_status(pid), 0);
    const Wav w = read_wav(s.path("take.wav"));
    ASSERT_TRUE(w.valid);
    EXPECT_GE(w.data.size(), 44100u * 4);
}

TEST(RecordSignals, SigtermSavesTheTakeAndTheMp3) {
    Scratch s;
    Feeder feed(s, 1.0);
    const pid_t pid = spawn_record(s, {s.path("take.mp3")});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_size(s.path("take.wav"), 44100 * 4));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 0);
    const Wav w = read_wav(s.path("take.wav"));
    ASSERT_TRUE(w.valid);
    EXPECT_TRUE(decode_mpg123(s.path("take.mp3")).ok);
}

// A second Ctrl-C while the MP3 is made ends the MP3 alone: the take was reported saved, and
// stays; with --no-wav it is kept as NAME.wav, never under a temporary name.
TEST(RecordSignals, CtrlCTwiceDuringTheSaveKeepsTheTake) {
    for (const bool no_wav : {false, true}) {
        Scratch s;
        // Twenty seconds at once, so that the MP3 takes a while to make: the second Ctrl-C comes
        // while it is being written, when both files are on disk.
        Feeder feed(s, 20.0);
        std::vector<std::string> args{s.path("take.mp3")};
        if (no_wav) args.push_back("--no-wav");
        const pid_t pid = spawn_record(s, args);
        ASSERT_GT(pid, 0);
        const std::string take = s.path(no_wav ? "take.mp3.part.wav" : "take.wav");
        ASSERT_TRUE(wait_for_size(take, 20u * 44100 * 4));
        kill(pid, SIGINT);
        // The library writes the MP3 under its temporary name until it is complete.
        ASSERT_TRUE(wait_for_size(s.path("take.mp3.part"), 0));
        kill(pid, SIGINT);
        kill(pid, SIGINT);
        EXPECT_EQ(wait_status(pid), 130);
        const Wav w = read_wav(s.path("take.wav"));
        EXPECT_TRUE(w.valid) << no_wav;
        EXPECT_GE(w.data.size(), 20u * 44100 * 4);
        EXPECT_FALSE(exists(s.path("take.mp3")));
        EXPECT_FALSE(exists(s.path("take.mp3.part")));
        EXPECT_FALSE(exists(s.path("take.mp3.part.wav")));
        const Bytes e = read_file(s.path("err.txt"));
        EXPECT_NE(std::string(e.begin(), e.end()).find("the take stays in " + s.path("take.wav")), std::string::npos);
    }
}

// A kill -9 leaves the header counting within a tenth of a second of the frames on disk.
TEST(RecordSignals, AKillLeavesTheHeaderWithinATenthOfASecond) {
    Scratch s;
    Feeder feed(s, 0.5);
    for (int round = 0; round < 4; round++) {
        const std::string path = s.path("k" + std::to_string(round) + ".wav");
        const pid_t pid = spawn_record(s, {path});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_size(path, 44100 * 4 / 2 + 44));
        usleep(static_cast<useconds_t>(7919 * (round + 1))); // a different moment of the block each time
        kill(pid, SIGKILL);
        wait_status(pid);
        const Bytes b = read_file(path);
        ASSERT_GE(b.size(), 44u);
        const uint32_t declared = le32(b, 40);
        const double behind = (double(b.size() - 44) - declared) / (44100.0 * 4);
        EXPECT_GE(behind, 0.0) << round;
        EXPECT_LE(behind, 0.1) << round << ": the header counts " << declared << " of " << b.size() - 44;
    }
}

// --- the terminal ------------------------------------------------------------------------------

// The sessions' commands are shell text: tmux runs them with SHELL, else the account's shell,
// which for a system account (nobody) is nologin, so each session is given /bin/sh.

// The pane of a session on a tmux server of its own (named like the session).
std::string pane(const std::string &session) {
    const std::string cmd = "tmux -L " + session + " capture-pane -p -t " + session + " 2>/dev/null";
    std::string text;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
    }
    return text;
}

bool wait_for_pane(const std::string &session, const std::string &what, std::string &seen) {
    for (int i = 0; i < 200; i++) {
        seen = pane(session);
        if (seen.find(what) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

TEST(RecordTerminal, ShowsStateFormatAndElapsedSecondsAndStopsOnEnter) {
    if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    Feeder feed(s, 0.0);
    const std::string session = "svsrec" + std::to_string(getpid());
    const std::string cmd = "SHELL=/bin/sh tmux -u -L " + session + " new-session -d -s " + session + " -x 100 -y 20 \"HOME='" +
                            s.dir + "' LANG=C.UTF-8 '" SVS_CLI "' record '" + s.path("take.wav") +
                            "'; echo EXIT=\\$?; sleep 30\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string &tmux_pane = session;
    std::string seen;
    const bool counted = wait_for_pane(tmux_pane, "Elapsed: 1 s", seen);
    EXPECT_TRUE(counted) << seen;
    EXPECT_NE(seen.find("State: recording"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Format: 44100 Hz, 16 bits, stereo\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("press Enter or Ctrl-C to stop"), std::string::npos) << seen;
    EXPECT_NE(seen.find("L ["), std::string::npos) << seen;
    EXPECT_NE(seen.find("R ["), std::string::npos) << seen;
    std::system(("tmux -L " + session + " send-keys -t " + session + " Enter").c_str());
    EXPECT_TRUE(wait_for_pane(tmux_pane, "EXIT=0", seen)) << seen;
    EXPECT_NE(seen.find("State: stopped"), std::string::npos) << seen;
    std::system(("tmux -L " + session + " kill-server").c_str());
    const Wav w = read_wav(s.path("take.wav"));
    ASSERT_TRUE(w.valid);
    EXPECT_GE(w.data.size(), 44100u * 4);
}

// Existing files are asked about in one question, once, and replaced on yes.
TEST(RecordTerminal, AsksOnceAboutExistingFiles) {
    if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    s.device(make_tone(s, 44100, 2, 16, 1.5));
    { std::ofstream(s.path("take.wav")) << "mine"; }
    { std::ofstream(s.path("take.mp3")) << "mine"; }
    const std::string session = "svsask" + std::to_string(getpid());
    const std::string cmd = "SHELL=/bin/sh tmux -u -L " + session + " new-session -d -s " + session + " -x 160 -y 20 \"cd '" +
                            s.dir + "' && HOME='" + s.dir + "' LANG=C.UTF-8 '" SVS_CLI
                            "' record take.mp3 --seconds 1; echo EXIT=\\$?; sleep 30\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string seen;
    EXPECT_TRUE(wait_for_pane(session, "replace them? [y/N]", seen)) << seen;
    EXPECT_NE(seen.find("'take.wav' and 'take.mp3' exist"), std::string::npos) << seen;
    std::system(("tmux -L " + session + " send-keys -t " + session + " y Enter").c_str());
    EXPECT_TRUE(wait_for_pane(session, "EXIT=0", seen)) << seen;
    size_t asked = 0;
    for (size_t at = 0; (at = seen.find("[y/N]", at)) != std::string::npos; at++) asked++;
    EXPECT_EQ(asked, 1u) << seen;
    std::system(("tmux -L " + session + " kill-server").c_str());
    EXPECT_TRUE(read_wav(s.path("take.wav")).valid);
    EXPECT_GT(read_file(s.path("take.mp3")).size(), 4u);
}

} // namespace
