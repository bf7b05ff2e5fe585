// The operating-system services of the svsound program on POSIX systems.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli.h"
#include "frontend/files/convert_file.h"
#include "platform/files.h"
#include "platform/threads.h"

extern char **environ;

namespace cli {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::vector<std::string> program_arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

void print_text(std::FILE *to, const std::string &text) { std::fwrite(text.data(), 1, text.size(), to); }

int processor_count() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string self_path(const char *argv0) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    return argv0; // found through PATH by the spawn when it holds no slash
}

long fwrite_fd(int fd, const char *data, size_t n) {
    for (;;) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        return static_cast<long>(w);
    }
}

std::string error_text() { return std::strerror(errno); }

// --- signals ---------------------------------------------------------------------------------

namespace {

// The handler may only use what is async-signal-safe: unlink, write, _exit, lock-free atomics
// and fixed buffers, filled before the handler is installed. It runs on whichever thread the
// signal finds (the encoder's workers too), so what it shares with the main thread is atomic.
char guarded_extra[4200];
std::atomic<int> batch_signal{0};
std::atomic<int> newline_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need a lock-free int");

// Removes what this process is writing and nothing else: the temporary files that its
// conversion created itself (convert_file registers each until it is in place), never a final
// name, which is a complete file of this run or of another conversion to the same path.
void on_single_signal(int sig) {
    // A progress bar ends with its line, so that the shell's prompt starts on a fresh one.
    if (newline_fd >= 0) {
        const ssize_t ignored = write(newline_fd, "\n", 1);
        (void)ignored;
    }
    remove_own_temporaries(); // the temporary files of convert_file (convert_file.h)
    if (guarded_extra[0]) unlink(guarded_extra);
    _exit(128 + sig);
}

void on_batch_signal(int sig) { batch_signal = sig; }

void copy_path(char *to, size_t size, const char *from, const char *suffix = "") {
    to[0] = '\0';
    if (!from) return;
    const size_t a = std::strlen(from), b = std::strlen(suffix);
    if (a + b >= size) return; // a path that does not fit is not guarded, never cut short
    std::memcpy(to, from, a);
    std::memcpy(to + a, suffix, b + 1);
}

void install(void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<int>(limit.rlim_cur < (1u << 20) ? limit.rlim_cur : (1u << 20));
}

} // namespace

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

void guard_single_output() { install(on_single_signal); }

void guard_newline(int fd) { newline_fd = fd; }

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

// --- the library's own lines -------------------------------------------------------------------

namespace {
int saved_stderr = -1;
FILE *captured = nullptr;
} // namespace

int capture_library_messages() {
    std::fflush(stderr);
    captured = std::tmpfile();
    if (!captured) return STDERR_FILENO;
    saved_stderr = dup(STDERR_FILENO);
    if (saved_stderr < 0 || dup2(fileno(captured), STDERR_FILENO) < 0) {
        if (saved_stderr >= 0) close(saved_stderr);
        saved_stderr = -1;
        std::fclose(captured);
        captured = nullptr;
        return STDERR_FILENO;
    }
    fcntl(saved_stderr, F_SETFD, FD_CLOEXEC);
    return saved_stderr;
}

std::string release_library_messages() {
    std::string text;
    if (!captured) return text;
    std::fflush(stderr);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    saved_stderr = -1;
    std::rewind(captured);
    char piece[1024];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, captured)) > 0;) text.append(piece, n);
    std::fclose(captured);
    captured = nullptr;
    return text;
}

void guard_remove_also(const char *path) { copy_path(guarded_extra, sizeof guarded_extra, path); }

void watch_batch_signals() { install(on_batch_signal); }

int batch_signal_status() { return batch_signal ? 128 + batch_signal : 0; }

int descriptors_free() {
    const int limit = descriptor_limit();
    int open_now = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        for (dirent *e; (e = readdir(d)) != nullptr;)
            if (e->d_name[0] != '.') open_now++;
        closedir(d);
        open_now--; // the listing's own
    } else {
        for (int fd = 0; fd < limit && fd < 65536; fd++)
            if (fcntl(fd, F_GETFD) != -1) open_now++;
    }
    return limit - open_now;
}

bool out_of_resources() { return errno == EMFILE || errno == ENFILE || errno == EAGAIN || errno == ENOMEM; }

std::string fold_case(const std::string &name) {
    std::string r = name;
    for (char &c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// --- temporary files left behind -----------------------------------------------------------

namespace {

// True unless every process that could hold path open has been looked at and none does. A
// temporary file is created, and so owned, by the process that writes it: the processes of
// its owner are looked at (all of them; one whose files cannot be seen counts as holding it).
// On a system without /proc nobody can be looked at.
bool may_be_held(const char *path) {
    struct stat named;
    svs::FileIdentity file;
    if (lstat(path, &named) != 0 || !S_ISREG(named.st_mode)) return true;
    if (!svs::platform_file_identity(path, svs::PATH_UTF8, file)) return true;
    DIR *all = opendir("/proc");
    if (!all) return true;
    bool held = false, looked = false;
    for (dirent *p; !held && (p = readdir(all)) != nullptr;) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        const std::string process = std::string("/proc/") + p->d_name;
        struct stat owner;
        if (stat(process.c_str(), &owner) != 0) continue; // ended meanwhile
        if (owner.st_uid != named.st_uid) continue;
        DIR *fds = opendir((process + "/fd").c_str());
        if (!fds) {
            if (errno != ENOENT) held = true; // a process we may not look into
            continue;
        }
        looked = true;
        for (dirent *f; !held && (f = readdir(fds)) != nullptr;) {
            if (f->d_name[0] == '.') continue;
            svs::FileIdentity target;
            if (svs::platform_file_identity((process + "/fd/" + f->d_name).c_str(), svs::PATH_UTF8, target) &&
                svs::platform_same_identity(target, file))
                held = true;
        }
        closedir(fds);
    }
    closedir(all);
    return held || !looked;
}

} // namespace

int remove_abandoned_temporaries(const std::string &out) {
    const size_t slash = out.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? out : out.substr(slash + 1)) + ".part";
    DIR *d = opendir(folder.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // OUT.part, or OUT.part.PID.N: the library's names, and nothing else of that stem.
        if (svs::platform_temporary_owner(name.c_str() + prefix.size()) >= 0) names.push_back(name);
    }
    closedir(d);
    int removed = 0;
    for (const std::string &name : names) {
        const std::string path = (slash == std::string::npos ? "" : folder + (folder == "/" ? "" : "/")) + name;
        if (!may_be_held(path.c_str()) && unlink(path.c_str()) == 0) removed++;
    }
    return removed;
}

// --- standard output relay -------------------------------------------------------------------

// The library writes to a path; the relay hands it /dev/fd/N of a pipe whose bytes a thread
// copies to the standard output, whatever that is (a pipe, a terminal, a file). A pipe is
// never a regular file, so the library writes it directly, with no temporary name beside it.
struct StdoutRelay {
    int read_end, write_end;
    svs::PlatformThread thread;
    FrameWalker walked;
    bool failed;
    int target;     // the standard output, or a device or pipe opened by name
    int error;      // errno of the failed write
};

namespace {

void relay_copy(void *arg) {
    StdoutRelay &relay = *static_cast<StdoutRelay *>(arg);
    unsigned char piece[65536];
    for (;;) {
        const ssize_t n = read(relay.read_end, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        relay.walked.feed(piece, static_cast<size_t>(n));
        for (ssize_t done = 0; done < n && !relay.failed;) {
            const ssize_t w = write(relay.target, piece + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                relay.failed = true;
                relay.error = w < 0 ? errno : EIO;
            } else done += w;
        }
    }
}

} // namespace

StdoutRelay *relay_start(std::string &path, const char *target) {
    int to = STDOUT_FILENO;
    if (target) {
        to = open(target, O_WRONLY | O_CLOEXEC);
        if (to < 0) return nullptr;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        if (target) close(to);
        return nullptr;
    }
    StdoutRelay *relay = new StdoutRelay{ends[0], ends[1], {}, {}, false, to, 0};
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    if (!svs::platform_thread_start(relay->thread, relay_copy, relay)) {
        close(ends[0]);
        close(ends[1]);
        if (target) close(to);
        delete relay;
        return nullptr;
    }
    path = "/dev/fd/" + std::to_string(ends[1]);
    return relay;
}

bool relay_finish(StdoutRelay *relay, FrameWalker &walked, std::string &why) {
    close(relay->write_end); // the library has closed its own; the copy sees the end
    svs::platform_thread_join(relay->thread);
    close(relay->read_end);
    if (relay->target != STDOUT_FILENO && close(relay->target) != 0 && !relay->failed) {
        relay->failed = true;
        relay->error = errno;
    }
    walked = relay->walked;
    const bool ok = !relay->failed;
    if (!ok) why = std::strerror(relay->error);
    delete relay;
    return ok;
}

// --- input relay ---------------------------------------------------------------------------------

// A stream given as input (a pipe, a FIFO) is read here and handed to the library through a
// pipe of our own, so that the program sees its first bytes (an empty stream, text) and how
// far it has come, which a stream of unknown length cannot show as a percentage.
struct InputRelay {
    int from, read_end, write_end;
    svs::PlatformThread thread;
    std::mutex lock;
    unsigned char head[4096];
    size_t head_have;
    uint64_t bytes;
    bool ended, running;
};

namespace {

void input_copy(void *arg) {
    InputRelay &r = *static_cast<InputRelay *>(arg);
    unsigned char piece[65536];
    for (;;) {
        const ssize_t n = read(r.from, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard<std::mutex> held(r.lock);
            const size_t room = sizeof r.head - r.head_have;
            const size_t keep = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
            std::memcpy(r.head + r.head_have, piece, keep);
            r.head_have += keep;
            r.bytes += static_cast<uint64_t>(n);
        }
        bool gone = false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(r.write_end, piece + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                gone = true; // the library has stopped reading
                break;
            }
            done += w;
        }
        if (gone) break;
    }
    {
        std::lock_guard<std::mutex> held(r.lock);
        r.ended = true;
    }
    close(r.write_end);
}

} // namespace

InputRelay *input_relay_start(const char *name, std::string &path) {
    const int from = name ? open(name, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    if (from < 0) return nullptr;
    int ends[2];
    if (pipe(ends) != 0) {
        if (name) close(from);
        return nullptr;
    }
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    InputRelay *r = new InputRelay;
    r->from = from;
    r->read_end = ends[0];
    r->write_end = ends[1];
    r->head_have = 0;
    r->bytes = 0;
    r->ended = false;
    r->running = svs::platform_thread_start(r->thread, input_copy, r) != 0;
    if (!r->running) {
        close(ends[0]);
        close(ends[1]);
        if (name) close(from);
        delete r;
        return nullptr;
    }
    path = "/dev/fd/" + std::to_string(ends[0]);
    return r;
}

uint64_t input_relay_seen(InputRelay *r, unsigned char *head, size_t &head_size, bool &ended) {
    std::lock_guard<std::mutex> held(r->lock);
    const size_t n = head_size < r->head_have ? head_size : r->head_have;
    std::memcpy(head, r->head, n);
    head_size = n;
    ended = r->ended;
    return r->bytes;
}

void input_relay_finish(InputRelay *r) {
    // The library has closed its end; our copy of it goes too, so that a copy still writing sees
    // the pipe closed. A copy waiting on a stream that never ends is left to the process's exit.
    close(r->read_end);
    bool ended;
    {
        std::lock_guard<std::mutex> held(r->lock);
        ended = r->ended;
    }
    if (ended) {
        svs::platform_thread_join(r->thread);
        delete r;
    } else {
        svs::platform_thread_detach(r->thread); // r stays with it
    }
}

// --- threads of a batch ----------------------------------------------------------------------

// A conversion's stack: the encoder keeps its large records in its context, not here, but the
// default of some systems is small.
constexpr size_t THREAD_STACK = 8u << 20;

struct BatchThread {
    svs::PlatformThread thread;
};

BatchThread *thread_start(void (*run)(void *), void *arg) {
    BatchThread *t = new BatchThread;
    svs::PlatformThreadForm form;
    form.stack = THREAD_STACK;
    form.no_signals = true; // the batch's thread alone takes the signals; a conversion's never runs a handler
    if (!svs::platform_thread_start(t->thread, run, arg, form)) {
        delete t; // errno says why
        return nullptr;
    }
    return t;
}

void thread_join(BatchThread *t) {
    svs::platform_thread_join(t->thread);
    delete t;
}

struct Wakeup {
    std::mutex lock;
    std::condition_variable signal;
    bool set = false;
};

Wakeup *wakeup_create() { return new Wakeup; }

void wakeup_set(Wakeup *w) {
    std::lock_guard<std::mutex> held(w->lock);
    w->set = true;
    w->signal.notify_one();
}

bool wakeup_wait(Wakeup *w, int ms) {
    std::unique_lock<std::mutex> held(w->lock);
    const bool was = w->signal.wait_for(held, std::chrono::milliseconds(ms), [w] { return w->set; });
    w->set = false;
    return was;
}

void wakeup_free(Wakeup *w) { delete w; }

// --- workers ---------------------------------------------------------------------------------

struct Worker {
    pid_t pid;
    int messages_fd; // the read end of the worker's error stream, -1 once it has ended
    int status;
    std::string messages;
};

Worker *worker_start(const std::string &program, const std::vector<std::string> &args) {
    int ends[2];
    if (pipe(ends) != 0) return nullptr;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    // Nothing of a worker belongs on the batch's own output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The workers start with the default dispositions: their own handlers remove their partial
    // outputs.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failed = program.find('/') == std::string::npos
                           ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                           : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (failed) {
        close(ends[0]);
        errno = failed;
        return nullptr;
    }
    return new Worker{pid, ends[0], -1, {}};
}

int workers_wait(const std::vector<Worker *> &workers, int ms) {
    std::vector<pollfd> fds;
    std::vector<size_t> of;
    for (size_t i = 0; i < workers.size(); i++) {
        if (workers[i]->messages_fd < 0) continue;
        fds.push_back({workers[i]->messages_fd, POLLIN, 0});
        of.push_back(i);
    }
    if (fds.empty()) return -1;
    if (poll(fds.data(), fds.size(), ms) <= 0) return -1; // a timeout, or a signal to look at
    for (size_t k = 0; k < fds.size(); k++) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Worker &w = *workers[of[k]];
        char piece[4096];
        const ssize_t n = read(w.messages_fd, piece, sizeof piece);
        if (n > 0) {
            w.messages.append(piece, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The end of its error stream: the worker has exited (or is about to).
        close(w.messages_fd);
        w.messages_fd = -1;
        int status = 0;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        w.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
        return static_cast<int>(of[k]);
    }
    return -1;
}

int worker_status(const Worker *w) { return w->status; }
const std::string &worker_messages(const Worker *w) { return w->messages; }

void worker_stop(Worker *w) {
    if (w->messages_fd >= 0) kill(w->pid, SIGTERM);
}

void worker_free(Worker *w) {
    if (w->messages_fd >= 0) close(w->messages_fd);
    delete w;
}

} // namespace cli
