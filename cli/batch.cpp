// Batch conversion: many files and folders at once, each conversion on a thread of the batch's
// own process (every encoder has its own context), worker processes where encoders cannot run
// side by side; a line per file, a progress line and a summary.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "args.h"
#include "cli.h"
#include "frontend/files/convert_file.h"
#include "frontend/files/messages.h"
#include "frontend/files/output.h"
#include "platform/files.h"
#include "svsound.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// Names are UTF-8 inside the program. A path is made of a name and gives its name back in
// UTF-8 (on Windows, fs::path(std::string) reads the ANSI code page, which holds neither
// 日本 nor the UTF-8 bytes of é); elsewhere both are the bytes as they are.
fs::path path_of(const std::string &name) { return fs::u8path(name); }
std::string name_of(const fs::path &p) { return p.u8string(); }

struct Job {
    std::string in, out;
    double seconds;         // of audio in the input, as far as it holds samples; once a
                            // conversion on a thread has ended, what it read
    double read_seconds;    // what the conversion on a thread read (-1: not told)
    Worker *worker;         // while it runs in a worker process
    BatchThread *thread;    // while it runs on a thread
    std::atomic<int> ended; // set by its thread at its end
    int status;             // once it has ended: its exit status, 128 + a signal when stopped
    std::string messages;   // and what it said
    Job(const std::string &i, const std::string &o, double s)
        : in(i), out(o), seconds(s), read_seconds(-1), worker(nullptr), thread(nullptr), ended(0), status(0) {}
};

// What a conversion's thread is given.
struct ThreadTask {
    Job *job;
    ThreadConversion convert;
    const CommandLine *line;
    const std::atomic<int> *stop;
    Wakeup *wake;
};

void run_task(void *arg) {
    ThreadTask &t = *static_cast<ThreadTask *>(arg);
    t.job->status = t.convert(*t.line, t.job->in, t.job->out, *t.stop, t.job->messages, t.job->read_seconds);
    t.job->ended = 1;
    wakeup_set(t.wake);
}

// What one running conversion holds open in this process (its worker's error stream, and
// the pipe being made for the next one; a conversion on a thread: its input, its output and
// a look at its folder), and what the batch keeps for itself.
constexpr int DESCRIPTORS_PER_JOB = 4;
constexpr int DESCRIPTORS_KEPT = 16;

struct Batch {
    std::string outdir;
    int jobs = 0;
    bool force = false, quiet = false;
    std::vector<std::string> inputs;
};

struct Tally {
    int converted = 0, skipped = 0, failed = 0, stopped = 0;
    double audio_done = 0;    // of the files converted
    double audio_settled = 0; // of every file that has its line: converted, skipped or failed
    double audio_total = 0;
    size_t files = 0, settled = 0;
};

// The inputs a folder gives: the extensions the program converts (convert_file.cpp).
bool ends_with_wav(const std::string &name) { return is_supported_input_name(name.c_str()); }

// NAME.wav, NAME.flac... (any case) become NAME.mp3; any other name gets .mp3 added.
std::string mp3_name(const std::string &name) { return mp3_name_for(name); }

// --- output ------------------------------------------------------------------------------

// A line as it may be shown: a control character in a file name (a newline, say) would split
// the line or move the cursor, so each is written as an escape (\n, \t, \x1B).
std::string escape_controls(const std::string &text) {
    std::string r;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            r += ch;
        } else if (c == '\n') {
            r += "\\n";
        } else if (c == '\t') {
            r += "\\t";
        } else if (c == '\r') {
            r += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            r += hex;
        }
    }
    return r;
}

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
        // A newline or an escape sequence in a file name must not split or garble the line.
        print_text(to, escape_controls(text) + "\n");
        std::fflush(to);
    }
    void draw(const Tally &t, size_t running, double now) {
        if (!progress) return;
        char text[240];
        const double share = t.audio_total > 0 ? 100.0 * t.audio_settled / t.audio_total : 0;
        const double elapsed = now - started;
        int n = std::snprintf(text, sizeof text, "[%zu/%zu %s] %3.0f %% of %.1f s of audio, %zu running, %.0f s",
                              t.settled, t.files, t.files == 1 ? "file" : "files", share, t.audio_total,
                              running, elapsed);
        // The pace so far of the audio converted, over what is left of the audio.
        if (t.audio_done > 0 && elapsed > 0 && t.audio_total > t.audio_settled && n > 0 &&
            static_cast<size_t>(n) < sizeof text) {
            const double left = (t.audio_total - t.audio_settled) * elapsed / t.audio_done;
            if (left >= 60)
                std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", about %d:%02d min left",
                              static_cast<int>(left / 60), static_cast<int>(left) % 60);
            else
                std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", about %.0f s left", left);
        }
        if (shown && last == text) return;
        std::fprintf(stderr, "\r%s\033[K", text);
        std::fflush(stderr);
        shown = true;
        last = text;
    }
};

// What a conversion said, its lines joined into one ("" when it said nothing).
std::string one_line(const std::string &messages) {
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
    return joined;
}

// --- planning ----------------------------------------------------------------------------

// Names in the order people number them: digit runs compare by their value, so T2 comes
// before T10; otherwise byte by byte.
bool natural_less(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && a[i2] == '0') i2++;
            while (j2 < b.size() && b[j2] == '0') j2++;
            size_t ie = i2, je = j2;
            while (ie < a.size() && digit(a[ie])) ie++;
            while (je < b.size() && digit(b[je])) je++;
            if (ie - i2 != je - j2) return ie - i2 < je - j2;
            const int c = a.compare(i2, ie - i2, b, j2, je - j2);
            if (c != 0) return c < 0;
            if (ie - i != je - j) return ie - i < je - j; // 01 after 1
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        i++;
        j++;
    }
    return a.size() - i < b.size() - j;
}

// The WAV files of a folder and its subfolders, each folder's entries in natural order. A
// folder that cannot be read is a failed input of its own: its files would otherwise be
// missing without a word.
void walk_folder(const fs::path &folder, std::vector<fs::path> &found, std::vector<std::string> &unreadable) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
        unreadable.push_back(name_of(folder) + ": cannot read the folder: " + ec.message());
        return;
    }
    std::vector<fs::path> files, folders;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // A link to a folder is not followed (it could lead back up the tree); links to files
        // are converted like files.
        if (it->is_directory(e2) && !it->is_symlink(e2)) folders.push_back(it->path());
        else if (it->is_regular_file(e2) && ends_with_wav(name_of(it->path().filename())))
            files.push_back(it->path());
    }
    if (ec) unreadable.push_back(name_of(folder) + ": cannot read the folder: " + ec.message());
    auto by_name = [](const fs::path &x, const fs::path &y) {
        return natural_less(name_of(x.filename()), name_of(y.filename()));
    };
    std::sort(files.begin(), files.end(), by_name);
    std::sort(folders.begin(), folders.end(), by_name);
    found.insert(found.end(), files.begin(), files.end());
    for (const fs::path &f : folders) walk_folder(f, found, unreadable);
}

// One file, however it was named (twice on the command line, once alone and once in its
// folder, through a link, or in another case on a folder that ignores case): its device and
// index, or its canonical path where the system gives none.
std::string identity_of(const std::string &path) {
    svs::FileIdentity id;
    if (svs::platform_file_identity(path.c_str(), svs::PATH_UTF8, id))
        return std::to_string(id.volume) + ":" + std::to_string(id.index);
    std::error_code ec;
    const fs::path p = fs::canonical(path_of(path), ec);
    return ec ? name_of(fs::absolute(path_of(path), ec).lexically_normal()) : name_of(p);
}

// Outputs are compared as the file system compares names: case-insensitively on Windows,
// and elsewhere where the output folder says so (a probe file found under its other case).
bool folder_ignores_case(const std::string &outdir) {
#if defined(_WIN32) || defined(__APPLE__)
    (void)outdir;
    return true;
#else
    std::error_code ec;
    fs::path at = fs::absolute(outdir, ec);
    while (!at.empty() && !fs::is_directory(at, ec) && at.has_parent_path() && at.parent_path() != at)
        at = at.parent_path();
    const std::string probe = "svsound-case-probe-" + std::to_string(process_id());
    std::string other = probe;
    for (char &c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FILE *f = std::fopen((at / probe).string().c_str(), "wx");
    if (!f) return false; // a folder we cannot write: its outputs fail anyway
    std::fclose(f);
    const bool ignores = fs::equivalent(at / probe, at / other, ec) && !ec;
    fs::remove(at / probe, ec);
    return ignores;
#endif
}

// Every input file with its output, in a stable order; a path that is neither a file nor a
// folder, a folder that cannot be read, and a second input that would write an output already
// taken, get their error line. Every name of a file is an input of its own: one with an output
// name of its own is converted (a link beside its target, say), one whose output is already
// that of the same file (the file named twice) is skipped with a line that says so.
std::deque<Job> plan(const Batch &b, Screen &screen, Tally &tally) {
    std::deque<Job> jobs;
    const bool ignore_case = folder_ignores_case(b.outdir);
    struct Writer {
        std::string in, identity;
    };
    std::map<std::string, Writer> taken; // output (as compared) -> the input that writes it
    auto fail = [&](const std::string &text) {
        tally.files++;
        tally.failed++;
        tally.settled++;
        screen.line(stderr, "error    " + text);
    };
    auto add = [&](const std::string &in, const fs::path &out) {
        const std::string identity = identity_of(in);
        const std::string o = name_of(out.lexically_normal());
        const std::string key = ignore_case ? fold_case(o) : o;
        auto it = taken.find(key);
        if (it != taken.end() && it->second.identity == identity) {
            tally.files++;
            tally.skipped++;
            tally.settled++;
            if (!b.quiet) screen.line(stdout, "skipped  " + in + ": same file as " + it->second.in + " (its output " + o + ")");
            return;
        }
        if (it != taken.end()) {
            fail(in + ": its output " + o + " is already that of " + it->second.in + "; not converted");
            return;
        }
        tally.files++;
        taken[key] = Writer{in, identity};
        jobs.emplace_back(in, o, input_seconds(in.c_str()));
    };
    for (const std::string &input : b.inputs) {
        std::error_code ec;
        const fs::file_status st = fs::status(path_of(input), ec);
        if (fs::is_directory(st)) {
            std::vector<fs::path> found;
            std::vector<std::string> unreadable;
            walk_folder(path_of(input), found, unreadable);
            for (const std::string &why : unreadable) fail(why);
            if (found.empty() && unreadable.empty())
                if (!b.quiet) screen.line(stdout, "empty    " + input + ": no sound files (" + input_extensions_text() +
                                                           ") in this folder or below");
            for (const fs::path &p : found) {
                const fs::path rel = p.lexically_relative(path_of(input));
                add(name_of(p), path_of(b.outdir) / rel.parent_path() / path_of(mp3_name(name_of(rel.filename()))));
            }
        } else if (fs::is_regular_file(st) || fs::is_fifo(st) || fs::is_character_file(st)) {
            // A pipe or a device named on the line is read as a stream, as a single file is.
            add(input, path_of(b.outdir) / path_of(mp3_name(name_of(path_of(input).filename()))));
        } else {
            fail(input + ": no such file or folder");
        }
    }
    for (const Job &j : jobs) tally.audio_total += j.seconds;
    return jobs;
}

// The outputs of a folder that have temporary files beside them (OUT.part, OUT.part.PID.N),
// listed once per folder: only those are looked at for leftovers of earlier runs.
struct Leftovers {
    std::map<std::string, std::set<std::string>> stems; // folder -> OUT names with temporaries

    bool beside(const std::string &out) {
        const fs::path p = path_of(out);
        const std::string folder = name_of(p.parent_path());
        auto it = stems.find(folder);
        if (it == stems.end()) {
            it = stems.emplace(folder, std::set<std::string>()).first;
            std::error_code ec;
            fs::directory_iterator d(folder.empty() ? fs::path(".") : p.parent_path(), ec), end;
            for (; !ec && d != end; d.increment(ec)) {
                const std::string name = name_of(d->path().filename());
                const size_t at = name.rfind(".part");
                if (at != std::string::npos && at > 0) it->second.insert(name.substr(0, at));
                const size_t plain = name.find(".part.");
                if (plain != std::string::npos && plain > 0) it->second.insert(name.substr(0, plain));
            }
        }
        return it->second.count(name_of(p.filename())) != 0;
    }
};

// A worker removes its own temporary file when it is stopped or fails; one that ended
// without that chance (killed outright) leaves it, and it goes here once no process holds
// it. The output itself is never removed: it is a complete file, of this run or another.
void remove_partial(const Job &j) { remove_abandoned_temporaries(j.out); }

} // namespace

// --- a batch, step by step: settings, scan and plan (plan above), run, report ---------------

namespace {

// The batch's settings from the command line, with the count of jobs this process can carry.
Batch batch_settings(const CommandLine &line, ThreadConversion on_thread) {
    Batch b;
    b.outdir = line.outdir;
    b.jobs = line.jobs;
    b.force = line.force;
    b.quiet = line.quiet;
    b.inputs = line.files;
    if (b.jobs == 0) b.jobs = processor_count();
#ifdef _WIN32
    if (b.jobs > 64 && !on_thread) b.jobs = 64; // the most processes one wait covers
#else
    (void)on_thread;
#endif
    // Every conversion running holds a few files open; more jobs than the process may open
    // files for would fail files instead of converting them.
    const int room = (descriptors_free() - DESCRIPTORS_KEPT) / DESCRIPTORS_PER_JOB;
    if (b.jobs > room) b.jobs = room > 1 ? room : 1;
    return b;
}

// A batch while it runs: its jobs, those running, and how they run (threads or workers).
struct BatchRun {
    const char *self;
    const CommandLine &line;
    ThreadConversion on_thread;
    Batch b;
    Screen screen;
    Tally tally;
    std::deque<Job> jobs;
    std::vector<size_t> running;   // jobs, in the order they started
    std::vector<Worker *> workers; // their worker processes (conversions in processes)
    size_t next = 0;
    Leftovers leftovers;
    // Conversions on threads: each sets its job's mark and wakes the batch's thread.
    Wakeup *wake = nullptr;
    std::atomic<int> stop{0};
    std::deque<ThreadTask> tasks;

    BatchRun(const char *program, const CommandLine &l, ThreadConversion t) : self(program), line(l), on_thread(t) {}
    BatchRun(const BatchRun &) = delete;
    BatchRun &operator=(const BatchRun &) = delete;
    ~BatchRun() {
        if (wake) wakeup_free(wake);
    }
};

// A job that cannot start counts as failed with its line.
void start_failed(BatchRun &r, Job &j, const std::string &why) {
    r.tally.failed++;
    r.tally.settled++;
    r.tally.audio_settled += j.seconds;
    r.screen.line(stderr, "error    " + j.in + ": " + why);
}

// Starts a job (or skips it). Returns false when the job could not start for want of
// descriptors or processes while others run: it waits for one of them to end instead of
// failing.
bool start_job(BatchRun &r, Job &j) {
    const Batch &b = r.b;
    if (!b.force && file_exists(j.out.c_str())) {
        r.tally.skipped++;
        r.tally.settled++;
        r.tally.audio_settled += j.seconds;
        if (!b.quiet) r.screen.line(stdout, "skipped  " + j.in + ": " + j.out + " exists (--force replaces it)");
        return true;
    }
    std::error_code ec;
    const fs::path parent = path_of(j.out).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    // What a killed conversion of this output left goes first.
    if (r.leftovers.beside(j.out)) remove_abandoned_temporaries(j.out);
    const size_t index = r.next;
    if (!ec && r.on_thread) {
        r.tasks.push_back({&j, r.on_thread, &r.line, &r.stop, r.wake});
        j.thread = thread_start(run_task, &r.tasks.back());
        if (!j.thread && !r.running.empty() && out_of_resources()) return false;
        if (!j.thread) {
            start_failed(r, j, "cannot start a thread: " + error_text());
            return true;
        }
        r.running.push_back(index);
        return true;
    }
    const std::vector<std::string> worker_args = worker_arguments(r.line, j.in, j.out);
    j.worker = ec ? nullptr : worker_start(r.self, worker_args);
    if (!j.worker && !ec && !r.running.empty() && out_of_resources()) return false;
    if (!j.worker) {
        start_failed(r, j, ec ? "cannot create " + name_of(parent) + ": " + ec.message()
                              : "cannot start a worker: " + error_text());
        return true;
    }
    r.running.push_back(index);
    r.workers.push_back(j.worker);
    return true;
}

// Waits up to ms for a conversion to end: its place in running, or -1.
int wait_any(BatchRun &r, int ms) {
    if (!r.on_thread) {
        const int k = workers_wait(r.workers, ms);
        if (k < 0) return -1;
        Job &j = r.jobs[r.running[static_cast<size_t>(k)]];
        j.status = worker_status(j.worker);
        j.messages = worker_messages(j.worker);
        worker_free(j.worker);
        j.worker = nullptr;
        r.workers.erase(r.workers.begin() + k);
        return k;
    }
    for (int round = 0; round < 2; round++) {
        for (size_t k = 0; k < r.running.size(); k++) {
            Job &j = r.jobs[r.running[k]];
            if (!j.ended) continue;
            thread_join(j.thread);
            j.thread = nullptr;
            return static_cast<int>(k);
        }
        if (round == 0 && !wakeup_wait(r.wake, ms)) return -1;
    }
    return -1;
}

// What a conversion said, with the input's name escaped where it appears: the name may hold a
// newline of its own, and only the messages' own lines are joined.
std::string messages_of(const Job &j) {
    std::string messages = j.messages;
    const std::string shown_in = escape_controls(j.in);
    if (shown_in != j.in)
        for (size_t at = messages.find(j.in); at != std::string::npos; at = messages.find(j.in, at + shown_in.size()))
            messages.replace(at, j.in.size(), shown_in);
    return messages;
}

// Settles a conversion that has ended; stopping says whether the batch is being interrupted.
void finish_job(BatchRun &r, size_t k, bool stopping) {
    Job &j = r.jobs[r.running[k]];
    r.running.erase(r.running.begin() + static_cast<long>(k));
    Tally &tally = r.tally;
    const int status = j.status;
    const std::string messages = messages_of(j);
    // The length the file claimed gives way to what was read of it: the durations and the
    // time left hold the audio there is, never a length a damaged header claims.
    if (j.read_seconds >= 0) {
        tally.audio_total += j.read_seconds - j.seconds;
        j.seconds = j.read_seconds;
    }
    tally.settled++;
    tally.audio_settled += j.seconds;
    if (status == 0 && file_exists(j.out.c_str())) {
        tally.converted++;
        tally.audio_done += j.seconds;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", j.seconds);
        // A variable or average stream's line gives its mean, from its Info frame.
        std::string rate;
        const CommandLine &line = r.line;
        if (!r.b.quiet && (line.extra.count("-V") || line.extra.count("--abr"))) {
            ConvertResult c;
            c.vbr = line.extra.count("-V") ? SVS_VBR : SVS_ABR;
            c.vbr_level = line.extra.count("-V") ? std::atoi(line.extra.at("-V").c_str()) : 0;
            c.abr_kbps = line.extra.count("--abr") ? std::atoi(line.extra.at("--abr").c_str()) : 0;
            c.kbps = info_mean_kbps(j.out.c_str());
            if (c.kbps > 0) rate = ", " + bitrate_text(c);
        }
        if (!r.b.quiet) r.screen.line(stdout, "done     " + j.in + " -> " + j.out + " (" + seconds + " s" + rate + ")");
    } else if (stopping && status >= 128) {
        remove_partial(j);
        tally.stopped++;
        r.screen.line(stderr, "stopped  " + j.in + ": interrupted, no partial " + j.out + " left");
    } else {
        // A converted file whose input -DELETE could not remove keeps its MP3.
        if (status != EXIT_NOT_DELETED) remove_partial(j);
        tally.failed++;
        // A conversion that ended well leaves its MP3; without it the line says so, with
        // whatever the conversion said, rather than a bare status of 0.
        const std::string said = one_line(messages);
        std::string why = said.empty() ? "failed with exit status " + std::to_string(status) : said;
        if (status == 0) why = "converted, but " + j.out + " is not there" + (said.empty() ? "" : "; " + said);
        r.screen.line(stderr, "error    " + j.in + ": " + why);
    }
}

// Runs every job, b.jobs at a time, until all are settled or a signal comes; then the running
// ones are stopped and settled. Returns the signal's exit status, or 0.
int run_jobs(BatchRun &r) {
    int interrupted = 0;
    while (!(interrupted = batch_signal_status())) {
        while (r.running.size() < static_cast<size_t>(r.b.jobs) && r.next < r.jobs.size() && start_job(r, r.jobs[r.next]))
            r.next++;
        if (r.running.empty() && r.next >= r.jobs.size()) break;
        r.screen.draw(r.tally, r.running.size(), now_seconds());
        const int k = wait_any(r, 100);
        if (k >= 0) finish_job(r, static_cast<size_t>(k), false);
    }
    if (interrupted) {
        r.stop = 1; // conversions on threads end soon, removing what they were writing
        for (Worker *w : r.workers) worker_stop(w);
        while (!r.running.empty()) {
            const int k = wait_any(r, 200);
            if (k >= 0) finish_job(r, static_cast<size_t>(k), true);
        }
    }
    return interrupted;
}

// The batch's last line: the counts, the audio and the time.
void report(const BatchRun &r, int interrupted) {
    const Tally &tally = r.tally;
    const double elapsed = now_seconds() - r.screen.started;
    if (!r.b.quiet || interrupted) {
        std::printf("%s%zu %s: %d converted, %d skipped, %d failed", interrupted ? "interrupted: " : "",
                    tally.files, tally.files == 1 ? "file" : "files", tally.converted, tally.skipped, tally.failed);
        if (interrupted) std::printf(", %d stopped, %zu not started", tally.stopped, r.jobs.size() - r.next);
        std::printf("; %.2f s of audio in %.2f s", tally.audio_done, elapsed);
        if (tally.audio_done > 0 && elapsed > 0) std::printf(" (%.1fx real time)", tally.audio_done / elapsed);
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int run_batch(const char *self, const CommandLine &line, ThreadConversion on_thread) {
    BatchRun r(self, line, on_thread);
    r.b = batch_settings(line, on_thread);
    r.screen.progress = !r.b.quiet && stderr_is_terminal();
    r.screen.started = now_seconds();
    watch_batch_signals();
    r.jobs = plan(r.b, r.screen, r.tally);
    r.wake = on_thread ? wakeup_create() : nullptr;
    const int interrupted = run_jobs(r);
    if (r.wake) wakeup_free(r.wake);
    r.wake = nullptr;
    r.screen.clear();
    report(r, interrupted);
    if (interrupted) return interrupted;
    return r.tally.failed ? EXIT_BATCH_FAILED : 0;
}

} // namespace cli
