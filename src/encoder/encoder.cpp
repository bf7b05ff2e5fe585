#include "encoder/encoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "common/layer3.h"
#include "encoder/context.h"
#include "quantize/loop.h"
#include "quantize/quantizer.h"

namespace svs {

const double sample_rate_khz[3] = {44.1, 48.0, 32.0};

namespace {

// The largest frame (320 kbit/s at 32 kHz) is 1440 bytes, and the flush at exit writes at most
// 815 bytes behind the last frame's; the buffer is the size callers have always been given.
constexpr int BUFFER_SIZE = 2048;

// Header nodes that can exist at once: main_data_begin stays within 511 bytes and every frame
// has at least 58 bytes of main data, so at most eight headers wait behind the current one.
constexpr int LARGEST_HEADER_QUEUE = 9;

int sampling_frequency_code(int sample_rate) {
    switch (sample_rate) {
    case 44100: return 0;
    case 48000: return 1;
    case 32000: return 2;
    default: return -1;
    }
}

int bitrate_index_or_fail(int kbps) {
    int index = bitrate_index_of(kbps);
    return index == 0 ? -1 : index;
}

// Gives back what the stages obtained; each release is safe on what was never obtained.
void release_stages(EncoderContext &ctx) {
    psy_release(ctx.psy);
    writer_release_nodes(ctx.writer);
    formatter_release(ctx.formatter);
    loop_release(ctx.quantize);
}

} // namespace

void next_frame_length(EncoderContext &ctx) {
    FrameLength &len = ctx.length;
    // The padding slot: ties, which occur since the fraction is a ratio of small integers, are
    // settled by this very arithmetic, slot_lag being kept from frame to frame.
    if (len.slot_fraction != 0.0) {
        if (len.slot_lag <= len.slot_fraction - 1.0) {
            ctx.header.padding_bit = 1;
            len.slot_lag += 1.0 - len.slot_fraction;
        } else {
            ctx.header.padding_bit = 0;
            len.slot_lag -= len.slot_fraction;
        }
    }
    len.frame_bits = (len.whole_slots + ctx.header.padding_bit) * 8;
    // Header and side information (168 or 288 bits) and the CRC leave the main data.
    const int side_bytes = HEADER_BYTES + (ctx.settings.channels == 1 ? SIDE_INFO_BYTES_MONO : SIDE_INFO_BYTES_STEREO);
    const int fixed_bits = 8 * side_bytes + CRC_BITS * ctx.header.error_protection;
    len.mean_bits = (len.frame_bits - fixed_bits) / GRANULES_PER_FRAME;
}

FrameLength encoder_frame_length(const EncoderContext &ctx) { return ctx.length; }

const FrameIndex &encoder_frame_index(const EncoderContext &ctx) { return ctx.index; }

const FrameHeader &encoder_header(const EncoderContext &ctx) { return ctx.header; }

const FrameSettings &encoder_settings(const EncoderContext &ctx) { return ctx.settings; }

const int16_t (*encoder_pcm(const EncoderContext &ctx))[SAMPLES_PER_FRAME] { return ctx.pcm; }

const EncoderSizes &encoder_sizes(const EncoderContext &ctx) { return ctx.sizes; }

EncoderContext *encoder_open(const CodecConfig &config) {
    const int sf = sampling_frequency_code(config.sample_rate);
    const int br = bitrate_index_or_fail(config.bitrate_kbps);
    if (sf < 0 || (config.mode != 0 && config.mode != 2 && config.mode != 3) || br < 0) return nullptr;

    // Zero-filled: the subband buffer, the samples, the model's history and every frame record
    // start silent, and no stage holds anything yet.
    void *memory = std::calloc(1, sizeof(EncoderContext) + CONTEXT_ALIGNMENT);
    if (!memory) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(memory);
    EncoderContext *ctx = reinterpret_cast<EncoderContext *>((at + CONTEXT_ALIGNMENT - 1) &
                                                             ~static_cast<uintptr_t>(CONTEXT_ALIGNMENT - 1));
    ctx->memory = memory;

    // Every stage sets itself up at its first call in this context.
    psy_reset(ctx->psy);
    polyphase_reset(ctx->filterbank);
    ctx->bands = &sfb_table[sf];
    loop_reset(ctx->quantize, sf);
    writer_reset(ctx->writer);
    frame_check_reset(ctx->check);
    frame_index_reset(ctx->index);
    psy_clear_history(ctx->psy);

    FrameHeader &frame_header = ctx->header;
    FrameSettings &frame_settings = ctx->settings;
    frame_settings.header = &frame_header;
    frame_header.version = 1;
    frame_header.sampling_frequency = sf;
    frame_header.layer = 3;
    frame_header.mode = config.mode;
    frame_header.mode_extension = 0;
    frame_header.bitrate_index = br;
    frame_header.emphasis = config.emphasis;
    frame_header.private_bit = config.private_bit;
    frame_header.error_protection = config.error_protection;
    frame_header.copyright = config.copyright;
    frame_header.original = config.original;
    frame_header.padding_bit = 0;

    frame_settings.mode = frame_header.mode;
    frame_settings.channels = frame_header.mode == 3 ? 1 : 2;

    // Mean frame length in bytes. The quotient is rounded before the product, and the padding
    // of every frame follows from the fraction it leaves: another order of the same arithmetic
    // rounds differently at some rates and pads other frames.
    FrameLength &len = ctx->length;
    const double length = (double(SAMPLES_PER_FRAME) / sample_rate_khz[sf]) * (config.bitrate_kbps * 0.125);
    len.whole_slots = static_cast<int>(length);
    len.slot_fraction = length - len.whole_slots;
    len.slot_lag = -len.slot_fraction;
    len.frame_bits = len.mean_bits = 0;
    if (len.slot_fraction == 0.0) frame_header.padding_bit = 0;

    // Everything the context needs is obtained here: a shortage ends it at its start with
    // nothing written, never with a frame or the masking missing in the middle of the stream.
    if (!psy_prepare(ctx->psy) || !formatter_open(ctx->formatter) ||
        !writer_reserve_nodes(ctx->writer, LARGEST_HEADER_QUEUE) || !loop_prepare(ctx->quantize)) {
        encoder_close(ctx);
        return nullptr;
    }

    build_four_thirds_table();
    ctx->frames_encoded = 0;

    ctx->sizes.values_per_block = SAMPLES_PER_FRAME * frame_settings.channels;
    ctx->sizes.buffer_size = BUFFER_SIZE;
    return ctx;
}

int encoder_set_threads(EncoderContext &ctx, int threads) {
    if (threads <= 1 || ctx.crew) return 1;
    ctx.crew = crew_start(ctx, threads);
    return ctx.crew != nullptr;
}

void encoder_close(EncoderContext *ctx) {
    if (!ctx) return;
    crew_stop(ctx->crew); // its threads first: they work on the stages' state
    ctx->crew = nullptr;
    release_stages(*ctx);
    std::free(ctx->memory);
}

int encoder_encode(EncoderContext &ctx, int /*count*/, const int16_t *block, uint8_t *buffer) {
    if (ctx.crew) {
        const int n = crew_queue(*ctx.crew, block, buffer);
        return n + crew_drain(*ctx.crew, buffer + n);
    }
    const int channels = ctx.settings.channels;
    int16_t (&pcm)[MAX_CHANNELS][SAMPLES_PER_FRAME] = ctx.pcm;
    if (channels == 2) {
        for (int i = 0; i < SAMPLES_PER_FRAME; i++) {
            pcm[0][i] = block[2 * i];
            pcm[1][i] = block[2 * i + 1];
        }
    } else {
        std::memcpy(pcm[0], block, sizeof pcm[0]);
        std::memset(pcm[1], 0, sizeof pcm[1]);
    }
    ctx.win_buf[0] = pcm[0];
    ctx.win_buf[1] = pcm[1];

    FrameRecords &f = ctx.frame;
    const double sample_rate_hz = 1000.0 * sample_rate_khz[ctx.header.sampling_frequency];
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++)
            psy_model(ctx.psy, &pcm[ch][LINES_PER_GRANULE * gr], psy_history(ctx.psy, ch), ch, sample_rate_hz,
                      f.psy_ratio.l[gr][ch], f.psy_ratio.s[gr][ch], f.perceptual_entropy[gr][ch],
                      f.side_info.granule[gr][ch]);

    SubbandSamples &sb = ctx.l3_sb_sample;
    for (int slot = 1; slot <= GRANULES_PER_FRAME; slot++)
        for (int ch = 0; ch < channels; ch++)
            polyphase_analyze_granule(ctx.filterbank, ctx.win_buf[ch], ch, sb[ch][slot]);

    mdct_granules(sb, f.spectrum, channels, f.side_info, GRANULES_PER_FRAME);

    return encode_analysed_frame(ctx, buffer);
}

void loop_analysed_frame(EncoderContext &ctx, double (*spectrum)[MAX_CHANNELS][LINES_PER_GRANULE], PsyRatio &ratio,
                         double (*pe)[MAX_CHANNELS], const PreparedLines (*prepared)[MAX_CHANNELS]) {
    ctx.frames_encoded++;
    next_frame_length(ctx);
    FrameRecords &f = ctx.frame;
    iteration_loop(ctx.quantize, pe, spectrum, ratio, f.side_info, f.quantized, ctx.length.mean_bits,
                   ctx.settings.channels, f.scalefactors, ctx.settings, ctx.length.frame_bits, prepared);
    frame_index_add(ctx.index, ctx.length.frame_bits / 8);
}

int encode_analysed_frame(EncoderContext &ctx, uint8_t *buffer, const PreparedLines (*prepared)[MAX_CHANNELS]) {
    writer_begin(ctx.writer, buffer);
    loop_analysed_frame(ctx, ctx.frame.spectrum, ctx.frame.psy_ratio, ctx.frame.perceptual_entropy, prepared);
    FrameRecords &f = ctx.frame;
    format_frame(ctx.formatter, ctx.writer, ctx.quantize.huffman, ctx.length.frame_bits, ctx.settings, f.quantized,
                 f.side_info, f.scalefactors, f.spectrum, &ctx.check);

    return writer_bytes(ctx.writer);
}

int encoder_queue(EncoderContext &ctx, const int16_t *block, uint8_t *buffer) {
    if (!ctx.crew) return encoder_encode(ctx, 0, block, buffer);
    return crew_queue(*ctx.crew, block, buffer);
}

int encoder_drain(EncoderContext &ctx, uint8_t *buffer) { return ctx.crew ? crew_drain(*ctx.crew, buffer) : 0; }

long encoder_waiting(const EncoderContext &ctx) { return ctx.crew ? crew_waiting(*ctx.crew) : 0; }

int encoder_failed(const EncoderContext &ctx) {
    // While the crew formats frames the writer and the check are its formatter's: what it
    // found so far is in the frames it handed back.
    if (ctx.crew && crew_formatting(*ctx.crew)) return crew_failed(*ctx.crew);
    return writer_failed(ctx.writer) || ctx.check.failed ? 1 : 0;
}

int encoder_exit(EncoderContext &ctx, uint8_t *buffer) {
    // The filterbanks and a decoder's synthesis delay the sound by 1057 samples, so the end of
    // the source is still held back after its last block: one frame of silence brings it out.
    // It also spares decoders a stream of a single frame, which they cannot synchronise to.
    // The flush frame leaves the writer at a byte boundary behind its bytes in buffer, and the
    // completion of the waiting frames continues there.
    int drained = 0;
    if (ctx.crew) {
        // Frames still in the ring (a caller that did not drain) come first.
        drained = crew_drain(*ctx.crew, buffer);
        buffer += drained;
    }
    if (ctx.frames_encoded > 0) {
        static const int16_t silence[MAX_CHANNELS * SAMPLES_PER_FRAME] = {};
        const int n = encoder_encode(ctx, 0, silence, buffer);
        if (ctx.crew) {
            // The crew's formatter wrote the flush frame into a buffer of its own and its bytes
            // were copied here: the completion goes on behind them.
            writer_continue(ctx.writer, buffer + n);
            drained += n;
        }
    } else {
        writer_begin(ctx.writer, buffer);
    }
    ctx.frames_encoded = 0;

    // The frames whose headers still wait are completed; the queue then stays empty.
    writer_finish(ctx.writer);
    return drained + writer_bytes(ctx.writer);
}

} // namespace svs
