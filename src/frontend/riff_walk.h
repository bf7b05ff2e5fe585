// The walk of a RIFF WAVE file's chunks, from the first chunk header after "RIFF" size "WAVE" to
// the data chunk (or past it): written once for the library's WAV reader (WAVtoMP3), the front
// end's plain WAV reader (the program, Python, svs_convert_file), its scan for tags after the
// samples and the probe of a file's length, which differ only in what they do with a format
// chunk and with the chunks they do not need.
#pragma once

#include <cstdint>
#include <cstring>

#include "frontend/wav_reader.h"
#include "frontend/bytes.h"

namespace svs {

// The most bytes of a format chunk a walk hands over (EXTENSIBLE's 40).
constexpr uint32_t RIFF_FORMAT_MOST = 40;

// Walks the chunks of source up to the data chunk and leaves source at its first byte, with
// its declared size in data_size. Returns 0 there, or the WavError that ends the walk:
// WAV_UNEXPECTED_END when a header or a format chunk cannot be read whole, WAV_UNKNOWN_SUBTYPE
// for a format chunk of fewer than 16 bytes, WAV_NO_FORMAT for a data chunk before any format
// chunk. Source has
//   bool read(void *to, size_t n)        true when all n bytes came
//   void skip(uint64_t n)                n bytes forward (a size near 2^32 skips forward, never back)
//   void format(const unsigned char *body, uint32_t n)   a format chunk's first n bytes
//                                        (at most format_room, at least 16); the last one counts
//   void other(const unsigned char id[4], uint32_t size) a chunk that is neither: its body and
//                                        its pad byte read or skipped
//
// through_data walks on past the data chunk, which goes to other like any chunk, to the end of
// the file (where a read fails: WAV_UNEXPECTED_END), for what stands after the samples (tags).
template <class Source>
int riff_walk(Source &source, uint32_t format_room, uint32_t &data_size, bool through_data = false) {
    if (format_room > RIFF_FORMAT_MOST) format_room = RIFF_FORMAT_MOST;
    bool format_seen = false;
    unsigned char header[8], body[RIFF_FORMAT_MOST];
    for (;;) {
        if (!source.read(header, sizeof header)) return WAV_UNEXPECTED_END;
        const uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0 && !through_data) {
            data_size = size;
            return format_seen ? 0 : WAV_NO_FORMAT;
        }
        if (std::memcmp(header, "fmt ", 4) != 0) {
            source.other(header, size);
            continue;
        }
        if (size < 16) return WAV_UNKNOWN_SUBTYPE;
        const uint32_t take = size < format_room ? size : format_room;
        if (!source.read(body, take)) return WAV_UNEXPECTED_END;
        source.format(body, take);
        format_seen = true;
        // A chunk of odd size is followed by a pad byte.
        source.skip(uint64_t(size - take) + (size & 1));
    }
}

} // namespace svs
