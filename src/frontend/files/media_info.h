// What the front end reads of WAV inputs and MP3 outputs for the program's lines and summaries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs::files {

// What the program tells of a WAV file. format_seen holds once a format chunk was read, so
// that an unusable format can be named even when the file is refused.
struct WavInfo {
    bool format_seen;
    bool known; // usable for the summary: a PCM format and a data chunk
    int format_tag, channels, sample_rate, bits;
    double seconds; // of the sample frames actually in the file, not of the declared size
};

// Reads the chunks of a regular WAV file; a pipe is never touched (its bytes belong to the
// conversion).
WavInfo peek_wav(const char *path);

// The format and length of a WAV stream from its first bytes and the count of bytes it held.
WavInfo parse_wav_head(const unsigned char *head, size_t n, uint64_t total_bytes);

// True when the format is one the library converts: PCM, 8 or 16 bits, one or two channels.
bool format_accepted(const WavInfo &info);

// Walks MPEG-1 Layer III frames from the first byte of a stream, piece by piece.
struct FrameWalker {
    uint64_t bytes = 0;
    long frames = 0;
    int kbps = 0; // of the first frame; 0 without frames
    bool lost = false; // a byte where a header should be that is not one ends the walk
    uint64_t next_header = 0;
    unsigned char header[4] = {};
    int header_have = 0;
    void feed(const unsigned char *data, size_t n);
};

FrameWalker walk_mp3_file(const char *path);

} // namespace svs::files
