// Calls of SVsound.dll from several threads at once, under Wine: 2, 4 and 8 threads run side by
// side, each conversion in a context of its own, and every file comes out with the bytes of the
// same calls made one after another; calls to one output path leave one whole stream and no
// temporary file; a conversion started from the progress window of another runs too. It also checks that a chunk
// size near 2^32 is skipped forward on this build, as the calls run here anyway.
//
//   concurrency.exe DLL DIR ARCH      (files are made and written in DIR\ARCH-concurrency)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef int(__cdecl *WavToMp3Fn)(HWND, const char *, const char *, int, char **);
WavToMp3Fn wav_to_mp3 = nullptr;

int passed = 0, failed = 0;

void check(bool ok, const std::string &what) {
    std::printf("[%s] %s\n", ok ? " OK " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

void put16(std::string &b, unsigned v) {
    b += char(v & 0xff);
    b += char((v >> 8) & 0xff);
}
void put32(std::string &b, unsigned v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A 16-bit PCM file of a slow ramp.
std::string wav(int channels, int rate, int values) {
    std::string data;
    for (int i = 0; i < values; i++) put16(data, unsigned((i * 37) % 20000 - 10000) & 0xffff);
    std::string f = "RIFF";
    put32(f, unsigned(36 + data.size()));
    f += "WAVEfmt ";
    put32(f, 16);
    put16(f, 1);
    put16(f, unsigned(channels));
    put32(f, unsigned(rate));
    put32(f, unsigned(rate * channels * 2));
    put16(f, unsigned(channels * 2));
    put16(f, 16);
    f += "data";
    put32(f, unsigned(data.size()));
    return f + data;
}

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::string &path) {
    std::string b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) b.append(buffer, n);
    std::fclose(f);
    return b;
}

bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct Job {
    int channels, rate;
    std::vector<std::string> words;
    std::string in, out;
    int result;
};

int convert(const std::string &in, const std::string &out, const std::vector<std::string> &words,
            HWND progress = nullptr) {
    std::vector<std::string> all = {"concurrency"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : all) argv.push_back(&w[0]);
    return wav_to_mp3(progress, in.c_str(), out.c_str(), int(argv.size()), argv.data());
}

// The conversion that the progress control starts whenever it is given a text.
struct NestedCall {
    std::string in, out;
    std::vector<std::string> words;
    std::vector<int> results;
} nested;
WNDPROC static_proc = nullptr;

LRESULT CALLBACK converting_static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETTEXT) nested.results.push_back(convert(nested.in, nested.out, nested.words));
    return CallWindowProcA(static_proc, window, message, wparam, lparam);
}

// A window whose control 1023 converts nested.in when the progress text arrives.
HWND make_converting_window() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SvsNestedHost";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "SvsNestedHost", "nested", WS_OVERLAPPEDWINDOW, 0, 0, 320, 120, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (!window) return nullptr;
    HWND control = CreateWindowExA(0, "STATIC", "", WS_CHILD, 10, 10, 200, 20, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(1023)), wc.hInstance, nullptr);
    if (!control) return nullptr;
    static_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(converting_static_proc)));
    return window;
}

DWORD WINAPI run_job(void *p) {
    Job &j = *static_cast<Job *>(p);
    j.result = convert(j.in, j.out, j.words);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: concurrency.exe DLL DIR ARCH\n");
        return 2;
    }
    const std::string arch = argv[3];
    HMODULE dll = LoadLibraryA(argv[1]);
    wav_to_mp3 = dll ? reinterpret_cast<WavToMp3Fn>(reinterpret_cast<void *>(GetProcAddress(dll, "WAVtoMP3"))) : nullptr;
    if (!wav_to_mp3) {
        std::printf("%s concurrency: cannot load %s\n", arch.c_str(), argv[1]);
        return 1;
    }
    const std::string dir = std::string(argv[2]) + "\\" + arch + "-concurrency";
    CreateDirectoryA(argv[2], nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);

    std::vector<Job> jobs = {
        {2, 44100, {}, "", "", -1},           {1, 48000, {"-CRC"}, "", "", -1},
        {2, 32000, {"-MONO", "-56"}, "", "", -1}, {2, 44100, {"-SWAP", "-320"}, "", "", -1},
        {1, 44100, {"-32"}, "", "", -1},      {2, 48000, {"-LM", "-BR", "96"}, "", "", -1},
        {2, 32000, {"-CRC", "-COPY", "-160"}, "", "", -1}, {1, 32000, {"-P", "-C", "-48"}, "", "", -1},
    };
    std::vector<std::string> serial;
    for (size_t i = 0; i < jobs.size(); i++) {
        Job &j = jobs[i];
        j.in = dir + "\\in" + std::to_string(i) + ".wav";
        write_file(j.in, wav(j.channels, j.rate, 1152 * j.channels * 12 + 7 * int(i)));
        const std::string out = dir + "\\serial" + std::to_string(i) + ".mp3";
        check(convert(j.in, out, j.words) == 0, "serial call " + std::to_string(i));
        serial.push_back(read_file(out));
        j.out = dir + "\\thread" + std::to_string(i) + ".mp3";
    }

    for (size_t n : {2, 4, 8}) {
        std::vector<HANDLE> threads;
        for (size_t i = 0; i < n; i++) {
            DeleteFileA(jobs[i].out.c_str());
            jobs[i].result = -1;
            threads.push_back(CreateThread(nullptr, 0, run_job, &jobs[i], 0, nullptr));
        }
        WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE t : threads) CloseHandle(t);
        for (size_t i = 0; i < n; i++) {
            const std::string got = read_file(jobs[i].out);
            check(jobs[i].result == 0 && !got.empty() && got == serial[i],
                  std::to_string(n) + " threads, thread " + std::to_string(i) + ": the bytes of the serial call");
        }
    }

    // Two threads, one output: one whole stream at the end, no temporary file left.
    Job a = jobs[0], b = jobs[4];
    a.out = b.out = dir + "\\same.mp3";
    DeleteFileA((a.out + ".part").c_str()); // from an earlier run in the same folder
    HANDLE both[2] = {CreateThread(nullptr, 0, run_job, &a, 0, nullptr), CreateThread(nullptr, 0, run_job, &b, 0, nullptr)};
    WaitForMultipleObjects(2, both, TRUE, INFINITE);
    CloseHandle(both[0]);
    CloseHandle(both[1]);
    const std::string same = read_file(a.out);
    check(a.result == 0 && b.result == 0 && (same == serial[0] || same == serial[4]),
          "one output path: one whole stream (results " + std::to_string(a.result) + " and " +
              std::to_string(b.result) + ", " + std::to_string(same.size()) + " bytes)");
    check(!exists(a.out + ".part"), "one output path: no temporary file left");

    // A taken temporary name is left to its owner; the output is replaced in one step.
    write_file(a.out + ".part", "busy");
    check(convert(jobs[1].in, a.out, jobs[1].words) == 0 && read_file(a.out) == serial[1], "replaces an existing output");
    check(read_file(a.out + ".part") == "busy", "leaves another writer's temporary file alone");
    WIN32_FIND_DATAA found;
    int leftovers = 0;
    HANDLE h = FindFirstFileA((a.out + ".part.*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        // The pattern matches the plain temporary name too; only longer names are fallbacks.
        do leftovers += std::strlen(found.cFileName) > std::strlen("same.mp3.part");
        while (FindNextFileA(h, &found));
        FindClose(h);
    }
    check(leftovers == 0, "the fallback temporary name was renamed into place");

    // A conversion started from the progress of another, on its thread, runs in a context of its
    // own: both files come out with the bytes of the calls made alone.
    HWND window = make_converting_window();
    check(window != nullptr, "a window whose progress control converts");
    if (window) {
        nested = NestedCall{jobs[1].in, dir + "\\nested_inner.mp3", jobs[1].words, {}};
        const std::string outer = dir + "\\nested_outer.mp3";
        check(convert(jobs[0].in, outer, jobs[0].words, window) == 0 && read_file(outer) == serial[0],
              "nested call: the outer conversion is whole");
        bool all_done = !nested.results.empty();
        for (int r : nested.results) all_done = all_done && r == 0;
        check(all_done && read_file(nested.out) == serial[1], "nested call: the inner conversions run and are whole");
        DestroyWindow(window);
    }

    // A chunk size near 2^32 skips forward past the end, never back onto its own header (a
    // 32-bit seek offset once turned 0xFFFFFFF8 into 8 bytes back, round and round).
    std::string junk = "RIFF";
    put32(junk, 12);
    junk += "WAVEJUNK";
    put32(junk, 0xFFFFFFF8u);
    write_file(dir + "\\junk.wav", junk);
    check(convert(dir + "\\junk.wav", dir + "\\junk.mp3", {}) == 1 && !exists(dir + "\\junk.mp3"),
          "a JUNK chunk of 0xFFFFFFF8 bytes is an unexpected end");

    std::printf("%s concurrency: %d passed, %d failed\n", arch.c_str(), passed, failed);
    return failed ? 1 : 0;
}
