// The encoder context: one per output file, module-wide. It owns the frame header and
// settings, the frame-length arithmetic (padding slot, frame_bits, mean_bits), the
// de-interleaved samples and the subband buffer, and runs the stages of every frame in order:
// psychoacoustic model, polyphase filterbank, hybrid MDCT, iteration loop, formatter.
#pragma once

#include <cstdint>

#include "encoder/frame_data.h"

namespace svs {

// What encoder_init tells its caller.
struct EncoderSizes {
    int values_per_block; // 16-bit values per block: 2304 for two channels, 1152 for one
    int buffer_size;      // bytes of the output buffer every later call needs: 2048
};

// Opens a context for config. Returns the sizes, or null when the config is not legal (sample
// rate, mode or bitrate) or the context's buffers cannot be had. Prints nothing.
const EncoderSizes *encoder_init(const CodecConfig &config);

// Encodes one frame of 1152 sample frames from block (values_per_block values, interleaved
// left, right for two channels; a short last block arrives completed with silence). Writes the
// bytes of the stream that fall due into buffer and returns their count. count, the number of
// values read from the file, is not used.
int encoder_encode(int count, const int16_t *block, uint8_t *buffer);

// Completes the stream (every frame still waiting is written at its full length) into buffer,
// releases the context and returns the byte count.
int encoder_exit(uint8_t *buffer);

// 1 when a frame of the context could not be formatted (memory), or broke an invariant of the
// stream (bitstream/frame_check.h) and was left out: the stream is damaged and must not be
// kept. Cleared by encoder_init.
int encoder_failed();

// Decides the padding slot of the next frame and works out its frame_bits and mean_bits.
// encoder_encode calls it once per frame; it is exposed for tools that drive the stages.
void next_frame_length();

// The frame-length arithmetic of the open context, as the last frame (or encoder_init) left it.
struct FrameLength {
    int whole_slots;      // whole bytes of the mean frame length
    double slot_fraction; // its fractional byte, in [0, 1)
    double slot_lag;      // padding accumulator
    int frame_bits;       // the current frame, padding slot included
    int mean_bits;        // the current frame's mean budget of one granule, all channels
};
FrameLength encoder_frame_length();

// The header of the frame in progress and the settings the stages share; they live in the
// context and are changed only by it.
const FrameHeader &encoder_header();
const FrameSettings &encoder_settings();

// The current frame's de-interleaved samples, one row of 1152 per channel (row 1 silent for a
// one-channel stream).
const int16_t (*encoder_pcm())[1152];

// Sample rates (kHz) by sampling_frequency. The frame length is worked out from these doubles
// rather than from the integer rates: the rounding of that quotient decides which frames are
// padded, so it is part of the stream's bits.
extern const double sample_rate_khz[3];

} // namespace svs
