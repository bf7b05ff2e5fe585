// What the program reads of MP3 outputs for its lines and summaries.
#include <cstdio>
#include <cstring>

#include "frontend/files/media_info.h"
#include "frontend/files/system.h"
#include "common/layer3.h"
#include "frontend/files/output.h"

namespace svs::files {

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
