// Plain PCM WAV input, read value for value as the library's own reader reads it, so that a
// conversion through the streaming encoder gives the bytes WAVtoMP3 gives. Its text chunks
// (LIST/INFO, "id3 ") become the tags of the output.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "frontend/files/input.h"
#include "frontend/bytes.h"
#include "frontend/files/output.h"
#include "frontend/riff_walk.h"
#include "frontend/samples.h"
#include "platform/files.h"

namespace svs::files {

namespace {

// A data chunk that declares this many bytes or more on a stream that cannot seek, or exactly
// one of the two placeholders on a file, was written before the length was known: the
// samples run to the end of the stream.
constexpr uint32_t STREAMING_SIZE = 0x7ffff000u;
constexpr uint32_t STREAMING_SIZE_MAX = 0xffffffffu;

// The bytes read of a pipe before the samples are kept for another reader, up to this much.
constexpr size_t KEEP_AT_MOST = 1u << 20;


// Reads up to n bytes, as many as the stream has; a read a signal interrupted is taken up
// again. Bytes read of a pipe before the samples are kept in consumed.
size_t read_bytes(PlainWav &w, void *to, size_t n, bool keep) {
    size_t got = 0;
    while (got < n) {
        errno = 0;
        const size_t k = std::fread(static_cast<char *>(to) + got, 1, n - got, w.file);
        got += k;
        if (got == n || std::feof(w.file)) break;
        if (std::ferror(w.file) && errno == EINTR) {
            std::clearerr(w.file);
            continue;
        }
        w.read_failed = true;
        break;
    }
    if (keep && w.streamed && w.consumed.size() + got <= KEEP_AT_MOST) {
        const unsigned char *p = static_cast<const unsigned char *>(to);
        w.consumed.insert(w.consumed.end(), p, p + got);
    }
    return got;
}

void skip(PlainWav &w, uint64_t n) {
    // A stream (the standard input, even from a file) is read through, so that another reader
    // gets every byte of it in consumed.
    if (w.seekable && !w.streamed && platform_seek_forward(w.file, n)) return;
    unsigned char scratch[4096];
    while (n > 0) {
        const size_t piece = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        if (read_bytes(w, scratch, piece, true) < piece) return;
        n -= piece;
    }
}

// RIFF INFO sub-chunks to tags.
void parse_info(const unsigned char *p, size_t n, Tags &tags) {
    if (n < 4 || std::memcmp(p, "INFO", 4) != 0) return;
    Tags found;
    for (size_t at = 4; at + 8 <= n;) {
        const uint32_t size = le32(p + at + 4);
        if (size > n - at - 8) break;
        const std::string id(reinterpret_cast<const char *>(p + at), 4);
        const std::string text = text_to_utf8(reinterpret_cast<const char *>(p + at + 8), size);
        if (id == "INAM") found.title = text;
        else if (id == "IART") found.artist = text;
        else if (id == "IPRD") found.album = text;
        else if (id == "ICRD") found.year = text;
        else if (id == "ITRK" || id == "IPRT" || id == "TRCK") found.track = text;
        else if (id == "IGNR") found.genre = text;
        else if (id == "ICMT") found.comment = text;
        at += 8 + size + (size & 1);
    }
    tags.fill_from(found);
}

// Reads a text chunk's body when it is of a size worth reading; else skips it.
void text_chunk(PlainWav &w, const char id[4], uint32_t size) {
    const bool list = std::memcmp(id, "LIST", 4) == 0;
    const bool id3 = std::memcmp(id, "id3 ", 4) == 0 || std::memcmp(id, "ID3 ", 4) == 0;
    if ((list && size <= (1u << 20)) || (id3 && size <= (16u << 20))) {
        std::vector<unsigned char> body(size);
        const size_t got = read_bytes(w, body.data(), size, true);
        if (list) parse_info(body.data(), got, w.tags);
        else read_id3v2(body.data(), got, w.tags);
        skip(w, size & 1);
        return;
    }
    skip(w, uint64_t(size) + (size & 1));
}

// The format chunk's fields (EXTENSIBLE included: its sub-format says PCM or float).
void read_format(PlainWav &w, const unsigned char *format, uint32_t take) {
    w.format_seen = true;
    w.format_tag = le16(format);
    w.channels = le16(format + 2);
    w.rate = static_cast<int>(le32(format + 4));
    w.bits = le16(format + 14);
    w.sub_format = 0;
    // EXTENSIBLE: the sub-format GUID begins with the format code; its other 14 bytes are
    // those of every standard format.
    static const unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (w.format_tag == 0xFFFE && take >= 40 && std::memcmp(format + 26, guid_tail, 14) == 0 &&
        le16(format + 18) == w.bits)
        w.sub_format = le16(format + 24);
}

// The plain reader as the source of the one chunk walk: the whole format chunk's fields, and
// the text chunks for the tags.
struct PlainSource {
    PlainWav &w;
    bool read(void *to, size_t n) { return read_bytes(w, to, n, true) == n; }
    void skip(uint64_t n) { svs::files::skip(w, n); }
    void format(const unsigned char *body, uint32_t n) { read_format(w, body, n); }
    void other(const unsigned char *id, uint32_t size) { text_chunk(w, reinterpret_cast<const char *>(id), size); }
};

bool walk(PlainWav &w) {
    unsigned char riff[12];
    if (read_bytes(w, riff, 12, true) != 12) {
        w.error = -2;
        return false;
    }
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        w.error = -1;
        return false;
    }
    PlainSource source{w};
    const int walked = riff_walk(source, RIFF_FORMAT_MOST, w.data_size);
    if (walked != 0) {
        w.error = walked;
        return false;
    }
    if (!wav_plain(w)) {
        w.error = -6;
        return false;
    }
    w.remaining_bytes = w.bits == 16 ? uint64_t(w.data_size >> 1) * 2 : w.data_size;
    w.to_end = w.seekable ? (w.data_size == STREAMING_SIZE || w.data_size == STREAMING_SIZE_MAX)
                          : w.data_size >= STREAMING_SIZE;
    return true;
}

} // namespace

bool wav_plain(const PlainWav &w) {
    const bool pcm = w.format_tag == 1 || (w.format_tag == 0xFFFE && w.sub_format == 1);
    return w.format_seen && pcm && (w.channels == 1 || w.channels == 2) && (w.bits == 8 || w.bits == 16);
}

bool wav_open(PlainWav &w, const char *path) {
    w = PlainWav();
    if (path) {
        w.file = open_for_reading(path);
        if (!w.file) {
            w.sys_errno = errno;
            w.error = -2;
            return false;
        }
    } else {
        platform_binary_stdin();
        w.file = stdin;
        w.is_stdin = true;
    }
    w.seekable = platform_regular_size(w.file, w.file_size);
    w.streamed = w.is_stdin || !w.seekable;
    if (walk(w)) {
        // Only the bytes before the samples matter to another reader.
        if (!w.streamed || w.consumed.size() >= KEEP_AT_MOST) w.consumed.clear();
        return true;
    }
    if (!w.streamed) {
        std::fclose(w.file);
        w.file = nullptr;
    }
    return false;
}

size_t wav_read(PlainWav &w, int16_t *pcm, size_t frames, bool drop_lone) {
    if (!w.file) return 0;
    const size_t value_bytes = static_cast<size_t>(w.bits / 8);
    uint64_t want = uint64_t(frames) * static_cast<uint64_t>(w.channels) * value_bytes;
    if (!w.to_end && want > w.remaining_bytes) want = w.remaining_bytes;
    if (want == 0) return 0;
    const size_t got_bytes = read_bytes(w, pcm, static_cast<size_t>(want), false);
    if (!w.to_end) w.remaining_bytes -= want;
    const size_t values = got_bytes / value_bytes;
    if (got_bytes < want) {
        // The end of a stream of unknown length is its end; any other end comes early.
        if (!w.to_end && !w.read_failed) w.ended_early = true;
        w.remaining_bytes = 0, w.to_end = false;
    }
    wav_values_to_16(pcm, values, value_bytes);
    const size_t channels = static_cast<size_t>(w.channels);
    size_t produced = values / channels;
    if (values % channels) {
        pcm[values] = 0;
        if (drop_lone) pcm[values - 1] = 0;
        produced++;
    }
    return produced;
}

void wav_close(PlainWav &w) {
    if (w.file && !w.is_stdin) std::fclose(w.file);
    w.file = nullptr;
}

double wav_seconds(const PlainWav &w) {
    if (!w.seekable || w.rate <= 0 || w.channels <= 0) return 0;
    const uint64_t frame_bytes = static_cast<uint64_t>(w.channels) * static_cast<uint64_t>(w.bits / 8);
    // From the start of the samples, wherever the reader is now: a file that ends before its
    // declared size holds fewer.
    uint64_t bytes = w.to_end ? ~uint64_t(0) : w.remaining_bytes;
    uint64_t at = 0;
#ifdef _WIN32
    at = static_cast<uint64_t>(_ftelli64(w.file));
#else
    at = static_cast<uint64_t>(ftello(w.file));
#endif
    if (w.file_size > at && w.file_size - at < bytes) bytes = w.file_size - at;
    return double(bytes / frame_bytes) / w.rate;
}

double wav_declared_seconds(const PlainWav &w) {
    const uint64_t frame_bytes = static_cast<uint64_t>(w.channels) * static_cast<uint64_t>(w.bits / 8);
    const bool placeholder = w.data_size == STREAMING_SIZE || w.data_size == STREAMING_SIZE_MAX;
    if (placeholder || w.rate <= 0 || frame_bytes == 0) return 0;
    return double(w.data_size / frame_bytes) / w.rate;
}

void wav_scan_tags(const char *path, Tags &tags) {
    PlainWav w;
    w.file = open_for_reading(path);
    if (!w.file) return;
    w.seekable = platform_regular_size(w.file, w.file_size);
    unsigned char head[12];
    if (w.seekable && std::fread(head, 1, 12, w.file) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        // Every step moves forward by a chunk header at least, so the walk ends at the end of
        // the file whatever the sizes claim.
        PlainSource source{w};
        uint32_t data_size = 0;
        riff_walk(source, 16, data_size, true);
    }
    tags.fill_from(w.tags);
    std::fclose(w.file);
}

void flac_scan_tags(const char *path, Tags &tags) {
    FILE *f = open_for_reading(path);
    if (!f) return;
    unsigned char head[4];
    Tags found;
    if (std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "fLaC", 4) == 0) {
        // Metadata blocks: a byte of last-flag and kind, a 24-bit length (16 MiB at most, so
        // any block may be read whole); 4 holds the Vorbis comments, 6 a picture.
        std::vector<unsigned char> b;
        for (bool last = false; !last && std::fread(head, 1, 4, f) == 4;) {
            last = (head[0] & 0x80) != 0;
            const int kind = head[0] & 0x7F;
            const uint32_t size = uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
            if (kind != 4 && kind != 6) {
                if (std::fseek(f, static_cast<long>(size), SEEK_CUR) != 0) break;
                continue;
            }
            b.resize(size);
            if (std::fread(b.data(), 1, size, f) != size) break;
            Picture pic;
            if (kind == 4) read_vorbis_comments(b.data(), b.size(), found);
            else if (read_flac_picture(b.data(), b.size(), pic) &&
                     (found.picture.data.empty() || (found.picture.type != 3 && pic.type == 3)))
                found.picture = pic; // the front cover above any other picture
        }
    }
    std::fclose(f);
    tags.fill_from(found);
}

void ogg_scan_tags(const char *path, Tags &tags) {
    FILE *f = open_for_reading(path);
    if (!f) return;
    // The comment packet follows the first one within a few pages; a picture can make it
    // large. More of the file is read while the packet is not yet whole, 40 MiB at most.
    std::vector<unsigned char> head;
    for (size_t want = 65536; want <= (40u << 20); want *= 4) {
        const size_t had = head.size();
        head.resize(want);
        const size_t got = std::fread(head.data() + had, 1, want - had, f);
        head.resize(had + got);
        Tags found;
        if (read_ogg_comments(head.data(), head.size(), found)) {
            tags.fill_from(found);
            break;
        }
        if (got < want - had) break; // the end of the file
    }
    std::fclose(f);
}

} // namespace svs::files
