// The option words: any words, checked against a plain model of their grammar.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/options.h"

using namespace svs;

namespace {

// Only a is folded to upper case, so b must already be in capitals; letters outside a to z compare
// as they are.
bool same_word(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (x != b[i]) return false;
    }
    return true;
}

// Above 1000 the number is taken as bits per second: 128000 gives 128 and 1001 gives 1, while 1000
// and negatives stay.
long long as_kbps(long long v) { return v > 1000 ? v / 1000 : v; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Words are separated by NUL bytes; at most 32 of them.
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() <= 32; i++) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must not grow or change after this.
    for (std::string &w : words) argv.push_back(&w[0]);

    svs::ConversionOptions o;
    reset_options(o);
    const int used = parse_options(o, static_cast<int>(argv.size()), argv.data());

    // The model: walk the words as the grammar says.
    bool too_long = false;
    size_t n = 0;
    long long bitrate = -1;
    for (; n < words.size(); n++) {
        const std::string &w = words[n];
        // Length is tested first, but only for words the walk reaches; one beyond the stopping
        // word does not count.
        if (w.size() > OPTION_WORD_MAX) { too_long = true; break; }
        if (w.empty() || w[0] != '-') break;
        const std::string rest = w.substr(1);
        static const char *keys[] = {"MONO", "DM", "CRC", "PRIVATE", "P", "COPYRIGHT", "C", "ORIGINAL", "COPY",
                                     "DELETE", "DEL", "SWAP", "LEFTMONO", "LM", "RIGHTMONO", "RM"};
        bool key = false;
        for (const char *k : keys) key = key || same_word(rest, k);
        if (key) continue;
        // Unlike the keys, this prefix is case-sensitive: "-prio=x" ends the walk.
        if (rest.compare(0, 5, "PRIO=") == 0) continue;
        if (same_word(rest, "BR")) {
            // A BR without a value is itself the stopping word, so n stays on it.
            if (n + 1 >= words.size()) break;
            if (words[n + 1].size() > OPTION_WORD_MAX) { too_long = true; break; }
            // strtol, held at the ends of a long, then at those of an int.
            long long v = std::strtoll(words[n + 1].c_str(), nullptr, 10);
            // This matters where long has 32 bits: 3000000000 becomes 2147483647, then 2147483.
            // The low end needs no such step, as negatives are not divided and the INT_MIN limit
            // catches them.
            if (v > LONG_MAX) v = LONG_MAX;
            bitrate = as_kbps(v);
            if (bitrate > INT_MAX) bitrate = INT_MAX;
            if (bitrate < INT_MIN) bitrate = INT_MIN;
            n++;
            continue;
        }
        size_t d = 0;
        long long v = 0;
        for (; d < rest.size() && rest[d] >= '0' && rest[d] <= '9'; d++)
            if (v <= 1000000000LL) v = v * 10 + (rest[d] - '0');
        // A lone "-" has no digits to fail on, so it passes and sets the bitrate to 0.
        if (d != rest.size()) break;
        bitrate = as_kbps(v);
    }
    if (too_long) {
        if (used != -1) __builtin_trap();
        return 0;
    }
    // n is both the index of the stopping word and the number of words taken before it.
    if (used != static_cast<int>(n)) __builtin_trap();
    if (o.bitrate_kbps != bitrate) __builtin_trap();
    if (o.channel_mode < KEEP || o.channel_mode > RIGHTMONO) __builtin_trap();
    if (std::strlen(o.priority_name) > PRIORITY_NAME_MAX) __builtin_trap();
    for (int flag : {o.error_protection, o.private_bit, o.copyright, o.original, o.delete_source})
        if (flag != 0 && flag != 1) __builtin_trap();
    return 0;
}
