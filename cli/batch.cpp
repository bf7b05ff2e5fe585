// Batch conversion: many files and folders at once, one worker process per conversion (the
// library keeps its state per process), a line per file, a progress line and a summary.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "args.h"
#include "cli.h"
#include "convert_file.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

struct Job {
    std::string in, out;
    double seconds;   // of audio in the input, as far as it holds samples
    bool out_existed; // before this run started it: then it is never removed
    bool part_existed; // out.part, before the job started: another conversion's, never removed
    Worker *worker;
};

struct Batch {
    std::string outdir;
    int jobs = 0;
    bool force = false, quiet = false;
    std::vector<std::string> inputs;
};

struct Tally {
    int converted = 0, skipped = 0, failed = 0, stopped = 0;
    double audio_done = 0, audio_total = 0;
    size_t files = 0, settled = 0;
};

// The inputs a folder gives: the extensions the program converts (convert_file.cpp).
bool ends_with_wav(const std::string &name) { return is_supported_input_name(name.c_str()); }

// NAME.wav, NAME.flac... (any case) become NAME.mp3; any other name gets .mp3 added.
std::string mp3_name(const std::string &name) { return mp3_name_for(name); }

// --- output ------------------------------------------------------------------------------

struct Screen {
    bool progress = false; // a progress line is drawn on the error stream (a terminal)
    bool shown = false;
    std::string last;
    double started = 0;

    void clear() {
        if (shown) std::fputs("\r\033[K", stderr);
        shown = false;
        last.clear();
    }
    // One line of the batch: done and skipped files on the output, errors on the error stream.
    void line(FILE *to, const std::string &text) {
        clear();
        std::fflush(stdout);
        std::fprintf(to, "%s\n", text.c_str());
        std::fflush(to);
    }
    void draw(const Tally &t, size_t running, double now) {
        if (!progress) return;
        char text[200];
        const double share = t.audio_total > 0 ? 100.0 * t.audio_done / t.audio_total : 0;
        std::snprintf(text, sizeof text, "[%zu/%zu files] %3.0f %% of %.1f s of audio, %zu running, %.0f s",
                      t.settled, t.files, share, t.audio_total, running, now - started);
        if (shown && last == text) return;
        std::fprintf(stderr, "\r%s\033[K", text);
        std::fflush(stderr);
        shown = true;
        last = text;
    }
};

std::string one_line(const std::string &messages, int status) {
    std::string joined;
    size_t from = 0;
    while (from < messages.size()) {
        size_t end = messages.find('\n', from);
        if (end == std::string::npos) end = messages.size();
        std::string piece = messages.substr(from, end - from);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' ')) piece.pop_back();
        // The worker's own line names the program; the batch line names the file already.
        if (piece.rfind("svsound: ", 0) == 0) piece.erase(0, 9);
        if (!piece.empty()) joined += (joined.empty() ? "" : "; ") + piece;
        from = end + 1;
    }
    return joined.empty() ? "failed with exit status " + std::to_string(status) : joined;
}

// --- planning ----------------------------------------------------------------------------

// Every input file with its output, in a stable order; a path that is neither a file nor a
// folder, and a second input that would write an output already taken, get their error line.
std::vector<Job> plan(const Batch &b, Screen &screen, Tally &tally) {
    std::vector<Job> jobs;
    std::map<std::string, std::string> taken; // output -> the input that writes it
    auto add = [&](const std::string &in, const fs::path &out) {
        const std::string o = out.lexically_normal().string();
        auto it = taken.find(o);
        tally.files++;
        if (it != taken.end()) {
            screen.line(stderr, "error    " + in + ": its output " + o + " is already that of " + it->second);
            tally.failed++;
            tally.settled++;
            return;
        }
        taken[o] = in;
        jobs.push_back({in, o, input_seconds(in.c_str()), false, false, nullptr});
    };
    for (const std::string &input : b.inputs) {
        std::error_code ec;
        const fs::file_status st = fs::status(input, ec);
        if (fs::is_directory(st)) {
            std::vector<fs::path> found;
            fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code e2;
                if (it->is_regular_file(e2) && ends_with_wav(it->path().filename().string()))
                    found.push_back(it->path());
            }
            if (ec) {
                tally.files++;
                tally.failed++;
                tally.settled++;
                screen.line(stderr, "error    " + input + ": cannot read the folder: " + ec.message());
            }
            std::sort(found.begin(), found.end());
            for (const fs::path &p : found) {
                const fs::path rel = p.lexically_relative(input);
                add(p.string(), fs::path(b.outdir) / rel.parent_path() / mp3_name(rel.filename().string()));
            }
        } else if (fs::is_regular_file(st)) {
            add(input, fs::path(b.outdir) / mp3_name(fs::path(input).filename().string()));
        } else {
            tally.files++;
            tally.failed++;
            tally.settled++;
            screen.line(stderr, "error    " + input + ": no such file or folder");
        }
    }
    for (const Job &j : jobs) tally.audio_total += j.seconds;
    return jobs;
}

// Removes what an unfinished conversion leaves: the temporary file beside the output, and
// the output itself when this run created it (never an earlier file, never an input).
void remove_partial(const Job &j, bool ask_delete) {
    if (!j.part_existed) std::remove((j.out + ".part").c_str());
    if (!j.out_existed && (!ask_delete || file_exists(j.in.c_str()))) std::remove(j.out.c_str());
}

} // namespace

int run_batch(const char *self, const CommandLine &line) {
    Batch b;
    b.outdir = line.outdir;
    b.jobs = line.jobs;
    b.force = line.force;
    b.quiet = line.quiet;
    b.inputs = line.files;
    if (b.jobs == 0) b.jobs = processor_count();
#ifdef _WIN32
    if (b.jobs > 64) b.jobs = 64; // the most processes one wait covers
#endif

    const bool ask_delete = line.delete_source;

    Screen screen;
    screen.progress = !b.quiet && stderr_is_terminal();
    screen.started = now_seconds();
    watch_batch_signals();
    Tally tally;
    std::vector<Job> jobs = plan(b, screen, tally);

    std::vector<size_t> running;
    std::vector<Worker *> workers;
    size_t next = 0;

    auto start = [&](Job &j) {
        if (!b.force && file_exists(j.out.c_str())) {
            tally.skipped++;
            tally.settled++;
            if (!b.quiet) screen.line(stdout, "skipped  " + j.in + ": " + j.out + " exists (--force replaces it)");
            return;
        }
        std::error_code ec;
        const fs::path parent = fs::path(j.out).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
        j.out_existed = file_exists(j.out.c_str());
        j.part_existed = file_exists((j.out + ".part").c_str());
        const std::vector<std::string> worker_args = worker_arguments(line, j.in, j.out);
        j.worker = ec ? nullptr : worker_start(self, worker_args);
        if (!j.worker) {
            tally.failed++;
            tally.settled++;
            screen.line(stderr, "error    " + j.in + ": " +
                                    (ec ? "cannot create " + parent.string() + ": " + ec.message()
                                        : "cannot start a worker: " + error_text()));
            return;
        }
        running.push_back(static_cast<size_t>(&j - jobs.data()));
        workers.push_back(j.worker);
    };

    // Settles a worker that has ended; stopping says whether the batch is being interrupted.
    auto finish = [&](size_t k, bool stopping) {
        Job &j = jobs[running[k]];
        const int status = worker_status(j.worker);
        const std::string messages = worker_messages(j.worker);
        worker_free(j.worker);
        j.worker = nullptr;
        running.erase(running.begin() + static_cast<long>(k));
        workers.erase(workers.begin() + static_cast<long>(k));
        tally.settled++;
        if (status == 0 && file_exists(j.out.c_str())) {
            tally.converted++;
            tally.audio_done += j.seconds;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", j.seconds);
            if (!b.quiet) screen.line(stdout, "done     " + j.in + " -> " + j.out + " (" + seconds + " s)");
        } else if (stopping && status >= 128) {
            remove_partial(j, ask_delete);
            tally.stopped++;
            screen.line(stderr, "stopped  " + j.in + ": interrupted, no partial " + j.out + " left");
        } else {
            // A converted file whose input -DELETE could not remove keeps its MP3.
            if (status != EXIT_NOT_DELETED) remove_partial(j, ask_delete);
            tally.failed++;
            screen.line(stderr, "error    " + j.in + ": " + one_line(messages, status));
        }
    };

    int interrupted = 0;
    while (!(interrupted = batch_signal_status())) {
        while (running.size() < static_cast<size_t>(b.jobs) && next < jobs.size()) start(jobs[next++]);
        if (running.empty() && next >= jobs.size()) break;
        const int k = workers_wait(workers, 100);
        if (k >= 0) finish(static_cast<size_t>(k), false);
        screen.draw(tally, running.size(), now_seconds());
    }
    if (interrupted) {
        for (Worker *w : workers) worker_stop(w);
        while (!running.empty()) {
            const int k = workers_wait(workers, 200);
            if (k >= 0) finish(static_cast<size_t>(k), true);
        }
    }

    screen.clear();
    const double elapsed = now_seconds() - screen.started;
    if (!b.quiet || interrupted) {
        std::printf("%s%zu files: %d converted, %d skipped, %d failed", interrupted ? "interrupted: " : "",
                    tally.files, tally.converted, tally.skipped, tally.failed);
        if (interrupted) std::printf(", %d stopped, %zu not started", tally.stopped, jobs.size() - next);
        std::printf("; %.2f s of audio in %.2f s", tally.audio_done, elapsed);
        if (tally.audio_done > 0 && elapsed > 0) std::printf(" (%.1fx real time)", tally.audio_done / elapsed);
        std::printf("\n");
    }
    std::fflush(stdout);
    if (interrupted) return interrupted;
    return tally.failed ? EXIT_BATCH_FAILED : 0;
}

} // namespace cli
