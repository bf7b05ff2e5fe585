// Numbers as files store them: little-endian (RIFF, Wave64, Ogg, FLAC's comments) and
// big-endian (AIFF, FLAC's blocks, ID3, the MP3 frame's Info fields).
#pragma once

#include <cstdint>

namespace svs {

inline int le16(const unsigned char *p) { return p[0] | p[1] << 8; }
inline uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const unsigned char *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace svs
