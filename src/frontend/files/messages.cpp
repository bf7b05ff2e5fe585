// The program's own failure lines (see messages.h).
#include "frontend/files/messages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace svs::files {

namespace {

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int le16(const unsigned char *p) { return p[0] | p[1] << 8; }

// Text: printable ASCII, line ends, tabs and UTF-8 sequences, with no NUL.
bool looks_like_text(const unsigned char *p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if (c == 0) return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return false;
    }
    return true;
}

// What a file that is not RIFF WAVE is, when its first bytes say so.
std::string kind_of(const unsigned char *p, size_t n) {
    auto starts = [&](const char *magic) {
        const size_t m = std::strlen(magic);
        return n >= m && std::memcmp(p, magic, m) == 0;
    };
    if (starts("fLaC")) return "it is a FLAC file";
    if (starts("OggS")) return "it is an Ogg file";
    if (starts("FORM") && n >= 12 && (std::memcmp(p + 8, "AIFF", 4) == 0 || std::memcmp(p + 8, "AIFC", 4) == 0))
        return "it is an AIFF file";
    if (starts("RF64")) return "it is an RF64 file (a WAV file past 4 GiB)";
    if (starts("ID3") || (n >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0)) return "it is an MP3 file already";
    if (starts("RIFF") && n >= 12) return "it is a RIFF file of another kind";
    if (looks_like_text(p, n)) return "it holds text";
    return "it does not begin with RIFF WAVE";
}

std::string format_problem(int tag, int channels, int rate, int bits, const std::string &name, int &status) {
    const std::string q = "'" + printable(name) + "'";
    status = 1;
    if (tag != 1 && tag != 0xFFFE)
        return tag == 3 ? "its samples are floating point; only 8 or 16-bit PCM is converted (e.g. sox " + q +
                              " -b 16 out.wav)"
                        : "its samples are not PCM (format " + std::to_string(tag) +
                              "); convert it first, e.g. ffmpeg -i " + q + " -c:a pcm_s16le out.wav";
    if (tag == 0xFFFE)
        return "it is an extensible WAV file, which this build does not read; convert it first, e.g. sox " + q +
               " -b 16 -e signed-integer out.wav";
    if (bits != 8 && bits != 16)
        return "its samples have " + std::to_string(bits) + " bits; only 8 or 16 are converted (e.g. sox " + q +
               " -b 16 out.wav)";
    if (channels > 2)
        return "it has " + std::to_string(channels) + " channels; one or two are converted (e.g. sox " + q +
               " -c 2 out.wav to mix them to two, or sox " + q + " out.wav remix 1 2 to keep the first two)";
    if (channels < 1) return "its format chunk gives no channels";
    if (rate != 32000 && rate != 44100 && rate != 48000) {
        status = 2;
        return "it is at " + std::to_string(rate) + " Hz; MP3 takes 32000, 44100 or 48000 Hz (e.g. sox " + q +
               " -r 44100 out.wav)";
    }
    return "";
}

} // namespace

std::string printable(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
#ifndef _WIN32
        // A backslash would make a name that holds one look like an escaped character; on
        // Windows it is the folder separator and stays as it is.
        if (c == '\\') out += "\\\\";
        else
#endif
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string content_problem(const unsigned char *head, size_t n, long long size, const std::string &name,
                            int &status) {
    status = 1;
    if (n == 0) return size == 0 || size < 0 ? "it is empty" : "nothing could be read from it";
    if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        if (n < 12 && std::memcmp(head, "RIFF", n < 4 ? n : 4) == 0)
            return "it ends inside its WAV header (" + std::to_string(n) + " bytes)";
        return "not a WAV file: " + kind_of(head, n);
    }
    // A stream: the chunks within the bytes seen.
    size_t at = 12;
    bool format = false;
    while (at + 8 <= n) {
        const uint32_t chunk = le32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0)
            return format ? "" : "it has no format chunk before its data";
        if (std::memcmp(head + at, "fmt ", 4) == 0 && at + 8 + 16 <= n) {
            const unsigned char *f = head + at + 8;
            const std::string why = format_problem(le16(f), le16(f + 2), static_cast<int>(le32(f + 4)),
                                                   le16(f + 14), name, status);
            if (!why.empty()) return why;
            format = true;
        }
        at += 8 + chunk + (chunk & 1);
    }
    return "";
}

} // namespace svs::files
