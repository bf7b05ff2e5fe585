// Samples to 16-bit values, written once for every way in: the bytes of 8 and 16-bit WAV files,
// and floats for the streaming API's svs_encode_float and the front end's reading of deeper and
// float files (with TPDF dither, or plainly rounded without it).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace svs {

// The values of a PCM WAV file's bytes as 16-bit values, in place (values bytes of value_bytes
// each at the start of pcm): little-endian 16-bit values whatever the host, or unsigned bytes,
// where v becomes (v - 128) * 256, converted from the last down so that no byte is overwritten
// before it is read. Written once for WAVtoMP3's reader and the front end's plain reader.
inline void wav_values_to_16(int16_t *pcm, size_t values, size_t value_bytes) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(pcm);
    if (value_bytes == 1) {
        for (size_t i = values; i-- > 0;) pcm[i] = static_cast<int16_t>(uint16_t((bytes[i] << 8) ^ 0x8000));
    } else {
        for (size_t i = 0; i < values; i++) pcm[i] = static_cast<int16_t>(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
}

// v * 32768 rounded to the nearest value, halves away from zero, held within -32768..32767; a
// NaN is 0. v * 32768 is exact in a double, and so is the half added to it, so truncation
// rounds (without the C library's rounding, which the library never calls for its numbers).
inline int16_t float_to_16(float v) {
    if (!(v == v)) return 0;
    const double scaled = static_cast<double>(v) * 32768.0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5));
}

// TPDF dither: the sum of two independent uniform values of one step each, added before the
// rounding to 16 bits, so that the error left is noise independent of the signal rather than
// distortion that follows it. A fixed seed makes every conversion of the same input give the
// same bytes.
struct Dither {
    uint32_t state = 0x2545F491u;
    float uniform() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state >> 8) * (1.0f / 16777216.0f);
    }
};

// v to 16 bits with the dither d added (NaN as 0), rounded, held within -32768..32767.
inline int16_t dithered_to_16(float v, Dither &d) {
    double x = double(v) * 32768.0;
    if (std::isnan(x)) x = 0;
    x += double(d.uniform()) - double(d.uniform());
    x = std::floor(x + 0.5);
    if (x > 32767) x = 32767;
    if (x < -32768) x = -32768;
    return static_cast<int16_t>(x);
}

} // namespace svs
