#include "bitstream/info_frame.h"

#include <cstring>

#include "common/layer3.h"

namespace svs {

namespace {

// Layout of the tag behind the side information: name, flags, frames, bytes, seek table,
// quality; then the extension.
constexpr int TAG_BYTES = 4 + 4 + 4 + 4 + INFO_TOC_ENTRIES + 4;
constexpr int EXTENSION_BYTES = 36;
constexpr uint32_t FLAG_FRAMES = 1, FLAG_BYTES = 2, FLAG_TOC = 4, FLAG_QUALITY = 8;

// The tag starts behind the side information of a frame without CRC (decoders look for it
// there whatever the stream's protection).
int tag_offset(int mode) { return HEADER_BYTES + (mode == 3 ? SIDE_INFO_BYTES_MONO : SIDE_INFO_BYTES_STEREO); }

const int RATES_HZ[3] = {44100, 48000, 32000};

struct Crc16Table {
    uint16_t v[256];
    constexpr Crc16Table() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; k++) c = static_cast<uint16_t>(c & 1 ? (c >> 1) ^ 0xA001 : c >> 1);
            v[i] = c;
        }
    }
};
constexpr Crc16Table CRC16_TABLE;

void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The offset of frame k from the index's entries, between two entries by their mean length.
uint64_t frame_offset(const FrameIndex &index, uint64_t k) {
    if (index.count == 0) return 0;
    const uint64_t j = k / index.stride;
    if (j + 1 >= static_cast<uint64_t>(index.count)) {
        // Behind the last entry: the mean length of the frames from it to the end.
        const uint64_t last = static_cast<uint64_t>(index.count - 1);
        const uint64_t from = last * index.stride;
        const uint64_t left = index.frames - from;
        if (left == 0 || k <= from) return index.offsets[last];
        return index.offsets[last] + (index.bytes - index.offsets[last]) * (k - from) / left;
    }
    const uint64_t a = index.offsets[j], b = index.offsets[j + 1];
    return a + (b - a) * (k - j * index.stride) / index.stride;
}

} // namespace

void frame_index_reset(FrameIndex &index) {
    index.frames = 0;
    index.bytes = 0;
    index.stride = 1;
    index.count = 0;
}

void frame_index_add(FrameIndex &index, int frame_bytes) {
    if (index.frames % index.stride == 0) {
        if (index.count == FRAME_INDEX_ENTRIES) {
            // Keep every other entry: the stride doubles, and this frame may fall between.
            for (int i = 0; i < FRAME_INDEX_ENTRIES / 2; i++) index.offsets[i] = index.offsets[2 * i];
            index.count = FRAME_INDEX_ENTRIES / 2;
            index.stride *= 2;
        }
        if (index.frames % index.stride == 0) index.offsets[index.count++] = index.bytes;
    }
    index.frames++;
    index.bytes += static_cast<uint64_t>(frame_bytes);
}

void frame_index_toc(const FrameIndex &index, uint64_t lead, uint8_t toc[INFO_TOC_ENTRIES]) {
    const uint64_t total = lead + index.bytes;
    int last = 0;
    for (int i = 0; i < INFO_TOC_ENTRIES; i++) {
        const uint64_t k = index.frames * static_cast<uint64_t>(i) / INFO_TOC_ENTRIES;
        const uint64_t at = lead + frame_offset(index, k);
        int v = total ? static_cast<int>(at * 256 / total) : 0;
        if (v > 255) v = 255;
        if (v < last) v = last;
        toc[i] = static_cast<uint8_t>(v);
        last = v;
    }
}

int info_frame_bytes(int sampling_frequency, int bitrate_index) {
    return 144000 * BITRATE_KBPS[bitrate_index] / RATES_HZ[sampling_frequency];
}

int info_bitrate_index(int sampling_frequency, int channels, int stream_index) {
    const int need = tag_offset(channels == 1 ? 3 : 0) + TAG_BYTES + EXTENSION_BYTES;
    if (stream_index > 0 && info_frame_bytes(sampling_frequency, stream_index) >= need) return stream_index;
    for (int i = 1; i < 15; i++)
        if (info_frame_bytes(sampling_frequency, i) >= need) return i;
    return 14;
}

uint16_t info_crc16(uint16_t crc, const uint8_t *data, size_t n) {
    for (size_t i = 0; i < n; i++) crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

int write_info_frame(const InfoFields &f, uint8_t *out, size_t size) {
    const int length = info_frame_bytes(f.sampling_frequency, f.bitrate_index);
    if (size < static_cast<size_t>(length)) return 0;
    std::memset(out, 0, static_cast<size_t>(length));
    // MPEG-1 Layer III, no CRC, never padded; the stream's rate, mode and flags.
    out[0] = 0xFF;
    out[1] = 0xFB;
    out[2] = static_cast<uint8_t>(f.bitrate_index << 4 | f.sampling_frequency << 2 | f.private_bit);
    out[3] = static_cast<uint8_t>(f.mode << 6 | f.copyright << 3 | f.original << 2 | f.emphasis);

    uint8_t *t = out + tag_offset(f.mode);
    std::memcpy(t, f.variable ? "Xing" : "Info", 4);
    uint8_t *e = t + TAG_BYTES; // the extension
    if (f.placeholder) {
        // Only a length that is unknown: a decoder that finds no frame count skips the frame
        // all the same when it is told of bytes, and takes the rest from the frames.
        put32(t + 4, FLAG_BYTES);
        put32(t + 8, 0xFFFFFFFFu);
        e = t + 12;
    } else {
        put32(t + 4, FLAG_FRAMES | FLAG_BYTES | FLAG_TOC | FLAG_QUALITY);
        put32(t + 8, f.frames);
        put32(t + 12, f.bytes);
        std::memcpy(t + 16, f.toc, INFO_TOC_ENTRIES);
        put32(t + 16 + INFO_TOC_ENTRIES, 0);
    }

    std::memcpy(e, f.version, 9);
    e[9] = static_cast<uint8_t>(1 << 4 | (f.method & 15)); // revision 1
    // e[10] lowpass, e[11..14] peak, e[15..18] replay gains, e[19] flags: unknown, 0.
    e[20] = static_cast<uint8_t>(f.kbps > 255 ? 255 : f.kbps);
    const int delay = f.delay < 0 ? 0 : f.delay > INFO_MAX_GAP ? INFO_MAX_GAP : f.delay;
    const int padding = f.padding < 0 ? 0 : f.padding > INFO_MAX_GAP ? INFO_MAX_GAP : f.padding;
    e[21] = static_cast<uint8_t>(delay >> 4);
    e[22] = static_cast<uint8_t>((delay & 15) << 4 | padding >> 8);
    e[23] = static_cast<uint8_t>(padding & 255);
    // The source's rate class in the top two bits: 1 for 44.1 kHz, 2 for 48 kHz, 0 up to 32.
    const int rate_class = f.sampling_frequency == 0 ? 1 : f.sampling_frequency == 1 ? 2 : 0;
    e[24] = static_cast<uint8_t>(rate_class << 6);
    // e[25] gain, e[26..27] preset and surround: 0.
    put32(e + 28, f.placeholder ? 0 : f.bytes);
    e[32] = static_cast<uint8_t>(f.music_crc >> 8);
    e[33] = static_cast<uint8_t>(f.music_crc);
    const uint16_t crc = info_crc16(0, out, static_cast<size_t>(e + 34 - out));
    e[34] = static_cast<uint8_t>(crc >> 8);
    e[35] = static_cast<uint8_t>(crc);
    return length;
}

} // namespace svs
