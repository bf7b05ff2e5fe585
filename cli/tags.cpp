// Tags: the ID3v2.3 writer, the reader of the ID3v2 tags that WAV files carry in a chunk, and
// the tag options of the command line.
#include "tags.h"

#include <cstring>

namespace cli {

// A picture or the cover path is not part of this test: only the seven texts count. A text added
// to Tags has to be added here, in fill_from, in the option table, and in the reader and writer as
// well.
bool Tags::empty() const {
    return title.empty() && artist.empty() && album.empty() && year.empty() && track.empty() && genre.empty() &&
           comment.empty();
}

// The texts already here win and are never overwritten, so the order of calls sets the priority:
// whatever is filled in first stays, and later sources only close the gaps.
void Tags::fill_from(const Tags &o) {
    auto fill = [](std::string &to, const std::string &from) {
        if (to.empty()) to = from;
    };
    fill(title, o.title);
    fill(artist, o.artist);
    fill(album, o.album);
    fill(year, o.year);
    fill(track, o.track);
    fill(genre, o.genre);
    fill(comment, o.comment);
}

// --- command line ------------------------------------------------------------------------------

const char TAG_OPTIONS_HELP[] =
    "Tags (an ID3v2.3 tag at the start of the MP3; the input's own tags are carried over):\n"
    "  --title TEXT, --artist TEXT, --album TEXT, --year YEAR, --track N[/TOTAL],\n"
    "  --genre TEXT, --comment TEXT   set or replace one field\n"
    "  --cover IMAGE        a JPEG or PNG picture as the front cover\n"
    "  --no-tags            no tag at all: the MP3 frames alone\n";

int parse_tag_option(int argc, char **argv, int &i, TagOptions &options, std::string &why) {
    // Pairs an option name with the Tags member it sets, so that one loop can serve all seven text
    // options.
    struct Field {
        const char *name;
        std::string Tags::*field;
    };
    static const Field fields[] = {
        {"--title", &Tags::title},   {"--artist", &Tags::artist}, {"--album", &Tags::album},
        {"--year", &Tags::year},     {"--track", &Tags::track},   {"--genre", &Tags::genre},
        {"--comment", &Tags::comment},
    };
    const char *word = argv[i];
    if (std::strcmp(word, "--no-tags") == 0) {
        options.none = true;
        return 1;
    }
    // --name VALUE or --name=VALUE; the value may be empty only in the second form.
    auto value_of = [&](const char *name, std::string &to) -> int {
        // The first n characters must match, and the character after them decides the form: '='
        // starts an inline value, the end of the word means the value is the next argument, and
        // anything else is a longer word. So --titles matches the prefix --title but stops at 's'
        // and returns 0.
        const size_t n = std::strlen(name);
        if (std::strncmp(word, name, n) != 0) return 0;
        if (word[n] == '=') {
            to = word + n + 1;
            return 1;
        }
        if (word[n] != '\0') return 0;
        // Checked before i moves, so on failure i still points at the option itself and argv is
        // not read past its end.
        if (i + 1 >= argc) {
            why = std::string(name) + " needs a value";
            return -1;
        }
        // The next argument is taken as it stands, even when it begins with dashes. Advancing i,
        // which is the caller's own index, keeps the value from being parsed as another option.
        to = argv[++i];
        return 1;
    };
    for (const Field &f : fields) {
        const int r = value_of(f.name, options.set.*(f.field));
        // Both 1 (taken) and -1 (value missing) end the search; only 0 goes on to the next name.
        if (r != 0) return r;
    }
    return value_of("--cover", options.cover_path);
}

// --- text encodings ------------------------------------------------------------------------

namespace {

// Appends code point c as UTF-8.
void put_utf8(std::string &to, uint32_t c) {
    // The lead byte carries the top bits and each following byte six more. For example 0xE9
    // becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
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
        // The high bits of the lead byte give the number of continuation bytes. A stray
        // continuation byte (10xxxxxx) or a lead of 0xF8 and above fits no pattern and gives -1.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) return false;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; k++) {
            // A sequence cut off by the end of the text makes the whole text invalid. The callers
            // rely on this strict answer to fall back to ISO-8859-1.
            if (i + static_cast<size_t>(k) >= s.size()) return false;
            const unsigned char n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((n & 0xC0) != 0x80) return false;
            c = c << 6 | (n & 0x3F);
        }
        // Overlong forms are not UTF-8: a byte sequence has one reading only.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // The least value is looked up by sequence length: 0xC0 0x80 decodes to 0, which is below
        // 0x80, and is refused. Surrogates and values above 0x10FFFF are no characters and are
        // refused too.
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

std::string latin1_to_utf8(const unsigned char *p, size_t n) {
    std::string s;
    // Each ISO-8859-1 byte equals its code point, so no table is needed, and no input can fail.
    for (size_t i = 0; i < n; i++) put_utf8(s, p[i]);
    return s;
}

// UTF-16 text to UTF-8; big_endian when no byte order mark says otherwise.
std::string utf16_to_utf8(const unsigned char *p, size_t n, bool big_endian) {
    size_t i = 0;
    // The mark overrides the caller's choice of byte order and is skipped, so it does not end up
    // in the text.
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
    // The bound i + 1 < n leaves out an odd last byte, which is only half a unit.
    for (; i + 1 < n; i += 2) {
        uint32_t c = unit(i);
        if (c == 0) break;
        // A high surrogate joins the low one after it, if a whole unit is left. For example 0xD83D
        // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
        // second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // Joined pairs are at 0x10000 or above by now, so this catches only surrogates without a
        // partner. They become the replacement character, since put_utf8 would otherwise write
        // bytes that are not valid UTF-8.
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
    // Encoding 2 is big-endian by definition. With encoding 1 the byte order mark decides, and
    // big-endian applies only if it is absent.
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
        // The step of two keeps to whole units. In 0x41 0x00 0x00 0x01 the two zeros in the middle
        // belong to different characters and must not count as a terminator.
        for (size_t i = 0; i + 1 < n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0) return i + 2;
        // Without a terminator everything counts as description, and the text after it is empty.
        return n;
    }
    for (size_t i = 0; i < n; i++)
        if (p[i] == 0) return i + 1;
    return n;
}

// A size in four bytes of seven bits each, with the top bit ignored. For example 0, 0, 2, 1 gives
// 2 * 128 + 1 = 257. The caller must have four readable bytes at p.
uint32_t syncsafe(const unsigned char *p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

} // namespace

// Cuts at the first NUL, then decides by the strict UTF-8 check. Plain ASCII passes it unchanged;
// a lone 0xE9 at the end of a word fails it, and the text is converted from ISO-8859-1.
std::string text_to_utf8(const char *text, size_t n) {
    size_t end = 0;
    while (end < n && text[end] != 0) end++;
    const std::string s(text, end);
    std::vector<uint32_t> cps;
    if (utf8_code_points(s, cps)) return trimmed(s);
    return trimmed(latin1_to_utf8(reinterpret_cast<const unsigned char *>(text), end));
}

bool read_id3v2(const unsigned char *data, size_t size, Tags &tags) {
    // The size test comes first because the ten header bytes are read below, and size - 10 must
    // not wrap around.
    if (size < 10 || std::memcmp(data, "ID3", 3) != 0) return false;
    const int version = data[3];
    if (version < 2 || version > 4) return false;
    const int flags = data[5];
    size_t tag_size = syncsafe(data + 6);
    // A tag that claims more than the data holds is read as far as it goes instead of being
    // refused.
    if (tag_size > size - 10) tag_size = size - 10;
    std::vector<unsigned char> body(data + 10, data + 10 + tag_size);
    if ((flags & 0x80) && version < 4) {
        // Unsynchronisation: every 0xFF 0x00 stands for 0xFF.
        std::vector<unsigned char> plain;
        for (size_t i = 0; i < body.size(); i++) {
            plain.push_back(body[i]);
            if (body[i] == 0xFF && i + 1 < body.size() && body[i + 1] == 0) i++;
        }
        // This has to come before the walk over the frames, because their sizes are measured
        // against the restored bytes. For example 0xFF 0x00 0xE0 becomes 0xFF 0xE0.
        body.swap(plain);
    }
    size_t at = 0;
    if ((flags & 0x40) && version >= 3 && body.size() >= 4) {
        // The extended header's size leaves out its own four bytes in version 2.3, hence the + 4,
        // but includes them in 2.4. A 2.3 size of 6 puts the first frame at offset 10.
        const uint32_t ext = version == 3 ? (uint32_t(body[0]) << 24 | uint32_t(body[1]) << 16 |
                                             uint32_t(body[2]) << 8 | body[3]) + 4
                                          : syncsafe(body.data());
        at = ext;
    }
    // Version 2.2 frames have a three-letter name and a three-byte size; later ones have four of
    // each and two flag bytes.
    const size_t id_len = version == 2 ? 3 : 4, head_len = version == 2 ? 6 : 10;
    // Collected apart from tags, so that texts the caller already has keep their priority whatever
    // the frames say.
    Tags found;
    while (at + head_len <= body.size()) {
        const unsigned char *h = body.data() + at;
        if (h[0] == 0) break; // padding
        size_t n;
        // The frame size is a plain number in 2.2 and 2.3, but seven bits per byte in 2.4, so the
        // version must select the reading.
        if (version == 2) n = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
        else if (version == 3) n = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
        else n = syncsafe(h + 4);
        // The loop condition guarantees that the subtraction cannot wrap. A frame running past the
        // end stops the walk, and the texts found so far are kept.
        if (n > body.size() - at - head_len) break;
        const std::string id(reinterpret_cast<const char *>(h), id_len);
        const unsigned char *p = h + head_len;
        // Compressed or encrypted frames (2.3 and 2.4 flags) are left alone.
        const bool plain = version == 2 || (version == 3 ? (h[9] & 0xC0) == 0 : (h[9] & 0x0C) == 0);
        // Moved on before any continue, so a skipped frame cannot hold the loop in place. h and p
        // still point at the current frame.
        at += head_len + n;
        if (!plain || n < 1) continue;
        const int enc = p[0];
        // The first byte is an encoding only in the frames of interest; the others are dropped
        // here or fall through the names below.
        if (enc > 3) continue;
        auto text = [&]() { return decode_text(enc, p + 1, n - 1); };
        // When a text frame occurs twice the later one wins, while the comment keeps the first
        // that is not empty. TYER replaces a year taken from TDRC, but TDRC never replaces a year
        // already found.
        if (id == "TIT2" || id == "TT2") found.title = text();
        else if (id == "TPE1" || id == "TP1") found.artist = text();
        else if (id == "TALB" || id == "TAL") found.album = text();
        else if (id == "TYER" || id == "TYE" || (id == "TDRC" && found.year.empty())) found.year = text();
        else if (id == "TRCK" || id == "TRK") found.track = text();
        else if (id == "TCON" || id == "TCO") found.genre = text();
        else if ((id == "COMM" || id == "COM") && found.comment.empty() && n > 4) {
            // The body is one encoding byte, three of language, the description and the text, so
            // the description starts at p + 4, and n > 4 keeps the lengths from wrapping.
            const size_t skip = after_terminated(enc, p + 4, n - 4);
            found.comment = decode_text(enc, p + 4 + skip, n - 4 - skip);
        }
    }
    tags.fill_from(found);
    return true;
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
        // The cast keeps bytes from 0x80 up within 0x80 to 0xFF. A negative char would turn into a
        // huge code point and force UTF-16.
        for (char c : text) cps.push_back(static_cast<unsigned char>(c));
    }
    bool latin1 = true;
    for (uint32_t c : cps) latin1 = latin1 && c < 0x100;
    if (latin1) {
        // The encoding byte comes first in both branches; render_id3v2 reads it back to shape the
        // comment frame.
        b.push_back(0);
        for (uint32_t c : cps) b.push_back(static_cast<unsigned char>(c));
        if (terminate) b.push_back(0);
        return;
    }
    b.push_back(1);
    b.push_back(0xFF);
    b.push_back(0xFE);
    auto unit = [&](uint32_t u) {
        // Low byte first, to agree with the mark 0xFF 0xFE written above.
        b.push_back(static_cast<unsigned char>(u & 0xFF));
        b.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (uint32_t c : cps) {
        if (c >= 0x10000) {
            // The reverse of the joining in utf16_to_utf8: 0x1F600 leaves 0xF600, which splits
            // into 0xD83D and 0xDE00.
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
    // Version 2.3 takes a plain 32-bit size here, not the seven-bit form of the tag header, and it
    // does not count the ten bytes of the frame header.
    put_be32(tag, static_cast<uint32_t>(body.size()));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), body.begin(), body.end());
}

void text_frame(std::vector<unsigned char> &tag, const char *id, const std::string &text) {
    // An absent text leaves no frame, so a tag without content ends up with no bytes at all.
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
    // Anything that does not begin with four digits is passed on whole rather than lost.
    return date;
}

} // namespace

std::string image_mime(const std::vector<unsigned char> &image) {
    if (image.size() >= 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF) return "image/jpeg";
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (image.size() >= 8 && std::memcmp(image.data(), png, 8) == 0) return "image/png";
    return "";
}

std::vector<unsigned char> render_id3v2(const Tags &tags, const std::vector<unsigned char> &picture,
                                        const std::string &picture_mime) {
    // The frames are built first because the tag header needs their total size.
    std::vector<unsigned char> frames;
    text_frame(frames, "TIT2", tags.title);
    text_frame(frames, "TPE1", tags.artist);
    text_frame(frames, "TALB", tags.album);
    text_frame(frames, "TYER", year_of(tags.year));
    text_frame(frames, "TRCK", tags.track);
    text_frame(frames, "TCON", tags.genre);
    if (!tags.comment.empty()) {
        // Encoding, language, an empty description, the text.
        std::vector<unsigned char> body, text;
        put_text(text, tags.comment, false);
        body.push_back(text[0]);
        body.insert(body.end(), {'e', 'n', 'g'});
        // The description shares the frame's encoding byte, so it must be written in the same
        // encoding as the text: a single NUL, or a byte order mark with a two-byte terminator.
        if (text[0] == 0) body.push_back(0);
        else body.insert(body.end(), {0xFF, 0xFE, 0, 0});
        // Skips only the encoding byte, already written at the front; a UTF-16 text keeps its own
        // byte order mark.
        body.insert(body.end(), text.begin() + 1, text.end());
        put_frame(frames, "COMM", body);
    }
    if (!picture.empty()) {
        // ISO-8859-1, the MIME type, picture type 3 (front cover), an empty description.
        std::vector<unsigned char> body;
        body.push_back(0);
        body.insert(body.end(), picture_mime.begin(), picture_mime.end());
        body.push_back(0);
        body.push_back(3);
        body.push_back(0);
        body.insert(body.end(), picture.begin(), picture.end());
        put_frame(frames, "APIC", body);
    }
    if (frames.empty()) return frames;
    // "ID3", version 2.3.0, no flags, the size of what follows the header in 4 x 7 bits.
    std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t n = static_cast<uint32_t>(frames.size());
    // Highest group first: 300 bytes of frames give 0, 0, 2, 44, since 2 * 128 + 44 = 300.
    for (int s = 21; s >= 0; s -= 7) tag.push_back(static_cast<unsigned char>((n >> s) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

} // namespace cli
