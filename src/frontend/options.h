// The option words of a conversion: a dash and a keyword ("-MONO", "-CRC", "-PRIO=NORMAL"),
// "-BR" and a bitrate, or a dash and a bitrate ("-128", "-128000").
#pragma once

#include "frontend/wav_reader.h"

namespace svs {

// The longest option word, and the longest priority name, that the options take.
constexpr int OPTION_WORD_MAX = 255;
constexpr int PRIORITY_NAME_MAX = 249;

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
