// svs_convert_file: the front end for files as an export, for hosts that convert whole files
// with everything the program reads (the Python module's convert()).
#include <cstring>
#include <string>

#include "frontend/files/convert_file.h"
#include "frontend/options.h"
#include "svsound.h"

namespace svs {
namespace {

// Copies at most size - 1 bytes and always ends them with a NUL, so size must be at least 1: with
// 0, size - 1 would wrap around. A cut that falls on a continuation byte moves back to the start
// of that character. For size 4 and "abé" (4 bytes), n starts at 3, text[3] is 0xA9, so n drops to
// 2 and "ab" is kept.
void copy_text(char *to, size_t size, const std::string &text) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Never cut inside a UTF-8 character.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// A std::string must not be built from a null pointer, so a field the host left null becomes
// empty.
std::string text_or_empty(const char *text) { return text ? text : ""; }

// The status comes separately from r because the caller may have turned r.status into SVS_OK.
void fill_result(const files::ConvertResult &r, int status, SvsFileResult &out) {
    std::memset(&out, 0, sizeof out);
    out.status = status;
    out.system_error = r.sys_errno;
    out.input_failed = r.input_failed;
    // Read from r.status, which still holds EXIT_NOT_DELETED when the call itself reports success.
    out.not_deleted = r.status == files::EXIT_NOT_DELETED;
    out.partial_kept = r.partial_kept;
    copy_text(out.message, sizeof out.message, r.message);
    copy_text(out.format, sizeof out.format, r.format);
    out.in_rate = r.in_rate;
    out.in_channels = r.in_channels;
    out.in_bits = r.in_bits;
    out.in_float = r.in_float;
    out.out_rate = r.out_rate;
    out.out_channels = r.out_channels;
    out.resampled = r.resampled;
    out.mixed = r.mixed;
    out.dithered = r.dithered;
    out.seconds = r.seconds;
}

} // namespace
} // namespace svs

extern "C" SVSOUND_API int svs_convert_file(const char *input_path, const char *output_path, int count,
                                            const char *const *words, const SvsFileOptions *options,
                                            SvsFileResult *result) {
    using namespace svs;
    files::ConvertResult r;
    int status = SVS_OK;
    // A null input_path passes, since convert_file then reads the standard input; words may be
    // null only when count is 0.
    if (!output_path || count < 0 || (count > 0 && !words) ||
        (options && !reserved_clear(options->reserved))) {
        r.message = "a null output path or option word, or reserved fields that are not 0";
        status = SVS_ERR_ARGUMENT;
    } else {
        files::ConvertRequest rq;
        rq.input = input_path;
        rq.output = output_path;
        // Without options: the classic coding and the frames alone, WAVtoMP3's bytes.
        rq.info = false;
        for (int i = 0; i < count; i++) {
            if (!words[i]) {
                r.message = "a null option word";
                status = SVS_ERR_ARGUMENT;
                break;
            }
            rq.words.emplace_back(words[i]);
        }
        if (options) {
            files::Tags &set = rq.tags.set;
            set.title = text_or_empty(options->title);
            set.artist = text_or_empty(options->artist);
            set.album = text_or_empty(options->album);
            set.year = text_or_empty(options->year);
            set.track = text_or_empty(options->track);
            set.genre = text_or_empty(options->genre);
            set.comment = text_or_empty(options->comment);
            rq.tags.cover_path = text_or_empty(options->cover);
            rq.tags.none = options->no_tags != 0;
            rq.tags.id3v1 = options->id3v1 != 0;
            rq.tags.folder_cover = options->folder_cover != 0;
            rq.keep_partial = options->keep_partial != 0;
            // The flag is inverted, so options filled with zeros leave dithering on.
            rq.dither = options->no_dither == 0;
            rq.delete_input = options->delete_input != 0;
            // Zero and negative counts become one thread.
            rq.threads = options->threads > 1 ? options->threads : 1;
            rq.out_rate = options->out_rate;
            rq.coding = options->coding;
            rq.stereo = options->stereo;
            rq.info = options->info != 0;
            rq.vbr = options->vbr;
            rq.vbr_level = options->vbr_level;
            rq.abr_kbps = options->abr_kbps;
            // 0 leaves the choice to convert_file, which picks 32000 for an input of 22050 Hz, for
            // example. Any other value is used there as given, so it is checked here.
            if (rq.out_rate != 0 && rq.out_rate != 32000 && rq.out_rate != 44100 && rq.out_rate != 48000) {
                r.message = "the stream's rate must be 32000, 44100 or 48000 Hz";
                status = SVS_ERR_SAMPLE_RATE;
            }
        }
        if (status == SVS_OK) {
            // convert_file resets r first, which would wipe a message set above; it runs only
            // while status is still SVS_OK.
            status = files::convert_file(rq, r);
            // The MP3 is already complete at its name and only removing the input failed, so the
            // host gets success plus the not_deleted flag.
            if (status == files::EXIT_NOT_DELETED) status = SVS_OK;
        }
    }
    // Reached on refused arguments too, so a host that passes result finds the message there in
    // every case.
    if (result) fill_result(r, status, *result);
    return status;
}
