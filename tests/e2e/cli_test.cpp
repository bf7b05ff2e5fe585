// The svsound program as a user meets it: exit status, messages, summary and progress bar.
#include <gtest/gtest.h>

#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "../common/frames.h"
#include "../common/wav_files.h"

namespace {

using namespace svs_test;

struct CliRun {
    int status;
    std::string out, err;
};

struct CliTest : ::testing::Test {
    TempDir dir;
    std::string in, out;
    void SetUp() override {
        in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 5));
        out = dir.file("out.mp3");
    }

    // Runs svsound with the arguments (each quoted) and an optional stdin redirection.
    CliRun run(const std::vector<std::string> &args, const std::string &stdin_from = "") {
        std::string command = "'" SVS_CLI "'";
        for (const std::string &a : args) command += " '" + a + "'";
        if (!stdin_from.empty()) command += " < '" + stdin_from + "'";
        command += " > '" + dir.file("stdout") + "' 2> '" + dir.file("stderr") + "'";
        const int status = std::system(command.c_str());
        const Bytes o = read_file(dir.file("stdout")), e = read_file(dir.file("stderr"));
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(o.begin(), o.end()),
                std::string(e.begin(), e.end())};
    }
};

TEST_F(CliTest, ConvertsAndSummarises) {
    const CliRun r = run({in, out, "-BR", "128"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress bar when stderr is not a terminal
    EXPECT_NE(r.out.find("0.13 s, 44100 Hz, stereo, 16 bit -> " + out), std::string::npos) << r.out;
    // The file is the stream of the input (5760 samples: five blocks and the flush frame),
    // and the summary gives its true size and frame count.
    const Bytes mp3 = read_file(out);
    const FrameWalk w = walk_frames(mp3);
    EXPECT_TRUE(w.whole);
    ASSERT_EQ(static_cast<long>(w.frames.size()), frames_for(2304 * 5 / 2));
    for (const FrameInfo &f : w.frames) ASSERT_TRUE(f.kbps == 128 && f.rate == 44100 && f.mode == 0);
    EXPECT_NE(r.out.find(": " + std::to_string(mp3.size()) + " bytes, " + std::to_string(w.frames.size()) +
                         " frames, 128 kbit/s"),
              std::string::npos)
        << r.out;

    const CliRun quiet = run({"--quiet", in, out});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    const CliRun piped = run({"-", out}, in);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("standard input -> ", 0), 0u) << piped.out;
    EXPECT_EQ(read_file(out), mp3) << "the same stream from the standard input";
}

TEST_F(CliTest, EveryFailureHasItsStatusAndOneLine) {
    const std::string missing = dir.file("missing.wav");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // the whole of stderr, or its beginning when it ends in "..."
    };
    const Case cases[] = {
        {{missing, out}, 1, "svsound: cannot open '" + missing + "': No such file or directory\n"},
        {{in, out, "-BR", "100"}, 3, "svsound: the bitrate must be one of ..."},
        {{in, out, "-"}, 3, "svsound: the bitrate must be one of ..."},
        {{in, out, "-PRIO=fast"}, 4, "svsound: -PRIO= names no priority ..."},
        {{in, dir.file("none/out.mp3")}, 5,
         "svsound: cannot create '" + dir.file("none/out.mp3") + "': No such file or directory\n"},
        {{in, out, "-" + std::string(300, 'x')}, 7, "svsound: a word is longer than 255 ..."},
        {{in, in, "-DELETE"}, 8, "svsound: '" + in + "' is the input file itself; nothing written\n"},
        {{in}, 64, "usage: svsound IN.wav OUT.mp3 [WORD...]\n..."},
        {{}, 64, "usage: ..."},
    };
    for (const Case &c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &m = c.message;
        if (m.size() > 3 && m.compare(m.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(r.err.compare(0, m.size() - 3, m, 0, m.size() - 3), 0) << r.err;
            if (c.status != 64) {
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            }
        } else {
            EXPECT_EQ(r.err, m);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out)) << r.err;
        EXPECT_TRUE(exists(in));
    }
}

TEST_F(CliTest, WriteFailureKeepsTheSource) {
    const CliRun r = run({in, "/dev/full", "-DELETE"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "svsound: writing '/dev/full' failed: No space left on device\n");
    EXPECT_TRUE(exists(in));
}

TEST_F(CliTest, HelpAndVersion) {
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *word : {"-BR", "-MONO", "-DM", "-LEFTMONO", "-LM", "-RIGHTMONO", "-RM", "-SWAP",
                             "-CRC", "-PRIVATE", "-COPYRIGHT", "-ORIGINAL", "-COPY", "-DELETE",
                             "-DEL", "-PRIO=", "HIGHEST", "HIGHER", "NORMAL", "LOWER", "LOWEST",
                             "IDLE", "--quiet"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("svsound ", 0), 0u);
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
}

// On a terminal the progress texts of the library draw a bar, finished at 100 % on success.
TEST_F(CliTest, ProgressBarOnATerminal) {
    in = dir.write("long.wav", wav16_tone(2, 44100, 2304 * 40));
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(SVS_CLI, SVS_CLI, in.c_str(), out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    char piece[512];
    for (ssize_t n; (n = read(terminal, piece, sizeof piece)) > 0;) seen.append(piece, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\r["), std::string::npos) << seen;
    EXPECT_NE(seen.find("50.0 %"), std::string::npos) << seen;
    EXPECT_NE(seen.find("] 100.0 %"), std::string::npos) << seen;
}

} // namespace
