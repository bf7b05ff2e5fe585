// The streaming encoder of the public header: samples from memory in blocks of any size, the
// stream's bytes into the caller's buffer. It is the conversion of WAVtoMP3 without the file:
// the channel handling of the WAV reader, the defaults of the option words and the encoder's
// frames, so that the same samples and words give the same bytes.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "svsound.h"

#include "bitstream/info_frame.h"
#include "common/layer3.h"
#include "frontend/channels.h"
#include "frontend/samples.h"
#include "encoder/crew.h"
#include "encoder/encoder.h"
#include "frontend/options.h"

#define SVS_TEXT_OF(x) #x
#define SVS_TEXT(x) SVS_TEXT_OF(x)

namespace svs {
namespace {

enum StreamState { STREAM_OPEN, STREAM_FLUSHED, STREAM_FAILED };

// The Info frame: none asked for, its placeholder still to come (at the front of the first
// bytes of a frame), or written.
enum InfoState { INFO_NONE, INFO_PENDING, INFO_WRITTEN };

} // namespace
} // namespace svs

struct SvsEncoder {
    svs::EncoderContext *ctx; // the encoder context of this stream
    svs::CodecConfig config;  // what the context was opened with, for a reset
    uint64_t frames_taken;    // sample frames given since the stream began
    int input_channels;       // interleaved channels of the samples given
    int stream_channels;      // channels of the stream: 1 or 2
    int channel_mode;         // SVS_MODE_, as the reader applies it
    int state;                // StreamState
    int held;                 // sample frames waiting in pending for a frame to complete
    int threads;              // of the encoder context: above 1, frames wait in its ring
    int lag;                  // the bytes of frames in the ring may wait for later calls
    int coding;               // ENCODER_CODING_ of the context
    int joint;                // 1: joint stereo (the high coding of two channels)
    int variable;             // SVS_CBR, SVS_VBR (at vbr_level) or SVS_ABR (at average_kbps)
    int vbr_level;
    int average_kbps;
    int info;                 // InfoState: the stream begins with an Info frame
    int info_bitrate_index;   // of the Info frame
    int info_bytes;           // its length
    uint16_t music_crc;       // of the bytes behind the Info frame
    int16_t pending[svs::MAX_CHANNELS * svs::SAMPLES_PER_FRAME];
    int16_t block[svs::MAX_CHANNELS * svs::SAMPLES_PER_FRAME];
};

namespace svs {
namespace {

static_assert(SVS_FRAME_BOUND >= 2048, "a frame call writes at most the encoder's buffer size");
static_assert(SVS_FLUSH_BOUND >= 2 * SVS_FRAME_BOUND, "the flush encodes a last block and the flush frame");
static_assert(CREW_RING + CREW_FORMAT_SLOTS <= SVS_LAG_FRAMES, "every frame whose bytes lag is within the bound");
static_assert(SVS_MAX_CALL_FRAMES % SAMPLES_PER_FRAME == 0, "the cap is whole frames");
// The bytes of the largest call (its frames, one more that the held samples complete, and the
// frames that lag) fit a long of 32 bits, as the calls return on 64-bit Windows.
static_assert((uint64_t(SVS_MAX_CALL_FRAMES) / SAMPLES_PER_FRAME + 1) * SVS_FRAME_BOUND + SVS_LAG_FLUSH_BOUND <=
                  uint64_t(INT32_MAX),
              "a call's count fits 32 bits");

bool legal_bitrate(int kbps) { return bitrate_index_of(kbps) != 0; }

// The samples a decoder's output lags the input by: the analysis filterbank and the MDCT's
// overlap of the encoder (528) and the synthesis of the decoder (529), the same at every rate
// and setting.
constexpr int DECODER_DELAY = 529;
constexpr int STREAM_DELAY = ENCODER_DELAY + DECODER_DELAY;

// The frames of a stream of this many sample frames: one per started block of 1152, and the
// frame of silence the flush adds to bring out what the delay holds; none for no sample.
uint64_t stream_frames(uint64_t sample_frames) {
    if (sample_frames == 0) return 0;
    return (sample_frames + SAMPLES_PER_FRAME - 1) / SAMPLES_PER_FRAME + 1;
}

// What a decoder gives after the input's last sample, in samples.
long stream_padding(uint64_t sample_frames) {
    if (sample_frames == 0) return 0;
    return static_cast<long>(stream_frames(sample_frames) * SAMPLES_PER_FRAME - STREAM_DELAY - sample_frames);
}

// Opens the encoder context of e's config with its threads: what creation and a reset share.
// Leaves e as it was and returns 0 when the memory cannot be had.
int open_context(SvsEncoder &e) {
    EncoderContext *ctx = encoder_open(e.config);
    if (!ctx) return 0;
    if (!encoder_set_coding(*ctx, e.coding, e.joint) ||
        (e.variable != SVS_CBR &&
         !encoder_set_vbr(*ctx, e.variable == SVS_ABR, e.variable == SVS_ABR ? e.average_kbps : e.vbr_level)) ||
        !encoder_set_threads(*ctx, e.threads)) {
        encoder_close(ctx);
        return 0;
    }
    if (e.info != INFO_NONE) e.info = INFO_PENDING;
    e.music_crc = 0;
    encoder_close(e.ctx);
    e.ctx = ctx;
    e.state = STREAM_OPEN;
    e.held = 0;
    e.frames_taken = 0;
    return 1;
}

// The input's channels as the stream takes them: what the WAV reader does to a block.
void shape_block(SvsEncoder &e) {
    const int16_t *in = e.pending;
    int16_t *out = e.block;
    const int n = SAMPLES_PER_FRAME;
    if (e.input_channels == 1) {
        std::memcpy(out, in, sizeof(int16_t) * n);
        return;
    }
    mix_stereo(e.channel_mode, in, out, static_cast<uint32_t>(n));
}

// Encodes the completed block in pending into out. Returns the bytes written or -code. With
// threads the block joins the frames waiting for the loops (the bytes written are then those of
// an earlier frame, or none), and drain_blocks finishes them before the call returns, unless
// their bytes may lag.
long encode_block(SvsEncoder &e, int values_read, unsigned char *out) {
    shape_block(e);
    const int n = e.threads > 1 ? encoder_queue(*e.ctx, e.block, out) : encoder_encode(*e.ctx, values_read, e.block, out);
    e.held = 0;
    if (encoder_failed(*e.ctx)) {
        e.state = STREAM_FAILED;
        return -SVS_ERR_ENCODER;
    }
    return n;
}

// Finishes the frames waiting for the loops, so that a call returns the bytes of every frame it
// completed, as on one thread.
long drain_blocks(SvsEncoder &e, unsigned char *out) {
    const int n = encoder_drain(*e.ctx, out);
    if (encoder_failed(*e.ctx)) {
        e.state = STREAM_FAILED;
        return -SVS_ERR_ENCODER;
    }
    return n;
}

// The Info frame as the stream stands: the placeholder, or after the flush the final one.
void info_fields(const SvsEncoder &e, bool placeholder, InfoFields &f) {
    std::memset(&f, 0, sizeof f);
    const FrameHeader &h = encoder_header(*e.ctx);
    f.sampling_frequency = h.sampling_frequency;
    f.mode = h.mode;
    f.private_bit = h.private_bit;
    f.copyright = h.copyright;
    f.original = h.original;
    f.emphasis = h.emphasis;
    f.bitrate_index = e.info_bitrate_index;
    // The extension's method: 1 a constant bitrate, 2 an average, 3 a variable one; its byte
    // of bitrate the constant one, the average's target, or the least a variable stream may take.
    f.variable = e.variable != SVS_CBR;
    f.method = e.variable == SVS_ABR ? 2 : e.variable == SVS_VBR ? 3 : 1;
    f.kbps = e.variable == SVS_ABR ? e.average_kbps : e.variable == SVS_VBR ? 32 : e.config.bitrate_kbps;
    f.placeholder = placeholder ? 1 : 0;
    f.delay = ENCODER_DELAY;
    // A version string of our own: "SVS" and the library's version, space padded.
    std::memset(f.version, ' ', sizeof f.version);
    const char name[] = "SVS" SVSOUND_VERSION;
    std::memcpy(f.version, name, sizeof name - 1 < sizeof f.version ? sizeof name - 1 : sizeof f.version);
    if (placeholder) return;
    const FrameIndex &index = encoder_frame_index(*e.ctx);
    f.frames = static_cast<uint32_t>(index.frames);
    f.bytes = static_cast<uint32_t>(index.bytes + static_cast<uint64_t>(e.info_bytes));
    frame_index_toc(index, static_cast<uint64_t>(e.info_bytes), f.toc);
    const uint64_t decoded = index.frames * SAMPLES_PER_FRAME;
    const uint64_t used = e.frames_taken + ENCODER_DELAY;
    f.padding = decoded > used ? static_cast<int>(decoded - used) : 0;
    f.music_crc = e.music_crc;
}

// Puts the placeholder at out when it is still to come; returns the bytes written.
long put_placeholder(SvsEncoder &e, unsigned char *out) {
    if (e.info != INFO_PENDING) return 0;
    InfoFields f;
    info_fields(e, true, f);
    e.info = INFO_WRITTEN;
    return write_info_frame(f, out, static_cast<size_t>(e.info_bytes));
}

// The room the placeholder takes in a call that makes frames.
size_t placeholder_room(const SvsEncoder &e) { return e.info == INFO_PENDING ? static_cast<size_t>(e.info_bytes) : 0; }

struct Int16Source {
    const short *pcm;
    int16_t at(size_t i) const { return static_cast<int16_t>(pcm[i]); }
};
struct FloatSource {
    const float *pcm;
    int16_t at(size_t i) const { return float_to_16(pcm[i]); }
};

template <typename Source>
long encode_frames(SvsEncoder *e, Source source, const void *pcm, size_t frames, unsigned char *out,
                   size_t out_size) {
    if (!e || (frames > 0 && !pcm) || frames > SVS_MAX_CALL_FRAMES) return -SVS_ERR_ARGUMENT;
    if (e->state != STREAM_OPEN) return -SVS_ERR_STATE;
    const size_t bound = svs_encode_bound(e, frames);
    if (bound > 0 && !out) return -SVS_ERR_ARGUMENT;
    if (out_size < bound) return -SVS_ERR_BUFFER;

    const size_t channels = static_cast<size_t>(e->input_channels);
    long written = bound > 0 ? put_placeholder(*e, out) : 0;
    const long lead = written;
    size_t taken = 0;
    while (taken < frames) {
        size_t room = static_cast<size_t>(SAMPLES_PER_FRAME - e->held);
        size_t now = frames - taken < room ? frames - taken : room;
        int16_t *to = e->pending + static_cast<size_t>(e->held) * channels;
        const size_t first = taken * channels;
        for (size_t i = 0; i < now * channels; i++) to[i] = source.at(first + i);
        e->held += static_cast<int>(now);
        e->frames_taken += now;
        taken += now;
        if (e->held == SAMPLES_PER_FRAME) {
            const long n = encode_block(*e, SAMPLES_PER_FRAME * e->input_channels, out + written);
            if (n < 0) return n;
            written += n;
        }
    }
    if (!e->lag) {
        const long n = drain_blocks(*e, out + written);
        if (n < 0) return n;
        written += n;
    }
    e->music_crc = info_crc16(e->music_crc, out + lead, static_cast<size_t>(written - lead));
    return written;
}

} // namespace
} // namespace svs

using namespace svs;

extern "C" {

SVSOUND_API const char *svs_version(void) {
    return SVS_TEXT(SVSOUND_VERSION_MAJOR) "." SVS_TEXT(SVSOUND_VERSION_MINOR) "." SVS_TEXT(SVSOUND_VERSION_PATCH);
}

SVSOUND_API int svs_version_number(void) { return SVSOUND_VERSION_NUMBER; }

SVSOUND_API const char *svs_strerror(int code) {
    if (code < 0 && code != INT_MIN) code = -code;
    switch (code) {
    case SVS_OK: return "success";
    case SVS_ERR_INPUT: return "the input cannot be read as a PCM WAV file";
    case SVS_ERR_SAMPLE_RATE: return "the sample rate is not 32000, 44100 or 48000 Hz";
    case SVS_ERR_BITRATE: return "the bitrate is not one of the Layer III bitrates (32 to 320 kbit/s)";
    case SVS_ERR_PRIORITY: return "the priority names no known priority";
    case SVS_ERR_OUTPUT_OPEN: return "the output file cannot be created";
    case SVS_ERR_WRITE: return "a write to the output file or its close failed";
    case SVS_ERR_TOO_LONG: return "an option word or a path is too long";
    case SVS_ERR_SAME_FILE: return "the output is the input file itself";
    case SVS_ERR_ENCODER: return "the encoder could not be set up or could not make a frame";
    case SVS_ERR_BUSY: return "another conversion is in the way";
    case SVS_ERR_CHANNELS: return "the channel count is not 1 or 2";
    case SVS_ERR_ARGUMENT: return "a null pointer, a setting out of its range or a reserved setting not 0";
    case SVS_ERR_STATE: return "the encoder has been flushed or has failed";
    case SVS_ERR_BUFFER: return "the output buffer is smaller than the encoder's bound";
    default: return "unknown error code";
    }
}

SVSOUND_API void svs_settings_init(SvsSettings *settings) {
    if (!settings) return;
    std::memset(settings, 0, sizeof *settings);
    settings->sample_rate = 44100;
    settings->channels = 2;
    settings->bitrate_kbps = 0;
    settings->channel_mode = SVS_MODE_STEREO;
    settings->original = 1;
    settings->threads = 1;
    settings->coding = SVS_CODING_HIGH;
    settings->stereo = SVS_STEREO_AUTO;
}

SVSOUND_API int svs_settings_parse(SvsSettings *settings, int count, const char *const *words) {
    if (!settings || count < 0 || (count > 0 && !words)) return -SVS_ERR_ARGUMENT;
    for (int i = 0; i < count; i++)
        if (!words[i]) return -SVS_ERR_ARGUMENT;
    ConversionOptions o{};
    o.channel_mode = static_cast<ChannelMode>(settings->channel_mode);
    o.error_protection = settings->crc;
    o.private_bit = settings->private_bit;
    o.copyright = settings->copyright;
    o.original = settings->original;
    o.bitrate_kbps = settings->bitrate_kbps == 0 ? -1 : settings->bitrate_kbps;
    const int used = parse_option_words(o, count, const_cast<char *const *>(words));
    if (used < 0) return -SVS_ERR_TOO_LONG;
    settings->channel_mode = o.channel_mode;
    settings->crc = o.error_protection;
    settings->private_bit = o.private_bit;
    settings->copyright = o.copyright;
    settings->original = o.original;
    // A bitrate word of 0 is a bitrate that is refused, not the default.
    settings->bitrate_kbps = o.bitrate_kbps == -1 ? 0 : o.bitrate_kbps == 0 ? -1 : o.bitrate_kbps;
    return used;
}

SVSOUND_API SvsEncoder *svs_encoder_create(const SvsSettings *settings, int *error) {
    int dummy;
    int &err = error ? *error : dummy;
    err = SVS_OK;
    if (!settings) {
        err = SVS_ERR_ARGUMENT;
        return nullptr;
    }
    const SvsSettings &s = *settings;
    if (s.channels != 1 && s.channels != 2) {
        err = SVS_ERR_CHANNELS;
        return nullptr;
    }
    if (s.sample_rate != 32000 && s.sample_rate != 44100 && s.sample_rate != 48000) {
        err = SVS_ERR_SAMPLE_RATE;
        return nullptr;
    }
    if (s.channel_mode < SVS_MODE_STEREO || s.channel_mode > SVS_MODE_RIGHT || s.threads < 0 || !reserved_clear(s.reserved) ||
        (s.coding != SVS_CODING_CLASSIC && s.coding != SVS_CODING_HIGH) || s.stereo < SVS_STEREO_AUTO ||
        s.stereo > SVS_STEREO_JOINT || (s.stereo == SVS_STEREO_JOINT && s.coding != SVS_CODING_HIGH && s.vbr == SVS_CBR) ||
        s.vbr < SVS_CBR || s.vbr > SVS_ABR || (s.vbr == SVS_VBR && (s.vbr_level < 0 || s.vbr_level > 9))) {
        err = SVS_ERR_ARGUMENT;
        return nullptr;
    }
    const bool one_channel = s.channels == 1 || s.channel_mode == SVS_MODE_MONO ||
                             s.channel_mode == SVS_MODE_LEFT || s.channel_mode == SVS_MODE_RIGHT;
    CodecConfig config{};
    config.sample_rate = s.sample_rate;
    config.mode = one_channel ? 3 : 0;
    config.bitrate_kbps = s.bitrate_kbps == 0 ? (one_channel ? 64 : 128) : s.bitrate_kbps;
    // A variable stream's frames take their bitrates as they go; an average is any rate the
    // frames can reach.
    const bool variable = s.vbr != SVS_CBR;
    if (s.vbr == SVS_ABR && (config.bitrate_kbps < 32 || config.bitrate_kbps > 320)) {
        err = SVS_ERR_BITRATE;
        return nullptr;
    }
    const int average_kbps = config.bitrate_kbps;
    if (variable) config.bitrate_kbps = 128;
    if (!legal_bitrate(config.bitrate_kbps)) {
        err = SVS_ERR_BITRATE;
        return nullptr;
    }
    config.emphasis = 0;
    config.private_bit = s.private_bit ? 1 : 0;
    config.error_protection = s.crc ? 1 : 0;
    config.copyright = s.copyright ? 1 : 0;
    config.original = s.original ? 1 : 0;

    SvsEncoder *e = static_cast<SvsEncoder *>(std::calloc(1, sizeof(SvsEncoder)));
    if (!e) {
        err = SVS_ERR_ENCODER;
        return nullptr;
    }
    e->config = config;
    // Variable and average bitrates are modes of the high coding.
    e->coding = s.coding == SVS_CODING_HIGH || variable ? ENCODER_CODING_HIGH : ENCODER_CODING_CLASSIC;
    e->variable = s.vbr;
    e->vbr_level = s.vbr_level;
    e->average_kbps = s.vbr == SVS_ABR ? average_kbps : 0;
    if (s.info) {
        e->info = INFO_PENDING;
        const int sf = s.sample_rate == 44100 ? 0 : s.sample_rate == 48000 ? 1 : 2;
        e->info_bitrate_index =
            info_bitrate_index(sf, one_channel ? 1 : 2, variable ? 0 : bitrate_index_of(config.bitrate_kbps));
        e->info_bytes = info_frame_bytes(sf, e->info_bitrate_index);
    }
    e->joint = e->coding == ENCODER_CODING_HIGH && s.stereo != SVS_STEREO_LR ? 1 : 0;
    // The high coding runs on the caller's thread alone.
    e->threads = e->coding == ENCODER_CODING_HIGH ? 1 : s.threads;
    e->lag = e->threads > 1 && s.lag;
    e->input_channels = s.channels;
    e->stream_channels = one_channel ? 1 : 2;
    e->channel_mode = s.channel_mode;
    if (!open_context(*e)) {
        std::free(e);
        err = SVS_ERR_ENCODER;
        return nullptr;
    }
    return e;
}

SVSOUND_API size_t svs_encode_bound(const SvsEncoder *encoder, size_t frames) {
    if (!encoder) return 0;
    const size_t held = static_cast<size_t>(encoder->held);
    if (frames > SIZE_MAX - held) return SIZE_MAX;
    const size_t blocks = (held + frames) / SAMPLES_PER_FRAME;
    if (blocks > SIZE_MAX / SVS_FRAME_BOUND - 1) return SIZE_MAX;
    return blocks == 0 ? 0 : blocks * SVS_FRAME_BOUND + placeholder_room(*encoder);
}

SVSOUND_API size_t svs_flush_bound(const SvsEncoder *encoder) {
    if (!encoder) return 0;
    return SVS_FLUSH_BOUND + static_cast<size_t>(encoder_waiting(*encoder->ctx)) * SVS_FRAME_BOUND +
           placeholder_room(*encoder);
}

SVSOUND_API long svs_encode(SvsEncoder *encoder, const short *pcm, size_t frames, unsigned char *out,
                            size_t out_size) {
    return encode_frames(encoder, Int16Source{pcm}, pcm, frames, out, out_size);
}

SVSOUND_API long svs_encode_float(SvsEncoder *encoder, const float *pcm, size_t frames, unsigned char *out,
                                  size_t out_size) {
    return encode_frames(encoder, FloatSource{pcm}, pcm, frames, out, out_size);
}

SVSOUND_API long svs_flush(SvsEncoder *encoder, unsigned char *out, size_t out_size) {
    if (!encoder || !out) return -SVS_ERR_ARGUMENT;
    SvsEncoder &e = *encoder;
    if (e.state != STREAM_OPEN) return -SVS_ERR_STATE;
    if (out_size < svs_flush_bound(encoder)) return -SVS_ERR_BUFFER;
    // A stream that was given no samples has no frames, and no Info frame either.
    long written = e.held > 0 || encoder_frame_index(*e.ctx).frames > 0 ? put_placeholder(e, out) : 0;
    const long lead = written;
    if (e.held > 0) {
        // A short last block is completed with silence, as the reader completes it.
        const int channels = e.input_channels;
        const int values = e.held * channels;
        std::memset(e.pending + values, 0, sizeof(int16_t) * static_cast<size_t>(SAMPLES_PER_FRAME * channels - values));
        long n = encode_block(e, values, out + written);
        if (n >= 0) {
            written += n;
            n = drain_blocks(e, out + written);
        }
        if (n < 0) return n;
        written += n;
    }
    const int n = encoder_exit(*e.ctx, out + written);
    e.state = STREAM_FLUSHED;
    if (encoder_failed(*e.ctx)) {
        e.state = STREAM_FAILED;
        return -SVS_ERR_ENCODER;
    }
    written += n;
    e.music_crc = info_crc16(e.music_crc, out + lead, static_cast<size_t>(written - lead));
    return written;
}

SVSOUND_API long svs_info_frame(const SvsEncoder *encoder, unsigned char *out, size_t out_size) {
    if (!encoder || !out) return -SVS_ERR_ARGUMENT;
    const SvsEncoder &e = *encoder;
    if (e.state != STREAM_FLUSHED || e.info == INFO_NONE) return -SVS_ERR_STATE;
    if (e.info != INFO_WRITTEN) return 0;
    if (out_size < static_cast<size_t>(e.info_bytes)) return -SVS_ERR_BUFFER;
    InfoFields f;
    info_fields(e, false, f);
    return write_info_frame(f, out, out_size);
}

SVSOUND_API int svs_encoder_delay(const SvsEncoder *encoder) {
    if (!encoder) return -SVS_ERR_ARGUMENT;
    return STREAM_DELAY;
}

SVSOUND_API int svs_encoder_padding(const SvsEncoder *encoder) {
    if (!encoder) return -SVS_ERR_ARGUMENT;
    if (encoder->state != STREAM_FLUSHED) return -SVS_ERR_STATE;
    return static_cast<int>(stream_padding(encoder->frames_taken));
}

SVSOUND_API int svs_encoder_reset(SvsEncoder *encoder) {
    if (!encoder) return -SVS_ERR_ARGUMENT;
    return open_context(*encoder) ? SVS_OK : -SVS_ERR_ENCODER;
}

SVSOUND_API void svs_encoder_free(SvsEncoder *encoder) {
    if (!encoder) return;
    encoder_close(encoder->ctx);
    std::free(encoder);
}

} // extern "C"
