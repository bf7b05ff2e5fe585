// Tags: the ID3v2.3 and ID3v1 writers, and the readers of what inputs carry: the ID3v2 tags of
// WAV chunks, FLAC's Vorbis comments and pictures, the comment packet of Ogg streams. All of it
// is outside input: every length is checked against the bytes that hold it.
#include "frontend/files/tags.h"
#include "frontend/bytes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace svs::files {

namespace {

// The texts of a tag, for what is done to each of them alike.
std::string Tags::*const TEXT_FIELDS[] = {
    &Tags::title,        &Tags::artist, &Tags::album,    &Tags::year,       &Tags::track,      &Tags::genre,
    &Tags::comment,      &Tags::album_artist, &Tags::disc, &Tags::composer, &Tags::bpm,        &Tags::track_gain,
    &Tags::track_peak,   &Tags::album_gain,   &Tags::album_peak,
};

// The ReplayGain values as ID3 keeps them: TXXX frames with these descriptions, as Vorbis
// comments under the same names.
const struct {
    const char *name;
    std::string Tags::*field;
} REPLAYGAIN[] = {
    {"REPLAYGAIN_TRACK_GAIN", &Tags::track_gain},
    {"REPLAYGAIN_TRACK_PEAK", &Tags::track_peak},
    {"REPLAYGAIN_ALBUM_GAIN", &Tags::album_gain},
    {"REPLAYGAIN_ALBUM_PEAK", &Tags::album_peak},
};

// Pictures are taken up to this size; a larger one is left out rather than held in memory.
constexpr size_t PICTURE_LIMIT = 16u << 20;

} // namespace

bool Tags::empty() const {
    for (std::string Tags::*f : TEXT_FIELDS)
        if (!(this->*f).empty()) return false;
    return picture.data.empty();
}

void Tags::fill_from(const Tags &o) {
    for (std::string Tags::*f : TEXT_FIELDS)
        if ((this->*f).empty()) this->*f = o.*f;
    if (picture.data.empty()) picture = o.picture;
}

// --- text encodings ------------------------------------------------------------------------

namespace {

// Appends code point c as UTF-8.
void put_utf8(std::string &to, uint32_t c) {
    if (c < 0x80) {
        to += static_cast<char>(c);
    } else if (c < 0x800) {
        to += static_cast<char>(0xC0 | (c >> 6));
        to += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        to += static_cast<char>(0xE0 | (c >> 12));
        to += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        to += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        to += static_cast<char>(0xF0 | (c >> 18));
        to += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        to += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        to += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of UTF-8 text; false when it is not valid UTF-8.
bool utf8_code_points(const std::string &s, std::vector<uint32_t> &out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) return false;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; k++) {
            if (i + static_cast<size_t>(k) >= s.size()) return false;
            const unsigned char n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((n & 0xC0) != 0x80) return false;
            c = c << 6 | (n & 0x3F);
        }
        // Overlong forms are not UTF-8: a byte sequence has one reading only.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

std::string latin1_to_utf8(const unsigned char *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) put_utf8(s, p[i]);
    return s;
}

// UTF-16 text to UTF-8; big_endian when no byte order mark says otherwise.
std::string utf16_to_utf8(const unsigned char *p, size_t n, bool big_endian) {
    size_t i = 0;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        big_endian = false;
        i = 2;
    } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        big_endian = true;
        i = 2;
    }
    std::string s;
    auto unit = [&](size_t at) -> uint32_t {
        return big_endian ? uint32_t(p[at]) << 8 | p[at + 1] : uint32_t(p[at + 1]) << 8 | p[at];
    };
    for (; i + 1 < n; i += 2) {
        uint32_t c = unit(i);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        put_utf8(s, c);
    }
    return s;
}

// Text of a tag field, without trailing NULs and blanks.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

// The text of an ID3v2 text field in its encoding (0 ISO-8859-1, 1 UTF-16 with BOM, 2 UTF-16
// big-endian, 3 UTF-8), up to its first terminator.
std::string decode_text(int encoding, const unsigned char *p, size_t n) {
    if (encoding == 1 || encoding == 2) return trimmed(utf16_to_utf8(p, n, true));
    size_t end = 0;
    while (end < n && p[end] != 0) end++;
    if (encoding == 3) {
        std::string s(reinterpret_cast<const char *>(p), end);
        std::vector<uint32_t> cps;
        return trimmed(utf8_code_points(s, cps) ? s : latin1_to_utf8(p, end));
    }
    return trimmed(latin1_to_utf8(p, end));
}

// Where the text after a terminated string begins (the description of a comment).
size_t after_terminated(int encoding, const unsigned char *p, size_t n) {
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 1 < n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0) return i + 2;
        return n;
    }
    for (size_t i = 0; i < n; i++)
        if (p[i] == 0) return i + 1;
    return n;
}

uint32_t syncsafe(const unsigned char *p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

} // namespace

std::string text_to_utf8(const char *text, size_t n) {
    size_t end = 0;
    while (end < n && text[end] != 0) end++;
    const std::string s(text, end);
    std::vector<uint32_t> cps;
    if (utf8_code_points(s, cps)) return trimmed(s);
    return trimmed(latin1_to_utf8(reinterpret_cast<const unsigned char *>(text), end));
}

namespace {

// The body of an ID3v2 tag, unsynchronisation undone (2.2 and 2.3: every 0xFF 0x00 stands for
// 0xFF), and where its first frame begins (after an extended header).
std::vector<unsigned char> id3_body(const unsigned char *data, size_t size, int version, int flags, size_t &first) {
    size_t tag_size = syncsafe(data + 6);
    if (tag_size > size - 10) tag_size = size - 10;
    std::vector<unsigned char> body(data + 10, data + 10 + tag_size);
    if ((flags & 0x80) && version < 4) {
        std::vector<unsigned char> plain;
        for (size_t i = 0; i < body.size(); i++) {
            plain.push_back(body[i]);
            if (body[i] == 0xFF && i + 1 < body.size() && body[i + 1] == 0) i++;
        }
        body.swap(plain);
    }
    first = 0;
    if ((flags & 0x40) && version >= 3 && body.size() >= 4)
        first = version == 3 ? (uint32_t(body[0]) << 24 | uint32_t(body[1]) << 16 | uint32_t(body[2]) << 8 | body[3]) + 4
                             : syncsafe(body.data());
    return body;
}

// The text frames read into a field, by their names in 2.3/2.4 and in 2.2.
struct TextFrame {
    const char *id, *id2;
    std::string Tags::*field;
};
const TextFrame TEXT_FRAMES[] = {
    {"TIT2", "TT2", &Tags::title},        {"TPE1", "TP1", &Tags::artist},   {"TALB", "TAL", &Tags::album},
    {"TYER", "TYE", &Tags::year},         {"TRCK", "TRK", &Tags::track},    {"TCON", "TCO", &Tags::genre},
    {"TPE2", "TP2", &Tags::album_artist}, {"TPOS", "TPA", &Tags::disc},     {"TCOM", "TCM", &Tags::composer},
    {"TBPM", "TBP", &Tags::bpm},
};

// A picture frame. APIC: the MIME type (ISO-8859-1), the kind, a description, the image. PIC
// has a format of three letters in place of the MIME type. The front cover wins over any other.
void read_picture_frame(bool apic, int enc, const unsigned char *p, size_t n, Tags &found) {
    size_t k = 1;
    if (apic) {
        while (k < n && p[k] != 0) k++;
        k++;
    } else {
        k += 3;
    }
    if (k >= n) return;
    const int kind = p[k++];
    const size_t skip = after_terminated(enc, p + k, n - k);
    Picture pic;
    pic.type = kind;
    pic.description = decode_text(enc, p + k, skip);
    pic.data.assign(p + k + skip, p + n);
    pic.mime = image_mime(pic.data);
    if (pic.mime.empty()) return;
    if (found.picture.data.empty() || (found.picture.type != 3 && kind == 3)) found.picture = pic;
}

// One frame of n bytes at p (its encoding byte first) into found.
void read_id3_frame(const std::string &id, const unsigned char *p, size_t n, Tags &found) {
    const int enc = p[0];
    if (enc > 3) return;
    for (const TextFrame &t : TEXT_FRAMES)
        if (id == t.id || id == t.id2) {
            found.*t.field = decode_text(enc, p + 1, n - 1);
            return;
        }
    if (id == "TDRC" && found.year.empty()) {
        found.year = decode_text(enc, p + 1, n - 1);
    } else if ((id == "COMM" || id == "COM") && found.comment.empty() && n > 4) {
        const size_t skip = after_terminated(enc, p + 4, n - 4);
        found.comment = decode_text(enc, p + 4 + skip, n - 4 - skip);
    } else if (id == "TXXX" || id == "TXX") {
        // A description, then the value.
        const size_t skip = after_terminated(enc, p + 1, n - 1);
        std::string name = decode_text(enc, p + 1, skip);
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const auto &rg : REPLAYGAIN)
            if (name == rg.name && (found.*rg.field).empty()) found.*rg.field = decode_text(enc, p + 1 + skip, n - 1 - skip);
    } else if ((id == "APIC" || id == "PIC") && n > 2) {
        read_picture_frame(id == "APIC", enc, p, n, found);
    }
}

} // namespace

bool read_id3v2(const unsigned char *data, size_t size, Tags &tags) {
    if (size < 10 || std::memcmp(data, "ID3", 3) != 0) return false;
    const int version = data[3];
    if (version < 2 || version > 4) return false;
    size_t at = 0;
    const std::vector<unsigned char> body = id3_body(data, size, version, data[5], at);
    const size_t id_len = version == 2 ? 3 : 4, head_len = version == 2 ? 6 : 10;
    Tags found;
    while (at + head_len <= body.size()) {
        const unsigned char *h = body.data() + at;
        if (h[0] == 0) break; // padding
        size_t n;
        if (version == 2) n = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
        else if (version == 3) n = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
        else n = syncsafe(h + 4);
        if (n > body.size() - at - head_len) break;
        const std::string id(reinterpret_cast<const char *>(h), id_len);
        // Compressed or encrypted frames (2.3 and 2.4 flags) are left alone.
        const bool plain = version == 2 || (version == 3 ? (h[9] & 0xC0) == 0 : (h[9] & 0x0C) == 0);
        at += head_len + n;
        if (plain && n >= 1) read_id3_frame(id, h + head_len, n, found);
    }
    tags.fill_from(found);
    return true;
}

namespace {

// The values of base64 text; false at anything else (whitespace between the groups is left out).
bool from_base64(const std::string &text, std::vector<unsigned char> &out) {
    out.clear();
    uint32_t bits = 0;
    int have = 0;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        else return false;
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<unsigned char>(bits >> have));
        }
    }
    return true;
}

// A value of N and a total as "N/TOTAL", as ID3 keeps a track or a disc.
void with_total(std::string &n, const std::string &total) {
    if (!n.empty() && !total.empty() && n.find('/') == std::string::npos) n += "/" + total;
}

} // namespace

bool read_flac_picture(const unsigned char *p, size_t n, Picture &picture) {
    // The kind, the MIME type, the description (UTF-8), four numbers of its size and colours,
    // the image: every length big-endian, every one checked against what is left.
    size_t at = 0;
    auto u32 = [&](uint32_t &v) {
        if (n - at < 4) return false;
        v = be32(p + at);
        at += 4;
        return true;
    };
    uint32_t kind, len;
    if (!u32(kind) || !u32(len) || len > n - at) return false;
    at += len; // the image's bytes say what it is
    if (!u32(len) || len > n - at) return false;
    const std::string description = text_to_utf8(reinterpret_cast<const char *>(p + at), len);
    at += len;
    if (n - at < 16) return false;
    at += 16;
    if (!u32(len) || len > n - at || len > PICTURE_LIMIT) return false;
    Picture pic;
    pic.type = static_cast<int>(kind < 256 ? kind : 0);
    pic.description = description;
    pic.data.assign(p + at, p + at + len);
    pic.mime = image_mime(pic.data);
    if (pic.mime.empty()) return false;
    picture = pic;
    return true;
}

bool read_vorbis_comments(const unsigned char *b, size_t size, Tags &tags) {
    size_t at = 0;
    auto u32 = [&](uint32_t &v) {
        if (size - at < 4) return false;
        v = le32(b + at);
        at += 4;
        return true;
    };
    uint32_t n = 0, count = 0;
    if (!u32(n) || n > size - at) return false;
    at += n; // the vendor
    if (!u32(count)) return false;
    Tags found;
    std::string track_total, disc_total;
    for (uint32_t k = 0; k < count; k++) {
        if (!u32(n) || n > size - at) return false;
        const std::string entry(reinterpret_cast<const char *>(b + at), n);
        at += n;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string key = entry.substr(0, eq);
        for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == "METADATA_BLOCK_PICTURE") {
            std::vector<unsigned char> block;
            Picture pic;
            if (entry.size() - eq - 1 <= PICTURE_LIMIT / 3 * 4 + 8 && from_base64(entry.substr(eq + 1), block) &&
                read_flac_picture(block.data(), block.size(), pic) &&
                (found.picture.data.empty() || (found.picture.type != 3 && pic.type == 3)))
                found.picture = pic;
            continue;
        }
        const std::string value = text_to_utf8(entry.data() + eq + 1, entry.size() - eq - 1);
        std::string *field = key == "TITLE"         ? &found.title
                             : key == "ARTIST"      ? &found.artist
                             : key == "ALBUM"       ? &found.album
                             : key == "DATE"        ? &found.year
                             : key == "TRACKNUMBER" ? &found.track
                             : key == "GENRE"       ? &found.genre
                             : key == "COMMENT" || key == "DESCRIPTION" ? &found.comment
                             : key == "ALBUMARTIST" || key == "ALBUM ARTIST" || key == "ALBUM_ARTIST" ? &found.album_artist
                             : key == "DISCNUMBER"  ? &found.disc
                             : key == "COMPOSER"    ? &found.composer
                             : key == "BPM"         ? &found.bpm
                             : key == "TRACKTOTAL" || key == "TOTALTRACKS" ? &track_total
                             : key == "DISCTOTAL" || key == "TOTALDISCS"   ? &disc_total
                                                                           : nullptr;
        for (const auto &rg : REPLAYGAIN)
            if (key == rg.name) field = &(found.*rg.field);
        if (field && field->empty()) *field = value;
    }
    with_total(found.track, track_total);
    with_total(found.disc, disc_total);
    tags.fill_from(found);
    return true;
}

bool read_ogg_comments(const unsigned char *data, size_t size, Tags &tags) {
    // Pages: "OggS", version, kind, granule position (8), serial number (4), sequence (4),
    // checksum (4), the count of segments and their lengths; a segment shorter than 255 ends
    // a packet. The first logical stream's second packet holds the comments.
    std::vector<unsigned char> packet;
    uint32_t serial = 0;
    bool first_page = true;
    int packets = 0;
    for (size_t at = 0; size - at >= 27 && std::memcmp(data + at, "OggS", 4) == 0;) {
        const unsigned char *h = data + at;
        const size_t segments = h[26];
        if (size - at - 27 < segments) return false;
        size_t body = 0;
        for (size_t k = 0; k < segments; k++) body += h[27 + k];
        if (size - at - 27 - segments < body) return false;
        const uint32_t page_serial = le32(h + 14);
        if (first_page) serial = page_serial;
        first_page = false;
        const unsigned char *p = h + 27 + segments;
        at += 27 + segments + body;
        if (page_serial != serial) continue;
        for (size_t k = 0; k < segments; k++) {
            const size_t len = h[27 + k];
            if (packets == 1) {
                if (packet.size() + len > PICTURE_LIMIT * 2) return false;
                packet.insert(packet.end(), p, p + len);
            }
            p += len;
            if (len == 255) continue;
            if (++packets < 2) continue;
            // The comment packet is whole.
            static const unsigned char VORBIS[7] = {3, 'v', 'o', 'r', 'b', 'i', 's'};
            if (packet.size() >= 7 && std::memcmp(packet.data(), VORBIS, 7) == 0)
                return read_vorbis_comments(packet.data() + 7, packet.size() - 7, tags);
            if (packet.size() >= 8 && std::memcmp(packet.data(), "OpusTags", 8) == 0)
                return read_vorbis_comments(packet.data() + 8, packet.size() - 8, tags);
            return false;
        }
    }
    return false;
}

// --- writing -----------------------------------------------------------------------------------

namespace {

void put_be32(std::vector<unsigned char> &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

// A text as ID3v2.3 takes it: ISO-8859-1 when every character has a place there, else UTF-16
// with a byte order mark (the version knows no UTF-8). Text that is no valid UTF-8 is taken as
// ISO-8859-1 already.
void put_text(std::vector<unsigned char> &b, const std::string &text, bool terminate) {
    std::vector<uint32_t> cps;
    if (!utf8_code_points(text, cps)) {
        cps.clear();
        for (char c : text) cps.push_back(static_cast<unsigned char>(c));
    }
    bool latin1 = true;
    for (uint32_t c : cps) latin1 = latin1 && c < 0x100;
    if (latin1) {
        b.push_back(0);
        for (uint32_t c : cps) b.push_back(static_cast<unsigned char>(c));
        if (terminate) b.push_back(0);
        return;
    }
    b.push_back(1);
    b.push_back(0xFF);
    b.push_back(0xFE);
    auto unit = [&](uint32_t u) {
        b.push_back(static_cast<unsigned char>(u & 0xFF));
        b.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (uint32_t c : cps) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    if (terminate) unit(0);
}

void put_frame(std::vector<unsigned char> &tag, const char *id, const std::vector<unsigned char> &body) {
    tag.insert(tag.end(), id, id + 4);
    put_be32(tag, static_cast<uint32_t>(body.size()));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), body.begin(), body.end());
}

void text_frame(std::vector<unsigned char> &tag, const char *id, const std::string &text) {
    if (text.empty()) return;
    std::vector<unsigned char> body;
    put_text(body, text, false);
    put_frame(tag, id, body);
}

// The year of a date such as 2021-05-03 or 2021: TYER holds four digits.
std::string year_of(const std::string &date) {
    if (date.size() >= 4) {
        bool digits = true;
        for (size_t i = 0; i < 4; i++) digits = digits && date[i] >= '0' && date[i] <= '9';
        if (digits) return date.substr(0, 4);
    }
    return date;
}

} // namespace

std::string image_mime(const std::vector<unsigned char> &image) {
    if (image.size() >= 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF) return "image/jpeg";
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (image.size() >= 8 && std::memcmp(image.data(), png, 8) == 0) return "image/png";
    return "";
}

std::vector<unsigned char> render_id3v2(const Tags &tags) {
    std::vector<unsigned char> frames;
    text_frame(frames, "TIT2", tags.title);
    text_frame(frames, "TPE1", tags.artist);
    text_frame(frames, "TALB", tags.album);
    text_frame(frames, "TYER", year_of(tags.year));
    text_frame(frames, "TRCK", tags.track);
    text_frame(frames, "TCON", tags.genre);
    text_frame(frames, "TPE2", tags.album_artist);
    text_frame(frames, "TPOS", tags.disc);
    text_frame(frames, "TCOM", tags.composer);
    text_frame(frames, "TBPM", tags.bpm);
    if (!tags.comment.empty()) {
        // Encoding, language, an empty description, the text.
        std::vector<unsigned char> body, text;
        put_text(text, tags.comment, false);
        body.push_back(text[0]);
        body.insert(body.end(), {'e', 'n', 'g'});
        if (text[0] == 0) body.push_back(0);
        else body.insert(body.end(), {0xFF, 0xFE, 0, 0});
        body.insert(body.end(), text.begin() + 1, text.end());
        put_frame(frames, "COMM", body);
    }
    for (const auto &rg : REPLAYGAIN) {
        const std::string &value = tags.*rg.field;
        if (value.empty()) continue;
        // The description and the value, in the one encoding the value needs.
        std::vector<unsigned char> body, text;
        put_text(text, value, false);
        body.push_back(text[0]);
        const std::string name = rg.name;
        if (text[0] == 0) {
            body.insert(body.end(), name.begin(), name.end());
            body.push_back(0);
        } else {
            body.insert(body.end(), {0xFF, 0xFE});
            for (char c : name) body.insert(body.end(), {static_cast<unsigned char>(c), 0});
            body.insert(body.end(), {0, 0});
        }
        body.insert(body.end(), text.begin() + 1, text.end());
        put_frame(frames, "TXXX", body);
    }
    const Picture &pic = tags.picture;
    if (!pic.data.empty()) {
        // The encoding of the description, the MIME type, the kind of picture, the
        // description, the image.
        std::vector<unsigned char> body, description;
        put_text(description, pic.description, true);
        body.push_back(description[0]);
        const std::string mime = pic.mime.empty() ? image_mime(pic.data) : pic.mime;
        body.insert(body.end(), mime.begin(), mime.end());
        body.push_back(0);
        body.push_back(static_cast<unsigned char>(pic.type));
        body.insert(body.end(), description.begin() + 1, description.end());
        body.insert(body.end(), pic.data.begin(), pic.data.end());
        put_frame(frames, "APIC", body);
    }
    if (frames.empty()) return frames;
    // "ID3", version 2.3.0, no flags, the size of what follows the header in 4 x 7 bits.
    std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t n = static_cast<uint32_t>(frames.size());
    for (int s = 21; s >= 0; s -= 7) tag.push_back(static_cast<unsigned char>((n >> s) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

namespace {

// The genres of ID3v1, by number.
const char *const ID3V1_GENRES[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
};

bool same_text(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && !b[i];
}

// A text cut to n characters of ISO-8859-1 (one that has no place there as '?'), padded with
// NULs.
void put_latin1(std::vector<unsigned char> &b, const std::string &text, size_t n) {
    std::vector<uint32_t> cps;
    if (!utf8_code_points(text, cps)) {
        cps.clear();
        for (char c : text) cps.push_back(static_cast<unsigned char>(c));
    }
    for (size_t i = 0; i < n; i++)
        b.push_back(i < cps.size() ? static_cast<unsigned char>(cps[i] < 0x100 ? cps[i] : '?') : 0);
}

} // namespace

std::vector<unsigned char> render_id3v1(const Tags &tags) {
    std::vector<unsigned char> b = {'T', 'A', 'G'};
    put_latin1(b, tags.title, 30);
    put_latin1(b, tags.artist, 30);
    put_latin1(b, tags.album, 30);
    put_latin1(b, year_of(tags.year), 4);
    // ID3v1.1: a comment of 28 bytes, a zero and the track number.
    put_latin1(b, tags.comment, 28);
    const long track = std::strtol(tags.track.c_str(), nullptr, 10);
    b.push_back(0);
    b.push_back(static_cast<unsigned char>(track > 0 && track < 256 ? track : 0));
    // A number in brackets, "(17)", is how ID3v2 names a genre of the list.
    const std::string g = tags.genre.size() > 2 && tags.genre[0] == '(' && tags.genre.back() == ')'
                              ? tags.genre.substr(1, tags.genre.size() - 2)
                              : tags.genre;
    unsigned char genre = 255;
    for (size_t k = 0; k < sizeof ID3V1_GENRES / sizeof ID3V1_GENRES[0]; k++)
        if (same_text(g, ID3V1_GENRES[k]) || g == std::to_string(k)) genre = static_cast<unsigned char>(k);
    b.push_back(genre);
    return b;
}

} // namespace svs::files
