// The encoder context's routines: one context per output file. The context owns the frame
// header and settings, the frame-length arithmetic (padding slot, frame_bits, mean_bits), the
// de-interleaved samples and the subband buffer, and runs the stages of every frame in order
// (the steps in encoder/pipeline.h):
// psychoacoustic model, polyphase filterbank, hybrid MDCT, iteration loop, formatter. The
// record itself is in encoder/context.h, for the stages' tests and tools.
#pragma once

#include <cstdint>

#include "common/layer3.h"
#include "frame/frame_data.h"

namespace svs {

struct EncoderContext;

// What encoder_open tells its caller.
struct EncoderSizes {
    int values_per_block; // 16-bit values per block: 2304 for two channels, 1152 for one
    int buffer_size;      // bytes of the output buffer every later call needs: 2048
};

// ---- Construction --------------------------------------------------------------------------

// Opens a context for config: every stage set to start from silence, with the tables of the
// config's rate. Everything the context needs is allocated here, nothing later. Returns null
// when the config is not legal (sample rate, mode or bitrate) or the memory cannot be had.
// Prints nothing.
EncoderContext *encoder_open(const CodecConfig &config);

// Frees the context and all it holds; null is allowed.
void encoder_close(EncoderContext *ctx);

// Runs the analysis of the coming frames (model, filterbank, MDCT) and the formatting of the
// looped ones on threads - 1 threads of the context's own (at most one per channel and one
// for the formatter) while the calling thread takes the frames through the loops in order;
// the bytes are those of one thread. 1 (or less) keeps everything on the
// caller's thread. Called once, before the first frame. Returns 0 when the memory cannot be
// had (the context then stays on one thread); threads the system refuses are left out.
int encoder_set_threads(EncoderContext &ctx, int threads);

// The codings of the loops: classic (the default, and what WAVtoMP3 writes) and high (noise
// allocation against the masking threshold, a reservoir that saves for attacks, joint
// stereo). High runs on the calling thread alone, so that its bytes never depend on threads.
enum { ENCODER_CODING_CLASSIC = 0, ENCODER_CODING_HIGH = 1 };

// Chooses the coding, and for the high coding of a two-channel stream joint stereo (mode 1,
// mid/side chosen per frame) when joint is 1. Called once, before encoder_set_threads and the
// first frame. Returns 0 (nothing changed) for an unknown coding, or joint with classic.
int encoder_set_coding(EncoderContext &ctx, int coding, int joint);

// Variable bitrate at level (0..9, average 0), or an average of kbps (average 1, 32..320):
// every frame then takes its own bitrate. Only with the high coding, before the first frame.
// Returns 1, or 0 for a setting it cannot take.
int encoder_set_vbr(EncoderContext &ctx, int average, int level_or_kbps);

// ---- Info ----------------------------------------------------------------------------------

const EncoderSizes &encoder_sizes(const EncoderContext &ctx);

// 1 when a frame of the context could not be formatted (memory), or broke an invariant of the
// stream (bitstream/frame_check.h) and was left out: the stream is damaged and must not be
// kept.
int encoder_failed(const EncoderContext &ctx);

// ---- Encoding ------------------------------------------------------------------------------

// Encodes one frame of 1152 sample frames from block (values_per_block values, interleaved
// left, right for two channels; a short last block arrives completed with silence). Writes the
// bytes of the stream that fall due into buffer and returns their count. count, the number of
// values read from the file, is not used.
int encoder_encode(EncoderContext &ctx, int count, const int16_t *block, uint8_t *buffer);

// With threads (encoder_set_threads): takes one block into the ring of frames waiting for the
// loops; when the ring is full the oldest frame is finished first and its bytes written into
// buffer. Returns their count. Without threads it is encoder_encode.
int encoder_queue(EncoderContext &ctx, const int16_t *block, uint8_t *buffer);

// Finishes every frame encoder_queue took, in order, their bytes one behind the other in
// buffer (at most buffer_size bytes per frame). Returns the byte count; 0 without threads.
int encoder_drain(EncoderContext &ctx, uint8_t *buffer);

// Frames encoder_queue took whose bytes were not written yet (at most CREW_RING +
// CREW_FORMAT_SLOTS); 0 without threads. (The high coding holds one block back, its model
// running a frame ahead of its loops, until the next block or encoder_exit: the stream's
// flush bound covers that frame.)
long encoder_waiting(const EncoderContext &ctx);

// Completes the stream into buffer: a frame of silence that brings out the end of the source
// (when any frame was encoded), then every frame still waiting at its full length. Returns the
// byte count. The context takes no more frames after it; encoder_close frees it.
int encoder_exit(EncoderContext &ctx, uint8_t *buffer);

// ---- For tools that drive the stages -------------------------------------------------------

// The serial stages of a frame whose analysis is in the context's frame records: the frame
// length, the loops and the formatter (the lines' signs as the loops left them). Returns the
// bytes that fall due.
int encode_analysed_frame(EncoderContext &ctx, uint8_t *buffer);

// The first half of encode_analysed_frame: the frame length and the loops, with the results
// left in the frame records (for a caller that formats the frame elsewhere). The analysis is
// read from spectrum, ratio and pe (the frame records' own, or the same values kept
// elsewhere); the block types from the records' side information. prepared, when given, holds
// prepare_lines (and prepare_allowed) of each granule and channel of spectrum.
struct PreparedLines;
void loop_analysed_frame(EncoderContext &ctx, double (*spectrum)[MAX_CHANNELS][LINES_PER_GRANULE], PsyRatio &ratio,
                         double (*pe)[MAX_CHANNELS], const PreparedLines (*prepared)[MAX_CHANNELS]);

// Decides the padding slot of the next frame and works out its frame_bits and mean_bits.
// encoder_encode calls it once per frame.
void next_frame_length(EncoderContext &ctx);

// The frame-length arithmetic of the context, as the last frame (or encoder_open) left it.
struct FrameLength {
    int whole_slots;      // whole bytes of the mean frame length
    double slot_fraction; // its fractional byte, in [0, 1)
    double slot_lag;      // padding accumulator
    int frame_bits;       // the current frame, padding slot included
    int mean_bits;        // the current frame's mean budget of one granule, all channels
};
FrameLength encoder_frame_length(const EncoderContext &ctx);

// The lengths of the frames made so far (the flush frame included), for the Info frame.
struct FrameIndex;
const FrameIndex &encoder_frame_index(const EncoderContext &ctx);

// The header of the frame in progress and the settings the stages share; they live in the
// context and are changed only by it.
const FrameHeader &encoder_header(const EncoderContext &ctx);
const FrameSettings &encoder_settings(const EncoderContext &ctx);

// The current frame's de-interleaved samples, one row of 1152 per channel (row 1 silent for a
// one-channel stream).
const int16_t (*encoder_pcm(const EncoderContext &ctx))[SAMPLES_PER_FRAME];

// Sample rates (kHz) by sampling_frequency. The frame length is worked out from these doubles
// rather than from the integer rates: the rounding of that quotient decides which frames are
// padded, so it is part of the stream's bits.
extern const double sample_rate_khz[SAMPLING_FREQUENCIES];

} // namespace svs
