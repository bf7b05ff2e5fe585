#include "recorder/take_session.h"

#include <cerrno>

#include "recorder/take.h"

namespace svs {

namespace {

void put32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the RIFF and data sizes for data bytes of sound, then goes back to the end. A pad byte
// after an odd data chunk counts in the RIFF size. Rewriting bytes that are on disk needs no new
// room, so this works on a full disk too.
int write_sizes(std::FILE *file, uint64_t data) {
    uint8_t riff[4], chunk[4];
    put32(riff, static_cast<uint32_t>(36 + data + (data & 1)));
    put32(chunk, static_cast<uint32_t>(data));
    const bool ok = std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(riff, 1, 4, file) == 4 &&
                    std::fseek(file, 40, SEEK_SET) == 0 && std::fwrite(chunk, 1, 4, file) == 4 &&
                    std::fflush(file) == 0;
    return std::fseek(file, 0, SEEK_END) == 0 && ok;
}

void note_error(TakeFile &take) {
    if (!take.error) take.error = errno ? errno : EIO;
}

} // namespace

int take_file_open(TakeFile &take, const char *path, uint32_t channels, uint32_t sample_rate,
                   uint32_t bits_per_sample) {
    take = TakeFile{nullptr, channels, sample_rate, bits_per_sample,
                    (channels * bits_per_sample) / 8, 0, 0, 0};
    uint8_t header[EMPTY_WAV_SIZE];
    build_empty_wav(channels, sample_rate, bits_per_sample, header);
    errno = 0;
    take.file = std::fopen(path, "wb");
    if (!take.file) {
        note_error(take);
        return 0;
    }
    if (std::fwrite(header, 1, sizeof header, take.file) != sizeof header || std::fflush(take.file) != 0) {
        note_error(take);
        std::fclose(take.file);
        take.file = nullptr;
        return 0;
    }
    return 1;
}

int take_file_append(TakeFile &take, const void *frames, size_t bytes) {
    if (take.error || !take.file) return 0;
    if (take.data_bytes + bytes > TAKE_MAX_DATA_BYTES) return 0;
    errno = 0;
    if (std::fwrite(frames, 1, bytes, take.file) != bytes) {
        note_error(take);
        return 0;
    }
    take.data_bytes += bytes;
    // Every twentieth of a second: with blocks of at most as much, a kill leaves the header
    // counting within a tenth of a second of the frames on disk, for 8 bytes rewritten.
    const uint64_t twentieth = uint64_t(take.sample_rate) * take.block_align / 20;
    if (take.data_bytes - take.bytes_at_last_fix >= (twentieth ? twentieth : 1)) {
        errno = 0;
        if (!write_sizes(take.file, take.data_bytes)) {
            note_error(take);
            return 0;
        }
        take.bytes_at_last_fix = take.data_bytes;
    }
    return 1;
}

int take_file_finish(TakeFile &take) {
    if (!take.file) return 0;
    errno = 0;
    if (std::fflush(take.file) != 0) note_error(take);
    uint64_t data = take.data_bytes;
    if (take.error) {
        // What reached the disk is what the file holds now: a write that failed may have put
        // part of its frames there, or, buffered, less than was handed over before it. They
        // are written in order, so whatever is there is the take's sound up to that point;
        // part of a frame at the end does not count.
        std::clearerr(take.file);
        long end = -1;
        if (std::fseek(take.file, 0, SEEK_END) == 0) end = std::ftell(take.file);
        const uint64_t on_disk = end > long(EMPTY_WAV_SIZE) ? uint64_t(end) - EMPTY_WAV_SIZE : 0;
        data = on_disk;
        if (take.block_align) data -= data % take.block_align;
        // An odd chunk needs its pad byte; when none reached the disk, one frame (a byte: only
        // 8-bit mono frames are odd) less makes the count even.
        if ((data & 1) && data + 1 > on_disk) data -= 1;
        take.data_bytes = data;
    }
    int ok = !take.error;
    if (data & 1) {
        // The pad byte of an odd data chunk, unless the disk already holds a byte there.
        if (!take.error && std::fputc(0, take.file) == EOF) {
            note_error(take);
            ok = 0;
        }
    }
    errno = 0;
    if (!write_sizes(take.file, data)) {
        note_error(take);
        ok = 0;
    }
    if (std::fclose(take.file) != 0) {
        note_error(take);
        ok = 0;
    }
    take.file = nullptr;
    return ok;
}

double take_seconds(const TakeFile &take) {
    if (!take.block_align || !take.sample_rate) return 0.0;
    // The frame count is far below 2^63, so it converts as a signed integer: the 32-bit build
    // then loads it exactly instead of correcting an unsigned conversion with x87 arithmetic.
    const int64_t frames = static_cast<int64_t>(take.data_bytes / take.block_align);
    return double(frames) / double(take.sample_rate);
}

} // namespace svs
