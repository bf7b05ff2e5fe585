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
#include "encoder/pipeline.h"
#include "quantize/high_loop.h"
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

const int16_t (*encoder_pcm(const EncoderContext &ctx))[SAMPLES_PER_FRAME] { return ctx.analysis.pcm; }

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

int encoder_set_coding(EncoderContext &ctx, int coding, int joint) {
    if (coding != ENCODER_CODING_CLASSIC && coding != ENCODER_CODING_HIGH) return 0;
    if (joint && coding != ENCODER_CODING_HIGH) return 0;
    if (ctx.crew || ctx.frames_encoded > 0) return 0;
    ctx.coding = coding;
    high_reset(ctx.high);
    if (coding == ENCODER_CODING_HIGH && joint && ctx.settings.channels == 2) {
        ctx.header.mode = 1;
        ctx.settings.mode = 1;
    }
    return 1;
}

int encoder_set_vbr(EncoderContext &ctx, int average, int level_or_kbps) {
    if (ctx.coding != ENCODER_CODING_HIGH || ctx.frames_encoded > 0) return 0;
    if (average) {
        if (level_or_kbps < 32 || level_or_kbps > 320) return 0;
        vbr_reset_average(ctx.vbr, level_or_kbps);
    } else {
        if (level_or_kbps < 0 || level_or_kbps >= VBR_LEVELS) return 0;
        vbr_reset_level(ctx.vbr, level_or_kbps);
    }
    ctx.vbr_on = 1;
    return 1;
}

int encoder_set_threads(EncoderContext &ctx, int threads) {
    // The high coding's loops read the frame records as the analysis leaves them, in order, on
    // the calling thread.
    if (ctx.coding == ENCODER_CODING_HIGH) return 1;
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

namespace {

void take_block_fields(GranuleInfo &to, const GranuleInfo &from) {
    to.window_switching_flag = from.window_switching_flag;
    to.block_type = from.block_type;
    to.mixed_block_flag = from.mixed_block_flag;
}

void give_psy_output(FrameRecords &f, int gr, int ch, const PsyOutput &out) {
    std::memcpy(f.psy_ratio.l[gr][ch], out.ratio_l, sizeof out.ratio_l);
    std::memcpy(f.psy_ratio.s[gr][ch], out.ratio_s, sizeof out.ratio_s);
    f.perceptual_entropy[gr][ch] = out.pe;
    take_block_fields(f.side_info.granule[gr][ch], out.blocks);
}

// Granule gr of what the model gave a frame.
PsyOutput psy_output_of(const ChannelModel &m, int gr) {
    PsyOutput o;
    std::memcpy(o.ratio_l, m.ratio_l[gr], sizeof o.ratio_l);
    std::memcpy(o.ratio_s, m.ratio_s[gr], sizeof o.ratio_s);
    o.pe = m.pe[gr];
    o.blocks = GranuleInfo{};
    take_block_fields(o.blocks, m.granule[gr]);
    return o;
}

// The high coding's frame: the model takes the new block, the filterbank and the loops the
// block before it. The model hands out, at the call of a granule, the block type it decided
// at the call before, now revised by the analysis of the new granule; run a granule ahead,
// that is the block type of the granule before, which is the one the loops code next. So
// granule k of the coded frame takes what the model handed out at the call of granule k + 1.
int encode_high(EncoderContext &ctx, const int16_t *block, uint8_t *buffer) {
    HighLookahead &a = ctx.ahead;
    const int channels = ctx.settings.channels;
    FramePcm &next = a.pcm;
    FramePcm &pcm = ctx.analysis.pcm;
    // The block the loops take now (silence before the first).
    std::memcpy(pcm, next, sizeof pcm);
    take_block(next, block, channels);

    FrameRecords &f = ctx.frame;
    ChannelModel *out = ctx.analysis.model;
    for (int ch = 0; ch < channels; ch++) model_channel(ctx, next[ch], ch, out[ch]);
    const bool first = a.blocks_taken == 0;
    a.blocks_taken++;
    if (!first)
        for (int ch = 0; ch < channels; ch++) {
            give_psy_output(f, 0, ch, a.last[ch]);
            give_psy_output(f, 1, ch, psy_output_of(out[ch], 0));
        }
    for (int ch = 0; ch < channels; ch++) a.last[ch] = psy_output_of(out[ch], 1);
    if (first) {
        // The model's first call decided the granule before the stream, which is never coded
        // (silence, as a decoder starts): the block switching goes on from its type.
        for (int ch = 0; ch < channels; ch++) ctx.check.previous_block_type[ch] = out[ch].granule[0].block_type;
        writer_begin(ctx.writer, buffer);
        return 0;
    }
    for (int ch = 0; ch < channels; ch++) filter_channel(ctx, pcm[ch], ch, f.side_info.granule, f.spectrum);
    return encode_analysed_frame(ctx, buffer);
}

// The classic coding's frame on the caller's thread: the steps the crew's lanes and its
// caller run (encoder/pipeline.h), one after the other.
int encode_classic(EncoderContext &ctx, const int16_t *block, uint8_t *buffer) {
    FrameAnalysis &a = ctx.analysis;
    const int channels = ctx.settings.channels;
    take_block(a.pcm, block, channels);
    for (int ch = 0; ch < channels; ch++) {
        analyse_model(ctx, a, ch);
        analyse_lines(ctx, a, ch);
    }
    loop_frame(ctx, a);
    FrameRecords &f = ctx.frame;
    return format_looped_frame(ctx, ctx.settings, ctx.length.frame_bits, f.quantized, a.negative, f.side_info,
                               f.scalefactors, buffer);
}

} // namespace

int encoder_encode(EncoderContext &ctx, int /*count*/, const int16_t *block, uint8_t *buffer) {
    if (ctx.coding == ENCODER_CODING_HIGH) return encode_high(ctx, block, buffer);
    if (ctx.crew) {
        const int n = crew_queue(*ctx.crew, block, buffer);
        return n + crew_drain(*ctx.crew, buffer + n);
    }
    return encode_classic(ctx, block, buffer);
}

void loop_analysed_frame(EncoderContext &ctx, double (*spectrum)[MAX_CHANNELS][LINES_PER_GRANULE], PsyRatio &ratio,
                         double (*pe)[MAX_CHANNELS], const PreparedLines (*prepared)[MAX_CHANNELS]) {
    ctx.frames_encoded++;
    FrameRecords &f = ctx.frame;
    if (ctx.vbr_on) {
        // The frame's bitrate comes out of its loops.
        FrameLength &len = ctx.length;
        len.frame_bits = vbr_iteration_loop(ctx.vbr, ctx.quantize, spectrum, ratio, f.side_info, f.quantized,
                                            f.scalefactors, ctx.settings);
        len.mean_bits = vbr_mean_bits(len.frame_bits, ctx.settings.channels, ctx.header.error_protection);
        frame_index_add(ctx.index, len.frame_bits / 8);
        return;
    }
    next_frame_length(ctx);
    if (ctx.coding == ENCODER_CODING_HIGH) {
        high_iteration_loop(ctx.high, ctx.quantize, spectrum, ratio, f.side_info, f.quantized, ctx.length.mean_bits,
                            f.scalefactors, ctx.settings, ctx.length.frame_bits,
                            BITRATE_KBPS[ctx.header.bitrate_index]);
    } else {
        iteration_loop(ctx.quantize, pe, spectrum, ratio, f.side_info, f.quantized, ctx.length.mean_bits,
                       ctx.settings.channels, f.scalefactors, ctx.settings, ctx.length.frame_bits, prepared);
    }
    frame_index_add(ctx.index, ctx.length.frame_bits / 8);
}

int encode_analysed_frame(EncoderContext &ctx, uint8_t *buffer) {
    FrameRecords &f = ctx.frame;
    loop_analysed_frame(ctx, f.spectrum, f.psy_ratio, f.perceptual_entropy, nullptr);
    // The signs as the loops left the lines (mid/side stereo turns them into the coded pair's).
    FrameSigns negative;
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < ctx.settings.channels; ch++) sign_mask(f.spectrum[gr][ch], negative[gr][ch]);
    return format_looped_frame(ctx, ctx.settings, ctx.length.frame_bits, f.quantized, negative, f.side_info,
                               f.scalefactors, buffer);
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
    if (ctx.coding == ENCODER_CODING_HIGH && ctx.ahead.blocks_taken > 0) {
        // The block the model took last is still to be coded, before the frame of silence.
        static const int16_t silence[MAX_CHANNELS * SAMPLES_PER_FRAME] = {};
        const int n = encode_high(ctx, silence, buffer);
        buffer += n;
        drained += n;
        writer_continue(ctx.writer, buffer);
    }
    if (ctx.frames_encoded > 0) {
        static const int16_t silence[MAX_CHANNELS * SAMPLES_PER_FRAME] = {};
        const int n = encoder_encode(ctx, 0, silence, buffer);
        if (ctx.coding == ENCODER_CODING_HIGH) {
            writer_continue(ctx.writer, buffer + n);
            drained += n;
        }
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
