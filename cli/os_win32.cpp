// The operating-system services of the svsound program on Windows.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "cli.h"
#include "convert_file.h"

namespace cli {

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

int processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // One wait covers at most MAXIMUM_WAIT_OBJECTS processes.
    const int n = static_cast<int>(info.dwNumberOfProcessors);
    return n < 1 ? 1 : n > MAXIMUM_WAIT_OBJECTS ? MAXIMUM_WAIT_OBJECTS : n;
}

double now_seconds() {
    LARGE_INTEGER count, rate;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&rate);
    return double(count.QuadPart) / double(rate.QuadPart);
}

std::string self_path(const char *argv0) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string(argv0);
}

bool file_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool is_regular_file(const char *path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const char *path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

long fwrite_fd(int fd, const char *data, size_t n) {
    return static_cast<long>(_write(fd, data, static_cast<unsigned>(n)));
}

std::string error_text() {
    const DWORD code = GetLastError();
    if (code == 0) return std::strerror(errno);
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) n--;
    return n > 0 ? std::string(text, n) : "system error " + std::to_string(code);
}

// --- Ctrl-C and its kin ----------------------------------------------------------------------

namespace {

char guarded_extra[4200];
volatile LONG newline_wanted = 0;
volatile LONG batch_status = 0;

void copy_path(char *to, size_t size, const char *from, const char *suffix = "") {
    to[0] = '\0';
    if (!from) return;
    const size_t a = std::strlen(from), b = std::strlen(suffix);
    if (a + b >= size) return; // a path that does not fit is not guarded, never cut short
    std::memcpy(to, from, a);
    std::memcpy(to + a, suffix, b + 1);
}

int status_of(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143; }

// Runs on a thread of its own while the conversion goes on. It removes what this process is
// writing and nothing else: the temporary files its conversion created itself (convert_file
// registers each until it is in place), never a final name, which is a complete file of this
// run or of another conversion to the same path.
BOOL WINAPI on_single_event(DWORD event) {
    if (newline_wanted) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
    }
    remove_own_temporaries(); // the temporary files of convert_file (convert_file.h)
    if (guarded_extra[0]) DeleteFileA(guarded_extra);
    ExitProcess(static_cast<UINT>(status_of(event)));
    return TRUE;
}

BOOL WINAPI on_batch_event(DWORD event) {
    InterlockedExchange(&batch_status, status_of(event));
    return TRUE;
}

} // namespace

unsigned long process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

void guard_single_output() { SetConsoleCtrlHandler(on_single_event, TRUE); }

void guard_newline(int fd) { newline_wanted = fd >= 0; }

void guard_remove_also(const char *path) { copy_path(guarded_extra, sizeof guarded_extra, path); }

void watch_batch_signals() { SetConsoleCtrlHandler(on_batch_event, TRUE); }

int batch_signal_status() { return static_cast<int>(batch_status); }

// Handles have no small limit of their own on Windows; the batch is bounded by the processes
// one wait covers.
int descriptors_free() { return 1 << 20; }

bool out_of_resources() {
    const DWORD code = GetLastError();
    return code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_NO_SYSTEM_RESOURCES ||
           errno == EMFILE;
}

std::string fold_case(const std::string &name) {
    const int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (n <= 0) return name;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, &wide[0], n);
    CharUpperBuffW(&wide[0], static_cast<DWORD>(n - 1));
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return name;
    std::string r(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &r[0], m, nullptr, nullptr);
    r.resize(static_cast<size_t>(m - 1));
    return r;
}

// --- temporary files left behind -----------------------------------------------------------

int remove_abandoned_temporaries(const std::string &out) {
    const size_t slash = out.find_last_of("\\/:");
    const std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? out : out.substr(slash + 1)) + ".part";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((out + ".part*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::string> names;
    do {
        const std::string name = found.cFileName;
        if (name.size() < prefix.size() || _strnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        bool shaped = rest.empty();
        if (!shaped && rest[0] == '.') {
            const size_t dot = rest.find('.', 1);
            shaped = dot != std::string::npos && dot > 1 && dot + 1 < rest.size() &&
                     rest.find_first_not_of("0123456789", 1) == dot &&
                     rest.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        }
        if (shaped && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // A conversion that still writes its file holds it without leave to delete it, so only
    // what no process holds can go.
    int removed = 0;
    for (const std::string &name : names)
        if (DeleteFileA((folder + name).c_str())) removed++;
    return removed;
}

// --- standard output relay -------------------------------------------------------------------

// Windows has no path for the standard output that a second open would share, so the stream
// is made in a temporary file and copied out when it is complete.
struct StdoutRelay {
    std::string path;
};

StdoutRelay *relay_start(std::string &path, const char *target) {
    if (target) return nullptr;
    char folder[MAX_PATH], name[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder || GetTempFileNameA(folder, "svs", 0, name) == 0) return nullptr;
    path = name;
    guard_remove_also(name);
    return new StdoutRelay{name};
}

bool relay_finish(StdoutRelay *relay, FrameWalker &walked, std::string &why) {
    bool ok = true;
    FILE *f = std::fopen(relay->path.c_str(), "rb");
    if (f) {
        _setmode(_fileno(stdout), _O_BINARY);
        unsigned char piece[65536];
        for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) {
            walked.feed(piece, n);
            if (std::fwrite(piece, 1, n, stdout) != n) ok = false;
        }
        std::fclose(f);
        if (std::fflush(stdout) != 0) ok = false;
    }
    DeleteFileA(relay->path.c_str());
    delete relay;
    if (!ok) why = std::strerror(errno);
    return ok;
}

InputRelay *input_relay_start(const char *, std::string &) { return nullptr; }
uint64_t input_relay_seen(InputRelay *, unsigned char *, size_t &head_size, bool &ended) {
    head_size = 0;
    ended = true;
    return 0;
}
void input_relay_finish(InputRelay *) {}

void ignore_broken_pipe() {}
bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }
int capture_library_messages() { return _fileno(stderr); }
std::string release_library_messages() { return std::string(); }

// --- threads of a batch ----------------------------------------------------------------------

constexpr SIZE_T THREAD_STACK = 4u << 20;

struct BatchThread {
    HANDLE handle;
    void (*run)(void *);
    void *arg;
};

namespace {

DWORD WINAPI thread_body(void *arg) {
    BatchThread &t = *static_cast<BatchThread *>(arg);
    t.run(t.arg);
    return 0;
}

} // namespace

BatchThread *thread_start(void (*run)(void *), void *arg) {
    BatchThread *t = new BatchThread{nullptr, run, arg};
    t->handle = CreateThread(nullptr, THREAD_STACK, thread_body, t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    return t;
}

void thread_join(BatchThread *t) {
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    delete t;
}

struct Wakeup {
    HANDLE event; // resets itself when a wait returns
};

Wakeup *wakeup_create() { return new Wakeup{CreateEventA(nullptr, FALSE, FALSE, nullptr)}; }
void wakeup_set(Wakeup *w) { SetEvent(w->event); }
bool wakeup_wait(Wakeup *w, int ms) { return WaitForSingleObject(w->event, static_cast<DWORD>(ms)) == WAIT_OBJECT_0; }

void wakeup_free(Wakeup *w) {
    CloseHandle(w->event);
    delete w;
}

// --- workers ---------------------------------------------------------------------------------

struct Worker {
    PROCESS_INFORMATION process;
    HANDLE messages; // the worker's error stream: a temporary file removed when closed
    int status;
    std::string text;
    bool ended;
};

namespace {

// Quotes one argument so that the C runtime's command-line split gives it back unchanged.
std::string quote(const std::string &a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string r = "\"";
    for (size_t i = 0;; i++) {
        size_t slashes = 0;
        while (i < a.size() && a[i] == '\\') {
            slashes++;
            i++;
        }
        if (i == a.size()) {
            r.append(slashes * 2, '\\');
            break;
        }
        if (a[i] == '"') {
            r.append(slashes * 2 + 1, '\\');
            r += '"';
        } else {
            r.append(slashes, '\\');
            r += a[i];
        }
    }
    return r + "\"";
}

void collect(Worker &w) {
    DWORD code = 1;
    GetExitCodeProcess(w.process.hProcess, &code);
    w.status = static_cast<int>(code);
    SetFilePointer(w.messages, 0, nullptr, FILE_BEGIN);
    char piece[4096];
    DWORD n = 0;
    while (ReadFile(w.messages, piece, sizeof piece, &n, nullptr) && n > 0) w.text.append(piece, n);
    CloseHandle(w.messages);
    CloseHandle(w.process.hProcess);
    CloseHandle(w.process.hThread);
    w.messages = nullptr;
    w.ended = true;
}

} // namespace

Worker *worker_start(const std::string &program, const std::vector<std::string> &args) {
    char folder[MAX_PATH], name[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder || GetTempFileNameA(folder, "svs", 0, name) == 0) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE messages = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (messages == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    std::string line = quote(program);
    for (const std::string &a : args) line += " " + quote(a);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = messages;
    Worker *w = new Worker{{}, messages, -1, {}, false};
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    const BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &w->process);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(messages);
        delete w;
        return nullptr;
    }
    return w;
}

int workers_wait(const std::vector<Worker *> &workers, int ms) {
    std::vector<HANDLE> handles;
    std::vector<size_t> of;
    for (size_t i = 0; i < workers.size() && handles.size() < MAXIMUM_WAIT_OBJECTS; i++) {
        if (workers[i]->ended) return static_cast<int>(i);
        handles.push_back(workers[i]->process.hProcess);
        of.push_back(i);
    }
    if (handles.empty()) return -1;
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                           static_cast<DWORD>(ms));
    if (r >= WAIT_OBJECT_0 + handles.size()) return -1;
    Worker &w = *workers[of[r - WAIT_OBJECT_0]];
    collect(w);
    return static_cast<int>(of[r - WAIT_OBJECT_0]);
}

int worker_status(const Worker *w) { return w->status; }
const std::string &worker_messages(const Worker *w) { return w->text; }

void worker_stop(Worker *w) {
    if (!w->ended) TerminateProcess(w->process.hProcess, 143);
}

void worker_free(Worker *w) {
    if (!w->ended) {
        TerminateProcess(w->process.hProcess, 143);
        WaitForSingleObject(w->process.hProcess, INFINITE);
        collect(*w);
    }
    delete w;
}

} // namespace cli
