#include "frontend/wav_reader.h"
#include "frontend/bytes.h"

#include "frontend/channels.h"
#include "frontend/riff_walk.h"
#include "frontend/samples.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"

namespace svs {

namespace {

constexpr int FORMAT_BODY_BYTES = 16;

// A field of the format chunk as a signed 16-bit value, as WAVtoMP3 always read them.
int16_t signed16(const unsigned char *p) {
    return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8));
}

// Closes the reader's file unless it is the standard input, which belongs to the host.
void release_file(PcmReader &reader) {
    if (reader.is_open && reader.file != stdin) std::fclose(reader.file);
    reader.file = nullptr;
    reader.is_open = 0;
}

// Reads up to n bytes, as many as the stream has. A read that a signal interrupted is taken up
// again where it stopped: on a pipe it is no end of the data. Bytes, not items, are counted, so
// an item cut by the interruption is not lost. failed is set for any other read error.
size_t read_bytes(FILE *file, void *to, size_t n, int &failed) {
    size_t got = 0;
    while (got < n) {
        errno = 0;
        const size_t k = std::fread(static_cast<char *>(to) + got, 1, n - got, file);
        got += k;
        if (got == n || std::feof(file)) break;
        if (std::ferror(file)) {
            if (errno != EINTR) {
                failed = 1;
                break;
            }
            std::clearerr(file);
        } else if (k == 0) {
            // Neither the end nor an error, yet nothing comes: no data to trust either.
            failed = 1;
            break;
        }
    }
    return got;
}

} // namespace

int wav_open(PcmReader &reader, const char *path) {
    reader.error = 0;
    reader.is_open = 0;
    reader.to_end = 0;
    reader.read_failed = 0;
    if (!path) platform_binary_stdin();
    FILE *file = path ? std::fopen(path, "rb") : stdin;
    if (!file) {
        reader.error = WAV_CANNOT_OPEN;
        reader.remaining_values = 0;
        return 0;
    }
    return wav_open_stream(reader, file, platform_is_seekable(file));
}

int wav_open_stream(PcmReader &reader, FILE *file, int seekable) {
    reader.error = 0;
    reader.to_end = 0;
    reader.read_failed = 0;
    reader.file = file;
    reader.is_open = 1;
    reader.seekable = seekable;

    unsigned char riff[12];
    if (read_bytes(reader.file, riff, sizeof riff, reader.read_failed) != sizeof riff)
        reader.error = WAV_CANNOT_OPEN;
    else if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        reader.error = WAV_NOT_WAV;
    else
        find_format(reader);

    if (reader.error != 0) {
        release_file(reader);
        reader.remaining_values = 0;
        return 0;
    }
    reader.channel_mode = reader.stereo ? KEEP : MONO;
    return 1;
}

namespace {

// The library's reader as the source of a walk: the format's first 16 bytes are all it reads,
// every other chunk is skipped.
struct ReaderSource {
    PcmReader &reader;
    unsigned char format_body[16];
    bool read(void *to, size_t n) { return read_bytes(reader.file, to, n, reader.read_failed) == n; }
    void skip(uint64_t n) { skip_bytes(reader.file, n, reader.seekable); }
    void format(const unsigned char *body, uint32_t) { std::memcpy(format_body, body, sizeof format_body); }
    void other(const unsigned char *, uint32_t size) { skip(uint64_t(size) + (size & 1)); }
};

} // namespace

int find_format(PcmReader &reader) {
    ReaderSource source{reader, {}};
    uint32_t size = 0;
    const int walked = riff_walk(source, FORMAT_BODY_BYTES, size);
    if (walked != 0) {
        reader.error = walked;
        return 0;
    }
    const unsigned char *format = source.format_body;
    const int format_tag = signed16(format);
    const int channels = signed16(format + 2);
    const int bits = signed16(format + 14);
    // The block holds two bytes per value, and the channel handling knows one or two channels.
    // The data chunk is never skipped, so its size needs no bound: reading ends where the file
    // does if that comes first.
    if (format_tag != 1 || channels < 1 || channels > 2 || (bits != 8 && bits != 16)) {
        reader.error = WAV_UNKNOWN_SUBTYPE;
        return 0;
    }

    reader.sample_rate = static_cast<int32_t>(le32(format + 4));
    reader.stereo = channels - 1;
    reader.bits_per_sample = bits;
    reader.is_signed = bits == 8 ? 0 : 1;
    reader.total_values = bits == 16 ? size >> 1 : size;
    reader.remaining_values = reader.total_values;
    // A writer that could not seek back to the header (a pipe) declares a placeholder, and its
    // data runs to the end of the stream. A regular file saved from such a stream holds more
    // than the placeholder says, so there the two usual marks read to the end too; they are
    // exact (0xFFFFFFFF is no whole number of 16-bit samples, 0x7FFFF000 an unlikely count), so
    // a file whose data chunk merely is that large keeps its declared end.
    reader.to_end = reader.seekable ? size == WAV_UNKNOWN_DATA_SIZE || size == 0xFFFFFFFFu
                                    : size >= WAV_UNKNOWN_DATA_SIZE;
    return 1;
}

void skip_bytes(FILE *file, uint64_t n, int seekable) {
    // Seeking past the end is allowed; the next chunk header then cannot be read.
    if (seekable && platform_seek_forward(file, n)) return;
    unsigned char scratch[256];
    int failed = 0;
    while (n > 0) {
        const size_t piece = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        const size_t got = read_bytes(file, scratch, piece, failed);
        if (got < piece) return; // the end of the stream: nothing more to skip
        n -= got;
    }
}

int wav_read(PcmReader &reader, int count, int16_t *block) {
    if (count > WAV_BLOCK_VALUES) count = WAV_BLOCK_VALUES;
    if (count < 0) count = 0;
    const bool to_one_channel = reader.stereo == 1 && (reader.channel_mode == MONO ||
                                                      reader.channel_mode == LEFTMONO ||
                                                      reader.channel_mode == RIGHTMONO);
    uint32_t want = static_cast<uint32_t>(count);
    if (to_one_channel) want = 2 * want;
    // Never more than the block holds, whatever the caller asks.
    if (want > WAV_BLOCK_VALUES) want = WAV_BLOCK_VALUES;

    if (!reader.is_open || (reader.remaining_values == 0 && !reader.to_end)) return 0;
    if (reader.to_end) {
        // The declared size counts for the progress alone; the stream's end ends the data.
        reader.remaining_values -= want < reader.remaining_values ? want : reader.remaining_values;
    } else if (want < reader.remaining_values) {
        reader.remaining_values -= want;
    } else {
        want = reader.remaining_values;
        reader.remaining_values = 0;
    }

    const size_t item_bytes = static_cast<size_t>(reader.bits_per_sample / 8);
    const uint32_t got = static_cast<uint32_t>(
        read_bytes(reader.file, block, item_bytes * want, reader.read_failed) / item_bytes);
    if ((reader.remaining_values == 0 && !reader.to_end) || got == 0 || (reader.to_end && got < want)) {
        reader.remaining_values = 0;
        release_file(reader);
    }

    wav_values_to_16(block, got, item_bytes);

    // Only the values read take part; a pair cut short by the end of the file is completed
    // with silence before its channels are exchanged.
    uint32_t produced = got;
    if (reader.stereo == 1 && reader.channel_mode != KEEP) {
        if (reader.channel_mode == SWAP && (got & 1)) block[got] = 0;
        const uint32_t pairs = reader.channel_mode == SWAP ? (got + 1) / 2 : got / 2;
        produced = mix_stereo(reader.channel_mode, block, block, pairs);
    }

    for (uint32_t i = produced; i < static_cast<uint32_t>(count); i++) block[i] = 0;
    return static_cast<int>(got);
}

int wav_close(PcmReader &reader) {
    if (!reader.is_open) return 0;
    release_file(reader);
    reader.remaining_values = 0;
    return 1;
}

} // namespace svs
