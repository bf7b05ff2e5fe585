// The conversion entry WAVtoMP3 and its job list: one job per file to convert, each holding
// the encoder settings and the open WAV input, converted one after another.
#pragma once

#include "frame/frame_data.h"
#include "frontend/options.h"
#include "frontend/priority.h"
#include "frontend/wav_reader.h"
#include "svsound.h"

namespace svs {

// Paths are held in buffers of this size, the terminating NUL included.
constexpr int PATH_BUFFER = 260;

struct ConversionJob {
    CodecConfig config;
    PcmReader reader;
    ConversionJob *next;
    int delete_source;
    char output_path[PATH_BUFFER];
    char input_path[PATH_BUFFER]; // empty when the input is the standard input
    int from_stdin;
};

// The job list of one call: jobs are appended at the tail and taken from the head. Each call of
// WAVtoMP3 has its own, with its own options, so calls on several threads share nothing.
struct JobList {
    ConversionJob *head;
};

// Builds a job for input_path (null: the standard input) and output_path with the options
// (a bitrate not given becomes the default of the job's mode, in the options too), opens its
// input and appends it to the list. Returns 1 on success; 0 on failure,
// with the SVS_ERR_ result in failure and nothing left in the list. An input that cannot be
// read as WAV prints its "ERROR: " line on the standard error stream.
int open_job(JobList &jobs, ConversionOptions &options, const char *input_path, const char *output_path, int &failure);

// Removes job from the list, closes its input if still open and frees it.
void close_job(JobList &jobs, ConversionJob *job);

// 1 when the options' bitrate is allowed for every job of the list (or the list is empty).
int check_bitrate(const JobList &jobs, const ConversionOptions &options);

// Shows done_values of all_values as "%f %%" in control 1023 of the progress window, except
// once the job's last block has been read, so the text never shows 100.
void show_progress(SvsProgressWindow window, double all_values, double done_values,
                   uint32_t job_values, uint32_t job_consumed);

} // namespace svs
