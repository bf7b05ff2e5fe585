// A take written as it is recorded: a WAV file whose header is kept complete, so that what was
// recorded stays a valid WAV file whatever ends the take (the stop, a full disk, a kill).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace svs {

struct TakeFile {
    std::FILE *file;
    uint32_t channels, sample_rate, bits_per_sample;
    uint32_t block_align;        // bytes of one sample frame
    uint64_t data_bytes;         // sample bytes handed to the file so far
    uint64_t bytes_at_last_fix;  // data_bytes when the header last got its sizes
    int error;                   // the system's error code of the first failed write, else 0
};

// The largest data chunk a WAV file can declare: its sizes are 32-bit fields and the RIFF size
// counts the 36 header bytes after it (and a pad byte). A take stops before it.
constexpr uint64_t TAKE_MAX_DATA_BYTES = 0xFFFFFFFFull - 36 - 1;

// Creates (or replaces) the file at path with the 44 bytes of an empty WAV file of the format.
// 1 on success; 0 with take.error set and the file closed.
int take_file_open(TakeFile &take, const char *path, uint32_t channels, uint32_t sample_rate,
                   uint32_t bits_per_sample);

// Appends whole sample frames. Every twentieth of a second of sound the header gets the sizes
// of what has been written, so an abrupt end loses at most that and one append of the header's
// count (a caller that appends at most a twentieth of a second at a time: a tenth at most). Returns 1;
// 0 when the write failed (take.error says why; the take is to be finished, which keeps what
// reached the file) or when the frames would pass the size a WAV file can hold (take.error 0).
int take_file_append(TakeFile &take, const void *frames, size_t bytes);

// Gives the header the sizes of the frames that are in the file, closes it. A write that
// failed before (a full disk) keeps the whole frames that reached the file. Returns 1 when
// every frame handed over is in a complete file, 0 otherwise (take.error then says why, or is
// 0 when only the count of frames on disk was short).
int take_file_finish(TakeFile &take);

// The seconds of sound in the take, as whole frames over the rate.
double take_seconds(const TakeFile &take);

} // namespace svs
