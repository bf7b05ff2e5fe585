// Float samples to 16-bit values, written once for every way in: the streaming API's
// svs_encode_float and the front end's reading of deeper and float files (with TPDF dither, or
// plainly rounded without it).
#pragma once

#include <cmath>
#include <cstdint>

namespace svs {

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
