#include "frontend/channels.h"

#include <cstring>

namespace svs {

uint32_t mix_stereo(int mode, const int16_t *in, int16_t *out, uint32_t pairs) {
    // Each output value depends on values at or after its own place: in place is safe.
    switch (mode) {
    case SVS_MODE_MONO:
        for (uint32_t i = 0; i < pairs; i++) out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
        return pairs;
    case SVS_MODE_LEFT:
        for (uint32_t i = 0; i < pairs; i++) out[i] = in[2 * i];
        return pairs;
    case SVS_MODE_RIGHT:
        for (uint32_t i = 0; i < pairs; i++) out[i] = in[2 * i + 1];
        return pairs;
    case SVS_MODE_SWAP:
        for (uint32_t i = 0; i < pairs; i++) {
            const int16_t left = in[2 * i], right = in[2 * i + 1];
            out[2 * i] = right;
            out[2 * i + 1] = left;
        }
        return 2 * pairs;
    default:
        if (out != in) std::memcpy(out, in, sizeof(int16_t) * 2 * pairs);
        return 2 * pairs;
    }
}

} // namespace svs
