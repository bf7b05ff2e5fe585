#include "encoder/encoder.h"

#include <cstdlib>
#include <cstring>

#include "analysis/mdct.h"
#include "analysis/polyphase.h"
#include "analysis/psy_model.h"
#include "analysis/fft.h"
#include "bitstream/bitwriter.h"
#include "bitstream/formatter.h"
#include "quantize/huffman.h"
#include "quantize/loop.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"
#include "common/layer3.h"

namespace svs {

FrameHeader frame_header;
FrameSettings frame_settings;
int whole_slots;
double slot_fraction;
double slot_lag;
int frame_bits;
int mean_bits;
int16_t pcm[2][1152];

const double sample_rate_khz[3] = {44.1, 48.0, 32.0};

namespace {

constexpr int BUFFER_SIZE = 2048;

// Header nodes that can exist at once: main_data_begin stays within 511 bytes and every frame
// has at least 58 bytes of main data, so at most eight headers wait behind the current one.
constexpr int LARGEST_HEADER_QUEUE = 9;

// Subband samples per channel: slot 0 the previous frame's second granule, slots 1 and 2 the
// current frame's granules.
using SubbandBuffer = double[2][3][18][32];

SubbandBuffer *l3_sb_sample = nullptr;
const int16_t **win_buf = nullptr; // read position of each row of pcm
EncoderSizes sizes;
int frames_encoded; // frames of the current context, for the flush at exit

void release_buffers() {
    std::free(l3_sb_sample);
    l3_sb_sample = nullptr;
    std::free(win_buf);
    win_buf = nullptr;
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
    // The padding slot: ties, which occur since the fraction is a ratio of small integers, are
    // settled by this very arithmetic, slot_lag being kept from frame to frame.
    if (slot_fraction != 0.0) {
        if (slot_lag <= slot_fraction - 1.0) {
            frame_header.padding_bit = 1;
            slot_lag += 1.0 - slot_fraction;
        } else {
            frame_header.padding_bit = 0;
            slot_lag -= slot_fraction;
        }
    }
    frame_bits = (whole_slots + frame_header.padding_bit) * 8;
    // Header and side information (168 or 288 bits) and the CRC leave the main data.
    const int fixed_bits = (frame_settings.channels == 1 ? 168 : 288) + 16 * frame_header.error_protection;
    mean_bits = (frame_bits - fixed_bits) / 2;
}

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

    release_buffers();
    l3_sb_sample = static_cast<SubbandBuffer *>(std::calloc(1, sizeof(SubbandBuffer)));
    win_buf = static_cast<const int16_t **>(std::calloc(2, sizeof(const int16_t *)));
    if (!l3_sb_sample || !win_buf) {
        release_buffers();
        return nullptr;
    }

    std::memset(pcm, 0, sizeof pcm);
    psy_clear_history();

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

    // Mean frame length in bytes, in this order of operations.
    double length = (1152.0 / sample_rate_khz[sf]) * (config.bitrate_kbps * 0.125);
    whole_slots = static_cast<int>(length);
    slot_fraction = length - whole_slots;
    slot_lag = -slot_fraction;
    if (slot_fraction == 0.0) frame_header.padding_bit = 0;

    // Everything the context needs is obtained here: a shortage ends it at its start with
    // nothing written, never with a frame or the masking missing in the middle of the stream.
    if (!psy_prepare() || !holders_open() || !writer_reserve_nodes(LARGEST_HEADER_QUEUE) ||
        parse_huffman_text() < 0) {
        release_buffers();
        psy_release();
        writer_release_nodes();
        holders_close();
        return nullptr;
    }
    tables_parsed = 1;

    build_four_thirds_table();
    frames_encoded = 0;

    sizes.values_per_block = 1152 * frame_settings.channels;
    sizes.buffer_size = BUFFER_SIZE;
    return &sizes;
}

int encoder_encode(int /*count*/, const int16_t *block, uint8_t *buffer) {
    frames_encoded++;
    out_ptr = buffer;
    out_free_bits = 8;
    buffer[0] = 0;

    const int channels = frame_settings.channels;
    if (channels == 2) {
        for (int i = 0; i < 1152; i++) {
            pcm[0][i] = block[2 * i];
            pcm[1][i] = block[2 * i + 1];
        }
    } else {
        std::memcpy(pcm[0], block, sizeof pcm[0]);
        std::memset(pcm[1], 0, sizeof pcm[1]);
    }
    win_buf[0] = pcm[0];
    win_buf[1] = pcm[1];

    next_frame_length();

    const double sample_rate_hz = 1000.0 * sample_rate_khz[frame_header.sampling_frequency];
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < channels; ch++)
            psy_model(&pcm[ch][576 * gr], psy_history(ch), ch, sample_rate_hz, psy_ratio.l[gr][ch],
                      psy_ratio.s[gr][ch], perceptual_entropy[gr][ch], side_info.granule[gr][ch]);

    for (int slot = 1; slot <= 2; slot++)
        for (int ch = 0; ch < channels; ch++)
            for (int k = 0; k < 18; k++)
                polyphase_analyze(win_buf[ch], ch, (*l3_sb_sample)[ch][slot][k]);

    mdct_granules(*l3_sb_sample, spectrum, channels, side_info, 2);

    iteration_loop(perceptual_entropy, spectrum, psy_ratio, side_info, quantized, mean_bits, channels,
                   scalefactors, frame_settings, frame_bits);

    format_frame(frame_bits, frame_settings, quantized, side_info, scalefactors, spectrum);

    return static_cast<int>(out_ptr - buffer);
}

int encoder_failed() { return writer_failed(); }

int encoder_exit(uint8_t *buffer) {
    // The filterbanks and a decoder's synthesis delay the sound by 1057 samples, so the end of
    // the source is still held back after its last block: one frame of silence brings it out.
    // It also spares decoders a stream of a single frame, which they cannot synchronise to.
    int flushed = 0;
    if (frames_encoded > 0 && l3_sb_sample) {
        static const int16_t silence[2304] = {};
        flushed = encoder_encode(0, silence, buffer);
    }
    frames_encoded = 0;
    out_ptr = buffer + flushed;
    out_free_bits = 8;
    *out_ptr = 0;

    // The frames whose headers still wait are completed before the queue goes.
    writer_finish();

    release_buffers();
    psy_release();
    writer_release_nodes();
    holders_close();
    return static_cast<int>(out_ptr - buffer);
}

} // namespace svs
