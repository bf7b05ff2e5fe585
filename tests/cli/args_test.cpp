// The command line of the svsound program, parsed without running it: which spellings become
// which library words, what makes a batch, and what is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "args.h"

namespace {

using cli::CommandLine;
using Args = std::vector<std::string>;

// A refusal is recorded as a failure with the parser's own message, but the test goes on: EXPECT
// does not return, and the caller gets whatever the parser had filled in by then.
CommandLine parsed(const Args &args) {
    CommandLine line;
    std::string error;
    EXPECT_TRUE(cli::parse_command_line(args, line, error)) << error;
    return line;
}

// The reverse of parsed: the command must be refused, and the full message comes back so that
// callers can compare it word for word.
std::string refusal(const Args &args) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(cli::parse_command_line(args, line, error));
    return error;
}

// The words come out in an order of their own, not as typed: -CRC -b 192 -MONO gives -MONO first
// and the bitrate last. Plain stereo is the absence of a channel word, so -m stereo after -m right
// leaves the list empty.
TEST(Args, EverySpellingGivesTheLibrarysCanonicalWords) {
    // Bitrates may be given in kbit/s or bit/s: 320000 and 320K both end as 320. -ORIGINAL takes
    // back the -COPY before it, and -DM replaces -SWAP and is passed on as -MONO.
    const struct {
        Args args;
        std::vector<std::string> words;
    } cases[] = {
        {{"a.wav", "b.mp3"}, {}},
        {{"a.wav", "b.mp3", "-CRC", "-b", "192", "-MONO"}, {"-MONO", "-CRC", "-BR", "192"}},
        {{"a.wav", "b.mp3", "--crc", "--bitrate=192", "-m", "mono"}, {"-MONO", "-CRC", "-BR", "192"}},
        {{"a.wav", "b.mp3", "-mono", "-192000", "-lm"}, {"-LM", "-BR", "192"}}, // the last channel word wins
        {{"a.wav", "b.mp3", "-m", "right", "-m", "stereo"}, {}},
        {{"a.wav", "b.mp3", "-p", "-C", "-copy", "-Del", "-prio=idle", "-BR", "320000"},
         {"-PRIVATE", "-COPYRIGHT", "-COPY", "-DELETE", "-PRIO=IDLE", "-BR", "320"}},
        {{"a.wav", "b.mp3", "-COPY", "-ORIGINAL", "-SWAP", "-DM"}, {"-MONO"}},
        // Other tools' spellings: a bitrate with k, the mode letters, --cbr that changes nothing.
        {{"a.wav", "b.mp3", "-b", "192k", "-m", "m", "--cbr"}, {"-MONO", "-BR", "192"}},
        {{"a.wav", "b.mp3", "--bitrate=320K", "-m", "L"}, {"-LM", "-BR", "320"}},
        {{"a.wav", "b.mp3", "-m", "r", "-BR", "64k"}, {"-RM", "-BR", "64"}},
        {{"a.wav", "b.mp3", "-m", "m", "-m", "s"}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(parsed(c.args).words, c.words) << c.args.size();
    // One file name is enough for a valid command. -y stands for --force.
    const CommandLine del = parsed({"a.wav", "-DEL", "--quiet", "-y"});
    EXPECT_TRUE(del.delete_source && del.quiet && del.force);
    EXPECT_EQ(del.files, Args{"a.wav"});
    // Not every channel word means one channel: -RM sets single_channel, -SWAP does not.
    EXPECT_TRUE(parsed({"a.wav", "b.mp3", "-RM"}).single_channel);
    EXPECT_FALSE(parsed({"a.wav", "b.mp3", "-SWAP"}).single_channel);
    EXPECT_TRUE(parsed({"a.wav", "-S"}).quiet);
    EXPECT_TRUE(parsed({"a.wav", "--silent"}).quiet);
}

// Options that are not library words land in extra, keyed by the long name whichever spelling was
// typed, so later code looks up --title and never --tt. An option without a value is kept with an
// empty string.
TEST(Args, TagSpellingsOfOtherToolsAreOurs) {
    const CommandLine l = parsed({"a.wav", "--tt", "T", "--ta=A", "--tl", "L", "--ty", "1999", "--tn", "3/9", "--tg",
                                  "Folk", "--tc", "C", "--resample", "44.1", "--id3v1"});
    const std::map<std::string, std::string> want = {
        {"--title", "T"},   {"--artist", "A"}, {"--album", "L"},       {"--year", "1999"}, {"--track", "3/9"},
        {"--genre", "Folk"}, {"--comment", "C"}, {"--resample", "44.1"}, {"--id3v1", ""}};
    // Equality of the whole maps also catches a key too many, such as an alias stored beside its
    // long name.
    EXPECT_EQ(l.extra, want);
    // The checks of the options they stand for hold for them too.
    EXPECT_EQ(refusal({"a", "--ty", "MMXX"}), "--year takes a year of up to four digits, not 'MMXX'");
    // Reads kHz or Hz, and returns 0 for a rate that is not accepted. The map above keeps the text
    // as typed ("44.1"), so the conversion is a separate step.
    EXPECT_EQ(cli::resample_rate("48"), 48000);
    EXPECT_EQ(cli::resample_rate("32000"), 32000);
    EXPECT_EQ(cli::resample_rate("22.05"), 0);
    // A name that is a path is a file name, never a slip of a command.
    EXPECT_EQ(parsed({"./recrod", "recrod.mp3"}).files, (Args{"./recrod", "recrod.mp3"}));
}

TEST(Args, BatchOptionsAreRecognisedAnywhere) {
    // A lone -- does not end the options here: -BR, --force and -o after it are still read as
    // options, and -- itself is not taken as a file name.
    const CommandLine b = parsed({"music", "-j4", "--", "-BR", "256", "--force", "-o", "mp3"});
    EXPECT_EQ(b.mode, CommandLine::BATCH);
    EXPECT_EQ(b.outdir, "mp3");
    EXPECT_EQ(b.jobs, 4);
    EXPECT_TRUE(b.force);
    EXPECT_EQ(b.files, Args{"music"});
    EXPECT_EQ(b.words, (Args{"-BR", "256"}));
    // A worker gets the canonical words and the extra options, and reads them back the same.
    CommandLine tagged = parsed({"-o", "out", "x", "--title", "A B", "--no-dither", "--resample=48", "-m", "left"});
    // The worker's command names the one pair of files given here, not the batch's own x and out.
    // The base names start with a dash, but the folder before them keeps them from being read as
    // options.
    const Args w = cli::worker_arguments(tagged, "in/-odd.wav", "out/-odd.mp3");
    const CommandLine back = parsed(w);
    EXPECT_TRUE(back.worker && back.quiet);
    EXPECT_EQ(back.files, (Args{"in/-odd.wav", "out/-odd.mp3"}));
    EXPECT_EQ(back.words, Args{"-LM"});
    EXPECT_EQ(back.extra, tagged.extra);
    // The equality above would hold for two empty maps too; this shows that the title arrived, and
    // as one argument in spite of its space.
    EXPECT_EQ(back.extra.at("--title"), "A B");
    EXPECT_EQ(parsed({"-o", "mp3", "--", "-BR", "256", "a.wav", "b.wav"}).files, (Args{"a.wav", "b.wav"}));
    // --version and --help end the matter: the -x after them is not refused, or parsed would
    // record a failure.
    EXPECT_EQ(parsed({"--version", "-x"}).mode, CommandLine::VERSION);
    EXPECT_EQ(parsed({"a", "--help", "-x"}).mode, CommandLine::HELP);
}

TEST(Args, RefusesWhatIsNotKnown) {
    const std::string rates = "32 40 48 56 64 80 96 112 128 160 192 224 256 320";
    // The hint appears only when a known spelling is near: -MONOO gets one, -zzzzzz none. A value
    // after -BR is taken even if it starts with a dash, so -1 is a bad bitrate and not an unknown
    // option. 192000k is refused because the k and the bit/s form do not combine. A message about
    // an alias names the long option, --title for --tt.
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"a", "b", "-MONOO"}, "unknown option '-MONOO'; did you mean -MONO?"},
        {{"a", "b", "--mono"}, "unknown option '--mono'; did you mean -MONO?"},
        {{"a", "b", "-force"}, "unknown option '-force'; did you mean --force?"},
        {{"a", "b", "--bitrat", "128"}, "unknown option '--bitrat'; did you mean --bitrate?"},
        {{"a", "b", "-zzzzzz"}, "unknown option '-zzzzzz'"},
        {{"a", "b", "-192k"}, "unknown option '-192k'; did you mean -BR 192?"},
        {{"a", "b", "-BR"}, "option '-BR' needs a bitrate (" + rates + ")"},
        {{"a", "b", "-BR", "-1"}, "bitrate '-1' (-BR) is not one of " + rates + " kbit/s"},
        {{"a", "b", "-0"}, "bitrate '0' (-0) is not one of " + rates + " kbit/s"},
        {{"a", "b", "-b", "1000"}, "bitrate '1000' (-b) is not one of " + rates + " kbit/s"},
        {{"a", "b", "--year", "MMXX"}, "--year takes a year of up to four digits, not 'MMXX'"},
        {{"a", "b", "--track", "3/x"}, "--track takes N or N/TOTAL, not '3/x'"},
        {{"a", "b", "--no-tags=1"}, "option '--no-tags' takes no value"},
        {{"a", "b", "-j", "0"}, "-j needs a count from 1 to 1024, not '0'"},
        {{"-j", "2", "a"}, "a batch needs -o OUTDIR"},
        {{"a", "b", "c"}, "too many file names ('c'); many files go to a folder with -o OUTDIR"},
        {{"a", "b", "-b", "192000k"}, "bitrate '192000k' (-b) is not one of " + rates + " kbit/s"},
        {{"a", "b", "-m", "x"}, "the mode is joint, stereo, mono, left or right (j, s, m, l, r), not 'x'"},
        {{"a", "b", "-s"}, "unknown option '-s'; did you mean -S?"},
        {{"a", "b", "--resample", "22.05"}, "--resample takes 32, 44.1 or 48 (kHz, the rates of MPEG-1), not '22.05'"},
        {{"a", "b", "--no-tags", "--title", "X"}, "--no-tags and --title contradict each other (no tag, or a tag with that in it?)"},
        {{"a", "--tt", "X", "--no-tags"}, "--no-tags and --title contradict each other (no tag, or a tag with that in it?)"},
        {{"a", "--id3v1", "--no-tags"}, "--no-tags and --id3v1 contradict each other (no tag, or a tag with that in it?)"},
        {{"recrod", "x.wav"}, "no command or file 'recrod'; did you mean record?"},
        {{"Recor"}, "no command or file 'Recor'; did you mean record?"},
    };
    for (const auto &c : cases) EXPECT_EQ(refusal(c.args), c.error);
}

// Without -m the choice stays STEREO_AUTO, while -m stereo asks for STEREO_LR. Neither gives a
// library word, so only the stereo field tells them apart.
TEST(Args, CodingAndJointStereo) {
    const struct {
        Args args;
        int coding, stereo;
    } cases[] = {
        {{"a.wav"}, cli::DEFAULT_CODING, cli::STEREO_AUTO},
        {{"a.wav", "--coding", "high"}, cli::CODING_HIGH, cli::STEREO_AUTO},
        {{"a.wav", "--coding=CLASSIC"}, cli::CODING_CLASSIC, cli::STEREO_AUTO},
        {{"a.wav", "--coding", "high", "-m", "joint"}, cli::CODING_HIGH, cli::STEREO_JOINT},
        {{"a.wav", "--coding", "high", "-m", "j"}, cli::CODING_HIGH, cli::STEREO_JOINT},
        {{"a.wav", "--coding", "high", "--mode=stereo"}, cli::CODING_HIGH, cli::STEREO_LR},
        {{"a.wav", "--coding", "classic", "-m", "stereo"}, cli::CODING_CLASSIC, cli::STEREO_LR},
    };
    for (const auto &c : cases) {
        const CommandLine line = parsed(c.args);
        EXPECT_EQ(line.coding, c.coding) << c.args.back();
        EXPECT_EQ(line.stereo, c.stereo) << c.args.back();
        EXPECT_TRUE(line.words.empty()) << "no library word: WAVtoMP3's words are unchanged";
        // A batch's worker converts as the batch was asked.
        const CommandLine back = parsed(cli::worker_arguments(line, "in.wav", "out.mp3"));
        // Compared with the table and not with line, so the defaults must survive the trip as
        // well: an unset mode has to come back as STEREO_AUTO, not as STEREO_LR.
        EXPECT_EQ(back.coding, c.coding);
        EXPECT_EQ(back.stereo, c.stereo);
    }
    EXPECT_EQ(refusal({"a", "b", "--coding", "best"}), "--coding is classic or high, not 'best'");
    // Only the explicit wish for joint stereo clashes with the classic coding; classic with -m
    // stereo is accepted above.
    EXPECT_EQ(refusal({"a", "b", "--coding", "classic", "-m", "joint"}),
              "joint stereo (-m joint) is a mode of the high coding: add --coding high");
    EXPECT_EQ(refusal({"a", "b", "-m", "wide"}), "the mode is joint, stereo, mono, left or right (j, s, m, l, r), not 'wide'");
}

// Only a dot inside the last part of the path, and not at its start, begins an extension:
// a.b/noext and .hidden get .mp3 appended, while .WAV and .flac are replaced.
TEST(Args, DefaultOutputNames) {
    EXPECT_EQ(cli::default_output_name("take.wav"), "take.mp3");
    EXPECT_EQ(cli::default_output_name("dir/Take.WAV"), "dir/Take.mp3");
    EXPECT_EQ(cli::default_output_name("a.b/noext"), "a.b/noext.mp3");
    EXPECT_EQ(cli::default_output_name(".hidden"), ".hidden.mp3");
    EXPECT_EQ(cli::default_output_name("song.flac"), "song.mp3");
}

// Every spelling the parser knows is told in --help and in the manual page, and the table of
// the program's options is among them: an option added to the table without its help text,
// or one the documentation forgot, fails here.
std::string command_output(const std::string &command) {
    std::string out;
    // Only standard output is caught, and the exit status is dropped. A command that cannot be
    // started gives an empty string, so callers must check the text itself.
    if (FILE *p = popen(command.c_str(), "r")) {
        char piece[4096];
        for (size_t n; (n = std::fread(piece, 1, sizeof piece, p)) > 0;) out.append(piece, n);
        pclose(p);
    }
    return out;
}

// spelling in text as a word of its own: no letter, digit or dash just before or after it
// (-C is not found in -CRC).
bool holds_word(const std::string &text, const std::string &spelling) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    // A rejected hit does not end the search: -C is first met inside -CRC, and the scan moves on
    // by one character to find a -C standing alone later.
    for (size_t at = text.find(spelling); at != std::string::npos; at = text.find(spelling, at + 1)) {
        const size_t end = at + spelling.size();
        const bool before = at > 0 && part_of_word(text[at - 1]);
        // A spelling that ends in = is followed directly by its value, so what comes after it is
        // not checked. The spelling must not be empty, since back() reads its last character.
        const bool after = spelling.back() != '=' && end < text.size() && part_of_word(text[end]);
        if (!before && !after) return true;
    }
    return false;
}

TEST(Args, EveryKnownSpellingIsInTheHelpAndTheManualPage) {
    const std::string help = command_output("'" SVS_CLI "' --help");
    // Stops here if the program did not run, instead of reporting each spelling as missing.
    ASSERT_NE(help.find("usage: svsound"), std::string::npos) << help;
    // Not const, because the escapes are taken out below: \-\-crc has to become --crc before
    // holds_word can find it.
    std::string manual = command_output("cat '" SVS_SOURCE_DIR "/cli/svsound.1'");
    ASSERT_FALSE(manual.empty());
    // troff writes a dash as \-.
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
    const std::vector<std::string> known = cli::known_spellings();
    for (const std::string &spelling : known) {
        EXPECT_TRUE(holds_word(help, spelling)) << spelling << " is not in --help";
        EXPECT_TRUE(holds_word(manual, spelling)) << spelling << " is not in the manual page";
    }
    // The loop above covers only the known spellings. Requiring the program's own options to be
    // among them extends the help and manual check to those options too.
    for (const std::string &spelling : cli::program_option_spellings()) {
        bool listed = false;
        for (const std::string &k : known) listed = listed || k == spelling;
        EXPECT_TRUE(listed) << spelling << " is not among the spellings closest_option knows";
    }
}

} // namespace
