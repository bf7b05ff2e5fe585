// What the front end reads of MP3 outputs for the program's lines and summaries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs::files {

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
