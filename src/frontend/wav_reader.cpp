#include "frontend/wav_reader.h"

#include <cstring>

#include "platform/platform.h"

namespace svs {

namespace {

// A chunk size from here on cannot be skipped with a signed 32-bit count, nor counted as
// samples by the progress; such files are refused rather than walked.
constexpr uint32_t LARGEST_CHUNK = 0x7fffffffu;

constexpr int FORMAT_BODY_BYTES = 16;

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t le16(const unsigned char *p) {
    return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8));
}

// Closes the reader's file unless it is the standard input, which belongs to the host.
void release_file(PcmReader &reader) {
    if (reader.is_open && reader.file != stdin) std::fclose(reader.file);
    reader.file = nullptr;
    reader.is_open = 0;
}

// Reads a chunk header; 0 when it cannot be read.
int read_chunk_header(FILE *file, char id[4], uint32_t &size) {
    unsigned char header[8];
    if (std::fread(header, 4, 2, file) != 2) return 0;
    std::memcpy(id, header, 4);
    size = le32(header + 4);
    return 1;
}

} // namespace

int wav_open(PcmReader &reader, const char *path) {
    reader.error = 0;
    reader.is_open = 0;
    if (!path) platform_binary_stdin();
    reader.file = path ? std::fopen(path, "rb") : stdin;
    if (!reader.file) {
        reader.error = WAV_CANNOT_OPEN;
        reader.remaining_values = 0;
        return 0;
    }
    reader.is_open = 1;

    unsigned char riff[12];
    if (std::fread(riff, 1, sizeof riff, reader.file) != sizeof riff)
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

int find_format(PcmReader &reader) {
    unsigned char format[FORMAT_BODY_BYTES];
    bool format_seen = false;
    char id[4];
    uint32_t size;

    if (!read_chunk_header(reader.file, id, size)) {
        reader.error = WAV_UNEXPECTED_END;
        return 0;
    }
    while (std::memcmp(id, "data", 4) != 0) {
        if (size > LARGEST_CHUNK) {
            reader.error = WAV_UNKNOWN_SUBTYPE;
            return 0;
        }
        uint32_t skip = size;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size < FORMAT_BODY_BYTES) {
                reader.error = WAV_UNKNOWN_SUBTYPE;
                return 0;
            }
            if (std::fread(format, 1, FORMAT_BODY_BYTES, reader.file) != FORMAT_BODY_BYTES) {
                reader.error = WAV_UNEXPECTED_END;
                return 0;
            }
            format_seen = true;
            skip -= FORMAT_BODY_BYTES;
        }
        // A chunk of odd size is followed by a pad byte.
        skip_bytes(reader.file, skip + (size & 1));
        if (!read_chunk_header(reader.file, id, size)) {
            reader.error = WAV_UNEXPECTED_END;
            return 0;
        }
    }

    if (!format_seen) {
        reader.error = WAV_NO_FORMAT;
        return 0;
    }
    const int format_tag = le16(format);
    const int channels = le16(format + 2);
    const int bits = le16(format + 14);
    // The block holds two bytes per value, and the channel handling knows one or two channels.
    // The data chunk is never skipped, so its size needs no bound: a streamed file declares
    // 0xFFFFFFFF for "unknown", and reading simply ends where the file does.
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
    return 1;
}

void skip_bytes(FILE *file, uint32_t n) {
    unsigned char scratch[256];
    for (; n >= sizeof scratch; n -= sizeof scratch)
        (void)!std::fread(scratch, 1, sizeof scratch, file);
    if (n > 0) (void)!std::fread(scratch, 1, n, file);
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

    if (reader.remaining_values == 0 || !reader.is_open) return 0;
    if (want < reader.remaining_values) {
        reader.remaining_values -= want;
    } else {
        want = reader.remaining_values;
        reader.remaining_values = 0;
    }

    const size_t item_bytes = static_cast<size_t>(reader.bits_per_sample / 8);
    const uint32_t got = static_cast<uint32_t>(std::fread(block, item_bytes, want, reader.file));
    if (reader.remaining_values == 0 || got == 0) {
        reader.remaining_values = 0;
        release_file(reader);
    }

    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(block);
    if (reader.bits_per_sample == 8) {
        // Unsigned bytes to signed 16-bit, in place from the last value down so that no byte
        // is overwritten before it is read: v becomes (v - 128) * 256.
        for (uint32_t i = got; i-- > 0;)
            block[i] = static_cast<int16_t>(uint16_t((bytes[i] << 8) ^ 0x8000));
    } else {
        // The samples are little-endian whatever the host.
        for (uint32_t i = 0; i < got; i++) block[i] = le16(bytes + 2 * i);
    }

    // Only the values read take part; a pair cut short by the end of the file is completed
    // with silence before its channels are exchanged.
    uint32_t produced = got;
    if (reader.stereo == 1) {
        switch (reader.channel_mode) {
        case MONO:
            produced = got / 2;
            for (uint32_t i = 0; i < produced; i++)
                block[i] = static_cast<int16_t>((block[2 * i] + block[2 * i + 1]) >> 1);
            break;
        case LEFTMONO:
            produced = got / 2;
            for (uint32_t i = 0; i < produced; i++) block[i] = block[2 * i];
            break;
        case RIGHTMONO:
            produced = got / 2;
            for (uint32_t i = 0; i < produced; i++) block[i] = block[2 * i + 1];
            break;
        case SWAP:
            if (got & 1) block[got] = 0;
            produced = (got + 1) & ~1u;
            for (uint32_t i = 0; i < produced; i += 2) {
                const int16_t left = block[i];
                block[i] = block[i + 1];
                block[i + 1] = left;
            }
            break;
        case KEEP:
            break;
        }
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
