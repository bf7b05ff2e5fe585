// The parts of the svsound program: one conversion (svsound.cpp), batches of files
// (batch.cpp), and the operating-system services it needs (os_posix.cpp, os_win32.cpp). What it
// reads and writes of files is the library's front end (src/frontend/files).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/files/convert_file.h"
#include "frontend/files/media_info.h"
#include "frontend/files/system.h"

// The program reads and writes through the library's front end for files.
namespace cli {
using namespace svs::files;

// Exit statuses of the program beyond the library's own SVS_ERR_ codes (1 to 9).
constexpr int EXIT_BATCH_FAILED = 11; // a batch in which at least one file failed
constexpr int EXIT_OUTPUT_EXISTS = 12; // svsound IN: the default output name exists (no --force)
constexpr int EXIT_USAGE = 64;        // a command line that cannot be used
// Interrupted: 128 + the signal number, 130 for SIGINT and 143 for SIGTERM.
constexpr int EXIT_INTERRUPTED = 130;
constexpr int EXIT_TERMINATED = 143;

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


bool stderr_is_terminal();
int processor_count();
double now_seconds(); // a monotonic clock
std::string self_path(const char *argv0);
long fwrite_fd(int fd, const char *data, size_t n); // one write(2); the count or -1
unsigned long process_id();
std::string error_text(); // the last system error as a sentence

// The temporary file that this process's conversion through WAVtoMP3 writes beside out:
// out + ".part", or, when that name is taken already (another conversion to the same path, or
// one that was killed), the first free name with this process's id that the library falls back
// to. (svsound.cpp)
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
