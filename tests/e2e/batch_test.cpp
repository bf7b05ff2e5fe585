// The svsound program beyond one file: batches of files and folders, the standard output as
// OUT, interruptions, and what a hostile or unusual input must not do to it.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../common/wav_files.h"

namespace {

using namespace svs_test;

struct Outcome {
    int status; // the exit status, 128 + the signal when killed by one, -1 for anything else
    std::string out, err;
};

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// Decodes a whole MP3 stream held in memory: the count of sample frames, or -1 on an error.
long decoded_frames(const Bytes &mp3, long *rate = nullptr) {
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised || mp3.empty()) return -1;
    int err = 0;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh) return -1;
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    long frames = -1;
    if (mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, mp3.data(), mp3.size()) == MPG123_OK) {
        frames = 0;
        for (;;) {
            off_t num;
            unsigned char *audio;
            size_t bytes;
            const int ret = mpg123_decode_frame(mh, &num, &audio, &bytes);
            if (ret == MPG123_NEW_FORMAT) {
                int channels, encoding;
                long r;
                mpg123_getformat(mh, &r, &channels, &encoding);
                if (rate) *rate = r;
                continue;
            }
            if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
            if (ret != MPG123_OK) {
                frames = -1;
                break;
            }
            frames += static_cast<long>(bytes / 4); // stereo, 16 bit
        }
    }
    mpg123_delete(mh);
    return frames;
}

struct BatchTest : ::testing::Test {
    TempDir dir;

    // Runs svsound with the arguments, its output and error streams kept apart.
    Outcome run(const std::vector<std::string> &args, const std::string &prefix = "") {
        std::string command = prefix + "'" SVS_CLI "'";
        for (const std::string &a : args) command += " '" + a + "'";
        command += " > '" + dir.file("stdout") + "' 2> '" + dir.file("stderr") + "' < /dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(read_file(dir.file("stdout"))),
                text_of(read_file(dir.file("stderr")))};
    }

    // The bytes of a one-file conversion of in, for comparisons.
    Bytes single(const std::string &in, const std::vector<std::string> &words = {}) {
        const std::string out = dir.file("single.mp3");
        std::vector<std::string> args{"--quiet", in, out};
        args.insert(args.end(), words.begin(), words.end());
        EXPECT_EQ(run(args).status, 0);
        Bytes b = read_file(out);
        std::remove(out.c_str());
        return b;
    }

    void mkdirs(const std::string &rel) {
        ASSERT_EQ(std::system(("mkdir -p '" + dir.file(rel) + "'").c_str()), 0);
    }
};

// Files and folders mixed, a nested tree, a bad file among good ones, and the same bytes
// whatever the number of jobs.
TEST_F(BatchTest, ConvertsFilesAndFoldersIntoTheSameTree) {
    mkdirs("music/sub/deeper");
    mkdirs("other");
    const Bytes tone = wav16_tone(2, 44100, 2304 * 6), mono = wav16_tone(1, 32000, 1152 * 9);
    dir.write("music/a.wav", tone);
    dir.write("music/sub/B.WAV", mono);
    dir.write("music/sub/deeper/c.Wav", tone);
    dir.write("music/notes.txt", Bytes{'h', 'i'});
    dir.write("music/sub/bad.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'J', 'U', 'N', 'K'});
    const std::string loose = dir.write("other/loose.wav", mono);
    const Bytes want_tone = single(dir.file("music/a.wav"), {"-BR", "96"});
    const Bytes want_mono = single(dir.file("music/sub/B.WAV"), {"-BR", "96"});
    ASSERT_FALSE(want_tone.empty());

    for (const char *jobs : {"1", "8"}) {
        const std::string out = dir.file(std::string("out") + jobs);
        const Outcome r = run({"-o", out, "-j", jobs, dir.file("music"), loose, "--", "-BR", "96"});
        EXPECT_EQ(r.status, 11) << r.err;
        EXPECT_EQ(read_file(out + "/a.mp3"), want_tone) << jobs;
        EXPECT_EQ(read_file(out + "/sub/B.mp3"), want_mono) << jobs;
        EXPECT_EQ(read_file(out + "/sub/deeper/c.mp3"), want_tone) << jobs;
        EXPECT_EQ(read_file(out + "/loose.mp3"), want_mono) << jobs;
        EXPECT_FALSE(exists(out + "/sub/bad.mp3"));
        EXPECT_FALSE(exists(out + "/notes.mp3"));
        EXPECT_EQ(count_of(r.out, "\ndone     ") + (r.out.rfind("done     ", 0) == 0), 4u) << r.out;
        EXPECT_NE(r.out.find("done     " + loose + " -> " + out + "/loose.mp3 ("), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("5 files: 4 converted, 0 skipped, 1 failed; "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" s of audio in "), std::string::npos) << r.out;
        // One line for the bad file, naming it once and saying why, with no second prefix.
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.err, "error    " + dir.file("music/sub/bad.wav") + ": not a WAV file: it is a RIFF file of another kind\n");
    }
    EXPECT_EQ(read_file(dir.file("music/a.wav")), tone); // inputs untouched
}

TEST_F(BatchTest, ExistingOutputsAreSkippedUnlessForced) {
    const Bytes tone = wav16_tone(2, 44100, 2304 * 4);
    const std::string a = dir.write("a.wav", tone), b = dir.write("b.wav", tone);
    mkdirs("out");
    const Bytes old{'o', 'l', 'd'};
    dir.write("out/a.mp3", old);

    Outcome r = run({"-o", dir.file("out"), a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out/a.mp3")), old);
    EXPECT_NE(r.out.find("skipped  " + a + ": " + dir.file("out/a.mp3") + " exists"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 files: 1 converted, 1 skipped, 0 failed"), std::string::npos) << r.out;

    r = run({"-o", dir.file("out"), "--force", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out/a.mp3")), single(a));
    EXPECT_NE(r.out.find("2 files: 2 converted, 0 skipped, 0 failed"), std::string::npos) << r.out;
}

TEST_F(BatchTest, CommandLinesThatCannotBeUsed) {
    const std::string a = dir.write("a.wav", wav16_tone(2, 44100, 2304));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-j", "2", a}, "svsound: a batch needs -o OUTDIR\n"},
        {{"-o"}, "svsound: option '-o' needs a value\n"},
        {{"-o", dir.file("out"), "-j", "0", a}, "svsound: -j needs a count from 1 to 1024, not '0'\n"},
        {{"-o", dir.file("out")}, "svsound: no file or folder to convert\n"},
        {{"-o", dir.file("out"), "-", a}, "svsound: a batch reads files, not the standard input\n"},
        {{"-o", dir.file("out"), a, "--", "-BRR", "96"}, "svsound: unknown option '-BRR'; did you mean -BR?\n"},
        {{"-o", dir.file("out"), a, "--", "-BR", "100"},
         "svsound: bitrate '100' (-BR) is not one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320 kbit/s\n"},
        {{"-o", "-", a}, "svsound: -o needs a folder (a batch writes files, not the standard output)\n"},
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err.rfind(c.message + "Try 'svsound --help'", 0), 0u) << r.err;
        EXPECT_FALSE(exists(dir.file("out")));
    }
    // A missing input and two inputs with one output are errors of their own, the rest runs.
    dir.write("b.WAV", wav16_tone(2, 44100, 2304));
    mkdirs("sub");
    const std::string other_a = dir.write("sub/a.wav", wav16_tone(2, 44100, 2304));
    const Outcome r = run({"-o", dir.file("out"), a, dir.file("b.WAV"), dir.file("gone.wav"), other_a});
    EXPECT_EQ(r.status, 11);
    EXPECT_NE(r.err.find("error    " + dir.file("gone.wav") + ": no such file or folder\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error    " + other_a + ": its output " + dir.file("out/a.mp3") + " is already that of " +
                         a + "; not converted\n"),
              std::string::npos) << r.err;
    EXPECT_TRUE(exists(dir.file("out/b.mp3")));
    // A file whose name looks like -j is still the input of one conversion.
    dir.write("-jazz.wav", wav16_tone(2, 44100, 2304));
    EXPECT_EQ(run({"-jazz.wav", "jazz.mp3"}, "cd '" + dir.path + "' && ").status, 0);
    EXPECT_TRUE(exists(dir.file("jazz.mp3")));
}

// A folder the batch may not read is a failed input with its line, not a silent gap; an
// empty folder is said too. As root every folder can be read, so the program runs as nobody.
TEST_F(BatchTest, UnreadableAndEmptyFoldersAreSaid) {
    mkdirs("music/locked");
    mkdirs("music/open");
    mkdirs("empty/sub");
    mkdirs("out");
    const Bytes tone = wav16_tone(2, 44100, 2304 * 2);
    dir.write("music/open/a.wav", tone);
    dir.write("music/locked/b.wav", tone);
    const std::string ok = dir.write("ok.wav", tone);
    std::string prefix;
    if (geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
        for (const char *f : {"", "music", "music/open", "empty", "empty/sub"})
            ASSERT_EQ(chmod((dir.path + "/" + f).c_str(), 0755), 0);
        for (const char *f : {"ok.wav", "music/open/a.wav"}) ASSERT_EQ(chmod(dir.file(f).c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    ASSERT_EQ(chmod(dir.file("music/locked").c_str(), 0), 0);
    const Outcome r = run({"-o", dir.file("out"), ok, dir.file("music"), dir.file("empty")}, prefix);
    chmod(dir.file("music/locked").c_str(), 0755);
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("error    " + dir.file("music/locked") + ": cannot read the folder: ", 0), 0u) << r.err;
    EXPECT_TRUE(exists(dir.file("out/ok.mp3")));
    EXPECT_TRUE(exists(dir.file("out/open/a.mp3")));
    EXPECT_NE(r.out.find("empty    " + dir.file("empty") + ": no sound files (.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files: 2 converted, 0 skipped, 1 failed"), std::string::npos) << r.out;
}

// The same file named twice is converted once, and its second name gets a line of its own;
// one file is "1 file"; numbered names come in their numbers' order; a control character in a
// name never splits or moves a line.
TEST_F(BatchTest, NamesOrderAndCounts) {
    mkdirs("album");
    const Bytes tone = wav16_tone(2, 44100, 2304);
    for (const char *name : {"T10.wav", "T2.wav", "T1.wav", "t01b.wav"}) dir.write(std::string("album/") + name, tone);
    const std::string a = dir.write("a.wav", tone);
    Outcome r = run({"-o", dir.file("out1"), a, a, dir.path + "/./a.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_of(r.out, "done     "), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "skipped  "), 2u) << r.out;
    EXPECT_NE(r.out.find("skipped  " + dir.path + "/./a.wav: same file as " + a + " (its output " + dir.file("out1/a.mp3") +
                         ")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n3 files: 1 converted, 2 skipped, 0 failed"), std::string::npos) << r.out;

    r = run({"-o", dir.file("out2"), "-j", "1", dir.file("album"), dir.file("album/T2.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    auto done = [&](const char *name) { return r.out.find("done     " + dir.file(std::string("album/") + name)); };
    const size_t t1 = done("T1.wav"), t01b = done("t01b.wav"), t2 = done("T2.wav"), t10 = done("T10.wav");
    EXPECT_TRUE(t1 < t2 && t2 < t10 && t10 != std::string::npos && t01b != std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5 files: 4 converted, 1 skipped"), std::string::npos) << r.out;

    mkdirs("odd");
    const std::string odd = dir.write("odd/new\nline\x1b[2J.wav", Bytes{'x'});
    dir.write("odd/tab\tname.wav", tone);
    r = run({"-o", dir.file("out3"), dir.file("odd")});
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("error    " + dir.file("odd/new\\nline\\x1B[2J.wav") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("done     " + dir.file("odd/tab\\tname.wav") + " -> "), std::string::npos) << r.out;
    EXPECT_TRUE(exists(dir.file("out3/tab\tname.mp3")));
    (void)odd;
}

// A folder of links: each name of a file that has an output name of its own is converted, a
// symbolic link and a hard link alike; nothing is dropped without a line.
TEST_F(BatchTest, LinksAreInputsOfTheirOwn) {
    mkdirs("music");
    const std::string a = dir.write("music/a.wav", wav16_tone(2, 44100, 2304 * 2));
    ASSERT_EQ(symlink("a.wav", dir.file("music/b.wav").c_str()), 0);
    ASSERT_EQ(link(a.c_str(), dir.file("music/c.wav").c_str()), 0);
    const Outcome r = run({"-o", dir.file("out"), dir.file("music"), a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "done     "), 3u) << r.out;
    EXPECT_NE(r.out.find("skipped  " + a + ": same file as " + a), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n4 files: 3 converted, 1 skipped, 0 failed"), std::string::npos) << r.out;
    const Bytes first = read_file(dir.file("out/a.mp3"));
    EXPECT_FALSE(first.empty());
    for (const char *name : {"out/b.mp3", "out/c.mp3"}) EXPECT_EQ(read_file(dir.file(name)), first) << name;
}

// More jobs than the process may open files for: the batch waits for files instead of failing.
TEST_F(BatchTest, DescriptorLimitMakesJobsWait) {
    mkdirs("many");
    const Bytes tone = wav16_tone(1, 32000, 1152 * 2);
    for (int i = 0; i < 150; i++) dir.write("many/m" + std::to_string(i) + ".wav", tone);
    const Outcome r = run({"-o", dir.file("out"), "-j", "200", dir.file("many")}, "ulimit -n 64 && ");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("150 files: 150 converted, 0 skipped, 0 failed"), std::string::npos) << r.err.substr(0, 2000);
}

// On a terminal the progress line counts the files and, once one is done, estimates the time
// left from the pace so far.
TEST_F(BatchTest, ProgressLineEstimatesTheTimeLeft) {
    mkdirs("in");
    const Bytes tone = wav16_tone(2, 44100, 2304 * 200);
    for (int i = 0; i < 4; i++) dir.write("in/p" + std::to_string(i) + ".wav", tone);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    const std::string out = dir.file("out"), in = dir.file("in");
    if (child == 0) {
        execl(SVS_CLI, SVS_CLI, "-o", out.c_str(), "-j", "1", in.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    char piece[512];
    for (ssize_t n; (n = read(terminal, piece, sizeof piece)) > 0;) seen.append(piece, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\r[0/4 files] "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" s left"), std::string::npos) << seen;
}

TEST_F(BatchTest, HelpDocumentsTheBatch) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *piece : {"-o, --output-dir", "-j, --jobs", "--force", "-- WORD", "svsound IN.wav [OUT.mp3]",
                              "10 converted, but -DELETE", "11 a batch", "130 interrupted", "143",
                              "svsound take.wav - | mpg123 -"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
}

// Starts svsound in a process group of its own, its output on a pipe.
struct Started {
    pid_t pid;
    int out;
};

Started start(const std::vector<std::string> &args, const std::string &err_file) {
    int ends[2];
    if (pipe(ends) != 0) return {-1, -1};
    // Closed by the exec: until then the child still holds the test's own files (a writer in
    // the folder to the eyes of writers_in) and may not lead its process group yet.
    int exec_done[2];
    if (pipe2(exec_done, O_CLOEXEC) != 0) return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(ends[1], 1);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(ends[0]);
        std::vector<char *> argv{const_cast<char *>(SVS_CLI)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(SVS_CLI, argv.data());
        _exit(127);
    }
    close(ends[1]);
    close(exec_done[1]);
    char c;
    while (read(exec_done[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(exec_done[0]);
    return {pid, ends[0]};
}

int finish(Started s, std::string &out) {
    char piece[4096];
    for (ssize_t n; (n = read(s.out, piece, sizeof piece)) > 0;) out.append(piece, static_cast<size_t>(n));
    close(s.out);
    int status = 0;
    waitpid(s.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// True while the started process runs (an ended one that is not yet waited for is not).
bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The parent of the process whose /proc folder this is (-1 when it is gone).
long parent_of(const std::filesystem::path &process) {
    const Bytes stat_text = read_file(process.string() + "/stat");
    const std::string text(stat_text.begin(), stat_text.end());
    const size_t close_paren = text.rfind(')');
    return close_paren == std::string::npos ? -1 : std::atol(text.c_str() + close_paren + 4); // ") S PPID"
}

// How many files pid and its children hold open for writing in folder with bytes in them:
// whatever the output's temporary file is called, or when it has no name at all.
int writers_in(pid_t pid, const std::string &folder) {
    int found = 0;
    for (const auto &p : std::filesystem::directory_iterator("/proc")) {
        const std::string id = p.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::atol(id.c_str()) != pid && parent_of(p.path()) != pid) continue;
        std::error_code ec;
        for (const auto &fd : std::filesystem::directory_iterator(p.path() / "fd", ec)) {
            char target[4096];
            const ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
            if (n <= 0 || std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) != 0) continue;
            const Bytes info = read_file(p.path().string() + "/fdinfo/" + fd.path().filename().string());
            const std::string info_text(info.begin(), info.end());
            const size_t at = info_text.find("flags:");
            struct stat st;
            if (at == std::string::npos || (std::strtol(info_text.c_str() + at + 6, nullptr, 8) & O_ACCMODE) == O_RDONLY ||
                stat(fd.path().c_str(), &st) != 0 || st.st_size == 0)
                continue;
            found++;
        }
    }
    return found;
}

// The children of pid (a batch's worker processes).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    for (const auto &p : std::filesystem::directory_iterator("/proc")) {
        const std::string id = p.path().filename().string();
        if (id.find_first_not_of("0123456789") == std::string::npos && parent_of(p.path()) == pid)
            found.push_back(static_cast<pid_t>(std::atol(id.c_str())));
    }
    return found;
}

// Waits until pid (or its workers) writes count outputs in folder, or has ended.
void await_writing(pid_t pid, const std::string &folder, int count = 1) {
    while (writers_in(pid, folder) < count && running(pid)) usleep(1000);
}

// Ctrl-C (the whole process group, as a terminal sends it) and SIGTERM (the batch alone) in the
// middle of a batch: every output left is complete, no temporary file is left, inputs stay.
TEST_F(BatchTest, InterruptionLeavesNoPartialOutput) {
    mkdirs("in");
    const Bytes tone = wav16_tone(2, 44100, 2304 * 400); // about 10 s each
    for (int i = 0; i < 12; i++) dir.write("in/t" + std::to_string(i) + ".wav", tone);
    const Bytes want = single(dir.file("in/t0.wav"));
    mkdirs("out");
    const Bytes old{'o', 'l', 'd'};
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove_all(dir.file("out"));
        mkdirs("out");
        dir.write("out/t11.mp3", old); // an earlier output, replaced only on success
        Started s = start({"-o", dir.file("out"), "-j", "2", "--force", dir.file("in")}, dir.file("stderr"));
        ASSERT_GT(s.pid, 0);
        // Interrupt once the first file is done, while the next ones run.
        std::string seen;
        char c;
        while (seen.find('\n') == std::string::npos && read(s.out, &c, 1) == 1) seen += c;
        kill(sig == SIGINT ? -s.pid : s.pid, sig);
        const int status = finish(s, seen);
        EXPECT_EQ(status, 128 + sig) << seen;
        EXPECT_NE(seen.find("interrupted: 12 files: "), std::string::npos) << seen;
        for (int i = 0; i < 12; i++) {
            const std::string out = dir.file("out/t" + std::to_string(i) + ".mp3");
            EXPECT_FALSE(exists(out + ".part")) << out;
            if (i == 11) {
                EXPECT_TRUE(exists(out)); // never removed by this run
            } else if (exists(out)) {
                EXPECT_EQ(read_file(out), want) << out;
            }
            EXPECT_EQ(read_file(dir.file("in/t" + std::to_string(i) + ".wav")), tone);
        }
    }
}

// A signal during one conversion leaves nothing of it: no output (the stream is written
// unnamed, or under a temporary name of this process, until complete) and no temporary file.
TEST_F(BatchTest, SignalDuringOneConversionLeavesNothing) {
    const std::string in = dir.write("long.wav", wav16_tone(2, 44100, 2304 * 4000)); // 104 s
    const std::string out = dir.file("long.mp3");
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::remove(out.c_str());
        Started s = start({in, out}, dir.file("stderr"));
        ASSERT_GT(s.pid, 0);
        await_writing(s.pid, dir.path); // the first bytes of the output, under any name
        kill(s.pid, sig);
        std::string seen;
        const int status = finish(s, seen);
        if (status == 0) continue; // finished before the signal came: nothing to check
        EXPECT_EQ(status, 128 + sig);
        EXPECT_FALSE(exists(out));
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            EXPECT_EQ(e.path().filename().string().find("long.mp3"), std::string::npos) << e.path();
        EXPECT_TRUE(exists(in));
    }
}

// While another conversion's out.part is there, an interrupted conversion to the same path
// leaves that file as it is and nothing of its own.
TEST_F(BatchTest, SignalLeavesAnotherConversionsTemporaryFile) {
    const std::string in = dir.write("long.wav", wav16_tone(2, 44100, 2304 * 4000)); // 104 s
    const std::string out = dir.file("shared.mp3");
    const Bytes other{'o', 't', 'h', 'e', 'r'};
    dir.write("shared.mp3.part", other);
    // Held open as the other conversion would hold it.
    const int held = open((out + ".part").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    Started s = start({in, out}, dir.file("stderr"));
    ASSERT_GT(s.pid, 0);
    await_writing(s.pid, dir.path); // under its own name, or none at all
    kill(s.pid, SIGINT);
    std::string seen;
    const int status = finish(s, seen);
    if (status == 0) GTEST_SKIP() << "the conversion ended before the signal came";
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(read_file(out + ".part"), other);
    for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.find("shared.mp3") == std::string::npos || name == "shared.mp3.part") << name;
    }
    close(held);
}

// A WAV of silence that lasts long enough to interrupt: its samples are a hole in the file,
// so nothing of its size is written.
std::string long_silence(const TempDir &dir, const std::string &name, uint32_t seconds = 3000) {
    const uint32_t bytes = seconds * 44100u * 4u;
    Bytes chunks;
    put_chunk(chunks, "fmt ", format_body(2, 44100, 16));
    put_text(chunks, "data");
    put32(chunks, bytes);
    Bytes file;
    put_text(file, "RIFF");
    put32(file, static_cast<uint32_t>(4 + chunks.size() + bytes));
    put_text(file, "WAVE");
    file.insert(file.end(), chunks.begin(), chunks.end());
    const std::string path = dir.write(name, file);
    if (truncate(path.c_str(), static_cast<off_t>(file.size() + bytes)) != 0) return "";
    return path;
}

std::vector<std::string> temporaries_in(const std::string &folder) {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().find(".part") != std::string::npos) found.push_back(e.path().string());
    return found;
}

// A conversion interrupted while another one to the same path has finished leaves the other's
// complete file: a process removes only the temporary file it writes, never a final name.
TEST_F(BatchTest, InterruptionLeavesAnotherConversionsFinishedOutput) {
    const std::string slow = long_silence(dir, "slow.wav");
    ASSERT_FALSE(slow.empty());
    const std::string quick = dir.write("quick.wav", wav16_tone(2, 44100, 2304 * 8));
    const Bytes want = single(quick);
    const std::string out = dir.file("d.mp3");
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        std::remove(out.c_str());
        Started s = start({slow, out}, dir.file("stderr-slow"));
        ASSERT_GT(s.pid, 0);
        await_writing(s.pid, dir.path);
        ASSERT_EQ(run({quick, out}).status, 0);
        ASSERT_EQ(read_file(out), want);
        kill(s.pid, sig);
        std::string seen;
        EXPECT_EQ(finish(s, seen), 128 + sig);
        EXPECT_EQ(read_file(out), want);
        EXPECT_EQ(temporaries_in(dir.path), std::vector<std::string>());
    }
}

// The same between two batches into one folder: B's Ctrl-C keeps what A has done meanwhile.
TEST_F(BatchTest, InterruptedBatchLeavesAnotherBatchsOutputs) {
    mkdirs("slow");
    mkdirs("quick");
    const Bytes tone = wav16_tone(2, 44100, 2304 * 8);
    for (int i = 0; i < 3; i++) {
        ASSERT_FALSE(long_silence(dir, "slow/t" + std::to_string(i) + ".wav").empty());
        dir.write("quick/t" + std::to_string(i) + ".wav", tone);
    }
    const Bytes want = single(dir.file("quick/t0.wav"));
    const std::string out = dir.file("out");
    Started b = start({"-o", out, "-j", "1", dir.file("slow")}, dir.file("stderr-b"));
    ASSERT_GT(b.pid, 0);
    await_writing(b.pid, out);
    const Outcome a = run({"-o", out, dir.file("quick")});
    ASSERT_EQ(a.status, 0) << a.err;
    kill(-b.pid, SIGINT);
    std::string seen;
    EXPECT_EQ(finish(b, seen), 130) << seen;
    EXPECT_NE(seen.find("interrupted: 3 files: 0 converted"), std::string::npos) << seen;
    for (int i = 0; i < 3; i++) EXPECT_EQ(read_file(out + "/t" + std::to_string(i) + ".mp3"), want) << i;
    EXPECT_EQ(temporaries_in(out), std::vector<std::string>());
}

// Temporary files of another run beside the batch's outputs, held open as that run holds its
// own, stay as they are: through the clean-up before a conversion starts, a conversion that
// fails and one that is interrupted. Only files that no process holds are leftovers.
TEST_F(BatchTest, BatchLeavesAnotherRunsTemporaryFiles) {
    mkdirs("in");
    mkdirs("out");
    dir.write("in/a_bad.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'J', 'U', 'N', 'K'});
    ASSERT_FALSE(long_silence(dir, "in/b_slow.wav").empty());
    const std::string own = std::to_string(getpid());
    const Bytes other{'o', 't', 'h', 'e', 'r'};
    const std::vector<std::string> names{"out/a_bad.mp3.part", "out/a_bad.mp3.part." + own + ".7",
                                         "out/b_slow.mp3.part", "out/b_slow.mp3.part." + own + ".8"};
    std::vector<int> held;
    for (const std::string &name : names) {
        dir.write(name, other);
        held.push_back(open(dir.file(name).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(held.back(), 0) << name;
    }
    const std::string out = dir.file("out");
    Started b = start({"-o", out, "-j", "1", dir.file("in")}, dir.file("stderr-batch"));
    ASSERT_GT(b.pid, 0);
    await_writing(b.pid, out); // the bad file has failed, the slow one is being written
    kill(-b.pid, SIGINT);
    std::string seen;
    EXPECT_EQ(finish(b, seen), 130) << seen;
    const std::string err = text_of(read_file(dir.file("stderr-batch")));
    EXPECT_NE(err.find("error    " + dir.file("in/a_bad.wav")), std::string::npos) << err;
    EXPECT_NE(err.find("stopped  " + dir.file("in/b_slow.wav")), std::string::npos) << err;
    for (const std::string &name : names) EXPECT_EQ(read_file(dir.file(name)), other) << name;
    EXPECT_FALSE(exists(out + "/a_bad.mp3"));
    for (const int fd : held) close(fd);
}

// A batch's worker killed outright cannot remove its temporary file; the batch does, says
// why the file failed, and goes on with the others.
TEST_F(BatchTest, WorkerKilledOutrightLeavesNoTemporaryFile) {
    mkdirs("in");
    ASSERT_FALSE(long_silence(dir, "in/a.wav").empty());
    dir.write("in/b.wav", wav16_tone(2, 44100, 2304 * 4));
    const std::string out = dir.file("out");
    Started s = start({"-o", out, "-j", "1", dir.file("in")}, dir.file("stderr-batch"));
    ASSERT_GT(s.pid, 0);
    await_writing(s.pid, out);
    const std::vector<pid_t> workers = children_of(s.pid);
    if (workers.empty()) GTEST_SKIP() << "the conversions run on the batch's own threads";
    for (const pid_t w : workers) kill(w, SIGKILL);
    std::string seen;
    EXPECT_EQ(finish(s, seen), 11) << seen;
    const std::string err = text_of(read_file(dir.file("stderr-batch")));
    EXPECT_EQ(err.rfind("error    " + dir.file("in/a.wav") + ": ", 0), 0u) << err;
    EXPECT_FALSE(exists(out + "/a.mp3"));
    EXPECT_TRUE(exists(out + "/b.mp3"));
    EXPECT_EQ(temporaries_in(out), std::vector<std::string>());
}

// A conversion killed outright may leave its temporary file (where it has a name); the next
// conversion of that output removes what no process holds any more, in a batch or alone, and
// leaves the file that a running conversion writes.
TEST_F(BatchTest, TemporaryFilesOfKilledConversionsAreCleanedUp) {
    const std::string slow = long_silence(dir, "slow.wav");
    ASSERT_FALSE(slow.empty());
    const std::string quick = dir.write("quick.wav", wav16_tone(2, 44100, 2304 * 8));
    mkdirs("out");
    const std::string out = dir.file("out/quick.mp3");
    std::string seen;
    Started killed = start({slow, out}, dir.file("stderr-1"));
    await_writing(killed.pid, dir.file("out"));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finish(killed, seen), 128 + SIGKILL);
    // And what older runs left: the plain name, and the name of a process that has ended.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    dir.write("out/quick.mp3.part", Bytes{'o', 'l', 'd'});
    dir.write("out/quick.mp3.part." + std::to_string(gone) + ".1", Bytes{'o', 'l', 'd'});
    dir.write("out/quick.mp3.party", Bytes{'k', 'e', 'e', 'p'}); // not a temporary name
    // A conversion still running keeps its file through the clean-up.
    const std::string other = dir.file("out/other.mp3");
    Started busy = start({slow, other}, dir.file("stderr-2"));
    await_writing(busy.pid, dir.file("out"));

    EXPECT_EQ(run({"-o", dir.file("out"), quick}).status, 0);
    EXPECT_TRUE(exists(out));
    std::vector<std::string> left = temporaries_in(dir.file("out"));
    std::vector<std::string> want{dir.file("out/quick.mp3.party")};
    if (exists(other + ".part")) want.push_back(other + ".part"); // where it has a name
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    kill(busy.pid, SIGTERM);
    EXPECT_EQ(finish(busy, seen), 128 + SIGTERM);
    EXPECT_EQ(temporaries_in(dir.file("out")), std::vector<std::string>{dir.file("out/quick.mp3.party")});

    // The single conversion does the same, also as an ordinary user, who cannot look into
    // other users' processes (root's among them).
    for (const bool ordinary : {false, true}) {
        SCOPED_TRACE(ordinary);
        std::string prefix;
        dir.write("out/quick.mp3.part", Bytes{'o', 'l', 'd'});
        dir.write("out/quick.mp3.part." + std::to_string(gone) + ".2", Bytes{'o', 'l', 'd'});
        if (ordinary) {
            if (geteuid() != 0) break; // the run above was one already
            if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
            ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
            ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
            ASSERT_EQ(chmod(quick.c_str(), 0644), 0);
            for (const char *f : {"out/quick.mp3", "out/quick.mp3.part"})
                ASSERT_EQ(chown(dir.file(f).c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(dir.file("out/quick.mp3.part." + std::to_string(gone) + ".2").c_str(), 65534, 65534), 0);
            prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        }
        EXPECT_EQ(run({quick, out}, prefix).status, 0);
        EXPECT_EQ(temporaries_in(dir.file("out")), std::vector<std::string>{dir.file("out/quick.mp3.party")});
    }
}

TEST_F(BatchTest, StandardOutputCarriesTheStreamAlone) {
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 20));
    const Bytes want = single(in);
    const Outcome r = run({in, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), want);
    EXPECT_NE(r.err.find(in + ": 0.52 s, 44100 Hz, stereo, 16 bit -> standard output: "), std::string::npos) << r.err;
    long rate = 0;
    EXPECT_GE(decoded_frames(Bytes(r.out.begin(), r.out.end()), &rate), 2304 * 10);
    EXPECT_EQ(rate, 44100);
    // Through a pipe into a decoder, as a user would.
    const Outcome piped = run({in, "-", "--quiet"}, "");
    EXPECT_EQ(piped.err, "");
    if (std::system("command -v mpg123 >/dev/null") == 0) {
        const std::string command = "'" SVS_CLI "' '" + in + "' - 2>/dev/null | mpg123 -q -w '" +
                                    dir.file("decoded.wav") + "' - 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_GT(read_file(dir.file("decoded.wav")).size(), 2304u * 20);
    }
    // From the standard input to the standard output.
    const std::string both = "'" SVS_CLI "' - - < '" + in + "' > '" + dir.file("both.mp3") + "' 2>/dev/null";
    EXPECT_EQ(std::system(both.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("both.mp3")), want);
}

// Chunk sizes and data sizes that claim more than the file holds.
TEST_F(BatchTest, SummaryTellsWhatTheFileHolds) {
    // RIFF, WAVE, then a JUNK chunk of 0xFFFFFFF8 bytes: the walk must end.
    Bytes junk;
    put_text(junk, "RIFF");
    put32(junk, 12);
    put_text(junk, "WAVE");
    put_text(junk, "JUNK");
    put32(junk, 0xFFFFFFF8u);
    const std::string spin = dir.write("junk.wav", junk);
    Outcome r = run({spin, dir.file("junk.mp3")}, "timeout 60 ");
    EXPECT_NE(r.status, 124) << "the summary's walk did not end";
    EXPECT_NE(r.status, 0);

    // A data chunk that declares 0xFFFFFFFF bytes and holds 0.05 s: a stream, read to its end.
    Bytes stream = wav16_tone(2, 44100, 2 * 2205);
    stream[40] = stream[41] = stream[42] = stream[43] = 0xFF;
    const std::string in = dir.write("stream.wav", stream);
    r = run({in, dir.file("o.mp3")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(in + ": 0.05 s, 44100 Hz", 0), 0u) << r.out;
    // A file cut at 1 MB of a declared 120 s is no whole conversion; on request what it holds.
    Bytes cut = wav16_tone(2, 44100, 2 * 44100 * 120);
    cut.resize(1 << 20);
    const std::string cut_in = dir.write("cut.wav", cut);
    r = run({cut_in, dir.file("o.mp3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "svsound: cannot convert '" + cut_in + "': reading it failed after 5.94 s of 120.00 s: the file "
                     "ends inside its data chunk (cut short); nothing written (--keep-partial keeps what was read)\n");
    r = run({cut_in, dir.file("o.mp3"), "--keep-partial"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds what was read (--keep-partial), and the input is kept"), std::string::npos) << r.err;
    // The 262133 sample frames the file holds, in whole MP3 frames and the flush frame.
    const long decoded = decoded_frames(read_file(dir.file("o.mp3")));
    EXPECT_GE(decoded, 262133);
    EXPECT_LT(decoded, 262133 + 3 * 1152);
}

// Float, 24-bit (with libsndfile) and EXTENSIBLE WAV convert; an EXTENSIBLE file of a kind
// nobody reads is refused in one line that names it.
TEST_F(BatchTest, WavFormatsBeyondPlainPcm) {
    Bytes float32, extensible, deep, unknown;
    put_chunk(float32, "fmt ", format_body(2, 44100, 32, 3));
    put_chunk(float32, "data", Bytes(64, 0));
    Bytes ext_body = format_body(2, 44100, 16, 0xFFFE);
    put16(ext_body, 22);
    put16(ext_body, 16); // valid bits
    put32(ext_body, 3);  // front left and right
    const Bytes pcm_guid{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    Bytes unknown_body = ext_body;
    ext_body.insert(ext_body.end(), pcm_guid.begin(), pcm_guid.end());
    unknown_body.resize(unknown_body.size() + 16, 0);
    put_chunk(extensible, "fmt ", ext_body);
    put_chunk(extensible, "data", Bytes(64, 0));
    put_chunk(unknown, "fmt ", unknown_body);
    put_chunk(unknown, "data", Bytes(64, 0));
    put_chunk(deep, "fmt ", format_body(2, 44100, 24));
    put_chunk(deep, "data", Bytes(60, 0));
    for (const Bytes *chunks : {&float32, &extensible, &deep}) {
        const std::string in = dir.write("odd.wav", riff(*chunks));
        const Outcome r = run({in, dir.file("o.mp3")});
#ifndef SVS_CLI_SNDFILE
        // Without libsndfile only EXTENSIBLE PCM is read; the others say what would read them.
        if (chunks != &extensible) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("install libsndfile1-dev"), std::string::npos) << r.err;
            EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
            continue;
        }
#endif
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(dir.file("o.mp3")));
        std::remove(dir.file("o.mp3").c_str());
    }
    const std::string in = dir.write("odd.wav", riff(unknown));
    const Outcome r = run({in, dir.file("o.mp3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("svsound: cannot convert '" + in + "': it is a WAV file of ", 0), 0u) << r.err;
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    EXPECT_FALSE(exists(dir.file("o.mp3")));
}

// -DELETE where the input's folder does not let it go: said, a status of its own, MP3 kept.
TEST_F(BatchTest, DeleteThatCannotRemoveTheInput) {
    mkdirs("locked");
    mkdirs("open");
    const std::string in = dir.write("locked/in.wav", wav16_tone(2, 44100, 2304 * 3));
    const std::string out = dir.file("open/out.mp3");
    std::string prefix;
    if (geteuid() == 0) {
        // Root removes files from any folder; the program runs as nobody instead.
        if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    const Outcome r = run({in, out, "-DELETE"}, prefix);
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(r.err.rfind("svsound: '" + in + "' was converted but could not be removed (-DELETE): ", 0), 0u) << r.err;
    EXPECT_TRUE(exists(in));
    EXPECT_GT(decoded_frames(read_file(out)), 0);
    // Where it can be removed, it is, with status 0; a word that is not one refuses the line.
    EXPECT_EQ(run({in, out, "-64k", "-DELETE"}).status, 64);
    EXPECT_TRUE(exists(in));
    EXPECT_EQ(run({in, out, "-BR", "96", "-DEL"}).status, 0);
    EXPECT_FALSE(exists(in));
}

// A pipe named on the line is a stream to convert, not a missing file; a name with a newline
// keeps its batch line whole; program options after -- are the program's.
TEST_F(BatchTest, PipesOddNamesAndOptionsAfterTheWords) {
    const Bytes tone = wav16_tone(2, 44100, 2304 * 3);
    const std::string odd = dir.write("a\nb.wav", tone);
    const std::string fifo = dir.file("feed");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string wav = dir.write("src.wav", tone);
    const Outcome r = run({"-o", dir.file("out"), odd, fifo, "--", "-BR", "96"},
                          "(cat '" + wav + "' > '" + fifo + "' &) && ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out/feed.mp3")), single(wav, {"-BR", "96"}));
    EXPECT_EQ(read_file(dir.file("out/a\nb.mp3")), single(wav, {"-BR", "96"}));
    EXPECT_NE(r.out.find("done     " + dir.file("a\\nb.wav") + " -> "), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "\n"), 3u) << r.out; // two files and the summary
    // --force after -- is the program's, not a word swallowed by the library.
    const Bytes old{'o', 'l', 'd'};
    dir.write("out/src.mp3", old);
    EXPECT_EQ(run({"-o", dir.file("out"), wav, "--", "-BR", "96", "--force"}).status, 0);
    EXPECT_EQ(read_file(dir.file("out/src.mp3")), single(wav, {"-BR", "96"}));
}

} // namespace
