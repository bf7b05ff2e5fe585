// The steps of a frame, written once for both drivers: the serial one (encoder_encode on the
// caller's thread) and the crew's lanes (encoder/crew.h). A frame's analysis is made per
// channel in two steps, the model and then the filterbank with the MDCT (which needs the block
// types the model gave the same frame); the loops take the analysed frame on the caller's
// thread; one entry formats a looped frame from its values, the signs of its lines kept apart,
// its side information and scalefactors. The serial driver runs the steps one after the other
// on the context's own FrameAnalysis, the crew on the slots of its ring, the two analysis
// steps of a channel on its lanes and the formatting on a lane of its own; what each step
// reads and writes is the same, so the bytes are those of one thread.
#pragma once

#include <cstdint>

#include "bitstream/formatter.h"
#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/loop.h"

namespace svs {

struct EncoderContext;

// What the steps that run side by side write is kept on cache lines of its own.
constexpr int PIPELINE_LINE = 64;

// What a channel's model gives one frame: its ratios, perceptual entropy and block types.
struct alignas(PIPELINE_LINE) ChannelModel {
    double ratio_l[GRANULES_PER_FRAME][LONG_BANDS];
    double ratio_s[GRANULES_PER_FRAME][SHORT_BANDS][SHORT_WINDOWS];
    double pe[GRANULES_PER_FRAME];
    GranuleInfo granule[GRANULES_PER_FRAME]; // the block type fields
};

// One frame's analysis: its samples, and what the two steps of each channel make of them.
// Each row of the spectrum is a whole number of cache lines, and each channel's part of the
// rows below is written by that channel's steps alone.
struct alignas(PIPELINE_LINE) FrameAnalysis {
    int16_t pcm[MAX_CHANNELS][SAMPLES_PER_FRAME]; // take_block
    alignas(PIPELINE_LINE) FrameLines spectrum;
    ChannelModel model[MAX_CHANNELS];
    // What the loops take of the spectrum before they scale it (prepare_lines, prepare_allowed).
    alignas(PIPELINE_LINE) PreparedLines prepared[GRANULES_PER_FRAME][MAX_CHANNELS];
    // The signs of the spectrum (sign_mask), which the scaling of the loops keeps: the
    // formatting gives them to the values.
    alignas(PIPELINE_LINE) uint64_t negative[GRANULES_PER_FRAME][MAX_CHANNELS][SIGN_MASK_WORDS];
};

// The signs of a frame's lines, one mask per granule and channel.
using FrameSigns = uint64_t[GRANULES_PER_FRAME][MAX_CHANNELS][SIGN_MASK_WORDS];

// The samples of a frame, one row per channel.
using FramePcm = int16_t[MAX_CHANNELS][SAMPLES_PER_FRAME];

// One block (interleaved left, right for two channels) into pcm, one row per channel (row 1
// silent for one channel).
void take_block(FramePcm &pcm, const int16_t *block, int channels);

// The model of channel ch over the frame's two granules of pcm, into m. Reads and changes the
// channel's own state of the model alone.
void model_channel(EncoderContext &ctx, const int16_t pcm[SAMPLES_PER_FRAME], int ch, ChannelModel &m);

// The filterbank of channel ch over the frame's two granules of pcm, then the MDCT with the
// block types of blocks[gr][ch], into spectrum[gr][ch]. Reads and changes the channel's own
// filterbank history and subband slots alone.
void filter_channel(EncoderContext &ctx, const int16_t pcm[SAMPLES_PER_FRAME], int ch,
                    const GranuleInfo (&blocks)[GRANULES_PER_FRAME][MAX_CHANNELS], FrameLines &spectrum);

// The first step of channel ch of a frame: model_channel of a.pcm[ch] into a.model[ch].
void analyse_model(EncoderContext &ctx, FrameAnalysis &a, int ch);

// The second step, after the first of the same frame and channel: filter_channel with the
// model's block types, and with the lines what the loops take of them before they scale any
// (a.prepared) and their signs (a.negative).
void analyse_lines(EncoderContext &ctx, FrameAnalysis &a, int ch);

// The loops of an analysed frame, on the caller's thread: the model's values into the
// context's frame records, then the frame length and the loops over a's spectrum with what
// was prepared of it. The results are left in the frame records.
void loop_frame(EncoderContext &ctx, FrameAnalysis &a);

// Formats one looped frame into out with the context's formatter, writer and frame check: the
// values (as the loops left them) get the signs of negative in place, and the frame is coded
// and written. Afterwards side.main_data_begin holds the next frame's. Returns the bytes
// written into out (the frames whose main data is complete).
int format_looped_frame(EncoderContext &ctx, const FrameSettings &settings, int frame_bits, FrameValues &quant,
                        const FrameSigns &negative, SideInfo &side, const ScaleFactors &sf, uint8_t *out);

} // namespace svs
