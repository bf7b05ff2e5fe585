/*
 * Turns a list of dash words into a ConversionOptions record. Parsing changes just the fields its
 * words name, so a caller wanting defaults calls reset_options first. Each word is tried as a
 * keyword, then PRIO=, then BR with its number, then a bare number; later words overwrite earlier
 * ones.
 */
#include "frontend/options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace svs {


namespace {

// The word's length, or -1 when it is longer than OPTION_WORD_MAX characters.
int word_length(const char *word) {
    // The search covers 256 bytes, so a terminator after 255 characters is still found and a
    // longer word yields -1.
    const void *end = std::memchr(word, '\0', OPTION_WORD_MAX + 1);
    return end ? static_cast<int>(static_cast<const char *>(end) - word) : -1;
}

} // namespace

void reset_options(ConversionOptions &options) {
    options = ConversionOptions{};
    options.channel_mode = KEEP;
    options.original = 1;
    options.bitrate_kbps = -1;
}

int parse_option_words(ConversionOptions &options, int count, char *const *words) {
    return parse_options(options, count, words);
}

int parse_options(ConversionOptions &options, int count, char *const *words) {
    ConversionOptions &o = options;
    // The table below holds int pointers, so the enum goes through this local and is stored back
    // after the loop. The table is indexed by OptionWordKind and must keep that enum's order.
    int channel_mode = o.channel_mode;
    // The field each kind of keyword sets.
    int *const fields[] = {&channel_mode, &o.error_protection, &o.private_bit, &o.copyright, &o.original,
                           &o.delete_source};

    int used = 0;
    while (used < count) {
        char word[OPTION_WORD_MAX + 1];
        const int length = word_length(words[used]);
        if (length < 0) return -1;
        std::memcpy(word, words[used], static_cast<size_t>(length) + 1);
        if (word[0] != '-') break;
        const char *rest = word + 1;

        bool matched = false;
        for (const OptionWord &k : OPTION_WORDS) {
            if (same_word(rest, k.word)) {
                *fields[k.kind] = k.value;
                matched = true;
                break;
            }
        }
        if (matched) {
            used++;
            continue;
        }

        if (std::strncmp(rest, "PRIO=", 5) == 0) {
            // A word of at most OPTION_WORD_MAX characters leaves at most PRIORITY_NAME_MAX
            // for the name.
            std::memcpy(o.priority_name, rest + 5, std::strlen(rest + 5) + 1);
            o.has_priority = 1;
            used++;
            continue;
        }

        if (same_word(rest, "BR")) {
            // A final -BR without a number ends the list and is not counted as consumed.
            if (used + 1 >= count) break;
            if (word_length(words[used + 1]) < 0) return -1;
            o.bitrate_kbps = option_kbps(std::strtol(words[used + 1], nullptr, 10));
            used += 2;
            continue;
        }

        // Digits past any bitrate are still read, but the value stops growing.
        long long value = 0;
        const char *p = rest;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (value <= 1000000000LL) value = value * 10 + (*p - '0');
        }
        if (*p != '\0') break;
        // For example, -128000 gives 128, and so does -128.
        o.bitrate_kbps = option_kbps(value);
        used++;
    }
    o.channel_mode = static_cast<ChannelMode>(channel_mode);
    return used;
}

} // namespace svs
