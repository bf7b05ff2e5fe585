/*
 * Checks how command-line words become conversion options. Each test hands its words to parse,
 * which clears one shared options object, runs the parser over them and returns its result; the
 * test then reads the fields left in that object. The result is the number of words consumed, so
 * it is also the index of the first word that is no option, or -1 when a word is too long. Since
 * the object is shared, fields must be read before the next parse call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/options.h"

namespace svs {
namespace {

// The options the words of a test are read into.
ConversionOptions conversion_options;

// Takes the words by value, so the parser gets writable characters that live until it returns.
// There is no program name in front: index 0 is already an option. The reset keeps one case's
// settings out of the next.
int parse(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    reset_options(conversion_options);
    return parse_options(conversion_options, static_cast<int>(argv.size()), argv.data());
}

TEST(Options, Defaults) {
    EXPECT_EQ(parse({}), 0);
    const ConversionOptions &o = conversion_options;
    EXPECT_EQ(o.channel_mode, KEEP);
    EXPECT_EQ(o.error_protection, 0);
    EXPECT_EQ(o.private_bit, 0);
    EXPECT_EQ(o.copyright, 0);
    EXPECT_EQ(o.original, 1);
    EXPECT_EQ(o.delete_source, 0);
    EXPECT_EQ(o.bitrate_kbps, -1);
    EXPECT_EQ(o.has_priority, 0);
}

TEST(Options, Bitrates) {
    struct Case {
        std::vector<std::string> words;
        int consumed, kbps;
    };
    // Values in bits per second are cut to whole kbps, so 128500 gives 128, while 1000 is still
    // taken as kbps. The two spellings hold an overlong number at different ceilings. A consumed
    // "-BR -1" leaves the same -1 as no bitrate at all, so only the count tells them apart.
    const Case cases[] = {
        {{"-128"}, 1, 128},
        {{"-128000"}, 1, 128},
        {{"-128500"}, 1, 128},
        {{"-1000"}, 1, 1000},
        {{"-BR", "128"}, 2, 128},
        {{"-br", "128000"}, 2, 128},
        {{"-BR", "-1"}, 2, -1},
        {{"-BR", "x"}, 2, 0},         // the next word is consumed whatever it holds
        {{"-BR"}, 0, -1},             // BR as the last word stops
        {{"-"}, 1, 0},                // a dash alone is bitrate 0
        {{"-64k", "-MONO"}, 0, -1},   // not all digits: stop, and MONO is never seen
        {{"-96", "-192"}, 2, 192},    // later words win
        {{"-BR", "99999999999999999999"}, 2, 2147483647}, // held at the end, never a valid rate
        {{"-99999999999999999999"}, 1, 9999999},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.words), c.consumed) << c.words[0];
        EXPECT_EQ(conversion_options.bitrate_kbps, c.kbps) << c.words[0];
    }
}

TEST(Options, Keywords) {
    struct Case {
        std::string word;
        // A pointer to member lets one loop check a different field for each keyword.
        int ConversionOptions::*field;
        int value;
    };
    const Case cases[] = {
        {"-CRC", &ConversionOptions::error_protection, 1},
        {"-crc", &ConversionOptions::error_protection, 1},
        {"-PRIVATE", &ConversionOptions::private_bit, 1},
        {"-p", &ConversionOptions::private_bit, 1},
        {"-COPYRIGHT", &ConversionOptions::copyright, 1},
        {"-C", &ConversionOptions::copyright, 1},
        {"-COPY", &ConversionOptions::original, 0},
        {"-Original", &ConversionOptions::original, 1},
        {"-DELETE", &ConversionOptions::delete_source, 1},
        {"-del", &ConversionOptions::delete_source, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse({c.word}), 1) << c.word;
        EXPECT_EQ(conversion_options.*c.field, c.value) << c.word;
    }
    // The default of original is already 1, so only clearing it first shows that the second word
    // really sets it.
    EXPECT_EQ(parse({"-COPY", "-ORIGINAL"}), 2);
    EXPECT_EQ(conversion_options.original, 1);
    // A keyword must match as a whole.
    EXPECT_EQ(parse({"-CRCX", "-CRC"}), 0);
    EXPECT_EQ(conversion_options.error_protection, 0);
}

TEST(Options, ChannelWordsLastWins) {
    struct Case {
        std::vector<std::string> words;
        ChannelMode mode;
    };
    const Case cases[] = {
        {{"-mono"}, MONO},       {{"-Mono"}, MONO},       {{"-DM"}, MONO},
        {{"-SWAP"}, SWAP},       {{"-LEFTMONO"}, LEFTMONO}, {{"-lm"}, LEFTMONO},
        {{"-RIGHTMONO"}, RIGHTMONO}, {{"-RM"}, RIGHTMONO}, {{"-MONO", "-SWAP", "-RM"}, RIGHTMONO},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.words), static_cast<int>(c.words.size()));
        EXPECT_EQ(conversion_options.channel_mode, c.mode) << c.words.back();
    }
}

TEST(Options, PriorityWord) {
    EXPECT_EQ(parse({"-PRIO=NORMAL", "-CRC"}), 2);
    EXPECT_EQ(conversion_options.has_priority, 1);
    EXPECT_STREQ(conversion_options.priority_name, "NORMAL");

    // An empty name still counts as a priority given, so has_priority, not the name, tells whether
    // the word was there.
    EXPECT_EQ(parse({"-PRIO="}), 1);
    EXPECT_EQ(conversion_options.has_priority, 1);
    EXPECT_STREQ(conversion_options.priority_name, "");

    // PRIO= is case-sensitive: in lower case it is no option and ends the list.
    EXPECT_EQ(parse({"-prio=NORMAL", "-CRC"}), 0);
    EXPECT_EQ(conversion_options.has_priority, 0);
    EXPECT_EQ(conversion_options.error_protection, 0);
}

TEST(Options, StopsAtFirstNonOption) {
    EXPECT_EQ(parse({"-CRC", "file.wav", "-MONO"}), 1);
    EXPECT_EQ(conversion_options.error_protection, 1);
    EXPECT_EQ(conversion_options.channel_mode, KEEP);
}

TEST(Options, WordsOverTheLimitAreRefused) {
    // The limit counts the dash: one dash and OPTION_WORD_MAX - 1 digits just fit, and one more
    // digit is refused.
    const std::string longest = "-" + std::string(OPTION_WORD_MAX - 1, '1');
    EXPECT_EQ(parse({longest}), 1); // 255 characters: a (huge) bitrate
    EXPECT_EQ(parse({longest + "1"}), -1);
    // An overlong word turns the whole result into -1, even after a valid option; the value
    // following -BR is held to the same limit.
    EXPECT_EQ(parse({"-CRC", "-" + std::string(300, 'A')}), -1);
    EXPECT_EQ(parse({"-BR", std::string(256, '1')}), -1);
    const std::string name(PRIORITY_NAME_MAX, 'N');
    EXPECT_EQ(parse({"-PRIO=" + name}), 1);
    EXPECT_EQ(std::string(conversion_options.priority_name), name);
    // Words after the end of the list are never examined, whatever their length.
    EXPECT_EQ(parse({"stop", std::string(1000, 'x')}), 0);
}

} // namespace
} // namespace svs
