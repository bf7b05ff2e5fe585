#include "encoder/encoder.h"

#include <cstdlib>
#include <cstring>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "analysis/fft.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "quantize/loop.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"
#include "common/layer3.h"

namespace svs {

const double sample_rate_khz[3] = {44.1, 48.0, 32.0};

namespace {

// The largest frame (320 kbit/s at 32 kHz) is 1440 bytes, and the flush at exit writes at most
// 815 bytes behind the last frame's; the buffer is the size callers have always been given.
constexpr int BUFFER_SIZE = 2048;

// Header nodes that can exist at once: main_data_begin stays within 511 bytes and every frame
// has at least 58 bytes of main data, so at most eight headers wait behind the current one.
constexpr int LARGEST_HEADER_QUEUE = 9;

// Subband samples per channel: slot 0 the previous frame's second granule, slots 1 and 2 the
// current frame's granules.
using SubbandBuffer = double[MAX_CHANNELS][3][SAMPLES_PER_SUBBAND][SUBBANDS];

// The encoder context. There is one per process (one conversion at a time), so it is a single
// module-wide record; a context per conversion would hold one of these.
struct EncoderState {
    FrameHeader header;
    FrameSettings settings;
    FrameLength length;
    int16_t pcm[MAX_CHANNELS][SAMPLES_PER_FRAME];
    SubbandBuffer *l3_sb_sample;
    const int16_t **win_buf; // read position of each row of pcm
    EncoderSizes sizes;
    int frames_encoded;      // frames of the current context, for the flush at exit
    FrameCheck check;        // the invariants of the stream's frames (a broken one fails it)
};

EncoderState enc;

void release_buffers() {
    std::free(enc.l3_sb_sample);
    enc.l3_sb_sample = nullptr;
    std::free(enc.win_buf);
    enc.win_buf = nullptr;
}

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

} // namespace

void next_frame_length() {
    FrameLength &len = enc.length;
    // The padding slot: ties, which occur since the fraction is a ratio of small integers, are
    // settled by this very arithmetic, slot_lag being kept from frame to frame.
    if (len.slot_fraction != 0.0) {
        if (len.slot_lag <= len.slot_fraction - 1.0) {
            enc.header.padding_bit = 1;
            len.slot_lag += 1.0 - len.slot_fraction;
        } else {
            enc.header.padding_bit = 0;
            len.slot_lag -= len.slot_fraction;
        }
    }
    len.frame_bits = (len.whole_slots + enc.header.padding_bit) * 8;
    // Header and side information (168 or 288 bits) and the CRC leave the main data.
    const int side_bytes = HEADER_BYTES + (enc.settings.channels == 1 ? SIDE_INFO_BYTES_MONO : SIDE_INFO_BYTES_STEREO);
    const int fixed_bits = 8 * side_bytes + CRC_BITS * enc.header.error_protection;
    len.mean_bits = (len.frame_bits - fixed_bits) / GRANULES_PER_FRAME;
}

FrameLength encoder_frame_length() { return enc.length; }

const FrameHeader &encoder_header() { return enc.header; }

const FrameSettings &encoder_settings() { return enc.settings; }

const int16_t (*encoder_pcm())[SAMPLES_PER_FRAME] { return enc.pcm; }

const EncoderSizes *encoder_init(const CodecConfig &config) {
    // Every stage sets itself up again at its first call in this context.
    psy_reset();
    polyphase_reset();
    mdct_reset();
    fft_reset();
    loop_reset();

    sfb_long = sfb_table[0].l;
    sfb_short = sfb_table[0].s;
    reservoir_reset();
    writer_reset();
    frame_check_reset(enc.check);

    release_buffers();
    enc.l3_sb_sample = static_cast<SubbandBuffer *>(std::calloc(1, sizeof(SubbandBuffer)));
    enc.win_buf = static_cast<const int16_t **>(std::calloc(2, sizeof(const int16_t *)));
    if (!enc.l3_sb_sample || !enc.win_buf) {
        release_buffers();
        return nullptr;
    }

    std::memset(enc.pcm, 0, sizeof enc.pcm);
    psy_clear_history();

    FrameHeader &frame_header = enc.header;
    FrameSettings &frame_settings = enc.settings;
    frame_settings.header = &frame_header;
    frame_header.version = 1;
    int sf = sampling_frequency_code(config.sample_rate);
    int br = bitrate_index_or_fail(config.bitrate_kbps);
    if (sf < 0 || (config.mode != 0 && config.mode != 2 && config.mode != 3) || br < 0) {
        release_buffers();
        return nullptr;
    }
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
    FrameLength &len = enc.length;
    const double length = (double(SAMPLES_PER_FRAME) / sample_rate_khz[sf]) * (config.bitrate_kbps * 0.125);
    len.whole_slots = static_cast<int>(length);
    len.slot_fraction = length - len.whole_slots;
    len.slot_lag = -len.slot_fraction;
    len.frame_bits = len.mean_bits = 0;
    if (len.slot_fraction == 0.0) frame_header.padding_bit = 0;

    // Everything the context needs is obtained here: a shortage ends it at its start with
    // nothing written, never with a frame or the masking missing in the middle of the stream.
    if (!psy_prepare() || !formatter_open() || !writer_reserve_nodes(LARGEST_HEADER_QUEUE) || !loop_prepare()) {
        release_buffers();
        psy_release();
        writer_release_nodes();
        formatter_release();
        return nullptr;
    }

    build_four_thirds_table();
    enc.frames_encoded = 0;

    enc.sizes.values_per_block = SAMPLES_PER_FRAME * frame_settings.channels;
    enc.sizes.buffer_size = BUFFER_SIZE;
    return &enc.sizes;
}

int encoder_encode(int /*count*/, const int16_t *block, uint8_t *buffer) {
    enc.frames_encoded++;
    writer_begin(buffer);

    const int channels = enc.settings.channels;
    int16_t (&pcm)[MAX_CHANNELS][SAMPLES_PER_FRAME] = enc.pcm;
    if (channels == 2) {
        for (int i = 0; i < SAMPLES_PER_FRAME; i++) {
            pcm[0][i] = block[2 * i];
            pcm[1][i] = block[2 * i + 1];
        }
    } else {
        std::memcpy(pcm[0], block, sizeof pcm[0]);
        std::memset(pcm[1], 0, sizeof pcm[1]);
    }
    enc.win_buf[0] = pcm[0];
    enc.win_buf[1] = pcm[1];

    next_frame_length();
    const int frame_bits = enc.length.frame_bits;

    const double sample_rate_hz = 1000.0 * sample_rate_khz[enc.header.sampling_frequency];
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++)
            psy_model(&pcm[ch][LINES_PER_GRANULE * gr], psy_history(ch), ch, sample_rate_hz, psy_ratio.l[gr][ch],
                      psy_ratio.s[gr][ch], perceptual_entropy[gr][ch], side_info.granule[gr][ch]);

    SubbandBuffer &sb = *enc.l3_sb_sample;
    for (int slot = 1; slot <= GRANULES_PER_FRAME; slot++)
        for (int ch = 0; ch < channels; ch++) polyphase_analyze_granule(enc.win_buf[ch], ch, sb[ch][slot]);

    mdct_granules(sb, spectrum, channels, side_info, GRANULES_PER_FRAME);

    iteration_loop(perceptual_entropy, spectrum, psy_ratio, side_info, quantized, enc.length.mean_bits, channels,
                   scalefactors, enc.settings, frame_bits);

    format_frame(frame_bits, enc.settings, quantized, side_info, scalefactors, spectrum, &enc.check);

    return writer_bytes();
}

int encoder_failed() { return writer_failed() || enc.check.failed ? 1 : 0; }

int encoder_exit(uint8_t *buffer) {
    // The filterbanks and a decoder's synthesis delay the sound by 1057 samples, so the end of
    // the source is still held back after its last block: one frame of silence brings it out.
    // It also spares decoders a stream of a single frame, which they cannot synchronise to.
    // The flush frame leaves the writer at a byte boundary behind its bytes in buffer, and the
    // completion of the waiting frames continues there.
    if (enc.frames_encoded > 0 && enc.l3_sb_sample) {
        static const int16_t silence[MAX_CHANNELS * SAMPLES_PER_FRAME] = {};
        encoder_encode(0, silence, buffer);
    } else {
        writer_begin(buffer);
    }
    enc.frames_encoded = 0;

    // The frames whose headers still wait are completed before the queue goes.
    writer_finish();
    const int written = writer_bytes();

    release_buffers();
    psy_release();
    writer_release_nodes();
    formatter_release();
    return written;
}

} // namespace svs
