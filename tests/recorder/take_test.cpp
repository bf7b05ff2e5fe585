// The recorder's texts, file names, conversion words and empty WAV header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorder/take.h"
#include "svsound.h"

namespace svs {
namespace {

// A null answer leaves its part out together with its separator, since "kHz, " and "Bits, " belong
// to the part before them. That is why a missing channel count, or one that is neither 1 nor 2
// such as "3", leaves a trailing ", ". The accented letters are single bytes (\xe9), not UTF-8.
TEST(FormatDescription, BuildsEachPartOfTheAnswersItHas) {
    struct Case {
        const char *rate, *bits, *channels, *expected;
    };
    const Case cases[] = {
        {"44100", "16", "2", "44100 kHz, 16 Bits,  st\xe9r\xe9o"},
        {"11025", "8", "1", "11025 kHz, 8 Bits,  mono"},
        {nullptr, "16", "2", "16 Bits,  st\xe9r\xe9o"},
        {"48000", nullptr, nullptr, "48000 kHz, "},
        {"22050", "16", "3", "22050 kHz, 16 Bits, "},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        char text[STATUS_ANSWER_SIZE];
        build_format_description(text, sizeof text, c.rate, c.bits, c.channels);
        EXPECT_STREQ(c.expected, text);
    }
}

TEST(FormatDescription, StaysWithinItsBuffer) {
    // Answers as long as a status buffer allows still leave a terminated text in the buffer
    // and nothing written past it.
    const std::string rate(STATUS_ANSWER_SIZE - 1, '4');
    for (size_t size : {size_t(1), size_t(7), size_t(20), STATUS_ANSWER_SIZE}) {
        // Eight guard bytes lie behind the size the builder is told, so an overrun shows up as a
        // changed 'X' instead of corrupting the heap.
        std::vector<char> buffer(size + 8, 'X');
        build_format_description(buffer.data(), size, rate.c_str(), "16", "2");
        // The rate alone has STATUS_ANSWER_SIZE - 1 digits, so the text must be cut at each size:
        // size 7 leaves 6 characters, size 1 just the terminator.
        EXPECT_EQ(size - 1, std::strlen(buffer.data()));
        for (size_t i = size; i < buffer.size(); i++) ASSERT_EQ('X', buffer[i]) << size;
    }
}

// With the second argument 0 the name is kept as typed, upper-case extension included, and the MP3
// path is empty.
TEST(TakePaths, SavesAsWavUnderTheChosenName) {
    TakePaths p;
    ASSERT_EQ(1, build_take_paths("C:\\sons\\prise.WAV", 0, p));
    EXPECT_STREQ("C:\\sons\\prise.WAV", p.wav);
    EXPECT_STREQ("", p.mp3);
}

TEST(TakePaths, AnMp3SaveWritesBothFilesBesideEachOther) {
    struct Case {
        const char *chosen, *wav, *mp3;
    };
    // Only a dot in the last path component starts an extension: the one in "sons.v2" stays and
    // ".wav" is added after "prise", while "c.d.wav" loses just its last part. Case is ignored
    // when the extension is recognised, and the new one is written in lower case.
    const Case cases[] = {
        {"C:\\sons\\prise.wav", "C:\\sons\\prise.wav", "C:\\sons\\prise.mp3"},
        {"C:\\sons\\prise.MP3", "C:\\sons\\prise.wav", "C:\\sons\\prise.mp3"},
        {"C:\\sons.v2\\prise", "C:\\sons.v2\\prise.wav", "C:\\sons.v2\\prise.mp3"},
        {"Z:/a.b/c.d.wav", "Z:/a.b/c.d.wav", "Z:/a.b/c.d.mp3"},
        {"C:prise.mp3", "C:prise.wav", "C:prise.mp3"},
        {"prise", "prise.wav", "prise.mp3"},
    };
    for (const Case &c : cases) {
        TakePaths p;
        ASSERT_EQ(1, build_take_paths(c.chosen, 1, p)) << c.chosen;
        EXPECT_STREQ(c.wav, p.wav);
        EXPECT_STREQ(c.mp3, p.mp3);
    }
}

TEST(TakePaths, ANameTooLongForBothPathsIsRefusedNotShortened) {
    // 255 characters of base name fit with ".wav" (259 and the terminator); 256 do not.
    const std::string fits = "C:\\" + std::string(252, 'a');
    const std::string too_long = fits + "b";
    TakePaths p;
    ASSERT_EQ(1, build_take_paths((fits + ".wav").c_str(), 1, p));
    EXPECT_EQ(fits + ".mp3", p.mp3);
    EXPECT_EQ(0, build_take_paths((too_long + ".wav").c_str(), 1, p));
    // p still held the paths of the successful call above, so this also checks that a refusal
    // clears both.
    EXPECT_STREQ("", p.wav);
    EXPECT_STREQ("", p.mp3);
    // Without an extension the dialog's name can be 259 characters: nothing is left for ".mp3".
    EXPECT_EQ(0, build_take_paths(std::string(259, 'n').c_str(), 1, p));
    // Without an MP3 nothing is appended, so the same 259 characters still fit.
    EXPECT_EQ(1, build_take_paths(std::string(259, 'n').c_str(), 0, p));
}

std::vector<std::string> words_of(const Mp3Settings &s) {
    Mp3Words w;
    build_mp3_words(s, w);
    return std::vector<std::string>(w.words, w.words + w.count);
}

TEST(Mp3Words, ProgramNameBitrateThenTheChosenWordsInOrder) {
    typedef std::vector<std::string> Words;
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((Words{"Sorvel 32", "-BR", "128"}), words_of(MP3_SETTINGS_DEFAULT));
    EXPECT_EQ((Words{"Sorvel 32", "-BR", "320", "-mono", "-rm", "-lm", "-p", "-c", "-swap"}),
              words_of(Mp3Settings{1, 1, 1, 1, 1, 1, 320}));
    // The second and sixth flags are set here, yet "-lm" is the third of the six option words: the
    // order of the fields is not the order of the words.
    EXPECT_EQ((Words{"Sorvel 32", "-BR", "32", "-lm", "-swap"}),
              words_of(Mp3Settings{0, 1, 0, 0, 0, 1, 32}));
}

TEST(Mp3Failure, SaysWhyAndWhereTheTakeStays) {
    char text[600];
    build_mp3_failure_text(text, sizeof text, SVS_ERR_SAMPLE_RATE, "C:\\prise.wav");
    const std::string t = text;
    EXPECT_NE(std::string::npos, t.find("Le fichier MP3 n'a pas pu \xeatre cr\xe9\xe9"));
    EXPECT_NE(std::string::npos, t.find("44 100"));
    EXPECT_NE(std::string::npos, t.find("C:\\prise.wav"));
    // Every code the converter can give has its own reason.
    std::vector<std::string> reasons;
    // The path stays the same for each code, so two texts can differ only through their reasons.
    // The loop relies on the codes being consecutive.
    for (int code = SVS_ERR_INPUT; code <= SVS_ERR_ENCODER; code++) {
        build_mp3_failure_text(text, sizeof text, code, "x.wav");
        for (const std::string &r : reasons) EXPECT_NE(r, text) << code;
        reasons.push_back(text);
    }
}

TEST(EmptyWav, HoldsTheFortyFourBytesOfTheFormat) {
    // With no samples the RIFF size is 36, the 44 bytes less the first 8. Numbers are stored low
    // byte first: 0x44, 0xac is 44100, and 0x10, 0xb1, 2, 0 is 176400, or 44100 * 4 bytes per
    // second.
    const uint8_t stereo[EMPTY_WAV_SIZE] = {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    uint8_t file[EMPTY_WAV_SIZE];
    build_empty_wav(2, 44100, 16, file);
    EXPECT_EQ(0, std::memcmp(stereo, file, sizeof file));

    struct Case {
        uint32_t channels, rate, bits, byte_rate, align;
    };
    // The alignment is channels * bits / 8 and the byte rate is rate * alignment, as in 48000 * 4
    // = 192000.
    const Case cases[] = {{1, 11025, 8, 11025, 1}, {2, 48000, 16, 192000, 4},
                          {1, 22050, 16, 44100, 2}, {2, 11025, 8, 22050, 2}};
    for (const Case &c : cases) {
        // The buffer is reused, so a field the builder failed to write would still show the
        // previous header's value.
        build_empty_wav(c.channels, c.rate, c.bits, file);
        EXPECT_EQ(c.channels, file[22] | file[23] << 8u);
        EXPECT_EQ(c.rate, file[24] | file[25] << 8u | file[26] << 16u | uint32_t(file[27]) << 24u);
        EXPECT_EQ(c.byte_rate, file[28] | file[29] << 8u | file[30] << 16u | uint32_t(file[31]) << 24u);
        EXPECT_EQ(c.align, file[32] | file[33] << 8u);
        EXPECT_EQ(c.bits, file[34] | file[35] << 8u);
    }
}

} // namespace
} // namespace svs
