// Walks an MPEG-1 Layer III stream by its frame headers. The frame length comes from the
// header alone (144000 * bitrate / sample rate bytes, plus the padding byte), so a stream that
// walks to its last byte is a sequence of whole frames and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/layer3.h"

namespace svs_test {

struct FrameInfo {
    size_t offset;
    int length;             // bytes, header included
    int crc;                // 1 when protected (a CRC-16 follows the header)
    int bitrate_index, sampling_frequency, padding, private_bit, mode, mode_extension;
    int copyright, original, emphasis;
    int kbps, rate;         // what the two indices stand for
};

struct FrameWalk {
    std::vector<FrameInfo> frames;
    size_t end = 0;         // where the walk stopped: the end of the last whole frame
    bool whole = false;     // the frames cover the stream exactly, to its last byte
};

inline FrameWalk walk_frames(const uint8_t *s, size_t size) {
    static const int rates[3] = {44100, 48000, 32000};
    FrameWalk w;
    size_t p = 0;
    while (p + 4 <= size) {
        // Sync, ID 1 (MPEG-1), layer 01 (Layer III); the last bit is protection_bit.
        if (s[p] != 0xFF || (s[p + 1] & 0xFE) != 0xFA) break;
        FrameInfo f{};
        f.offset = p;
        f.crc = !(s[p + 1] & 1);
        f.bitrate_index = s[p + 2] >> 4;
        f.sampling_frequency = (s[p + 2] >> 2) & 3;
        f.padding = (s[p + 2] >> 1) & 1;
        f.private_bit = s[p + 2] & 1;
        f.mode = s[p + 3] >> 6;
        f.mode_extension = (s[p + 3] >> 4) & 3;
        f.copyright = (s[p + 3] >> 3) & 1;
        f.original = (s[p + 3] >> 2) & 1;
        f.emphasis = s[p + 3] & 3;
        if (f.bitrate_index == 0 || f.bitrate_index == 15 || f.sampling_frequency == 3) break;
        f.kbps = svs::BITRATE_KBPS[f.bitrate_index];
        f.rate = rates[f.sampling_frequency];
        f.length = 144000 * f.kbps / f.rate + f.padding;
        if (p + static_cast<size_t>(f.length) > size) break; // a cut last frame
        w.frames.push_back(f);
        p += static_cast<size_t>(f.length);
    }
    w.end = p;
    w.whole = p == size;
    return w;
}

inline FrameWalk walk_frames(const std::vector<unsigned char> &s) { return walk_frames(s.data(), s.size()); }

// The offset of the tag of an Info frame ("Info" or "Xing") when the frame at p is one, else 0.
inline size_t info_tag_at(const uint8_t *s, size_t size, size_t p) {
    if (p + 4 > size || s[p] != 0xFF || (s[p + 1] & 0xFE) != 0xFA) return 0;
    const size_t at = p + 4 + ((s[p + 3] >> 6) == 3 ? 17 : 32);
    if (at + 4 > size) return 0;
    return std::memcmp(s + at, "Info", 4) == 0 || std::memcmp(s + at, "Xing", 4) == 0 ? at : 0;
}

// The stream with its Info frame (the first frame, behind an ID3v2 tag if any) taken out: the
// frames the library's own conversion writes.
inline std::vector<unsigned char> without_info(const std::vector<unsigned char> &s) {
    size_t p = 0;
    if (s.size() >= 10 && std::memcmp(s.data(), "ID3", 3) == 0)
        p = 10 + (size_t(s[6]) << 21 | size_t(s[7]) << 14 | size_t(s[8]) << 7 | size_t(s[9]));
    if (!info_tag_at(s.data(), s.size(), p)) return s;
    const FrameWalk w = walk_frames(s.data() + p, s.size() - p);
    if (w.frames.empty()) return s;
    std::vector<unsigned char> r(s.begin(), s.begin() + static_cast<long>(p));
    r.insert(r.end(), s.begin() + static_cast<long>(p + static_cast<size_t>(w.frames[0].length)), s.end());
    return r;
}

// Frames a conversion of `samples` sample frames writes: one per started block of 1152, and
// one of silence after them that brings out what the codec's delay still holds; none at all
// for an empty input.
inline long frames_for(long samples) {
    return samples > 0 ? (samples + svs::SAMPLES_PER_FRAME - 1) / svs::SAMPLES_PER_FRAME + 1 : 0;
}

} // namespace svs_test
