// What the program reads of MP3 outputs for its lines and summaries.
#include <cstdio>
#include <cstring>

#include "frontend/files/media_info.h"
#include "frontend/bytes.h"
#include "frontend/files/system.h"
#include "common/layer3.h"
#include "frontend/files/output.h"

namespace svs::files {

// Offsets count from the start of the stream, so next_header may lie past this piece; bytes then
// just grows until a later call reaches it. A frame counts once its header is read, even if its
// body is cut short.
void FrameWalker::feed(const unsigned char *data, size_t n) {
    static const int rate_of[4] = {44100, 48000, 32000, 0};
    const uint64_t start = bytes;
    bytes += n;
    while (!lost && next_header < bytes) {
        // Collect the four header bytes, which may straddle pieces.
        while (header_have < 4 && next_header + static_cast<uint64_t>(header_have) < bytes) {
            // A header begun in an earlier piece already holds header_have bytes, which keeps the
            // index from going negative: next_header 65534, start 65536 and 2 bytes held give
            // index 0.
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
        // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with the padding bit.
        const int length = 144000 * kbps / rate + ((header[2] >> 1) & 1);
        next_header += static_cast<uint64_t>(length);
        if (skip > 0) {
            skip--;
            continue;
        }
        if (frames == 0) {
            this->kbps = kbps;
            this->rate = rate;
        }
        frames++;
        frame_bytes += static_cast<uint64_t>(length);
    }
}

int info_mean_kbps(const char *path) {
    static const int rate_of[4] = {44100, 48000, 32000, 0};
    FILE *f = open_for_reading(path);
    if (!f) return 0;
    unsigned char head[10];
    long at = 0;
    // The tag size holds 7 bits per byte: 00 00 02 01 is 257, so the frame starts at 267.
    if (std::fread(head, 1, 10, f) == 10 && std::memcmp(head, "ID3", 3) == 0)
        at = 10 + (long(head[6] & 0x7F) << 21 | long(head[7] & 0x7F) << 14 | long(head[8] & 0x7F) << 7 | (head[9] & 0x7F));
    unsigned char frame[64];
    const bool read = std::fseek(f, at, SEEK_SET) == 0 && std::fread(frame, 1, sizeof frame, f) == sizeof frame;
    std::fclose(f);
    if (!read || frame[0] != 0xFF || (frame[1] & 0xFE) != 0xFA) return 0;
    const int kbps = svs::BITRATE_KBPS[frame[2] >> 4], rate = rate_of[(frame[2] >> 2) & 3];
    if (kbps == 0 || rate == 0) return 0;
    // The tag follows the side information, 17 bytes for mono, else 32; its counts end by byte 52
    // of the 64 read.
    const unsigned char *t = frame + 4 + ((frame[3] >> 6) == 3 ? 17 : 32);
    // Both flag bits must be set, or the two counts would not stand at these offsets.
    if ((std::memcmp(t, "Xing", 4) != 0 && std::memcmp(t, "Info", 4) != 0) || (t[7] & 3) != 3) return 0;
    const uint32_t frames = be32(t + 8), bytes = be32(t + 12);
    const uint32_t info_bytes = static_cast<uint32_t>(144000 * kbps / rate + ((frame[2] >> 1) & 1));
    // Keeps the unsigned subtraction below from wrapping and the division from a zero divisor.
    if (frames == 0 || bytes <= info_bytes) return 0;
    return static_cast<int>(((bytes - info_bytes) * 8.0 * rate / (1152.0 * frames) + 500) / 1000);
}

// A file that cannot be opened gives the same zero counts as an empty one.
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
