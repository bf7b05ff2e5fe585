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

bool same_word(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// The encoder's rate for an input rate: the nearest of the three above it, 48000 at most.
int stream_rate(int rate) {
    if (rate == 32000 || rate == 44100 || rate == 48000) return rate;
    if (rate < 32000) return 32000;
    if (rate < 44100) return 44100;
    return 48000;
}

// TPDF dither: the sum of two independent uniform values of one step each, added before the
// rounding to 16 bits, so that the error left is noise independent of the signal rather than
// distortion that follows it. A fixed seed makes every conversion of the same input give the
// same bytes.
struct Dither {
    uint32_t state = 0x2545F491u;
    float uniform() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state >> 8) * (1.0f / 16777216.0f);
    }
};

int16_t to_16(float v, bool dither, Dither &d) {
    double x = double(v) * 32768.0;
    if (std::isnan(x)) x = 0;
    if (dither) {
        x += double(d.uniform()) - double(d.uniform());
        x = std::floor(x + 0.5);
    } else {
        x = x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5); // halves away from zero
    }
    if (x > 32767) x = 32767;
    if (x < -32768) x = -32768;
    return static_cast<int16_t>(x);
}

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

int convert_file(const ConvertRequest &rq, ConvertResult &result) {
    result = ConvertResult();
    const char *in_path = rq.input && std::strcmp(rq.input, "-") != 0 ? rq.input : nullptr;
    const char *out_arg = rq.output;
    const bool to_stdout = std::strcmp(out_arg, "-") == 0;
    const std::string out_name = to_stdout ? "the standard output" : "'" + printable(out_arg) + "'";

    // --- the words -------------------------------------------------------------------------
    SvsSettings settings;
    svs_settings_init(&settings);
    std::vector<const char *> words;
    for (const std::string &w : rq.words) words.push_back(w.c_str());
    const int taken = svs_settings_parse(&settings, static_cast<int>(words.size()), words.data());
    if (taken < 0) {
        if (-taken == SVS_ERR_TOO_LONG) return fail(result, SVS_ERR_TOO_LONG, "a word is longer than 255 characters");
        return fail(result, -taken, svs_strerror(-taken));
    }
    bool delete_input = rq.delete_input;
    const char *priority = nullptr;
    for (int i = 0; i < taken; i++) {
        const char *w = words[static_cast<size_t>(i)];
        if (same_word(w, "-DELETE") || same_word(w, "-DEL")) delete_input = true;
        if (std::strncmp(w, "-PRIO=", 6) == 0) priority = w + 6;
    }
    if (settings.bitrate_kbps != 0 && svs::bitrate_index_of(settings.bitrate_kbps) == 0)
        return fail(result, SVS_ERR_BITRATE, BITRATE_REFUSED);
    if (!set_conversion_priority(priority))
        return fail(result, SVS_ERR_PRIORITY, "-PRIO= names no priority (HIGHEST HIGHER NORMAL LOWER LOWEST IDLE)");

    // --- the input ----------------------------------------------------------------------------
    PlainWav wav;
    SndInput snd;
    struct Closer {
        PlainWav &w;
        SndInput &s;
        ~Closer() {
            wav_close(w);
            snd_close(s);
        }
    } closer{wav, snd};
    if (in_path && is_directory(in_path)) {
        result.sys_errno = EISDIR;
        return fail_input(result, SVS_ERR_INPUT, "it is a folder (folders are converted with -o OUTDIR)");
    }
    bool plain = wav_open(wav, in_path);
    // A pipe or a device named as the input is read once, as the standard input is: nothing
    // opens it a second time (that would wait for another writer, or read other bytes), and
    // -DELETE has no file to remove.
    const char *in_file = wav.streamed ? nullptr : in_path;
    if (wav.streamed) delete_input = false;
    Tags input_tags;
    if (plain) {
        result.format = "WAV";
        result.in_rate = wav.rate;
        result.in_channels = wav.channels;
        result.in_bits = wav.bits;
        input_tags = wav.tags;
    } else {
        if (wav.error == -2 && in_path && wav.sys_errno) {
            result.sys_errno = wav.sys_errno;
            return fail_input(result, SVS_ERR_INPUT, std::strerror(wav.sys_errno));
        }
        const bool empty = in_file ? wav.seekable && wav.file_size == 0 : wav.consumed.empty();
        if (empty) return fail_input(result, SVS_ERR_INPUT, "it is empty");
        // A RIFF WAVE file cut before its samples is no file another reader can take either.
        if (wav.error == -3) return fail_input(result, SVS_ERR_INPUT, "it has no data chunk (a WAV file cut short, or damaged)");
        if (wav.error == -5)
            return fail_input(result, SVS_ERR_INPUT, "it has no format chunk (a WAV file cut short, or damaged)");
        std::string why;
        if (!in_file && wav.consumed.size() >= (1u << 20) && !wav.format_seen)
            return fail_input(result, SVS_ERR_INPUT, "not a WAV stream");
        // What the first bytes say the file is, for the reason.
        std::vector<unsigned char> head = wav.consumed;
        if (in_file) {
            head.resize(4096);
            FILE *f = open_for_reading(in_path);
            head.resize(f ? std::fread(head.data(), 1, head.size(), f) : 0);
            if (f) std::fclose(f);
        }
        const bool riff = head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
                          std::memcmp(head.data() + 8, "WAVE", 4) == 0;
        if (!snd_open_stream(snd, in_path, wav.streamed ? wav.file : nullptr, wav.consumed, why)) {
            if (wav.format_seen)
                return fail_input(result, SVS_ERR_INPUT,
                                  "it is a WAV file of " + plain_format_text(wav) + ": " +
                                      (sndfile_available() ? "libsndfile cannot read it: " : "") + why);
            int status = SVS_ERR_INPUT;
            const std::string kind =
                content_problem(head.data(), head.size(), in_file ? static_cast<long long>(wav.file_size) : -1,
                                in_path ? in_path : "-", status);
            // A kind libsndfile reads, which it could not read after all, says what it found.
            const bool readable_kind = kind.find("FLAC") != std::string::npos || kind.find("Ogg") != std::string::npos ||
                                       kind.find("AIFF") != std::string::npos || kind.find("RF64") != std::string::npos;
            if (kind.empty() || riff) return fail_input(result, SVS_ERR_INPUT, why);
            if (!sndfile_available()) return fail_input(result, SVS_ERR_INPUT, readable_kind ? kind + "; " + why : kind);
            if (!readable_kind) return fail_input(result, SVS_ERR_INPUT, kind);
            const size_t colon = kind.find(": ");
            return fail_input(result, SVS_ERR_INPUT,
                              (colon == std::string::npos ? kind : kind.substr(colon + 2)) +
                                  " that libsndfile cannot read: " + why);
        }
        result.format = snd.format;
        result.in_rate = snd.rate;
        result.in_channels = snd.channels;
        result.in_bits = snd.bits;
        result.in_float = snd.is_float;
        if (in_file && snd.format == "FLAC") flac_scan_tags(in_file, input_tags);
        if (in_file && snd.format.compare(0, 3, "Ogg") == 0) ogg_scan_tags(in_file, input_tags);
        input_tags.fill_from(snd.tags);
    }
    if (in_file && (result.format.compare(0, 3, "WAV") == 0 || result.format == "RF64")) wav_scan_tags(in_file, input_tags);

    if (result.in_rate <= 0 || result.in_channels < 1)
        return fail_input(result, SVS_ERR_INPUT, "its format gives no sample rate or no channels");
    const int in_ch = result.in_channels;
    std::vector<float> matrix;
    result.mixed = in_ch > 2;
    if (result.mixed && !stereo_mix(snd.roles, matrix))
        return fail_input(result, SVS_ERR_INPUT,
                          "it has " + std::to_string(in_ch) +
                              " channels in an arrangement svsound does not mix (it mixes up to 7.1); mix them to "
                              "two first, e.g. sox " + quoted(in_path) + " -c 2 out.wav");
    result.out_channels = result.mixed ? 2 : in_ch;
    result.out_rate = rq.out_rate ? rq.out_rate : stream_rate(result.in_rate);
    result.resampled = result.out_rate != result.in_rate;
    Resampler resampler;
    struct ResamplerCloser {
        Resampler &r;
        ~ResamplerCloser() { resampler_close(r); }
    } resampler_closer{resampler};
    if (result.resampled) {
        std::string why;
        if (!resampler_open(resampler, result.in_rate, result.out_rate, result.out_channels, why))
            return fail_input(result, SVS_ERR_SAMPLE_RATE, why);
    }
    const bool exact = plain || snd.short_exact;
    const bool float_path = !exact || result.mixed || result.resampled;
    result.dithered = float_path && rq.dither;

    settings.sample_rate = result.out_rate;
    settings.channels = result.out_channels;
    settings.threads = rq.threads > 1 ? rq.threads : 1;
    // The encoder's threads go on with the coming frames between calls; the bytes that wait
    // come with the next calls and the flush.
    settings.lag = settings.threads > 1;
    int error = 0;
    SvsEncoder *encoder = svs_encoder_create(&settings, &error);
    if (!encoder) {
        if (error == SVS_ERR_BITRATE) return fail(result, error, BITRATE_REFUSED);
        return fail(result, error, std::string("the encoder cannot start: ") + svs_strerror(error));
    }
    struct EncoderCloser {
        SvsEncoder *e;
        ~EncoderCloser() { svs_encoder_free(e); }
    } encoder_closer{encoder};
    // Channel words that leave one channel drop a lone last value, as the library's reader does.
    const bool one_of_two = result.out_channels == 2 && (settings.channel_mode == SVS_MODE_MONO ||
                                                          settings.channel_mode == SVS_MODE_LEFT ||
                                                          settings.channel_mode == SVS_MODE_RIGHT);

    // --- the tag ----------------------------------------------------------------------------
    // The command line's fields over the input's; its --cover over the input's picture, and
    // that over a picture of the folder (a batch's cover.jpg beside the input).
    std::vector<unsigned char> tag, tag_v1;
    if (!rq.tags.none) {
        Tags tags = rq.tags.set;
        tags.fill_from(input_tags);
        if (!rq.tags.cover_path.empty()) {
            std::string why;
            if (!read_picture_file(rq.tags.cover_path, tags.picture, why))
                return fail(result, SVS_ERR_INPUT, why);
        } else if (tags.picture.data.empty() && rq.tags.folder_cover && in_file) {
            const std::string folder = folder_of(in_file);
            for (const char *name : FOLDER_COVERS) {
                const std::string path = folder + name;
                std::string why;
                if (is_regular_file(path.c_str()) && read_picture_file(path, tags.picture, why)) break;
            }
        }
        tag = render_id3v2(tags);
        if (rq.tags.id3v1) tag_v1 = render_id3v1(tags);
    }

    // --- the output ---------------------------------------------------------------------------
    if (!to_stdout) {
        // The standard input may read the output file too (svsound - c.wav < c.wav).
        uint64_t d1, i1, d2, i2;
        const bool known = in_path ? file_identity(in_path, d1, i1) : stdin_identity(d1, i1);
        if (known && file_identity(out_arg, d2, i2) && d1 == d2 && i1 == i2)
            return fail(result, SVS_ERR_SAME_FILE,
                        out_name + " is the input file itself" + (in_path ? "" : " (read as the standard input)") +
                            "; nothing written");
    }
    Output out;
    std::string why;
    if (!output_open(out, out_arg, why)) {
        result.sys_errno = errno;
        return fail(result, SVS_ERR_OUTPUT_OPEN, "cannot create " + out_name + ": " + why);
    }
    FrameWalker walker;
    auto put = [&](const unsigned char *p, size_t n, bool frames) {
        if (n == 0) return true;
        if (frames) walker.feed(p, n);
        result.bytes += n;
        return output_write(out, p, n, why);
    };
    // A regular output is written out of sight and removed on failure; a device or the
    // standard output keeps what it took.
    auto write_line = [&]() {
        return "writing " + std::string(to_stdout ? "to " : "") + out_name + " failed: " + why +
               (out.direct ? "; the stream is incomplete" : "; nothing of it was kept");
    };
    auto write_failed = [&]() {
        output_discard(out);
        return fail(result, SVS_ERR_WRITE, write_line());
    };
    if (!tag.empty()) {
        result.tag_bytes = tag.size();
        if (!put(tag.data(), tag.size(), false)) return write_failed();
    }

    const double total_seconds = plain ? wav_seconds(wav) : snd.frames > 0 ? double(snd.frames) / snd.rate : 0;
    // The float path (rate converter, dither) keeps its pieces of one frame as they always were,
    // and so does an input too short for the progress to move in steps of 1 % at most.
    const bool long_input = total_seconds == 0 || total_seconds * result.in_rate >= 100.0 * BLOCK_FRAMES_THREADS;
    const size_t BLOCK_FRAMES =
        settings.threads > 1 && !float_path && long_input ? BLOCK_FRAMES_THREADS : BLOCK_FRAMES_ONE_THREAD;
    std::vector<int16_t> pcm(BLOCK_FRAMES * 2);
    std::vector<float> samples(float_path ? BLOCK_FRAMES * static_cast<size_t>(in_ch) : 0), mixed, resampled;
    std::vector<int16_t> converted;
    std::vector<unsigned char> bytes(SVS_FLUSH_BOUND);
    Dither dither;
    uint64_t frames_read = 0;

    auto encode = [&](const int16_t *p, size_t frames) -> bool {
        const size_t bound = svs_encode_bound(encoder, frames);
        if (bytes.size() < bound) bytes.resize(bound);
        const long n = svs_encode(encoder, p, frames, bytes.data(), bytes.size());
        if (n < 0) {
            why = svs_strerror(static_cast<int>(-n));
            result.status = static_cast<int>(-n);
            return false;
        }
        return put(bytes.data(), static_cast<size_t>(n), true);
    };
    auto encode_float = [&](const float *p, size_t frames) -> bool {
        converted.resize(frames * static_cast<size_t>(result.out_channels));
        for (size_t i = 0; i < converted.size(); i++) converted[i] = to_16(p[i], rq.dither, dither);
        return encode(converted.data(), frames);
    };

    for (;;) {
        if (rq.stop && rq.stop->load()) {
            output_discard(out);
            return fail(result, EXIT_STOPPED, "stopped");
        }
        size_t got = 0;
        bool ok = true;
        if (!float_path) {
            got = plain ? wav_read(wav, pcm.data(), BLOCK_FRAMES, one_of_two) : snd_read_short(snd, pcm.data(), BLOCK_FRAMES);
            if (got == 0) break;
            ok = encode(pcm.data(), got);
        } else {
            if (plain) {
                got = wav_read(wav, pcm.data(), BLOCK_FRAMES, one_of_two);
                for (size_t i = 0; i < got * static_cast<size_t>(in_ch); i++) samples[i] = pcm[i] * (1.0f / 32768.0f);
            } else {
                got = snd_read_float(snd, samples.data(), BLOCK_FRAMES);
            }
            if (got == 0) break;
            const float *p = samples.data();
            if (result.mixed) {
                mixed.resize(got * 2);
                const size_t ch = static_cast<size_t>(in_ch);
                for (size_t f = 0; f < got; f++) {
                    float l = 0, r = 0;
                    for (size_t c = 0; c < ch; c++) {
                        l += matrix[c] * p[f * ch + c];
                        r += matrix[ch + c] * p[f * ch + c];
                    }
                    mixed[2 * f] = l;
                    mixed[2 * f + 1] = r;
                }
                p = mixed.data();
            }
            if (result.resampled) {
                resampled.clear();
                ok = resampler_run(resampler, p, got, resampled, why);
                if (!ok) {
                    output_discard(out);
                    return fail_input(result, SVS_ERR_INPUT, why);
                }
                ok = encode_float(resampled.data(), resampled.size() / static_cast<size_t>(result.out_channels));
            } else {
                ok = encode_float(p, got);
            }
        }
        if (!ok) {
            if (result.status) {
                const int status = result.status;
                output_discard(out);
                return fail(result, status, "the encoder failed: " + why);
            }
            return write_failed();
        }
        frames_read += got;
        if (rq.progress) rq.progress(rq.progress_context, double(frames_read) / result.in_rate, total_seconds);
    }
    result.seconds = double(frames_read) / result.in_rate;
    if (plain && wav.read_failed) {
        output_discard(out);
        return fail_input(result, SVS_ERR_INPUT, "reading it failed");
    }
    // An input that ends before its declared length, or that libsndfile could not read to its
    // end, is no whole conversion: nothing is kept, and -DELETE never removes it, unless the
    // user keeps what could be read.
    const std::string partial = plain ? early_end(wav, frames_read) : early_end(snd, frames_read);
    if (!partial.empty()) {
        if (!rq.keep_partial) {
            output_discard(out);
            return fail_input(result, SVS_ERR_INPUT, partial + "; nothing written (--keep-partial keeps what was read)");
        }
        delete_input = false;
    }
    if (result.resampled) {
        resampled.clear();
        if (!resampler_run(resampler, nullptr, 0, resampled, why)) {
            output_discard(out);
            return fail_input(result, SVS_ERR_INPUT, why);
        }
        if (!resampled.empty() && !encode_float(resampled.data(), resampled.size() / static_cast<size_t>(result.out_channels))) {
            if (result.status) {
                const int status = result.status;
                output_discard(out);
                return fail(result, status, "the encoder failed: " + why);
            }
            return write_failed();
        }
    }
    if (bytes.size() < svs_flush_bound(encoder)) bytes.resize(svs_flush_bound(encoder));
    const long n = svs_flush(encoder, bytes.data(), bytes.size());
    if (n < 0) {
        output_discard(out);
        return fail(result, static_cast<int>(-n), std::string("the encoder failed: ") + svs_strerror(static_cast<int>(-n)));
    }
    if (!put(bytes.data(), static_cast<size_t>(n), true)) return write_failed();
    if (!tag_v1.empty()) {
        result.id3v1 = true;
        if (!put(tag_v1.data(), tag_v1.size(), false)) return write_failed();
    }
    if (!output_commit(out, why)) return fail(result, SVS_ERR_WRITE, write_line());
    result.frames = walker.frames;
    result.kbps = walker.kbps;
    result.partial_kept = !partial.empty();
    if (!partial.empty())
        return fail_input(result, SVS_ERR_INPUT,
                          partial + "; " + out_name + " holds what was read (--keep-partial), and the input is kept");

    // Only now is the stream known to be complete at its place.
    if (delete_input && in_path) {
        wav_close(wav);
        snd_close(snd);
        if (!remove_file(in_path, why))
            return fail(result, EXIT_NOT_DELETED,
                        quoted(in_path) + " was converted but could not be removed (-DELETE): " + why);
    }
    return 0;
}

} // namespace svs::files
