// One conversion: the input opened by the program, its samples brought to what the encoder
// takes (16-bit values, one or two channels, 32000/44100/48000 Hz), the streaming encoder, and
// the output file written by the program with the tag in front.
#include "frontend/files/convert_file.h"

#include "common/layer3.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/files/media_info.h"
#include "frontend/files/system.h"
#include "frontend/files/input.h"
#include "frontend/files/messages.h"
#include "frontend/files/output.h"
#include "frontend/options.h"
#include "frontend/samples.h"
#include "platform/files.h"
#include "svsound.h"

namespace svs::files {

namespace {

// Sample frames read per step: one frame of the encoder.
// Sample frames read and handed to the encoder at a time; with threads, many frames, so that the
// encoder's threads have frames to work on ahead of the loops.
constexpr size_t BLOCK_FRAMES_ONE_THREAD = 1152;
constexpr size_t BLOCK_FRAMES_THREADS = 1152 * 64;

// The one line for a bitrate Layer III does not have, whether the words or the encoder find it.
const char BITRATE_REFUSED[] = "the bitrate must be one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320 kbit/s";

// The encoder's rate for an input rate: the nearest of the three above it, 48000 at most.
int stream_rate(int rate) {
    if (rate == 32000 || rate == 44100 || rate == 48000) return rate;
    if (rate < 32000) return 32000;
    if (rate < 44100) return 44100;
    return 48000;
}

// A float sample to 16 bits: dithered, or plainly rounded as the streaming API rounds.
int16_t to_16(float v, bool dither, Dither &d) { return dither ? dithered_to_16(v, d) : float_to_16(v); }

// The mix of more than two channels to stereo (ITU-R BS.775 down-mix): left and right as they
// are, centre and the surrounds at -3 dB to their side (centre to both), a back centre at
// -6 dB to both, LFE left out; the whole scaled so that a full-scale input cannot clip.
bool stereo_mix(const std::vector<int> &roles, std::vector<float> &matrix) {
    const float a = 0.70710678f;
    matrix.assign(2 * roles.size(), 0.0f);
    double sum[2] = {0, 0};
    for (size_t c = 0; c < roles.size(); c++) {
        float l = 0, r = 0;
        switch (roles[c]) {
        case CHANNEL_LEFT: l = 1; break;
        case CHANNEL_RIGHT: r = 1; break;
        case CHANNEL_CENTER:
        case CHANNEL_MONO: l = r = a; break;
        case CHANNEL_SURROUND_LEFT: l = a; break;
        case CHANNEL_SURROUND_RIGHT: r = a; break;
        case CHANNEL_BACK_CENTER: l = r = 0.5f; break;
        case CHANNEL_LFE: break;
        default: return false;
        }
        matrix[c] = l;
        matrix[roles.size() + c] = r;
        sum[0] += l;
        sum[1] += r;
    }
    const double top = sum[0] > sum[1] ? sum[0] : sum[1];
    if (top <= 0) return false;
    for (float &m : matrix) m = static_cast<float>(m / top);
    return true;
}

std::string quoted(const char *path) { return path ? "'" + printable(path) + "'" : "the standard input"; }

// Sets result and returns its status.
int fail(ConvertResult &result, int status, const std::string &message) {
    result.status = status;
    result.message = message;
    return status;
}

// A failure of the input: message is the reason alone ("it is empty"), which the caller puts
// after the input's name.
int fail_input(ConvertResult &result, int status, const std::string &reason) {
    result.input_failed = true;
    return fail(result, status, reason);
}

// The pictures a batch takes from an input's folder when the input has none, in this order.
const char *const FOLDER_COVERS[] = {"cover.jpg", "folder.jpg", "Cover.jpg", "Folder.jpg", "cover.png", "folder.png",
                                     "Cover.png", "Folder.png", "COVER.JPG", "FOLDER.JPG"};

// The folder of a path, with its separator ("" for a name alone).
std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A JPEG or PNG file as the tag's front cover; false with the reason.
bool read_picture_file(const std::string &path, Picture &picture, std::string &why) {
    // Named as safely as any file; a folder is said to be one.
    const std::string cover = "the cover '" + printable(path) + "'";
    if (is_directory(path.c_str())) {
        why = cover + " is a folder, not a JPEG or PNG picture";
        return false;
    }
    FILE *f = open_for_reading(path.c_str());
    if (!f) {
        why = "cannot open " + cover + ": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> data;
    unsigned char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0 && data.size() <= (16u << 20);)
        data.insert(data.end(), piece, piece + n);
    std::fclose(f);
    const std::string mime = image_mime(data);
    if (mime.empty()) {
        why = cover + " is not a JPEG or PNG picture";
        return false;
    }
    if (data.size() > (16u << 20)) {
        why = cover + " is larger than 16 MiB";
        return false;
    }
    picture = Picture();
    picture.data.swap(data);
    picture.mime = mime;
    return true;
}

std::string plain_format_text(const PlainWav &w) {
    const int tag = w.format_tag == 0xFFFE ? w.sub_format : w.format_tag;
    std::string kind = tag == 1   ? std::to_string(w.bits) + "-bit PCM"
                       : tag == 3 ? std::to_string(w.bits) + "-bit float"
                       : w.format_tag == 0xFFFE ? "an EXTENSIBLE format of unknown kind"
                                                : "format " + std::to_string(w.format_tag);
    return kind + ", " + std::to_string(w.channels) + (w.channels == 1 ? " channel" : " channels");
}

// "reading it failed after 0.93 s of 3.00 s: flac decoder lost sync" for an input read short of
// its end, "" for one read whole.
std::string failed_after(uint64_t frames_read, int rate, double declared_seconds, const std::string &why) {
    char when[96];
    if (declared_seconds > 0)
        std::snprintf(when, sizeof when, "reading it failed after %.2f s of %.2f s: ", double(frames_read) / rate,
                      declared_seconds);
    else
        std::snprintf(when, sizeof when, "reading it failed after %.2f s: ", double(frames_read) / rate);
    return when + why;
}

std::string early_end(const PlainWav &wav, uint64_t frames_read) {
    if (!wav.ended_early) return "";
    return failed_after(frames_read, wav.rate, wav_declared_seconds(wav), "the file ends inside its data chunk (cut short)");
}

std::string early_end(SndInput &snd, uint64_t frames_read) {
    std::string why;
    if (snd_read_whole(snd, frames_read, why)) return "";
    return failed_after(frames_read, snd.rate, snd.declared > 0 ? double(snd.declared) / snd.rate : 0,
                        why.empty() ? "it ends early" : why);
}

} // namespace

namespace {
const char *const WITH_SNDFILE[] = {".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".opus", ".w64", ".rf64"};
} // namespace

std::string input_extensions_text() {
    std::string s = ".wav";
    if (sndfile_available())
        for (const char *ext : WITH_SNDFILE) s += std::string(" ") + ext;
    return s;
}

bool is_supported_input_name(const char *name) {
    const size_t n = std::strlen(name);
    auto ends = [&](const char *ext) {
        const size_t k = std::strlen(ext);
        return n > k && same_word(name + n - k, ext);
    };
    if (ends(".wav")) return true;
    if (!sndfile_available()) return false;
    for (const char *ext : WITH_SNDFILE)
        if (ends(ext)) return true;
    return false;
}

std::string mp3_name_for(const std::string &name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && is_supported_input_name(name.c_str()))
        return name.substr(0, dot) + ".mp3";
    return name + ".mp3";
}

const char *inputs_supported_text() {
    if (sndfile_available())
        return resampler_available()
                   ? "WAV (8 to 32-bit integer and float, EXTENSIBLE, RF64, W64), AIFF/AIFC, FLAC, Ogg Vorbis and "
                     "Opus; any sample rate, any number of channels up to 8"
                   : "WAV (8 to 32-bit integer and float, EXTENSIBLE, RF64, W64), AIFF/AIFC, FLAC, Ogg Vorbis and "
                     "Opus at 32000, 44100 or 48000 Hz (no rate conversion: this build has no libsoxr)";
    return resampler_available() ? "PCM WAV of 8 or 16 bits, one or two channels, any sample rate (no libsndfile "
                                   "in this build: no 24-bit or float WAV, AIFF, FLAC or Ogg)"
                                 : "PCM WAV of 8 or 16 bits, one or two channels, at 32000, 44100 or 48000 Hz "
                                   "(this build has neither libsndfile nor libsoxr)";
}

double input_seconds(const char *path) {
    // A pipe or a device gives its bytes once: they are the conversion's, never a look ahead's.
    if (!is_regular_file(path)) return 0;
    PlainWav w;
    if (wav_open(w, path)) {
        const double s = wav_seconds(w);
        wav_close(w);
        return s;
    }
    SndInput snd;
    std::string why;
    if (!w.file_size || !snd_open(snd, path, {}, why)) return 0;
    const double s = snd.rate > 0 ? double(snd.frames) / snd.rate : 0;
    snd_close(snd);
    return s;
}

std::string describe_changes(const ConvertResult &r) {
    std::string s;
    if (r.mixed) s += ", mixed from " + std::to_string(r.in_channels) + " channels to stereo";
    if (r.resampled) s += ", resampled " + std::to_string(r.in_rate) + " -> " + std::to_string(r.out_rate) + " Hz";
    if (r.dithered) s += ", dithered to 16 bit";
    if (r.tag_bytes) s += ", ID3v2 tag";
    if (r.id3v1) s += ", ID3v1 tag";
    return s;
}

std::string bitrate_text(const ConvertResult &r) {
    const std::string kbps = std::to_string(r.kbps) + " kbit/s";
    if (r.vbr == SVS_VBR) return "VBR -V " + std::to_string(r.vbr_level) + ", " + kbps + " on average";
    if (r.vbr == SVS_ABR) return "ABR " + std::to_string(r.abr_kbps) + ", " + kbps + " on average";
    return kbps;
}

// --- one conversion, step by step -------------------------------------------------------------
// open the words, open the input, plan the sound (rate, mixing, dither, the encoder), the tags,
// open the output, pump the samples through, commit. Each step returns false with the result
// set; a step after the output is open fails through fail_output, which removes what was written.

namespace {

// Everything a conversion holds while it runs; what it opened is closed whatever the way out.
struct Conversion {
    const ConvertRequest &rq;
    ConvertResult &result;
    const char *in_path = nullptr; // null: the standard input
    const char *in_file = nullptr; // the input as a file that may be opened again (not a stream)
    const char *out_arg = nullptr;
    bool to_stdout = false;
    std::string out_name;
    SvsSettings settings;
    bool delete_input = false;
    const char *priority = nullptr;
    // The input.
    PlainWav wav;
    SndInput snd;
    bool plain = false; // read as the library's reader reads it
    Tags input_tags;
    // The plan.
    std::vector<float> matrix; // of a mix to stereo
    Resampler resampler;
    bool float_path = false;   // through floats: resampled, mixed or of more than 16 bits
    bool one_of_two = false;   // a channel word that leaves one channel of two
    SvsEncoder *encoder = nullptr;
    // The tags and the output.
    std::vector<unsigned char> tag, tag_v1;
    Output out;
    FrameWalker walker;
    std::string why;
    // The pump.
    size_t block_frames = BLOCK_FRAMES_ONE_THREAD;
    double total_seconds = 0;
    std::vector<unsigned char> bytes;
    std::vector<int16_t> converted;
    Dither dither;
    uint64_t frames_read = 0;
    std::string partial; // why the input ended early, "" when it was read whole

    Conversion(const ConvertRequest &request, ConvertResult &r) : rq(request), result(r) {}
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;
    ~Conversion() {
        if (encoder) svs_encoder_free(encoder);
        resampler_close(resampler);
        wav_close(wav);
        snd_close(snd);
    }
};

// A failure once the output is open: what was written of it goes.
bool fail_output(Conversion &c, int status, const std::string &message, bool of_input = false) {
    output_discard(c.out);
    if (of_input) fail_input(c.result, status, message);
    else fail(c.result, status, message);
    return false;
}

// The line of a write that failed: a regular output is written out of sight and removed on
// failure; a device or the standard output keeps what it took.
std::string write_line(const Conversion &c) {
    return "writing " + std::string(c.to_stdout ? "to " : "") + c.out_name + " failed: " + c.why +
           (c.out.direct ? "; the stream is incomplete" : "; nothing of it was kept");
}

bool write_failed(Conversion &c) {
    output_discard(c.out);
    fail(c.result, SVS_ERR_WRITE, write_line(c));
    return false;
}

// The option words: the encoder's settings, -DELETE, -PRIO= and the bitrate.
bool read_words(Conversion &c) {
    svs_settings_init(&c.settings);
    std::vector<const char *> words;
    for (const std::string &w : c.rq.words) words.push_back(w.c_str());
    const int taken = svs_settings_parse(&c.settings, static_cast<int>(words.size()), words.data());
    if (taken < 0) {
        if (-taken == SVS_ERR_TOO_LONG) fail(c.result, SVS_ERR_TOO_LONG, "a word is longer than 255 characters");
        else fail(c.result, -taken, svs_strerror(-taken));
        return false;
    }
    c.delete_input = c.rq.delete_input;
    for (int i = 0; i < taken; i++) {
        const char *w = words[static_cast<size_t>(i)];
        if (same_word(w, "-DELETE") || same_word(w, "-DEL")) c.delete_input = true;
        if (std::strncmp(w, "-PRIO=", 6) == 0) c.priority = w + 6;
    }
    if (c.settings.bitrate_kbps != 0 && svs::bitrate_index_of(c.settings.bitrate_kbps) == 0) {
        fail(c.result, SVS_ERR_BITRATE, BITRATE_REFUSED);
        return false;
    }
    if (!set_conversion_priority(c.priority)) {
        fail(c.result, SVS_ERR_PRIORITY, "-PRIO= names no priority (HIGHEST HIGHER NORMAL LOWER LOWEST IDLE)");
        return false;
    }
    return true;
}

// Why an input that neither reader takes cannot be converted, in the words that fit it best.
bool refuse_unreadable(Conversion &c, const std::vector<unsigned char> &head, bool riff, const std::string &why) {
    PlainWav &wav = c.wav;
    if (wav.format_seen) {
        fail_input(c.result, SVS_ERR_INPUT,
                   "it is a WAV file of " + plain_format_text(wav) + ": " +
                       (sndfile_available() ? "libsndfile cannot read it: " : "") + why);
        return false;
    }
    const std::string kind =
        content_problem(head.data(), head.size(), c.in_file ? static_cast<long long>(wav.file_size) : -1);
    // A kind libsndfile reads, which it could not read after all, says what it found.
    const bool readable_kind = kind.find("FLAC") != std::string::npos || kind.find("Ogg") != std::string::npos ||
                               kind.find("AIFF") != std::string::npos || kind.find("RF64") != std::string::npos;
    if (kind.empty() || riff) fail_input(c.result, SVS_ERR_INPUT, why);
    else if (!sndfile_available()) fail_input(c.result, SVS_ERR_INPUT, readable_kind ? kind + "; " + why : kind);
    else if (!readable_kind) fail_input(c.result, SVS_ERR_INPUT, kind);
    else {
        const size_t colon = kind.find(": ");
        fail_input(c.result, SVS_ERR_INPUT,
                   (colon == std::string::npos ? kind : kind.substr(colon + 2)) + " that libsndfile cannot read: " + why);
    }
    return false;
}

// An input that is no plain WAV: through libsndfile, or refused with the reason.
bool open_other_input(Conversion &c) {
    PlainWav &wav = c.wav;
    ConvertResult &result = c.result;
    if (wav.error == -2 && c.in_path && wav.sys_errno) {
        result.sys_errno = wav.sys_errno;
        fail_input(result, SVS_ERR_INPUT, std::strerror(wav.sys_errno));
        return false;
    }
    const bool empty = c.in_file ? wav.seekable && wav.file_size == 0 : wav.consumed.empty();
    const char *refusal = nullptr;
    if (empty) refusal = "it is empty";
    // A RIFF WAVE file cut before its samples is no file another reader can take either.
    else if (wav.error == -3) refusal = "it has no data chunk (a WAV file cut short, or damaged)";
    else if (wav.error == -5) refusal = "it has no format chunk (a WAV file cut short, or damaged)";
    else if (!c.in_file && wav.consumed.size() >= (1u << 20) && !wav.format_seen) refusal = "not a WAV stream";
    if (refusal) {
        fail_input(result, SVS_ERR_INPUT, refusal);
        return false;
    }
    // What the first bytes say the file is, for the reason.
    std::vector<unsigned char> head = wav.consumed;
    if (c.in_file) {
        head.resize(4096);
        FILE *f = open_for_reading(c.in_path);
        head.resize(f ? std::fread(head.data(), 1, head.size(), f) : 0);
        if (f) std::fclose(f);
    }
    const bool riff = head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
                      std::memcmp(head.data() + 8, "WAVE", 4) == 0;
    std::string why;
    if (!snd_open_stream(c.snd, c.in_path, wav.streamed ? wav.file : nullptr, wav.consumed, why))
        return refuse_unreadable(c, head, riff, why);
    SndInput &snd = c.snd;
    result.format = snd.format;
    result.in_rate = snd.rate;
    result.in_channels = snd.channels;
    result.in_bits = snd.bits;
    result.in_float = snd.is_float;
    if (c.in_file && snd.format == "FLAC") flac_scan_tags(c.in_file, c.input_tags);
    if (c.in_file && snd.format.compare(0, 3, "Ogg") == 0) ogg_scan_tags(c.in_file, c.input_tags);
    c.input_tags.fill_from(snd.tags);
    return true;
}

// The input: a plain WAV through the library's way of reading, else through libsndfile; its
// format and its tags.
bool open_input(Conversion &c) {
    ConvertResult &result = c.result;
    if (c.in_path && is_directory(c.in_path)) {
        result.sys_errno = EISDIR;
        fail_input(result, SVS_ERR_INPUT, "it is a folder (folders are converted with -o OUTDIR)");
        return false;
    }
    c.plain = wav_open(c.wav, c.in_path);
    // A pipe or a device named as the input is read once, as the standard input is: nothing
    // opens it a second time (that would wait for another writer, or read other bytes), and
    // -DELETE has no file to remove.
    c.in_file = c.wav.streamed ? nullptr : c.in_path;
    if (c.wav.streamed) c.delete_input = false;
    if (c.plain) {
        result.format = "WAV";
        result.in_rate = c.wav.rate;
        result.in_channels = c.wav.channels;
        result.in_bits = c.wav.bits;
        c.input_tags = c.wav.tags;
    } else if (!open_other_input(c)) {
        return false;
    }
    if (c.in_file && (result.format.compare(0, 3, "WAV") == 0 || result.format == "RF64"))
        wav_scan_tags(c.in_file, c.input_tags);
    return true;
}

// What is done to the sound (mixing, the rate, dither) and the encoder that takes it.
bool plan_sound(Conversion &c) {
    ConvertResult &result = c.result;
    if (result.in_rate <= 0 || result.in_channels < 1) {
        fail_input(result, SVS_ERR_INPUT, "its format gives no sample rate or no channels");
        return false;
    }
    const int in_ch = result.in_channels;
    result.mixed = in_ch > 2;
    if (result.mixed && !stereo_mix(c.snd.roles, c.matrix)) {
        fail_input(result, SVS_ERR_INPUT,
                   "it has " + std::to_string(in_ch) +
                       " channels in an arrangement svsound does not mix (it mixes up to 7.1); mix them to "
                       "two first, e.g. sox " + quoted(c.in_path) + " -c 2 out.wav");
        return false;
    }
    result.out_channels = result.mixed ? 2 : in_ch;
    result.out_rate = c.rq.out_rate ? c.rq.out_rate : stream_rate(result.in_rate);
    result.resampled = result.out_rate != result.in_rate;
    if (result.resampled) {
        std::string why;
        if (!resampler_open(c.resampler, result.in_rate, result.out_rate, result.out_channels, why)) {
            fail_input(result, SVS_ERR_SAMPLE_RATE, why);
            return false;
        }
    }
    const bool exact = c.plain || c.snd.short_exact;
    c.float_path = !exact || result.mixed || result.resampled;
    result.dithered = c.float_path && c.rq.dither;

    SvsSettings &settings = c.settings;
    settings.sample_rate = result.out_rate;
    settings.channels = result.out_channels;
    settings.info = c.rq.info ? 1 : 0;
    settings.vbr = c.rq.vbr;
    settings.vbr_level = c.rq.vbr_level;
    if (c.rq.vbr == SVS_ABR) settings.bitrate_kbps = c.rq.abr_kbps;
    result.vbr = c.rq.vbr;
    result.vbr_level = c.rq.vbr_level;
    result.abr_kbps = c.rq.abr_kbps;
    result.info = c.rq.info;
    settings.threads = c.rq.threads > 1 ? c.rq.threads : 1;
    settings.coding = c.rq.coding;
    settings.stereo = c.rq.stereo;
    // The encoder's threads go on with the coming frames between calls; the bytes that wait
    // come with the next calls and the flush.
    settings.lag = settings.threads > 1;
    int error = 0;
    c.encoder = svs_encoder_create(&settings, &error);
    if (!c.encoder) {
        if (error == SVS_ERR_BITRATE) fail(result, error, BITRATE_REFUSED);
        else fail(result, error, std::string("the encoder cannot start: ") + svs_strerror(error));
        return false;
    }
    // Channel words that leave one channel drop a lone last value, as the library's reader does.
    c.one_of_two = result.out_channels == 2 &&
                   (settings.channel_mode == SVS_MODE_MONO || settings.channel_mode == SVS_MODE_LEFT ||
                    settings.channel_mode == SVS_MODE_RIGHT);
    return true;
}

// The tag: the command line's fields over the input's; its --cover over the input's picture,
// and that over a picture of the folder (a batch's cover.jpg beside the input).
bool make_tags(Conversion &c) {
    const TagOptions &options = c.rq.tags;
    if (options.none) return true;
    Tags tags = options.set;
    tags.fill_from(c.input_tags);
    if (!options.cover_path.empty()) {
        std::string why;
        if (!read_picture_file(options.cover_path, tags.picture, why)) {
            fail(c.result, SVS_ERR_INPUT, why);
            return false;
        }
    } else if (tags.picture.data.empty() && options.folder_cover && c.in_file) {
        const std::string folder = folder_of(c.in_file);
        for (const char *name : FOLDER_COVERS) {
            const std::string path = folder + name;
            std::string why;
            if (is_regular_file(path.c_str()) && read_picture_file(path, tags.picture, why)) break;
        }
    }
    c.tag = render_id3v2(tags);
    if (options.id3v1) c.tag_v1 = render_id3v1(tags);
    return true;
}

// Writes n bytes to the output (frames: MP3 frames, walked for the summary).
bool put(Conversion &c, const unsigned char *p, size_t n, bool frames) {
    if (n == 0) return true;
    if (frames) c.walker.feed(p, n);
    c.result.bytes += n;
    return output_write(c.out, p, n, c.why);
}

// The output, never the input itself, opened with the tag in front.
bool open_output(Conversion &c) {
    ConvertResult &result = c.result;
    if (!c.to_stdout) {
        // The standard input may read the output file too (svsound - c.wav < c.wav).
        // A standard input that is a pipe or a terminal is no file an output can be.
        if (platform_same_file(c.in_path, c.out_arg, PATH_UTF8, 1)) {
            fail(result, SVS_ERR_SAME_FILE,
                 c.out_name + " is the input file itself" + (c.in_path ? "" : " (read as the standard input)") +
                     "; nothing written");
            return false;
        }
    }
    if (!output_open(c.out, c.out_arg, c.why)) {
        result.sys_errno = errno;
#ifndef _WIN32
        // Writing over a file that is there would destroy it if the conversion failed or were
        // stopped: the stream goes elsewhere, or nowhere.
        if (c.out.folder_refused)
            c.why += "; the folder '" + printable(c.out.folder) + "' is not writable (-o DIR writes the MP3 elsewhere)";
#endif
        fail(result, SVS_ERR_OUTPUT_OPEN, "cannot create " + c.out_name + ": " + c.why);
        return false;
    }
    c.walker.skip = c.rq.info ? 1 : 0; // the Info frame is no audio frame
    if (!c.tag.empty()) {
        result.tag_bytes = c.tag.size();
        if (!put(c, c.tag.data(), c.tag.size(), false)) return write_failed(c);
    }
    return true;
}

// Encodes frames of 16-bit values; false with result.status set when the encoder failed, or
// with it 0 when the write failed.
bool encode(Conversion &c, const int16_t *p, size_t frames) {
    const size_t bound = svs_encode_bound(c.encoder, frames);
    if (c.bytes.size() < bound) c.bytes.resize(bound);
    const long n = svs_encode(c.encoder, p, frames, c.bytes.data(), c.bytes.size());
    if (n < 0) {
        c.why = svs_strerror(static_cast<int>(-n));
        c.result.status = static_cast<int>(-n);
        return false;
    }
    return put(c, c.bytes.data(), static_cast<size_t>(n), true);
}

bool encode_float(Conversion &c, const float *p, size_t frames) {
    c.converted.resize(frames * static_cast<size_t>(c.result.out_channels));
    for (size_t i = 0; i < c.converted.size(); i++) c.converted[i] = to_16(p[i], c.rq.dither, c.dither);
    return encode(c, c.converted.data(), frames);
}

// After encode or encode_float failed: the encoder's failure, or the write's.
bool encode_failed(Conversion &c) {
    if (c.result.status) return fail_output(c, c.result.status, "the encoder failed: " + c.why);
    return write_failed(c);
}

// The float path of one block: mixed, resampled and reduced to 16 bits.
bool encode_floats(Conversion &c, const float *p, size_t got, std::vector<float> &mixed, std::vector<float> &resampled) {
    const ConvertResult &result = c.result;
    if (result.mixed) {
        mixed.resize(got * 2);
        const size_t ch = static_cast<size_t>(result.in_channels);
        for (size_t f = 0; f < got; f++) {
            float l = 0, r = 0;
            for (size_t k = 0; k < ch; k++) {
                l += c.matrix[k] * p[f * ch + k];
                r += c.matrix[ch + k] * p[f * ch + k];
            }
            mixed[2 * f] = l;
            mixed[2 * f + 1] = r;
        }
        p = mixed.data();
    }
    if (!result.resampled) return encode_float(c, p, got) || encode_failed(c);
    resampled.clear();
    if (!resampler_run(c.resampler, p, got, resampled, c.why)) return fail_output(c, SVS_ERR_INPUT, c.why, true);
    return encode_float(c, resampled.data(), resampled.size() / static_cast<size_t>(result.out_channels)) ||
           encode_failed(c);
}

// The final Info frame over its placeholder, right behind the tag, where the output can seek;
// on a pipe the placeholder stays.
bool rewrite_info_frame(Conversion &c) {
    unsigned char info[SVS_INFO_FRAME_BOUND];
    const long k = svs_info_frame(c.encoder, info, sizeof info);
    if (k < 0)
        return fail_output(c, static_cast<int>(-k), std::string("the encoder failed: ") + svs_strerror(static_cast<int>(-k)));
    if (k > 0 && !output_overwrite(c.out, c.result.tag_bytes, info, static_cast<size_t>(k), c.result.info_rewritten, c.why))
        return write_failed(c);
    return true;
}

// Every sample of the input through the encoder, then the end of the stream.
bool pump(Conversion &c) {
    ConvertResult &result = c.result;
    const int in_ch = result.in_channels;
    c.total_seconds = c.plain ? wav_seconds(c.wav) : c.snd.frames > 0 ? double(c.snd.frames) / c.snd.rate : 0;
    // The float path (rate converter, dither) keeps its pieces of one frame as they always were,
    // and so does an input too short for the progress to move in steps of 1 % at most.
    const bool long_input = c.total_seconds == 0 || c.total_seconds * result.in_rate >= 100.0 * BLOCK_FRAMES_THREADS;
    c.block_frames =
        c.settings.threads > 1 && !c.float_path && long_input ? BLOCK_FRAMES_THREADS : BLOCK_FRAMES_ONE_THREAD;
    std::vector<int16_t> pcm(c.block_frames * 2);
    std::vector<float> samples(c.float_path ? c.block_frames * static_cast<size_t>(in_ch) : 0), mixed, resampled;
    c.bytes.resize(SVS_FLUSH_BOUND);

    for (;;) {
        if (c.rq.stop && c.rq.stop->load()) return fail_output(c, EXIT_STOPPED, "stopped");
        size_t got = 0;
        if (!c.float_path) {
            got = c.plain ? wav_read(c.wav, pcm.data(), c.block_frames, c.one_of_two)
                          : snd_read_short(c.snd, pcm.data(), c.block_frames);
            if (got == 0) break;
            if (!encode(c, pcm.data(), got)) return encode_failed(c);
        } else {
            if (c.plain) {
                got = wav_read(c.wav, pcm.data(), c.block_frames, c.one_of_two);
                for (size_t i = 0; i < got * static_cast<size_t>(in_ch); i++) samples[i] = pcm[i] * (1.0f / 32768.0f);
            } else {
                got = snd_read_float(c.snd, samples.data(), c.block_frames);
            }
            if (got == 0) break;
            if (!encode_floats(c, samples.data(), got, mixed, resampled)) return false;
        }
        c.frames_read += got;
        if (c.rq.progress) c.rq.progress(c.rq.progress_context, double(c.frames_read) / result.in_rate, c.total_seconds);
    }
    result.seconds = double(c.frames_read) / result.in_rate;
    if (c.plain && c.wav.read_failed) return fail_output(c, SVS_ERR_INPUT, "reading it failed", true);
    // An input that ends before its declared length, or that libsndfile could not read to its
    // end, is no whole conversion: nothing is kept, and -DELETE never removes it, unless the
    // user keeps what could be read.
    c.partial = c.plain ? early_end(c.wav, c.frames_read) : early_end(c.snd, c.frames_read);
    if (!c.partial.empty()) {
        if (!c.rq.keep_partial)
            return fail_output(c, SVS_ERR_INPUT, c.partial + "; nothing written (--keep-partial keeps what was read)",
                               true);
        c.delete_input = false;
    }
    if (result.resampled) {
        resampled.clear();
        if (!resampler_run(c.resampler, nullptr, 0, resampled, c.why)) return fail_output(c, SVS_ERR_INPUT, c.why, true);
        if (!resampled.empty() &&
            !encode_float(c, resampled.data(), resampled.size() / static_cast<size_t>(result.out_channels)))
            return encode_failed(c);
    }
    if (c.bytes.size() < svs_flush_bound(c.encoder)) c.bytes.resize(svs_flush_bound(c.encoder));
    const long n = svs_flush(c.encoder, c.bytes.data(), c.bytes.size());
    if (n < 0)
        return fail_output(c, static_cast<int>(-n), std::string("the encoder failed: ") + svs_strerror(static_cast<int>(-n)));
    if (!put(c, c.bytes.data(), static_cast<size_t>(n), true)) return write_failed(c);
    if (c.rq.info && !rewrite_info_frame(c)) return false;
    if (!c.tag_v1.empty()) {
        result.id3v1 = true;
        if (!put(c, c.tag_v1.data(), c.tag_v1.size(), false)) return write_failed(c);
    }
    return true;
}

// The output at its name; then, and only then, the input removed when asked.
int commit(Conversion &c) {
    ConvertResult &result = c.result;
    if (!output_commit(c.out, c.why)) return fail(result, SVS_ERR_WRITE, write_line(c));
    result.frames = c.walker.frames;
    result.kbps = c.rq.vbr == SVS_CBR ? c.walker.kbps : c.walker.mean_kbps();
    result.partial_kept = !c.partial.empty();
    if (!c.partial.empty())
        return fail_input(result, SVS_ERR_INPUT,
                          c.partial + "; " + c.out_name + " holds what was read (--keep-partial), and the input is kept");
    if (c.delete_input && c.in_path) {
        wav_close(c.wav);
        snd_close(c.snd);
        if (!remove_file(c.in_path, c.why))
            return fail(result, EXIT_NOT_DELETED,
                        quoted(c.in_path) + " was converted but could not be removed (-DELETE): " + c.why);
    }
    return 0;
}

} // namespace

int convert_file(const ConvertRequest &rq, ConvertResult &result) {
    result = ConvertResult();
    Conversion c(rq, result);
    c.in_path = rq.input && std::strcmp(rq.input, "-") != 0 ? rq.input : nullptr;
    c.out_arg = rq.output;
    c.to_stdout = std::strcmp(c.out_arg, "-") == 0;
    c.out_name = c.to_stdout ? "the standard output" : "'" + printable(c.out_arg) + "'";
    if (!read_words(c) || !open_input(c) || !plan_sound(c) || !make_tags(c) || !open_output(c) || !pump(c))
        return result.status;
    return commit(c);
}

void remove_own_temporaries() { platform_remove_registered(); }

} // namespace svs::files
