// The parts of the svsound program: one conversion (svsound.cpp), batches of files
// (batch.cpp), what it reads of WAV and MP3 files for its lines (media_info.cpp), and the
// operating-system services it needs (os_posix.cpp, os_win32.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Exit statuses of the program beyond the library's own SVS_ERR_ codes (1 to 9).
constexpr int EXIT_NOT_DELETED = 10;  // converted, but -DELETE could not remove the input
constexpr int EXIT_BATCH_FAILED = 11; // a batch in which at least one file failed
constexpr int EXIT_USAGE = 64;        // a command line that cannot be used
// Interrupted: 128 + the signal number, 130 for SIGINT and 143 for SIGTERM.
constexpr int EXIT_INTERRUPTED = 130;
constexpr int EXIT_TERMINATED = 143;

// --- media_info.cpp --------------------------------------------------------------------------

// What the program tells of a WAV file. format_seen holds once a format chunk was read, so
// that an unusable format can be named even when the file is refused.
struct WavInfo {
    bool format_seen;
    bool known; // usable for the summary: a PCM format and a data chunk
    int format_tag, channels, sample_rate, bits;
    double seconds; // of the sample frames actually in the file, not of the declared size
};

// Reads the chunks of a regular WAV file; a pipe is never touched (its bytes belong to the
// conversion).
WavInfo peek_wav(const char *path);

// True when the format is one the library converts: PCM, 8 or 16 bits, one or two channels.
bool format_accepted(const WavInfo &info);

// Walks MPEG-1 Layer III frames from the first byte of a stream, piece by piece.
struct FrameWalker {
    uint64_t bytes = 0;
    long frames = 0;
    int kbps = 0; // of the first frame; 0 without frames
    bool lost = false; // a byte where a header should be that is not one ends the walk
    uint64_t next_header = 0;
    unsigned char header[4] = {};
    int header_have = 0;
    void feed(const unsigned char *data, size_t n);
};

FrameWalker walk_mp3_file(const char *path);

// --- options words ------------------------------------------------------------------------

// True when the words (program name first) ask for -DELETE by the library's rules: options
// are read until the first word that is not one.
bool words_ask_delete(const std::vector<char *> &words);

// --- svsound.cpp -----------------------------------------------------------------------------

// The usage and help texts, shared with the batch mode's error messages.
extern const char USAGE[];

// --- batch.cpp -------------------------------------------------------------------------------

// One conversion of a batch on a thread of the batch's own process: in to out with the
// words. When stop becomes 1 it ends soon, leaving no output and no temporary file, with a
// status of 128 or more. Returns the exit status of a single conversion (0, an SVS_ERR_ code,
// EXIT_NOT_DELETED...), with the reason of a failure in message.
using ThreadConversion = int (*)(const std::string &in, const std::string &out, const std::vector<std::string> &words,
                                 const std::atomic<int> &stop, std::string &message);

// svsound -o OUTDIR [-j N] [--force] [--quiet] FILE_OR_FOLDER... [-- WORD...]; args are the
// program's arguments after its name. Each file is converted by on_thread on a thread of
// this process, or, without it, by a worker process of the program (self).
int run_batch(const char *self, const std::vector<char *> &args, ThreadConversion on_thread);

// The conversion a batch runs on its threads, or null while it starts worker processes.
ThreadConversion batch_thread_conversion();

// The first argument of a batch's worker process, which converts IN OUT [WORD...] quietly.
constexpr const char *WORKER_OPTION = "--batch-worker";

// True when the first arguments (before any input) hold a batch option.
bool is_batch_command(const std::vector<char *> &args);

// --- os_posix.cpp / os_win32.cpp -------------------------------------------------------------

bool stderr_is_terminal();
int processor_count();
double now_seconds(); // a monotonic clock
std::string self_path(const char *argv0);
bool file_exists(const char *path);
bool is_regular_file(const char *path);
unsigned long process_id();
std::string error_text(); // the last system error as a sentence

// The temporary file that this process's conversion writes beside out: out + ".part", or, when
// that name is taken already (another conversion to the same path, or one that was killed),
// the name with this process's id that the library falls back to. (svsound.cpp)
std::string own_part_name(const std::string &out);

// Single conversion: on SIGINT/SIGTERM (Ctrl-C and its kin on Windows) remove the temporary
// file this process is writing for out (a null out: none), and exit 130 / 143. Nothing else is
// removed: never a final name (that is a complete file, this run's or another's), never
// another conversion's temporary file.
void guard_single_output(const char *out);
void guard_remove_also(const char *path); // one more file to remove (the stdout relay's)

// How many more files this process may open (a large number where there is no such limit),
// and whether the last failure was for want of files or processes (so waiting may help).
int descriptors_free();
bool out_of_resources();

// A name as a case-insensitive file system compares it (Windows: by its wide characters).
std::string fold_case(const std::string &name);

// Removes the temporary files of earlier conversions to out that no process holds any more
// (one killed outright, say), so that they neither pile up nor push this conversion onto a
// fallback name. A file that a running conversion writes stays. Returns how many went.
int remove_abandoned_temporaries(const std::string &out);

// Batch: the signals only set a flag, read here (0, or the exit status to end with).
void watch_batch_signals();
int batch_signal_status();

// The standard output as a path the library can write: start gives the path, finish
// closes it, waits for every byte to reach stdout and reports the stream walked.
struct StdoutRelay;
StdoutRelay *relay_start(std::string &path);
bool relay_finish(StdoutRelay *relay, FrameWalker &walked);

// Threads of a batch, one conversion each, and the wake-up by which they say they have ended.
struct BatchThread;
BatchThread *thread_start(void (*run)(void *), void *arg); // null when none can be started
void thread_join(BatchThread *t);
struct Wakeup;
Wakeup *wakeup_create();
void wakeup_set(Wakeup *w);
bool wakeup_wait(Wakeup *w, int ms); // true when set within ms (and clears it)
void wakeup_free(Wakeup *w);

// Worker processes of a batch, each one conversion with its error stream kept.
struct Worker;
Worker *worker_start(const std::string &program, const std::vector<std::string> &args);
// Waits up to ms milliseconds for a worker to end; returns its index, or -1.
int workers_wait(const std::vector<Worker *> &workers, int ms);
int worker_status(const Worker *w); // the exit status, 128 + signal when killed by one
const std::string &worker_messages(const Worker *w);
void worker_stop(Worker *w); // asks it to stop as a Ctrl-C would
void worker_free(Worker *w);

} // namespace cli
