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
    int skip = 0; // frames at the start left out of the counts (an Info frame)
    int rate = 0; // of the first frame counted
    uint64_t frame_bytes = 0; // of the frames counted
    // The mean bitrate of the frames counted, kbit/s rounded; 0 without frames.
    int mean_kbps() const {
        return frames > 0 && rate > 0 ? static_cast<int>((frame_bytes * 8.0 * rate / (1152.0 * frames) + 500) / 1000) : 0;
    }
    bool lost = false; // a byte where a header should be that is not one ends the walk
    uint64_t next_header = 0;
    unsigned char header[4] = {};
    int header_have = 0;
    void feed(const unsigned char *data, size_t n);
};

FrameWalker walk_mp3_file(const char *path);

// The mean bitrate of an MP3 file's audio frames in kbit/s, rounded, from its Info frame (the
// frame count and byte count it tells, behind an ID3v2 tag if any); 0 when it has none.
int info_mean_kbps(const char *path);

} // namespace svs::files
