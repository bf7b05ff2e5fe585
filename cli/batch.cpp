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

#include "cli.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

struct Job {
    std::string in, out;
    double seconds;   // of audio in the input, as far as it holds samples
    Worker *worker;
};

struct Batch {
    std::string outdir;
    int jobs = 0;
    bool force = false, quiet = false;
    std::vector<std::string> inputs;
    std::vector<std::string> words;
};

struct Tally {
    int converted = 0, skipped = 0, failed = 0, stopped = 0;
    double audio_done = 0, audio_total = 0;
    size_t files = 0, settled = 0;
};

bool ends_with_wav(const std::string &name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".wav";
}

// NAME.wav (any case) becomes NAME.mp3; any other name gets .mp3 added.
std::string mp3_name(const std::string &name) {
    return (ends_with_wav(name) ? name.substr(0, name.size() - 4) : name) + ".mp3";
}

bool parse_count(const char *text, int &to) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 1 || v > 1024) return false;
    to = static_cast<int>(v);
    return true;
}

int usage_error(const std::string &why) {
    std::fprintf(stderr, "svsound: %s\n%s", why.c_str(), USAGE);
    return EXIT_USAGE;
}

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
        const WavInfo wav = peek_wav(in.c_str());
        jobs.push_back({in, o, wav.known ? wav.seconds : 0, nullptr});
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

// A worker removes its own temporary file when it is stopped or fails; one that ended
// without that chance (killed outright) leaves it, and it goes here once no process holds
// it. The output itself is never removed: it is a complete file, of this run or another.
void remove_partial(const Job &j) { remove_abandoned_temporaries(j.out); }

} // namespace

// -jN with digits alone, so that a file named like -jazz.wav stays an input of one conversion.
bool is_jobs_word(const char *a) {
    if (std::strncmp(a, "-j", 2) != 0) return false;
    for (const char *c = a + 2; *c; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
}

bool is_batch_command(const std::vector<char *> &args) {
    for (const char *a : args) {
        if (std::strcmp(a, "--quiet") == 0) continue;
        return std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output-dir") == 0 ||
               std::strncmp(a, "--output-dir=", 13) == 0 || is_jobs_word(a) ||
               std::strcmp(a, "--jobs") == 0 || std::strncmp(a, "--jobs=", 7) == 0 ||
               std::strcmp(a, "--force") == 0;
    }
    return false;
}

int run_batch(const char *self, const std::vector<char *> &args) {
    Batch b;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string a = args[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= args.size()) return nullptr;
            (void)name;
            return args[++i];
        };
        if (a == "--") {
            for (size_t k = i + 1; k < args.size(); k++) b.words.push_back(args[k]);
            break;
        } else if (a == "-o" || a == "--output-dir") {
            const char *v = value("-o");
            if (!v) return usage_error(a + " needs a folder");
            b.outdir = v;
        } else if (a.rfind("--output-dir=", 0) == 0) {
            b.outdir = a.substr(13);
        } else if (a == "-j" || a == "--jobs") {
            const char *v = value("-j");
            if (!v || !parse_count(v, b.jobs)) return usage_error(a + " needs a count of 1 or more");
        } else if (a.rfind("--jobs=", 0) == 0 || (a.size() > 2 && is_jobs_word(a.c_str()))) {
            if (!parse_count(a.c_str() + (a[1] == 'j' ? 2 : 7), b.jobs))
                return usage_error(a + ": the count must be 1 or more");
        } else if (a == "--force") {
            b.force = true;
        } else if (a == "--quiet") {
            b.quiet = true;
        } else if (a == "-") {
            return usage_error("a batch reads files, not the standard input");
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option '" + a + "' (option words go after --)");
        } else {
            b.inputs.push_back(a);
        }
    }
    if (b.outdir.empty()) return usage_error("a batch needs -o OUTDIR");
    if (b.outdir == "-") return usage_error("a batch writes files; -o - is not a folder");
    if (b.inputs.empty()) return usage_error("no file or folder to convert");
    if (b.jobs == 0) b.jobs = processor_count();
#ifdef _WIN32
    if (b.jobs > 64) b.jobs = 64; // the most processes one wait covers
#endif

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
        std::vector<std::string> worker_args{WORKER_OPTION, j.in, j.out};
        worker_args.insert(worker_args.end(), b.words.begin(), b.words.end());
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
            remove_partial(j);
            tally.stopped++;
            screen.line(stderr, "stopped  " + j.in + ": interrupted, no partial " + j.out + " left");
        } else {
            // A converted file whose input -DELETE could not remove keeps its MP3.
            if (status != EXIT_NOT_DELETED) remove_partial(j);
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
