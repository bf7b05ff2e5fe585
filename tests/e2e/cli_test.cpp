// The svsound program as a user meets it: exit status, messages, summary and progress bar.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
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

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

const std::string BITRATES = "32 40 48 56 64 80 96 112 128 160 192 224 256 320";

struct CliTest : ::testing::Test {
    TempDir dir;
    std::string in, out;
    void SetUp() override {
        in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 5));
        out = dir.file("out.mp3");
    }

    // Runs svsound with the arguments (each quoted), its standard input from a file, or from
    // a shell command's pipe when feed is given.
    CliRun run(const std::vector<std::string> &args, const std::string &stdin_from = "",
               const std::string &feed = "", const std::string &prefix = "") {
        std::string command = "cd '" + dir.path + "' && " + feed + (feed.empty() ? "" : " | ") + prefix + "'" SVS_CLI "'";
        for (const std::string &a : args) command += " '" + a + "'";
        if (!stdin_from.empty()) command += " < '" + stdin_from + "'";
        else if (feed.empty()) command += " < /dev/null";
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
    // The Info frame comes first and is no audio frame of the count.
    const Bytes mp3 = read_file(out);
    const FrameWalk w = walk_frames(without_info(mp3));
    EXPECT_TRUE(w.whole && info_tag_at(mp3.data(), mp3.size(), 0));
    ASSERT_EQ(static_cast<long>(w.frames.size()), frames_for(2304 * 5 / 2));
    // The program's default coding is the high one, in joint stereo for two channels.
    for (const FrameInfo &f : w.frames) ASSERT_TRUE(f.kbps == 128 && f.rate == 44100 && f.mode == 1);
    EXPECT_NE(r.out.find(": " + std::to_string(mp3.size()) + " bytes, " + std::to_string(w.frames.size()) +
                         " frames, 128 kbit/s"),
              std::string::npos)
        << r.out;

    // The default is --coding high and -m joint; -m stereo keeps left and right in it, and
    // --coding classic is plain stereo.
    const struct {
        std::vector<std::string> options;
        bool same_as_default;
        int mode;
    } codings[] = {
        {{"--coding", "high"}, true, 1},
        {{"--coding=high", "-m", "joint"}, true, 1},
        {{"-m", "j"}, true, 1},
        {{"--coding", "high", "-m", "stereo"}, false, 0},
        {{"--coding", "classic"}, false, 0},
    };
    for (const auto &c : codings) {
        std::vector<std::string> args{in, dir.file("coded.mp3"), "-BR", "128", "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(args).status, 0) << c.options.back();
        const Bytes coded = read_file(dir.file("coded.mp3"));
        EXPECT_EQ(coded == mp3, c.same_as_default) << c.options.back();
        for (const FrameInfo &f : walk_frames(coded).frames) ASSERT_EQ(f.mode, c.mode) << c.options.back();
    }

    const CliRun quiet = run({"--quiet", in, out});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    const CliRun piped = run({"-", out}, in);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("standard input: 0.13 s, 44100 Hz, stereo, 16 bit -> ", 0), 0u) << piped.out;
    EXPECT_EQ(read_file(out), mp3) << "the same stream from the standard input";

    // Through a pipe the stream is the same, and its format is still told.
    const CliRun streamed = run({"-", out}, "", "cat '" + in + "'");
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.out.rfind("standard input: 0.13 s, 44100 Hz, stereo, 16 bit -> ", 0), 0u) << streamed.out;
    EXPECT_EQ(read_file(out), mp3);

    // Into /dev/null the stream is still counted.
    const CliRun discarded = run({in, "/dev/null"});
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    EXPECT_NE(discarded.out.find("-> /dev/null (discarded): " + std::to_string(mp3.size()) + " bytes, " +
                                 std::to_string(w.frames.size()) + " frames"),
              std::string::npos)
        << discarded.out;
}

// The Info frame's final form lands over its placeholder behind the tag, in a named output and
// in a standard output that is a file (one written before too); a pipe keeps the placeholder,
// whose flags tell the byte count alone, and the frames behind it are the same.
TEST_F(CliTest, InfoFrameOverItsPlaceholderWhereTheOutputCanSeek) {
    // The flags of the Info frame behind the tag: 15 the final frame, 2 the placeholder, -1 none.
    auto info_flags = [](const Bytes &b) {
        size_t p = 0;
        if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0)
            p = 10 + (size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | size_t(b[9]));
        const size_t at = info_tag_at(b.data(), b.size(), p);
        return at ? int(b[at + 7]) : -1;
    };
    ASSERT_EQ(run({in, out, "--title", "T"}).status, 0);
    const Bytes file = read_file(out);
    EXPECT_EQ(info_flags(file), 15);
    const std::string redirected = dir.file("redirected.mp3"), piped = dir.file("piped.mp3");
    ASSERT_EQ(std::system(("(printf xy; '" SVS_CLI "' --quiet '" + in + "' - --title T) > '" + redirected + "'").c_str()), 0);
    Bytes want{'x', 'y'};
    want.insert(want.end(), file.begin(), file.end());
    EXPECT_EQ(read_file(redirected), want) << "the final frame where the stream began in the standard output";
    ASSERT_EQ(std::system(("'" SVS_CLI "' --quiet '" + in + "' - --title T | cat > '" + piped + "'").c_str()), 0);
    const Bytes p = read_file(piped);
    EXPECT_EQ(info_flags(p), 2) << "a pipe keeps the placeholder";
    EXPECT_EQ(p.size(), file.size());
    EXPECT_EQ(without_info(p), without_info(file));
    ASSERT_EQ(run({"--force", in, out, "--no-info", "--title", "T"}).status, 0);
    EXPECT_EQ(info_flags(read_file(out)), -1);
    EXPECT_EQ(read_file(out), without_info(file));
}

// The spellings of other tools give the library's words, and a slip is never a default file.
// --threads N gives the bytes of one thread: on a file long enough for the program to hand the
// encoder many frames at a time, from a file and from a pipe; a count out of range is refused.
TEST_F(CliTest, ThreadsGiveTheBytesOfOneThread) {
    const std::string long_in = dir.write("long.wav", wav16_tone(1, 32000, 1152 * 6500));
    ASSERT_EQ(run({"--threads", "1", long_in, out}).status, 0);
    const Bytes one = read_file(out);
    ASSERT_GT(one.size(), 100000u);
    for (const char *n : {"2", "4", "8"}) {
        ASSERT_EQ(run({"--force", "--threads", n, long_in, out}).status, 0) << n;
        EXPECT_EQ(read_file(out), one) << n << " threads";
    }
    ASSERT_EQ(run({"--threads=3", "-", out}, long_in).status, 0);
    EXPECT_EQ(read_file(out), one) << "3 threads, from a pipe";
    for (const char *bad : {"0", "65", "x"}) {
        const CliRun r = run({"--threads", bad, in, out});
        EXPECT_EQ(r.status, 64) << bad;
        EXPECT_NE(r.err.find("--threads needs a count from 1 to 64"), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, ProgramSpellingsAreTheLibrarysWords) {
    ASSERT_EQ(run({in, out, "-CRC", "-BR", "192", "-MONO"}).status, 0);
    const Bytes words = read_file(out);
    const FrameWalk w = walk_frames(without_info(words));
    ASSERT_FALSE(w.frames.empty());
    EXPECT_TRUE(w.frames[0].kbps == 192 && w.frames[0].mode == 3 && w.frames[0].crc == 1);
    for (const std::vector<std::string> &line :
         {std::vector<std::string>{in, out, "--crc", "-b", "192", "-m", "mono"},
          {in, out, "-crc", "--bitrate=192", "--mode", "MONO"}, {in, out, "-Mono", "-192", "-Crc"},
          {in, out, "-CRC", "-b", "192000", "-DM"}, {"--crc", in, "-b", "192", out, "-MONO"},
          // As other MP3 tools write it.
          {in, out, "--cbr", "-b", "192k", "-m", "m", "--crc"}}) {
        const CliRun r = run(line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), words) << line[2];
    }
}

TEST_F(CliTest, EveryFailureHasItsStatusAndFirstLine) {
    const std::string missing = dir.file("missing.wav");
    const std::string empty = dir.write("empty.wav", Bytes());
    const std::string text = dir.write("notes.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n', 'w', 'o', 'r', 'l', 'd', '\n'});
    const std::string folder = dir.file("folder");
    mkdir(folder.c_str(), 0755);
    const std::string no_dir = dir.file("none/out.mp3");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line; // the first line of stderr; a prefix when it ends in "..."
        std::string stdin_from = "", feed = "";
    };
    const Case cases[] = {
        // The command line, refused before a file is touched.
        {{in, out, "-CRC", "-b", "192", "-MONOO"}, 64, "svsound: unknown option '-MONOO'; did you mean -MONO?"},
        {{in, out, "-x"}, 64, "svsound: unknown option '-x'"},
        {{in, out, "--forse"}, 64, "svsound: unknown option '--forse'; did you mean --force?"},
        {{in, out, "-BR"}, 64, "svsound: option '-BR' needs a bitrate (" + BITRATES + ")"},
        {{in, out, "-b"}, 64, "svsound: option '-b' needs a value"},
        {{in, out, "-BR", "100"}, 64, "svsound: bitrate '100' (-BR) is not one of " + BITRATES + " kbit/s"},
        {{in, out, "-b", "100k"}, 64, "svsound: bitrate '100k' (-b) is not one of " + BITRATES + " kbit/s"},
        {{in, out, "-64k"}, 64, "svsound: unknown option '-64k'; did you mean -BR 64?"},
        {{in, out, "-m", "strereo"}, 64, "svsound: the mode is joint, stereo, mono, left or right (j, s, m, l, r), not 'strereo'"},
        {{in, out, "--no-tags", "--title", "X"}, 64,
         "svsound: --no-tags and --title contradict each other (no tag, or a tag with that in it?)"},
        {{"recrod", out}, 64, "svsound: no command or file 'recrod'; did you mean record?"},
        {{in, out, "-PRIO=fast"}, 64, "svsound: -PRIO= takes HIGHEST, HIGHER, NORMAL, LOWER, LOWEST or IDLE, not 'fast'"},
        {{in, out, "--title"}, 64, "svsound: option '--title' needs a value"},
        {{in, out, "-" + std::string(300, 'x')}, 64, "svsound: unknown option '-xxxxxxxx..."},
        {{in, out, "-"}, 64, "svsound: too many file names ('-'); many files go to a folder with -o OUTDIR"},
        {{"-"}, 64, "svsound: the standard input needs an output name: svsound - OUT.mp3 (or - for the standard output)"},
        {{}, 64, "svsound: no input file"},
        {{"old.mp3", "--force"}, 64, "svsound: 'old.mp3' would be its own output: name the output (svsound IN OUT)"},
        // The input, with the system's reason or what is wrong with it.
        {{missing, out}, 1, "svsound: cannot convert '" + missing + "': No such file or directory"},
        {{empty, out}, 1, "svsound: cannot convert '" + empty + "': it is empty"},
        {{text, out}, 1, "svsound: cannot convert '" + text + "': not a WAV file: it holds text"},
        {{folder, out}, 1, "svsound: cannot convert '" + folder + "': it is a folder (folders are converted with -o OUTDIR)"},
        // (Three channels and 22050 Hz convert: mixed and resampled, inputs_test.cpp.)
        {{"-", out}, 1, "svsound: cannot convert the standard input: it is empty", empty},
        {{"-", out}, 1, "svsound: cannot convert the standard input: it is empty", "", "true"},
        {{"-", out}, 1, "svsound: cannot convert the standard input: not a WAV file: it holds text", "", "echo hello"},
        // The output.
        {{in, no_dir}, 5, "svsound: cannot create '" + no_dir + "': No such file or directory"},
        {{in, folder}, 5, "svsound: cannot create '" + folder + "': Is a directory"},
        {{in, "/dev/full"}, 6, "svsound: writing '/dev/full' failed: No space left on device; the stream is incomplete"},
        {{in, in, "-DELETE"}, 8, "svsound: '" + in + "' is the input file itself; nothing written"},
        {{"-", in}, 8, "svsound: '" + in + "' is the input file itself (read as the standard input); nothing written", in},
        // The cover, named as safely as any file; a folder is said to be one.
        {{in, out, "--cover", dir.file("x\x1b[31m")}, 1,
         "svsound: cannot open the cover '" + dir.file("x\\x1b[31m") + "': No such file or directory"},
        {{in, out, "--cover", folder}, 1, "svsound: the cover '" + folder + "' is a folder, not a JPEG or PNG picture"},
    };
    const Bytes source = read_file(in);
    for (const Case &c : cases) {
        const CliRun r = run(c.args, c.stdin_from, c.feed);
        const std::string got = first_line(r.err);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &m = c.line;
        if (m.size() > 3 && m.compare(m.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(got.rfind(m.substr(0, m.size() - 3), 0), 0u) << r.err;
        } else {
            EXPECT_EQ(got, m);
        }
        // Said once, in the program's words: never the library's line for hosts beside it.
        EXPECT_EQ(r.err.find("ERROR: "), std::string::npos) << r.err;
        if (c.status != 64) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out)) << r.err;
        EXPECT_EQ(read_file(in), source) << r.err;
    }
    // Permission denied: a file nobody may read and a folder nobody may write, as an ordinary
    // user (root reads and writes everything: the program runs as nobody).
    std::string as_user;
    if (geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is missing";
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const std::string locked = dir.write("locked.wav", wav16_tone(2, 44100, 2304));
    chmod(locked.c_str(), 0);
    const CliRun r = run({locked, "/dev/null"}, "", "", as_user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "svsound: cannot convert '" + locked + "': Permission denied\n");
    const std::string unwritable = "' is not writable (-o DIR writes the MP3 elsewhere)\n";
    const std::string shut = dir.file("shut");
    ASSERT_EQ(mkdir(shut.c_str(), 0555), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0); // whatever the umask
    const CliRun w = run({in, shut + "/made.mp3"}, "", "", as_user);
    EXPECT_EQ(w.status, 5);
    EXPECT_EQ(w.err, "svsound: cannot create '" + shut + "/made.mp3': Permission denied; the folder '" + shut +
                         unwritable);
    // A file the user may write, in a folder they may not: never written over in place, where
    // a failure or a kill would leave it destroyed.
    const std::string locked_dir = dir.file("locked");
    ASSERT_EQ(mkdir(locked_dir.c_str(), 0755), 0);
    const std::string theirs = dir.write("locked/theirs.mp3", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked_dir.c_str(), 0555), 0);
    const CliRun replaced = run({in, theirs}, "", "", as_user);
    chmod(locked_dir.c_str(), 0755);
    EXPECT_EQ(replaced.status, 5);
    EXPECT_EQ(replaced.err,
              "svsound: cannot create '" + theirs + "': Permission denied; the folder '" + locked_dir + unwritable);
    EXPECT_EQ(read_file(theirs), (Bytes{'o', 'l', 'd'}));
}

TEST_F(CliTest, WriteFailuresKeepTheSourceAndSayWhy) {
    const CliRun r = run({in, "/dev/full", "-DELETE"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "svsound: writing '/dev/full' failed: No space left on device; the stream is incomplete\n");
    EXPECT_TRUE(exists(in));
    // A reader that leaves early: exit 6 and a line, not a death by SIGPIPE (141).
    const std::string big = dir.write("big.wav", wav16_tone(2, 44100, 2304 * 200));
    const std::string command = "bash -c \"'" SVS_CLI "' '" + big + "' - 2>'" + dir.file("err") +
                                "' | head -c 100 >/dev/null; exit \\${PIPESTATUS[0]}\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
    const Bytes e = read_file(dir.file("err"));
    EXPECT_EQ(std::string(e.begin(), e.end()),
              "svsound: writing to the standard output failed: Broken pipe; the stream is incomplete\n");
    // A full disk: the system's reason, and nothing of the file left (it was written under a
    // temporary name), where this test may mount a small one.
    const std::string disk = dir.file("disk");
    mkdir(disk.c_str(), 0755);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0) {
        const CliRun full = run({big, disk + "/o.mp3", "-DELETE"});
        const bool left = exists(disk + "/o.mp3") || exists(disk + "/o.mp3.part");
        umount(disk.c_str());
        EXPECT_EQ(full.status, 6);
        EXPECT_EQ(full.err, "svsound: writing '" + disk + "/o.mp3' failed: No space left on device; nothing of it was kept\n");
        EXPECT_FALSE(left);
        EXPECT_TRUE(exists(big));
    }
    // -DELETE keeps the input until the stream is known to have arrived whole.
    EXPECT_EQ(run({big, "-", "-DELETE"}, "", "").status, 0);
    EXPECT_FALSE(exists(big));
    dir.write("big.wav", wav16_tone(2, 44100, 2304 * 200));
    const std::string del = "bash -c \"'" SVS_CLI "' '" + big + "' - -DELETE 2>/dev/null | head -c 100 >/dev/null; exit \\${PIPESTATUS[0]}\"";
    const int st = std::system(del.c_str());
    EXPECT_EQ(WEXITSTATUS(st), 6);
    EXPECT_TRUE(exists(big));
}

TEST_F(CliTest, OneFileAloneGetsItsNameWithMp3) {
    const std::string take = dir.write("take.WAV", wav16_tone(2, 44100, 2304 * 2));
    const std::string mp3 = dir.file("take.mp3");
    CliRun r = run({take});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes first = read_file(mp3);
    EXPECT_FALSE(first.empty());
    // Once it exists it is kept, unless asked: --force, -y, or the name given.
    const Bytes old{'o', 'l', 'd'};
    dir.write("take.mp3", old);
    r = run({take, "-BR", "96"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "svsound: '" + mp3 + "' exists; --force replaces it (or name the output: svsound IN OUT)\n");
    EXPECT_EQ(read_file(mp3), old);
    for (const std::vector<std::string> &line :
         {std::vector<std::string>{take, "--force"}, {"-y", take}, {take, mp3}}) {
        dir.write("take.mp3", old);
        r = run(line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(mp3), first);
    }
    // No extension: .mp3 is added; a dot in a folder's name is no extension.
    mkdir(dir.file("a.b").c_str(), 0755);
    dir.write("a.b/noext", wav16_tone(2, 44100, 2304));
    EXPECT_EQ(run({dir.file("a.b/noext")}).status, 0);
    EXPECT_TRUE(exists(dir.file("a.b/noext.mp3")));
}

// A newline in a name is printed escaped, so one file is one line.
TEST_F(CliTest, ControlCharactersInNamesAreEscaped) {
    const std::string odd = dir.write("a\nb.wav", wav16_tone(2, 44100, 2304));
    CliRun r = run({odd, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_NE(r.out.find("a\\nb.wav: "), std::string::npos) << r.out;
    r = run({dir.file("gone\x1b[2J.wav"), out});
    EXPECT_EQ(r.err, "svsound: cannot convert '" + dir.file("gone\\x1b[2J.wav") + "': No such file or directory\n");
}

TEST_F(CliTest, HelpAndVersion) {
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *word : {"-BR", "-MONO", "-DM", "-LEFTMONO", "-LM", "-RIGHTMONO", "-RM", "-SWAP",
                             "-CRC", "-PRIVATE", "-COPYRIGHT", "-ORIGINAL", "-COPY", "-DELETE",
                             "-DEL", "-PRIO=", "HIGHEST", "HIGHER", "NORMAL", "LOWER", "LOWEST",
                             "IDLE", "--quiet", "-b, --bitrate", "-m, --mode", "--crc", "-y, --force",
                             "12 the default output", "64 bad command", "6 a write",
                             // For users of other tools: what we take, and what differs.
                             "--tt --ta --tl --ty --tn --tg --tc", "-S, --silent", "--resample", "--cbr",
                             "-p, -P               the private bit", "--id3v1", "--no-folder-cover"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("svsound ", 0), 0u);
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);
}

// --- on a terminal -------------------------------------------------------------------------

// svsound with its three standard streams on a pseudo-terminal (through sh -c for pipes).
struct Terminal {
    pid_t child = -1;
    int fd = -1;
    std::string seen;
    explicit Terminal(const std::string &command) {
        child = forkpty(&fd, nullptr, nullptr, nullptr);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    // Reads until text appears (or the end); true when it did.
    bool wait_for(const std::string &text, int ms = 20000) {
        for (int waited = 0; seen.find(text) == std::string::npos && waited < ms; waited += 10) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char piece[512];
            const ssize_t n = read(fd, piece, sizeof piece);
            if (n <= 0) break;
            seen.append(piece, static_cast<size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    }
    int finish() {
        char piece[512];
        for (ssize_t n; (n = read(fd, piece, sizeof piece)) > 0;) seen.append(piece, static_cast<size_t>(n));
        int status = 0;
        waitpid(child, &status, 0);
        close(fd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
};

// On a terminal the progress texts of the library draw a bar, finished at 100 % on success.
TEST_F(CliTest, ProgressBarOnATerminal) {
    in = dir.write("long.wav", wav16_tone(2, 44100, 2304 * 40));
    Terminal t("exec '" SVS_CLI "' '" + in + "' '" + out + "'");
    EXPECT_EQ(t.finish(), 0) << t.seen;
    EXPECT_NE(t.seen.find("\r["), std::string::npos) << t.seen;
    EXPECT_NE(t.seen.find("50.0 %"), std::string::npos) << t.seen;
    EXPECT_NE(t.seen.find("] 100.0 %\r\n"), std::string::npos) << t.seen;
}

// A stream's length is unknown: seconds read and the speed, never a percentage stuck at 0.
TEST_F(CliTest, StreamedInputShowsSecondsAndSpeed) {
    in = dir.write("long.wav", wav16_tone(2, 44100, 2304 * 400));
    Terminal t("cat '" + in + "' | '" SVS_CLI "' - '" + out + "'");
    EXPECT_EQ(t.finish(), 0) << t.seen;
    EXPECT_NE(t.seen.find(" s of audio read"), std::string::npos) << t.seen;
    EXPECT_NE(t.seen.find("10.4 s of audio read, "), std::string::npos) << t.seen; // the whole stream at the end
    EXPECT_NE(t.seen.find("x real time"), std::string::npos) << t.seen;
    EXPECT_EQ(t.seen.find(" %"), std::string::npos) << t.seen;
}

// Binary onto a terminal is refused unless forced; a terminal is no WAV stream either.
TEST_F(CliTest, NoMp3OntoATerminal) {
    Terminal refused("exec '" SVS_CLI "' '" + in + "' -");
    EXPECT_EQ(refused.finish(), 64) << refused.seen;
    EXPECT_NE(refused.seen.find("svsound: the standard output is a terminal, and an MP3 stream is binary"),
              std::string::npos)
        << refused.seen;
    Terminal forced("exec '" SVS_CLI "' '" + in + "' - --force");
    EXPECT_EQ(forced.finish(), 0) << forced.seen.size();
    EXPECT_GT(forced.seen.size(), 1000u);
    Terminal typing("exec '" SVS_CLI "' - '" + out + "'");
    EXPECT_EQ(typing.finish(), 64) << typing.seen;
    EXPECT_NE(typing.seen.find("svsound: the standard input is a terminal"), std::string::npos) << typing.seen;
}

// Ctrl-C in the middle: the bar's line is ended, so the prompt starts on a fresh line.
TEST_F(CliTest, InterruptEndsTheBarsLine) {
    // A stream fed slowly keeps the conversion going for as long as the test needs.
    in = dir.write("long.wav", wav16_tone(2, 44100, 2304 * 400));
    // svsound is the terminal's session leader (exec), so that its end, not the shell's, hangs
    // the terminal up: what it writes on its way out is seen.
    const std::string fifo = dir.file("feed");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Terminal t("(head -c 400000 '" + in + "'; sleep 30) > '" + fifo + "' & exec '" SVS_CLI "' - '" + out +
               "' < '" + fifo + "'");
    ASSERT_TRUE(t.wait_for(" s of audio read")) << t.seen;
    kill(-t.child, SIGINT); // the terminal's foreground group, as Ctrl-C does
    kill(t.child, SIGINT);
    const int status = t.finish();
    kill(-t.child, SIGTERM); // the feeder, which a shell without job control keeps from SIGINT
    EXPECT_TRUE(status == 130 || status == 128 + SIGINT) << status;
    ASSERT_FALSE(t.seen.empty());
    EXPECT_EQ(t.seen.substr(t.seen.size() - 2), "\r\n") << t.seen;
    EXPECT_FALSE(exists(out));
}

} // namespace
