// The parts of the svsound program: one conversion (svsound.cpp), batches of files
// (batch.cpp), what it reads of WAV and MP3 files for its lines (media_info.cpp), and the
// operating-system services it needs (os_posix.cpp, os_win32.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Exit statuses of the program beyond the library's own SVS_ERR_ codes (1 to 9).
constexpr int EXIT_NOT_DELETED = 10;  // converted, but -DELETE could not remove the input
constexpr int EXIT_BATCH_FAILED = 11; // a batch in which at least one file failed
constexpr int EXIT_OUTPUT_EXISTS = 12; // svsound IN: the default output name exists (no --force)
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

// The format and length of a WAV stream from its first bytes and the count of bytes it held.
WavInfo parse_wav_head(const unsigned char *head, size_t n, uint64_t total_bytes);

// True when the format is one the library converts: PCM, 8 or 16 bits, one or two channels.
bool format_accepted(const WavInfo &info);

// Walks MPEG-1 Layer III frames from the first byte of a stream, piece by piece.
struct FrameWalker {
    uint64_t bytes = 0;
    long frames = 0;
    int kbps = 0; // of the first frame; 0 without frames
    int skip = 0; // frames at the start left out of the counts (an Info frame)
    int rate = 0; // of the first frame counted
    uint64_t frame_bytes = 0; // of the frames counted
    // The mean bitrate of the frames counted, kbit/s rounded; 0 without frames.
    int mean_kbps() const {
        return frames > 0 && rate > 0 ? static_cast<int>((frame_bytes * 8.0 * rate / (1152.0 * frames) + 500) / 1000) : 0;
    }
    bool lost = false; // a byte where a header should be that is not one ends the walk
    uint64_t next_header = 0;
    unsigned char header[4] = {};
    int header_have = 0;
    void feed(const unsigned char *data, size_t n);
};

FrameWalker walk_mp3_file(const char *path);

// The mean bitrate of an MP3 file's audio frames in kbit/s, rounded, from its Info frame (the
// frame count and byte count it tells, behind an ID3v2 tag if any); 0 when it has none.
int info_mean_kbps(const char *path);

// --- svsound.cpp -----------------------------------------------------------------------------

// The usage and help texts, shared with the batch mode's error messages.
extern const char USAGE[];

// --- batch.cpp -------------------------------------------------------------------------------

struct CommandLine;

// One conversion of a batch on a thread of the batch's own process: in to out as line asks
// (its words and the program's own options). When stop becomes 1 it ends soon, leaving no
// output and no temporary file, with a status of 128 or more. Returns the exit status of a
// single conversion (0, an SVS_ERR_ code, EXIT_NOT_DELETED...), the reason of a failure in
// message, and the seconds of audio it read in seconds.
using ThreadConversion = int (*)(const CommandLine &line, const std::string &in, const std::string &out,
                                 const std::atomic<int> &stop, std::string &message, double &seconds);

// svsound -o OUTDIR [-j N] [--force] [--quiet] FILE_OR_FOLDER... [-- WORD...], parsed
// (args.h): the batch's files, folder, count of jobs and the words for every file. Each file
// is converted by on_thread on a thread of this process, or, without it, by a worker process
// of the program (self).
int run_batch(const char *self, const CommandLine &line, ThreadConversion on_thread);

// The conversion a batch runs on its threads, or null while it starts worker processes.
ThreadConversion batch_thread_conversion();

// The first argument of a batch's worker process, which converts IN OUT [WORD...] quietly.
constexpr const char *WORKER_OPTION = "--batch-worker";

// --- os_posix.cpp / os_win32.cpp -------------------------------------------------------------

// The program works in UTF-8 inside. Its arguments, argv[0] first: on Windows taken from the
// wide command line (argv holds them in the ANSI code page, which cannot hold every name),
// elsewhere argv as it is.
std::vector<std::string> program_arguments(int argc, char **argv);

// Writes text (UTF-8) to a stream: onto a Windows console as its characters, anywhere else
// (a pipe, a file, a terminal on POSIX) byte for byte.
void print_text(std::FILE *to, const std::string &text);

#ifdef _WIN32
// A name as Windows takes it: UTF-8 when it is valid UTF-8, else text of the ANSI code page.
std::wstring wide(const char *text);
// Text of Windows (a name, a system message) as UTF-8.
std::string utf8(const wchar_t *text);
// The system's message for an error code, as a sentence without its full stop.
std::string system_message(unsigned long code);
#endif

bool stderr_is_terminal();
int processor_count();
double now_seconds(); // a monotonic clock
std::string self_path(const char *argv0);
bool file_exists(const char *path);
bool is_regular_file(const char *path);
bool is_directory(const char *path);
long fwrite_fd(int fd, const char *data, size_t n); // one write(2); the count or -1
unsigned long process_id();
std::string error_text(); // the last system error as a sentence

// The temporary file that this process's conversion writes beside out: out + ".part", or, when
// that name is taken already (another conversion to the same path, or one that was killed),
// the name with this process's id that the library falls back to. (svsound.cpp)
std::string own_part_name(const std::string &out);

// Single conversion: on SIGINT/SIGTERM (Ctrl-C and its kin on Windows) remove the temporary
// files this process's conversion is writing (convert_file.h) and exit 130 / 143. Nothing else
// is removed: never a final name (that is a complete file, this run's or another's), never
// another conversion's temporary file.
void guard_single_output();
void guard_remove_also(const char *path); // one more file to remove (the stdout relay's)
void guard_newline(int fd); // a signal ends the line of a progress bar on fd first (-1: none)

// A write to a closed pipe reports EPIPE (exit 6 with a message) instead of killing us.
void ignore_broken_pipe();
bool stdout_is_terminal();
bool stdin_is_terminal();

// The library prints one "ERROR: " line for hosts; the program says the same in its own words.
// capture returns the descriptor on which the program's terminal output goes meanwhile;
// release gives back what the library printed.
int capture_library_messages();
std::string release_library_messages();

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
// target names a device or pipe to write instead of the standard output (POSIX only; on
// Windows null alone). why gets the system's reason of a failed write.
struct StdoutRelay;
StdoutRelay *relay_start(std::string &path, const char *target = nullptr);
bool relay_finish(StdoutRelay *relay, FrameWalker &walked, std::string &why);

// A stream as input (null name: the standard input) read by the program and handed to the
// library through a pipe; seen copies its first bytes and tells how many came so far.
// Null where the system has no such path (Windows): the library then reads the stream itself.
struct InputRelay;
InputRelay *input_relay_start(const char *name, std::string &path);
uint64_t input_relay_seen(InputRelay *relay, unsigned char *head, size_t &head_size, bool &ended);
void input_relay_finish(InputRelay *relay);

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
