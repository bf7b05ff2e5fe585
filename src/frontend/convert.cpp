#include "frontend/convert.h"

#include "common/layer3.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/encoder.h"
#include "frontend/options.h"
#include "frontend/output.h"
#include "platform/platform.h"

namespace svs {

namespace {

// The name the messages give the standard input.
const char STDIN_NAME[] = "-";


// Copies path into a path buffer; 0 when it does not fit.
int copy_path(char (&to)[PATH_BUFFER], const char *path) {
    const void *end = std::memchr(path, '\0', PATH_BUFFER);
    if (!end) return 0;
    std::memcpy(to, path, static_cast<size_t>(static_cast<const char *>(end) - path) + 1);
    return 1;
}

void print_open_error(int code, const char *path) {
    switch (code) {
    case WAV_NOT_WAV: std::fprintf(stderr, "ERROR: '%s' is not a WAV file!\n", path); break;
    case WAV_CANNOT_OPEN: std::fprintf(stderr, "ERROR: Couldn't open '%s'!\n", path); break;
    case WAV_UNEXPECTED_END:
        std::fprintf(stderr, "ERROR: Unexpected end of file '%s'!\n", path);
        break;
    case WAV_NO_FORMAT:
        std::fprintf(stderr, "ERROR: Necessary chunk missing in '%s'!\n", path);
        break;
    case WAV_UNKNOWN_SUBTYPE:
        std::fprintf(stderr, "ERROR: Sample '%s' is of an unknown subtype!\n", path);
        break;
    default: std::fprintf(stderr, "ERROR: Unknown error while opening '%s'!\n", path); break;
    }
}

void release_jobs(JobList &jobs) {
    while (jobs.head) close_job(jobs, jobs.head);
}

// Converts the job at the head of the list into its output file. Returns SVS_OK once the
// file is completely written and closed (and the source removed when asked), or the failure.
int convert_job(ConversionJob &job, SvsProgressWindow window, double all_values,
                double &done_values) {
    const char *input = job.from_stdin ? nullptr : job.input_path;
    // Opening the output for writing truncates it: it must not be the file still to be read.
    if (platform_same_file(input, job.output_path)) return SVS_ERR_SAME_FILE;

    int16_t block[WAV_BLOCK_VALUES];
    EncoderContext *ctx = encoder_open(job.config);
    if (!ctx) return SVS_ERR_ENCODER;
    EncoderContext &encoder = *ctx;
    const EncoderSizes &sizes = encoder_sizes(encoder);
    const int values_per_block = sizes.values_per_block;
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(sizes.buffer_size)));
    if (!buffer) {
        encoder_close(ctx);
        return SVS_ERR_ENCODER;
    }

    Output out;
    std::string why; // WAVtoMP3 tells its failures by their codes alone
    if (!output_open(out, job.output_path, WAVTOMP3_OUTPUT, why)) {
        encoder_close(ctx);
        std::free(buffer);
        return SVS_ERR_OUTPUT_OPEN;
    }

    int result = SVS_OK;
    PcmReader &reader = job.reader;
    for (int count = wav_read(reader, values_per_block, block); count > 0;
         count = wav_read(reader, values_per_block, block)) {
        const int n = encoder_encode(encoder, count, block, buffer);
        // A frame the encoder could not finish is a damaged stream, not a shorter one.
        if (encoder_failed(encoder)) {
            result = SVS_ERR_ENCODER;
            break;
        }
        if (n > 0 && std::fwrite(buffer, 1, static_cast<size_t>(n), out.file) != static_cast<size_t>(n)) {
            result = SVS_ERR_WRITE;
            break;
        }
        done_values += count;
        show_progress(window, all_values, done_values, reader.total_values,
                      reader.total_values - reader.remaining_values);
    }
    // A read error is no end of the data: the stream would pass for a shorter one.
    if (result == SVS_OK && reader.read_failed) result = SVS_ERR_INPUT;

    // The context is released whatever happened; its last bytes are kept only on success.
    const int n = encoder_exit(encoder, buffer);
    if (result == SVS_OK && encoder_failed(encoder)) result = SVS_ERR_ENCODER;
    encoder_close(ctx);
    if (result == SVS_OK && n > 0 && std::fwrite(buffer, static_cast<size_t>(n), 1, out.file) != 1)
        result = SVS_ERR_WRITE;
    if (result == SVS_OK) {
        if (!output_commit(out, why)) result = SVS_ERR_WRITE;
    } else {
        output_discard(out);
    }
    std::free(buffer);

    if (result == SVS_OK && job.delete_source && !job.from_stdin) std::remove(job.input_path);
    return result;
}

} // namespace

int open_job(JobList &jobs, ConversionOptions &options, const char *input_path, const char *output_path, int &failure) {
    if (!output_path) {
        failure = SVS_ERR_OUTPUT_OPEN;
        return 0;
    }
    ConversionJob *job = static_cast<ConversionJob *>(std::calloc(1, sizeof(ConversionJob)));
    if (!job) {
        failure = SVS_ERR_ENCODER;
        return 0;
    }
    job->next = nullptr;
    job->from_stdin = input_path == nullptr;
    if ((input_path && !copy_path(job->input_path, input_path)) ||
        !copy_path(job->output_path, output_path)) {
        std::free(job);
        failure = SVS_ERR_TOO_LONG;
        return 0;
    }

    PcmReader &reader = job->reader;
    if (!wav_open(reader, job->from_stdin ? nullptr : job->input_path)) {
        print_open_error(reader.error, job->from_stdin ? STDIN_NAME : job->input_path);
        std::free(job);
        failure = SVS_ERR_INPUT;
        return 0;
    }

    const ConversionOptions &o = options;
    if (reader.stereo)
        reader.channel_mode = o.channel_mode;
    else
        reader.channel_mode = (o.channel_mode == KEEP || o.channel_mode == SWAP) ? MONO : o.channel_mode;
    CodecConfig &config = job->config;
    config.mode = reader.channel_mode == MONO || reader.channel_mode == LEFTMONO ||
                          reader.channel_mode == RIGHTMONO
                      ? 3
                      : 0;

    if (reader.sample_rate != 44100 && reader.sample_rate != 48000 && reader.sample_rate != 32000) {
        wav_close(reader);
        std::free(job);
        failure = SVS_ERR_SAMPLE_RATE;
        return 0;
    }
    config.sample_rate = reader.sample_rate;

    if (options.bitrate_kbps == -1) options.bitrate_kbps = config.mode == 3 ? 64 : 128;
    config.bitrate_kbps = options.bitrate_kbps;
    config.emphasis = 0;
    config.private_bit = o.private_bit;
    config.error_protection = o.error_protection;
    config.copyright = o.copyright;
    config.original = o.original;
    job->delete_source = o.delete_source;

    ConversionJob **tail = &jobs.head;
    while (*tail) tail = &(*tail)->next;
    *tail = job;
    return 1;
}

void close_job(JobList &jobs, ConversionJob *job) {
    for (ConversionJob **link = &jobs.head; *link; link = &(*link)->next) {
        if (*link == job) {
            *link = job->next;
            break;
        }
    }
    wav_close(job->reader);
    std::free(job);
}

int check_bitrate(const JobList &jobs, const ConversionOptions &options) {
    for (const ConversionJob *job = jobs.head; job; job = job->next) {
        if (bitrate_index_of(options.bitrate_kbps) == 0) return 0;
    }
    return 1;
}

void show_progress(SvsProgressWindow window, double all_values, double done_values,
                   uint32_t job_values, uint32_t job_consumed) {
    // The job's last block leaves the text as it was, so it never shows 100.
    if (job_values == 0 || static_cast<double>(job_consumed) / job_values * 100.0 >= 100.0) return;
    char text[64];
    std::snprintf(text, sizeof text, "%f %%", done_values / all_values * 100.0);
    platform_set_item_text(window, SVS_PROGRESS_CONTROL, text);
}

} // namespace svs

using namespace svs;

extern "C" SVSOUND_API int WAVtoMP3(SvsProgressWindow progress_window, const char *input_path,
                                    const char *output_path, int argc, char **argv) {
    // The options, the job list and the encoder context belong to this call alone: calls on
    // several threads run side by side, and a conversion started from a progress callback runs
    // inside this one without touching its state.
    ConversionOptions options;
    reset_options(options);
    if (argc > 1 && argv && parse_options(options, argc - 1, argv + 1) < 0) return SVS_ERR_TOO_LONG;

    JobList jobs{nullptr};
    int failure = SVS_OK;
    if (!open_job(jobs, options, input_path, output_path, failure)) return failure;
    if (!check_bitrate(jobs, options)) {
        release_jobs(jobs);
        return SVS_ERR_BITRATE;
    }
    if (!set_priority(options.has_priority ? options.priority_name : nullptr)) {
        release_jobs(jobs);
        return SVS_ERR_PRIORITY;
    }

    double all_values = 0;
    for (const ConversionJob *job = jobs.head; job; job = job->next) all_values += job->reader.total_values;
    double done_values = 0;

    while (jobs.head) {
        ConversionJob *job = jobs.head;
        const int result = convert_job(*job, progress_window, all_values, done_values);
        if (result != SVS_OK) {
            release_jobs(jobs);
            return result;
        }
        close_job(jobs, job);
    }
    return SVS_OK;
}
