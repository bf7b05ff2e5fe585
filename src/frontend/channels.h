// The channel modes of a two-channel input, for the WAV reader and the streaming encoder alike:
// one routine, so that WAVtoMP3, the program and a host of the streaming API mix alike.
#pragma once

#include <cstdint>

#include "frontend/wav_reader.h"
#include "svsound.h"

namespace svs {

// Takes pairs stereo sample pairs at in to what mode (an SVS_MODE_ value) makes of them at
// out, which may be in itself: one value per pair for MONO (the mean, rounded down), LEFT and
// RIGHT, the pair exchanged for SWAP, the pair as it is otherwise. Returns the values written.
uint32_t mix_stereo(int mode, const int16_t *in, int16_t *out, uint32_t pairs);

} // namespace svs
