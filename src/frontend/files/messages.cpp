// The program's own failure lines (see messages.h).
#include "frontend/files/messages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace svs::files {

namespace {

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

std::string content_problem(const unsigned char *head, size_t n, long long size) {
    if (n == 0) return size == 0 || size < 0 ? "it is empty" : "nothing could be read from it";
    if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        if (n < 12 && std::memcmp(head, "RIFF", n < 4 ? n : 4) == 0)
            return "it ends inside its WAV header (" + std::to_string(n) + " bytes)";
        return "not a WAV file: " + kind_of(head, n);
    }
    return "";
}

} // namespace svs::files
