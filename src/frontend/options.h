// The option words of a conversion: a dash and a keyword ("-MONO", "-CRC", "-PRIO=NORMAL"),
// "-BR" and a bitrate, or a dash and a bitrate ("-128", "-128000").
#pragma once

#include <climits>
#include <cstddef>

#include "frontend/wav_reader.h"

namespace svs {

// The longest option word, and the longest priority name, that the options take.
constexpr int OPTION_WORD_MAX = 255;
constexpr int PRIORITY_NAME_MAX = 249;

// 1 when a and b are the same word but for the case of their ASCII letters (-mono is -MONO).
inline bool same_word(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return *a == *b;
}

// 1 when every reserved field of a host's record is 0. The fields not given a meaning yet must
// be 0, so that a host of a later version's header that sets one is refused rather than
// misread; a new field taken from them changes nothing here.
template <size_t N>
bool reserved_clear(const int (&fields)[N]) {
    for (int v : fields)
        if (v != 0) return false;
    return true;
}

// The keywords of the option words (after the dash, in any case) and what each sets: the one
// list that the library's parse and the program's command line (its checks, suggestions and
// help) read.
enum OptionWordKind { WORD_CHANNELS, WORD_CRC, WORD_PRIVATE, WORD_COPYRIGHT, WORD_ORIGINAL, WORD_DELETE };
struct OptionWord {
    const char *word;
    OptionWordKind kind;
    int value; // the ChannelMode, or the flag's value
};
constexpr OptionWord OPTION_WORDS[] = {
    {"MONO", WORD_CHANNELS, MONO},         {"DM", WORD_CHANNELS, MONO},
    {"LEFTMONO", WORD_CHANNELS, LEFTMONO}, {"LM", WORD_CHANNELS, LEFTMONO},
    {"RIGHTMONO", WORD_CHANNELS, RIGHTMONO}, {"RM", WORD_CHANNELS, RIGHTMONO},
    {"SWAP", WORD_CHANNELS, SWAP},         {"CRC", WORD_CRC, 1},
    {"PRIVATE", WORD_PRIVATE, 1},          {"P", WORD_PRIVATE, 1},
    {"COPYRIGHT", WORD_COPYRIGHT, 1},      {"C", WORD_COPYRIGHT, 1},
    {"ORIGINAL", WORD_ORIGINAL, 1},        {"COPY", WORD_ORIGINAL, 0},
    {"DELETE", WORD_DELETE, 1},            {"DEL", WORD_DELETE, 1},
};

// The bitrate of a word's number: kbit/s, or bit/s above 1000. Values beyond an int are held at
// its ends, where no bitrate is allowed.
inline int option_kbps(long long value) {
    if (value > 1000) value /= 1000;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

struct ConversionOptions {
    ChannelMode channel_mode;
    int error_protection; // a CRC in every frame
    int private_bit;
    int copyright;
    int original;         // the original/copy bit: 1 original, 0 copy
    int delete_source;    // remove the WAV file after a complete conversion
    int bitrate_kbps;     // -1: not given
    char priority_name[PRIORITY_NAME_MAX + 1];
    int has_priority;     // a PRIO= word was given (its name may be empty)
};

// Sets every option to its default, so that nothing carries over from an earlier call.
void reset_options(ConversionOptions &options);

// Reads the option words words[0..count-1] into options. The first word that is
// not an option ends the list; it and every word after it are ignored. Returns the number of
// words consumed, or -1 when a word it examines is longer than OPTION_WORD_MAX characters
// (the options are then not to be used).
int parse_options(ConversionOptions &options, int count, char *const *words);

// parse_options by another name, kept for the streaming settings: the words are read into the
// record options, which holds the values the words do not change.
int parse_option_words(ConversionOptions &options, int count, char *const *words);

} // namespace svs
