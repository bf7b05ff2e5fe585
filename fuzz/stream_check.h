// A structural check of a Layer III stream of our own, for the fuzzers: every frame header is
// valid and alike (a variable stream's bitrate aside, and joint stereo's mode extension), every frame has the length its bitrate and padding give, the CRC matches,
// and main_data_begin never reaches before the start of the stream nor beyond 511 bytes, nor
// overlaps the main data of the frame before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs_fuzz {

struct BitReader {
    const uint8_t *p;
    size_t bit = 0;
    unsigned get(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; i++, bit++) v = v << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
        return v;
    }
};

inline unsigned crc16(const uint8_t *bytes, size_t length) {
    unsigned crc = 0xFFFF;
    for (size_t i = 2; i < length; i++) {
        if (i == 4 || i == 5) continue;
        for (int b = 7; b >= 0; b--) {
            const unsigned bit = (bytes[i] >> b) & 1u;
            crc = ((crc >> 15) & 1u) != bit ? ((crc << 1) ^ 0x8005u) & 0xFFFF : (crc << 1) & 0xFFFF;
        }
    }
    return crc;
}

// Returns nullptr when the stream is sound, else what is wrong with it.
inline const char *check_stream(const uint8_t *s, size_t size, int *frames_out = nullptr, bool variable = false) {
    static const int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[3] = {44100, 48000, 32000};
    size_t at = 0;
    int frames = 0;
    long reservoir = 0;        // main-data bytes of the frames so far
    long next_limit = 0;       // the largest main_data_begin the next frame may have
    unsigned first_fields = 0; // the header fields every frame shares
    while (at < size) {
        if (size - at < 4) return "a cut header at the end";
        const uint8_t *h = s + at;
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return "no frame sync";
        if (((h[1] >> 1) & 3) != 1) return "not Layer III";
        const int protection = !(h[1] & 1);
        const int bri = h[2] >> 4, sfi = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
        if (bri == 0 || bri == 15) return "free or bad bitrate";
        if (sfi == 3) return "bad sample rate";
        const int mode = h[3] >> 6;
        const unsigned fields = unsigned(h[1]) << 16 | unsigned(h[2] & (variable ? 0x0C : 0xFC)) << 8 |
                                (mode == 1 ? h[3] & 0xCF : h[3]);
        if (frames == 0)
            first_fields = fields;
        else if (fields != first_fields)
            return "header fields change between frames";
        const size_t length = size_t(144000 * kbps[bri] / rates[sfi] + padding);
        if (size - at < length) return "a cut frame at the end";
        const int channels = mode == 3 ? 1 : 2;
        const size_t side = channels == 1 ? 17 : 32;
        const size_t fixed = 4 + (protection ? 2 : 0) + side;
        if (length < fixed) return "frame shorter than its side information";
        if (protection && crc16(h, fixed) != (unsigned(h[4]) << 8 | h[5])) return "CRC mismatch";

        BitReader r{h + 4 + (protection ? 2 : 0)};
        const long main_data_begin = r.get(9);
        r.get(channels == 1 ? 5 : 3);
        r.get(4 * channels);
        long bits = 0;
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < channels; ch++) {
                bits += r.get(12);
                if (r.get(9) > 288) return "big_values above 288";
                r.get(8);
                r.get(4);
                if (r.get(1)) {
                    if (r.get(2) == 0) return "window switching with block type 0";
                    r.get(1);
                    r.get(10);
                    r.get(9);
                } else {
                    r.get(15);
                    r.get(7);
                }
                r.get(3);
            }
        if (main_data_begin > 511) return "main_data_begin above 511";
        if (main_data_begin > reservoir) return "main_data_begin before the stream start";
        if (frames > 0 && main_data_begin > next_limit) return "main data overlaps the frame before";
        const long area = long(length - fixed);
        const long bytes = (bits + 7) / 8;
        if (bytes > main_data_begin + area) return "main data beyond the frame";
        next_limit = main_data_begin + area - bytes;
        reservoir += area;
        at += length;
        frames++;
    }
    if (frames_out) *frames_out = frames;
    return nullptr;
}

} // namespace svs_fuzz
