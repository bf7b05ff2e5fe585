// The operating-system services of the svsound program on Windows.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "cli.h"
#include "frontend/files/convert_file.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace cli {

// The C runtime splits the command line in the ANSI code page, where a name such as
// 日本.wav becomes ??.wav: the wide command line keeps every character.
std::vector<std::string> program_arguments(int argc, char **argv) {
    int n = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!words) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; i++) args.push_back(utf8(words[i]));
    LocalFree(words);
    return args;
}

// A console takes characters (WriteConsoleW): UTF-8 bytes written to it would show as the
// console's code page reads them. A pipe or a file gets the UTF-8 bytes.
void print_text(std::FILE *to, const std::string &text) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(to)));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) {
        std::fwrite(text.data(), 1, text.size(), to);
        return;
    }
    std::fflush(to);
    const std::wstring w = wide(text.c_str());
    for (size_t at = 0; at < w.size();) {
        const DWORD piece = w.size() - at > 16384 ? 16384 : static_cast<DWORD>(w.size() - at);
        DWORD written = 0;
        if (!WriteConsoleW(h, w.data() + at, piece, &written, nullptr) || written == 0) break;
        at += written;
    }
}

// Gives the program its Windows services: machine and file queries, cleanup when a console event
// interrupts it, standard output by way of a temporary file, and worker processes for a batch.
// Cleanup rests on fixed path buffers that the guard functions fill and the event handler reads. A
// worker goes from worker_start through workers_wait, where collect takes its exit status and
// messages and closes its handles, to worker_free, which ends it first if it is still running.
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
    static wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    return n > 0 && n < sizeof buffer / sizeof buffer[0] ? utf8(buffer) : std::string(argv0);
}

long fwrite_fd(int fd, const char *data, size_t n) {
    return static_cast<long>(_write(fd, data, static_cast<unsigned>(n)));
}

std::string error_text() {
    const DWORD code = GetLastError();
    if (code == 0) return std::strerror(errno);
    return system_message(code);
}

// --- Ctrl-C and its kin ----------------------------------------------------------------------

namespace {

wchar_t guarded_extra[2100];
volatile LONG newline_wanted = 0;
volatile LONG batch_status = 0;

// Closing the console, logging off and shutting down count as termination.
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
    if (guarded_extra[0]) DeleteFileW(guarded_extra);
    ExitProcess(static_cast<UINT>(status_of(event)));
    return TRUE;
}

BOOL WINAPI on_batch_event(DWORD event) {
    InterlockedExchange(&batch_status, status_of(event));
    // TRUE marks Ctrl-C as handled; otherwise the default handler would end the process before the
    // flag could be read.
    return TRUE;
}

} // namespace

unsigned long process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

void guard_single_output() { SetConsoleCtrlHandler(on_single_event, TRUE); }

void guard_newline(int fd) { newline_wanted = fd >= 0; }

void guard_remove_also(const char *path) {
    guarded_extra[0] = L'\0';
    if (!path) return;
    const std::wstring name = wide(path);
    // A path that does not fit is not guarded, never cut short.
    if (name.size() < sizeof guarded_extra / sizeof guarded_extra[0])
        std::memcpy(guarded_extra, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
}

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
    std::wstring w = wide(name.c_str());
    if (w.empty()) return name;
    CharUpperBuffW(&w[0], static_cast<DWORD>(w.size()));
    return utf8(w.c_str());
}

// --- temporary files left behind -----------------------------------------------------------

int remove_abandoned_temporaries(const std::string &out) {
    const std::wstring name_out = wide(out.c_str());
    const size_t slash = name_out.find_last_of(L"\\/:");
    const std::wstring folder = slash == std::wstring::npos ? L"" : name_out.substr(0, slash + 1);
    // Names compare as the file system compares them, without regard to case.
    auto upper = [](std::wstring w) {
        if (!w.empty()) CharUpperBuffW(&w[0], static_cast<DWORD>(w.size()));
        return w;
    };
    const std::wstring prefix = upper((slash == std::wstring::npos ? name_out : name_out.substr(slash + 1)) + L".part");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((name_out + L".part*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::wstring> names;
    do {
        const std::wstring name = found.cFileName;
        if (name.size() < prefix.size() || upper(name.substr(0, prefix.size())) != prefix) continue;
        // OUT.part, or OUT.part.PID.N: the library's names, and nothing else of that stem.
        const bool shaped = svs::platform_temporary_owner(utf8(name.substr(prefix.size()).c_str()).c_str()) >= 0;
        if (shaped && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // A conversion that still writes its file holds it without leave to delete it, so only
    // what no process holds can go.
    int removed = 0;
    for (const std::wstring &name : names)
        if (DeleteFileW((folder + name).c_str())) removed++;
    return removed;
}

// --- standard output relay -------------------------------------------------------------------

// Windows has no path for the standard output that a second open would share, so the stream
// is made in a temporary file and copied out when it is complete.
struct StdoutRelay {
    std::string path;
};

namespace {

// A new empty file of this process in the temporary folder (its wide name), or "".
std::wstring new_temporary_file() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"svs", 0, name) == 0) return std::wstring();
    return name;
}

} // namespace

StdoutRelay *relay_start(std::string &path, const char *target) {
    if (target) return nullptr;
    const std::wstring name = new_temporary_file();
    if (name.empty()) return nullptr;
    path = utf8(name.c_str());
    guard_remove_also(path.c_str());
    return new StdoutRelay{path};
}

bool relay_finish(StdoutRelay *relay, FrameWalker &walked, std::string &why) {
    bool ok = true;
    FILE *f = _wfopen(wide(relay->path.c_str()).c_str(), L"rb");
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
    DeleteFileW(wide(relay->path.c_str()).c_str());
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
    svs::PlatformThread thread;
};

BatchThread *thread_start(void (*run)(void *), void *arg) {
    BatchThread *t = new BatchThread;
    svs::PlatformThreadForm form;
    form.stack = THREAD_STACK;
    if (!svs::platform_thread_start(t->thread, run, arg, form)) {
        delete t; // the system's last error says why
        return nullptr;
    }
    return t;
}

void thread_join(BatchThread *t) {
    svs::platform_thread_join(t->thread);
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
        // Backslashes are special only before a quote, so each run is counted first: one before a
        // quote becomes three, two for itself and one for the quote, while a run before another
        // character stays as it is.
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

// Call once, after the process has ended: before that the exit code would read as still active,
// and afterwards the handles are closed.
void collect(Worker &w) {
    DWORD code = 1;
    GetExitCodeProcess(w.process.hProcess, &code);
    w.status = static_cast<int>(code);
    // The worker wrote through an inherited handle that shares this file position, so it stands at
    // the end of the messages.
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
    const std::wstring name = new_temporary_file();
    if (name.empty()) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE messages = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (messages == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    // The worker takes its arguments from the wide command line (program_arguments), so the
    // names go to it whole, whatever the ANSI code page holds.
    std::string line = quote(program);
    for (const std::string &a : args) line += " " + quote(a);
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = messages;
    Worker *w = new Worker{{}, messages, -1, {}, false};
    std::wstring command = wide(line.c_str());
    command.push_back(L'\0'); // CreateProcessW may write into the command line
    const BOOL started = CreateProcessW(wide(program.c_str()).c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &w->process);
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
        // A worker already collected is returned again at once, so the caller must take it out of
        // the list to wait for the others.
        if (workers[i]->ended) return static_cast<int>(i);
        handles.push_back(workers[i]->process.hProcess);
        of.push_back(i);
    }
    if (handles.empty()) return -1;
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                           static_cast<DWORD>(ms));
    // Timeout and failure codes lie above the handle range: with 3 handles, 0 to 2 name a process
    // and 258 is a timeout.
    if (r >= WAIT_OBJECT_0 + handles.size()) return -1;
    Worker &w = *workers[of[r - WAIT_OBJECT_0]];
    collect(w);
    return static_cast<int>(of[r - WAIT_OBJECT_0]);
}

int worker_status(const Worker *w) { return w->status; }
const std::string &worker_messages(const Worker *w) { return w->text; }

void worker_stop(Worker *w) {
    // This only starts the ending; the worker counts as ended once workers_wait or worker_free has
    // collected it.
    if (!w->ended) TerminateProcess(w->process.hProcess, 143);
}

void worker_free(Worker *w) {
    if (!w->ended) {
        TerminateProcess(w->process.hProcess, 143);
        // TerminateProcess can return before the process is gone, and collect needs its final exit
        // code.
        WaitForSingleObject(w->process.hProcess, INFINITE);
        collect(*w);
    }
    delete w;
}

} // namespace cli
