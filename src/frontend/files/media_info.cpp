// What the program reads of WAV inputs and MP3 outputs for its lines and summaries.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "frontend/files/media_info.h"
#include "frontend/files/system.h"
#include "common/layer3.h"
#include "frontend/files/output.h"

namespace svs::files {

namespace {

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int le16(const unsigned char *p) { return p[0] | p[1] << 8; }

// Sizes and offsets of files are 64-bit on every system: chunk sizes reach 2^32 - 1, and a
// 32-bit long (Windows) would turn a large skip into a step backwards.
#ifdef _WIN32
typedef struct _stat64 FileStat;
int stat_of(const char *path, FileStat *st) { return _wstat64(wide(path).c_str(), st); }
int seek_to(FILE *f, uint64_t at) { return _fseeki64(f, static_cast<__int64>(at), SEEK_SET); }
#else
typedef struct stat FileStat;
int stat_of(const char *path, FileStat *st) { return stat(path, st); }
int seek_to(FILE *f, uint64_t at) { return fseeko(f, static_cast<off_t>(at), SEEK_SET); }
#endif

} // namespace

WavInfo peek_wav(const char *path) {
    WavInfo info{};
    FileStat st;
    if (!path || stat_of(path, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return info;
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    FILE *f = open_for_reading(path);
    if (!f) return info;
    unsigned char head[12], chunk[8], fmt[16];
    if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        // Every step moves forward by at least a chunk header, so the walk ends at the end of
        // the file whatever the sizes claim.
        uint64_t at = 12;
        while (at + 8 <= file_size && seek_to(f, at) == 0 && std::fread(chunk, 1, 8, f) == 8) {
            const uint64_t size = le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                if (!info.format_seen) break;
                const int frame_bytes = info.channels * (info.bits / 8);
                info.known = format_accepted(info) && info.sample_rate > 0;
                if (info.known) {
                    // A declared size beyond the end of the file (streamed or cut short):
                    // the conversion reads what is there.
                    // A streaming writer's placeholder size is no size: the conversion reads
                    // to the end of the file.
                    uint64_t bytes = file_size - (at + 8);
                    if (size < bytes && size != 0x7FFFF000u && size != 0xFFFFFFFFu) bytes = size;
                    info.seconds = double(bytes / static_cast<uint64_t>(frame_bytes)) / info.sample_rate;
                }
                break;
            }
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                if (std::fread(fmt, 1, 16, f) != 16) break;
                info.format_seen = true;
                info.format_tag = le16(fmt);
                info.channels = le16(fmt + 2);
                info.sample_rate = static_cast<int>(le32(fmt + 4));
                info.bits = le16(fmt + 14);
            }
            at += 8 + size + (size & 1);
        }
    }
    std::fclose(f);
    return info;
}

WavInfo parse_wav_head(const unsigned char *head, size_t n, uint64_t total_bytes) {
    WavInfo info{};
    if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return info;
    size_t at = 12;
    while (at + 8 <= n) {
        const uint32_t size = le32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            if (!info.format_seen) break;
            info.known = format_accepted(info) && info.sample_rate > 0;
            const uint64_t start = at + 8;
            if (info.known) {
                uint64_t bytes = total_bytes > start ? total_bytes - start : 0;
                // A stream's placeholder size (0xFFFFFFFF, 0x7FFFF000) is read to the end.
                if (size < 0x7FFFF000u && size < bytes) bytes = size;
                const int frame_bytes = info.channels * (info.bits / 8);
                info.seconds = double(bytes / static_cast<uint64_t>(frame_bytes)) / info.sample_rate;
            }
            break;
        }
        if (std::memcmp(head + at, "fmt ", 4) == 0 && size >= 16 && at + 24 <= n) {
            const unsigned char *fmt = head + at + 8;
            info.format_seen = true;
            info.format_tag = le16(fmt);
            info.channels = le16(fmt + 2);
            info.sample_rate = static_cast<int>(le32(fmt + 4));
            info.bits = le16(fmt + 14);
        }
        at += 8 + size + (size & 1);
    }
    return info;
}

bool format_accepted(const WavInfo &info) {
    return info.format_seen && info.format_tag == 1 && (info.channels == 1 || info.channels == 2) &&
           (info.bits == 8 || info.bits == 16);
}

void FrameWalker::feed(const unsigned char *data, size_t n) {
    static const int rate_of[4] = {44100, 48000, 32000, 0};
    const uint64_t start = bytes;
    bytes += n;
    while (!lost && next_header < bytes) {
        // Collect the four header bytes, which may straddle pieces.
        while (header_have < 4 && next_header + static_cast<uint64_t>(header_have) < bytes) {
            header[header_have] = data[next_header + static_cast<uint64_t>(header_have) - start];
            header_have++;
        }
        if (header_have < 4) return;
        header_have = 0;
        const int kbps = svs::BITRATE_KBPS[header[2] >> 4];
        const int rate = rate_of[(header[2] >> 2) & 3];
        if (header[0] != 0xFF || (header[1] & 0xFE) != 0xFA || kbps == 0 || rate == 0) {
            lost = true;
            return;
        }
        if (frames == 0) this->kbps = kbps;
        frames++;
        next_header += static_cast<uint64_t>(144000 * kbps / rate + ((header[2] >> 1) & 1));
    }
}

FrameWalker walk_mp3_file(const char *path) {
    FrameWalker walker;
    FILE *f = open_for_reading(path);
    if (!f) return walker;
    unsigned char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) walker.feed(piece, n);
    std::fclose(f);
    return walker;
}

} // namespace svs::files
