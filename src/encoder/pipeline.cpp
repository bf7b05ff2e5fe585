/*
 * Carries one frame from interleaved samples to formatted bytes. Samples are split into channel
 * rows, each channel's model picks block types, and the filterbank and MDCT use those types to
 * make the lines. The loops then work on the lines, and the formatter joins the resulting values
 * with signs saved before the loops ran. Filterbank slots and model history persist in the context
 * between calls, so each channel's frames must pass through in stream order.
 */
#include "encoder/pipeline.h"

#include <cstring>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "bitstream/bitwriter.h"
#include "encoder/context.h"

namespace svs {

void take_block(FramePcm &pcm, const int16_t *block, int channels) {
    if (channels == 2) {
        // Pair i sits at block[2i] and block[2i + 1]: i = 3 reads values 6 and 7.
        for (int i = 0; i < SAMPLES_PER_FRAME; i++) {
            pcm[0][i] = block[2 * i];
            pcm[1][i] = block[2 * i + 1];
        }
    } else {
        // Copies exactly one row, 1152 values or 2304 bytes, so block must hold that many even at
        // the end of the input.
        std::memcpy(pcm[0], block, sizeof pcm[0]);
        std::memset(pcm[1], 0, sizeof pcm[1]);
    }
}

void model_channel(EncoderContext &ctx, const int16_t pcm[SAMPLES_PER_FRAME], int ch, ChannelModel &m) {
    const double sample_rate_hz = 1000.0 * sample_rate_khz[ctx.header.sampling_frequency];
    // Granule 1 starts at sample 576 and uses the history granule 0 has just updated, so the two
    // cannot be swapped.
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        psy_model(ctx.psy, &pcm[LINES_PER_GRANULE * gr], psy_history(ctx.psy, ch), ch, sample_rate_hz, m.ratio_l[gr],
                  m.ratio_s[gr], m.pe[gr], m.granule[gr]);
}

void filter_channel(EncoderContext &ctx, const int16_t pcm[SAMPLES_PER_FRAME], int ch,
                    const GranuleInfo (&blocks)[GRANULES_PER_FRAME][MAX_CHANNELS], FrameLines &spectrum) {
    const int16_t *read = pcm;
    // Granules 0 and 1 go to slots 1 and 2; this loop leaves slot 0 alone. It never moves read
    // itself, relying on the call to advance it.
    for (int slot = 1; slot <= GRANULES_PER_FRAME; slot++)
        polyphase_analyze_granule(ctx.filterbank, read, ch, ctx.l3_sb_sample[ch][slot]);
    mdct_channel_granules(ctx.l3_sb_sample, spectrum, ch, blocks, GRANULES_PER_FRAME);
}

void analyse_model(EncoderContext &ctx, FrameAnalysis &a, int ch) { model_channel(ctx, a.pcm[ch], ch, a.model[ch]); }

void analyse_lines(EncoderContext &ctx, FrameAnalysis &a, int ch) {
    // The MDCT reads the channel's block types alone.
    const ChannelModel &m = a.model[ch];
    // Only column ch gets filled; the other stays uninitialised and must not be read.
    GranuleInfo blocks[GRANULES_PER_FRAME][MAX_CHANNELS];
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) blocks[gr][ch] = m.granule[gr];
    filter_channel(ctx, a.pcm[ch], ch, blocks, a.spectrum);
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
        sign_mask(a.spectrum[gr][ch], a.negative[gr][ch]);
        prepare_lines(a.spectrum[gr][ch], a.prepared[gr][ch]);
        prepare_allowed(ctx.quantize.quantizer, a.spectrum[gr][ch], m.ratio_l[gr], m.ratio_s[gr], m.granule[gr],
                        a.prepared[gr][ch]);
    }
}

void loop_frame(EncoderContext &ctx, FrameAnalysis &a) {
    // The loops read the spectrum where the filterbank left it; the models' few values go into
    // the frame records.
    FrameRecords &records = ctx.frame;
    for (int ch = 0; ch < ctx.settings.channels; ch++) {
        const ChannelModel &m = a.model[ch];
        for (int gr = 0; gr < GRANULES_PER_FRAME; gr++) {
            std::memcpy(records.psy_ratio.l[gr][ch], m.ratio_l[gr], sizeof m.ratio_l[gr]);
            std::memcpy(records.psy_ratio.s[gr][ch], m.ratio_s[gr], sizeof m.ratio_s[gr]);
            records.perceptual_entropy[gr][ch] = m.pe[gr];
            // Copies three fields rather than the whole record, so the lengths, table choices and
            // other fields held there are not overwritten.
            GranuleInfo &g = records.side_info.granule[gr][ch];
            g.block_type = m.granule[gr].block_type;
            g.window_switching_flag = m.granule[gr].window_switching_flag;
            g.mixed_block_flag = m.granule[gr].mixed_block_flag;
        }
    }
    loop_analysed_frame(ctx, a.spectrum, records.psy_ratio, records.perceptual_entropy, a.prepared);
}

int format_looped_frame(EncoderContext &ctx, const FrameSettings &settings, int frame_bits, FrameValues &quant,
                        const FrameSigns &negative, SideInfo &side, const ScaleFactors &sf, uint8_t *out) {
    // Must precede formatting, since the loops leave magnitudes: a 5 on a line marked negative has
    // to reach the formatter as -5.
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < settings.channels; ch++) apply_signs(quant[gr][ch], negative[gr][ch]);
    writer_begin(ctx.writer, out);
    format_signed_frame(ctx.formatter, ctx.writer, ctx.quantize.huffman, frame_bits, settings, quant, side, sf,
                        &ctx.check);
    return writer_bytes(ctx.writer);
}

} // namespace svs
