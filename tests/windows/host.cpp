// A Windows host of SVsound.dll, run under Wine by the tests: it loads the library as a real
// host would (LoadLibrary, GetProcAddress), gives it a window whose static control 1023 takes
// the progress text, converts the shared inputs and checks what comes back.
//
//   host.exe DLL DIR ARCH
//
// DIR holds in\*.wav and linux\*.mp3 (made by svs_reference on Linux); the host writes its own
// files into DIR\ARCH and requires them to match the Linux files byte for byte.
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svsound.h"
#include "cases.h"

namespace {

// The calling convention must match the library's: with __cdecl the caller clears the arguments
// off the stack, and a mismatch in a 32-bit build would leave the stack pointer wrong. 64-bit
// Windows has one convention and ignores the keyword.
typedef int(__cdecl *WavToMp3Fn)(HWND, const char *, const char *, int, char **);
typedef int(__cdecl *WavRecFn)(int, const char *);

int passed = 0;
int failed = 0;

// The detail is printed only on failure, but callers evaluate its arguments either way, so they
// must be valid when the check passes too.
void check(bool ok, const char *name, const char *format = nullptr, ...) {
    if (ok) {
        passed++;
        std::printf("[ OK ] %s\n", name);
        return;
    }
    failed++;
    std::printf("[FAIL] %s", name);
    if (format) {
        std::printf(": ");
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
    std::printf("\n");
}

// --- The progress window -------------------------------------------------------------------

std::vector<std::string> progress_texts;
// The procedure the control had before make_progress_window replaced it; recording_static_proc
// hands every message on to it.
WNDPROC static_proc = nullptr;

// The text is copied into a string because the sender's pointer need not outlive the message, and
// a null one is skipped since a string cannot be built from it. A message sent from the thread
// that owns the control calls this directly, so the host needs no message loop.
LRESULT CALLBACK recording_static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETTEXT && lparam) progress_texts.push_back(reinterpret_cast<const char *>(lparam));
    return CallWindowProcA(static_proc, window, message, wparam, lparam);
}

// The window is created without WS_VISIBLE and stays hidden. A null return means that the window
// or its control could not be made.
HWND make_progress_window() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SvsTestHost";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "SvsTestHost", "SVsound test host", WS_OVERLAPPEDWINDOW, 0, 0,
                                  320, 120, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return nullptr;
    // For a child window the menu argument carries the control's identifier, by which a library
    // given only the parent can find it. The cast goes through INT_PTR because HMENU is as wide as
    // a pointer.
    HWND control = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(SVS_PROGRESS_CONTROL)),
                                   wc.hInstance, nullptr);
    if (!control) return nullptr;
    // The call returns the procedure it replaces. That one must be kept, since it still does the
    // control's real work.
    static_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recording_static_proc)));
    return window;
}

// "%f %%": digits, a point, six decimals, a blank and a percent sign; and its value.
bool parse_progress(const std::string &text, double *value) {
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
    // At least one digit must come before the point, so ".500000 %" is rejected.
    if (i == 0 || i >= text.size() || text[i] != '.') return false;
    // i moves before each test, so it ends on the last decimal: in "12.500000 %" the point is at 2
    // and i stops at 8, leaving " %" from 9 on.
    for (int d = 0; d < 6; d++)
        if (++i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    // i is below the size here, so i + 1 is at most the size and substr cannot throw; a text that
    // ends after its decimals yields an empty string and fails.
    if (text.substr(i + 1) != " %") return false;
    *value = std::atof(text.c_str());
    return true;
}

// --- The module's PE headers ---------------------------------------------------------------

const IMAGE_NT_HEADERS *nt_headers(HMODULE module) {
    // A module handle from LoadLibrary is the address at which the image is mapped, so the
    // relative addresses in its headers can be added to it directly, without looking up sections.
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

// function_count takes in exports that have an ordinal but no name, which the returned list cannot
// show. Comparing both with the expected list therefore catches a nameless export as well.
std::vector<std::string> export_names(HMODULE module, DWORD *function_count) {
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DATA_DIRECTORY &dir = nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    *function_count = 0;
    // An image without exports has a zero address here; the count is already 0 by then.
    if (!dir.VirtualAddress) return names;
    const IMAGE_EXPORT_DIRECTORY *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    *function_count = exports->NumberOfFunctions;
    const DWORD *name_rvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
        names.push_back(reinterpret_cast<const char *>(base + name_rvas[i]));
    return names;
}

std::vector<std::string> import_names(HMODULE module) {
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DATA_DIRECTORY &dir = nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (!dir.VirtualAddress) return names;
    // The descriptors carry no count: the table ends with an entry whose Name is zero.
    for (const IMAGE_IMPORT_DESCRIPTOR *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         d->Name; d++)
        names.push_back(reinterpret_cast<const char *>(base + d->Name));
    return names;
}

// --- Files ---------------------------------------------------------------------------------

bool read_file(const std::string &path, std::vector<unsigned char> *bytes) {
    // Binary mode matters on Windows, where text mode would turn CR LF into LF and take a 0x1A
    // byte as the end of the file.
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Any attributes count, so a directory exists too.
bool file_exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// run_conversions dereferences the result without a test, so every conversion's input must be
// named in the inputs table.
const svs_cases::Input *input_named(const char *name) {
    for (const svs_cases::Input &in : svs_cases::inputs)
        if (std::strcmp(in.name, name) == 0) return &in;
    return nullptr;
}

// dir and arch are joined to file names without a separator check; arch names both the output
// folder and the prefix of the check names. wav_to_mp3 is valid only while the DLL stays loaded.
struct Host {
    WavToMp3Fn wav_to_mp3;
    HWND window;
    std::string dir;  // ends with a backslash
    std::string arch;
};

// The arguments are laid out as for main: the program name first, then the words, so an empty list
// still passes a count of 1. The recorded texts are cleared before the call and belong to the
// latest conversion; check_progress must run before the next one.
int convert(const Host &host, HWND window, const std::string &in, const std::string &out,
            const std::vector<const char *> &words) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(svs_cases::PROGRAM_NAME));
    for (const char *w : words) argv.push_back(const_cast<char *>(w));
    progress_texts.clear();
    return host.wav_to_mp3(window, in.c_str(), out.c_str(), static_cast<int>(argv.size()), argv.data());
}

// Every progress text of one conversion: the format, rising values, never 100, and one text per
// block but the last.
void check_progress(const std::string &name, const svs_cases::Input &input) {
    // Rounds up to whole blocks: 1152 frames make one block and expect no text, 1153 make two and
    // expect one.
    const int blocks = (input.frames + 1151) / 1152;
    const int expected = blocks > 0 ? blocks - 1 : 0;
    bool well_formed = true;
    // Starting below zero lets a first value of 0 pass the strictly rising test.
    double last = -1.0;
    std::string bad;
    for (const std::string &text : progress_texts) {
        double value = 0.0;
        if (!parse_progress(text, &value) || value <= last || value >= 100.0) {
            well_formed = false;
            bad = text;
            break;
        }
        last = value;
    }
    check(well_formed, (name + ": progress text").c_str(), "\"%s\"", bad.c_str());
    // The text after block n shows the share of the file read so far: n blocks of 1152 frames.
    bool shares = true;
    for (size_t n = 0; n < progress_texts.size() && shares; n++) {
        const double want = 100.0 * 1152.0 * static_cast<double>(n + 1) / input.frames;
        // Six printed decimals are off by at most 0.0000005, so the tolerance leaves room for
        // rounding but not for a wrong block. With 11520 frames the first text must read
        // 10.000000.
        shares = std::fabs(std::atof(progress_texts[n].c_str()) - want) < 1e-5;
        if (!shares) bad = progress_texts[n];
    }
    check(shares, (name + ": progress values").c_str(), "\"%s\"", bad.c_str());
    check(static_cast<int>(progress_texts.size()) == expected, (name + ": progress count").c_str(),
          "%d texts for %d blocks", static_cast<int>(progress_texts.size()), blocks);
}

void check_same_bytes(const Host &host, const svs_cases::Conversion &c, const std::string &mine) {
    const std::string name = host.arch + " " + c.output + ": same bytes as Linux";
    std::vector<unsigned char> reference, ours;
    const bool have_reference = read_file(host.dir + "linux\\" + c.output, &reference);
    const bool have_ours = read_file(mine, &ours);
    if (have_reference != have_ours) {
        check(false, name.c_str(), have_ours ? "no Linux file" : "no output file");
        return;
    }
    // Stops at the first differing byte, or at the shorter length when one file is the beginning
    // of the other.
    size_t first = 0;
    while (first < reference.size() && first < ours.size() && reference[first] == ours[first]) first++;
    check(reference == ours, name.c_str(), "%u bytes against %u, first difference at byte %u",
          static_cast<unsigned>(ours.size()), static_cast<unsigned>(reference.size()),
          static_cast<unsigned>(first));
}

void run_conversions(const Host &host) {
    for (const svs_cases::Conversion &c : svs_cases::conversions) {
        std::vector<const char *> words;
        // The word list ends with a null pointer.
        for (const char *const *w = c.words; *w; w++) words.push_back(*w);
        const std::string out = host.dir + host.arch + "\\" + c.output;
        // Removing the output of an earlier run keeps a stale file from passing the comparison
        // when the conversion writes nothing.
        DeleteFileA(out.c_str());
        const int result = convert(host, host.window, host.dir + "in\\" + c.input, out, words);
        const std::string name = host.arch + " " + c.output;
        check(result == SVS_OK, (name + ": converts").c_str(), "WAVtoMP3 returned %d", result);
        check_same_bytes(host, c, out);
        check_progress(name, *input_named(c.input));
    }
    // No PRIO= word leaves the calling thread at the lowest priority.
    check(GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_LOWEST,
          (host.arch + " default priority stays on the thread").c_str(), "%d",
          GetThreadPriority(GetCurrentThread()));

    // A host may pass no window at all.
    const svs_cases::Conversion &first = svs_cases::conversions[0];
    const std::string out = host.dir + host.arch + "\\nowindow_" + first.output;
    const int result = convert(host, nullptr, host.dir + "in\\" + first.input, out, {});
    check(result == SVS_OK && progress_texts.empty(), (host.arch + " no progress window").c_str(),
          "WAVtoMP3 returned %d", result);
    // The first conversion is repeated here without its words, and in run_delete with -DELETE
    // alone. Both still expect the Linux bytes, so the first entry of the table must be one whose
    // words leave the output as the defaults make it.
    check_same_bytes(host, first, out);
}

void run_priorities(const Host &host) {
    struct Case { const char *word; int expected; };
    const Case cases[] = {
        {"-PRIO=HIGHEST", THREAD_PRIORITY_HIGHEST}, {"-PRIO=HIGHER", THREAD_PRIORITY_ABOVE_NORMAL},
        {"-PRIO=NORMAL", THREAD_PRIORITY_NORMAL},   {"-PRIO=LOWER", THREAD_PRIORITY_BELOW_NORMAL},
        {"-PRIO=LOWEST", THREAD_PRIORITY_LOWEST},   {"-PRIO=IDLE", THREAD_PRIORITY_IDLE},
        {nullptr, THREAD_PRIORITY_LOWEST},
    };
    const std::string in = host.dir + "in\\short44s16.wav";
    const std::string out = host.dir + host.arch + "\\priority.mp3";
    for (const Case &c : cases) {
        // Start from a level the call must change.
        SetThreadPriority(GetCurrentThread(), c.expected == THREAD_PRIORITY_NORMAL ? THREAD_PRIORITY_IDLE
                                                                                   : THREAD_PRIORITY_NORMAL);
        std::vector<const char *> words;
        // The entry without a word checks the default, which is the lowest priority.
        if (c.word) words.push_back(c.word);
        const int result = convert(host, host.window, in, out, words);
        const int now = GetThreadPriority(GetCurrentThread());
        const std::string name = host.arch + " priority " + (c.word ? c.word : "(no word)");
        check(result == SVS_OK && now == c.expected, name.c_str(), "result %d, priority %d, expected %d",
              result, now, c.expected);
    }

    // A name outside the table converts nothing and leaves the priority alone.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    // The loop above wrote this file, so it has to go before its absence can prove that nothing
    // was converted.
    DeleteFileA(out.c_str());
    // The name differs from an accepted one only in case, so this also requires that priority
    // names match case exactly.
    const int result = convert(host, host.window, in, out, {"-PRIO=highest"});
    check(result == SVS_ERR_PRIORITY && !file_exists(out) &&
              GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_NORMAL,
          (host.arch + " unknown priority name").c_str(), "result %d, output %s, priority %d", result,
          file_exists(out) ? "written" : "absent", GetThreadPriority(GetCurrentThread()));
}

// -DELETE removes the source once the MP3 file is complete: on Windows only a file that no
// stream holds open any more can be removed.
void run_delete(const Host &host) {
    const svs_cases::Conversion &c = svs_cases::conversions[0];
    const std::string source = host.dir + host.arch + "\\delete-me.wav";
    const std::string out = host.dir + host.arch + "\\deleted_" + c.output;
    // The source is a copy because the conversion deletes it, and the shared input is needed
    // again. FALSE lets the copy replace one left by an earlier run.
    const bool copied = CopyFileA((host.dir + "in\\" + c.input).c_str(), source.c_str(), FALSE) != 0;
    const int result = convert(host, host.window, source, out, {"-DELETE"});
    check(copied && result == SVS_OK && !file_exists(source), (host.arch + " -DELETE removes the source").c_str(),
          "result %d, source %s", result, file_exists(source) ? "still there" : "removed");
    check_same_bytes(host, c, out);
}

void run_failures(const Host &host) {
    const std::string out = host.dir + host.arch + "\\failure.mp3";
    DeleteFileA(out.c_str());
    int result = convert(host, host.window, host.dir + "in\\no-such-file.wav", out, {});
    check(result == SVS_ERR_INPUT && !file_exists(out), (host.arch + " missing input").c_str(),
          "result %d", result);
    // The output naming the input under another spelling (case, slashes) is the input itself.
    const std::string in = host.dir + host.arch + "\\same.wav";
    // Again a copy, so that a conversion that did overwrite its input would not damage the shared
    // file.
    CopyFileA((host.dir + "in\\music44s16.wav").c_str(), in.c_str(), FALSE);
    std::vector<unsigned char> before, after;
    read_file(in, &before);
    std::string other = host.dir + host.arch + "/SAME.WAV";
    result = convert(host, host.window, in, other, {});
    read_file(in, &after);
    // The test for a non-empty file is needed because a failed copy would leave both vectors
    // empty, and therefore equal.
    check(result == SVS_ERR_SAME_FILE && !before.empty() && before == after,
          (host.arch + " output naming the input refused").c_str(), "result %d, input %s", result,
          before == after ? "intact" : "changed");
    result = convert(host, host.window, host.dir + "in\\music44s16.wav", out, {"-130"});
    check(result == SVS_ERR_BITRATE && !file_exists(out), (host.arch + " bitrate refused").c_str(),
          "result %d", result);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: host.exe DLL DIR ARCH\n");
        return 2;
    }
    // Without buffering, the lines already printed survive if a call into the DLL crashes the
    // process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Host host = {};
    host.dir = argv[2];
    if (!host.dir.empty() && host.dir.back() != '\\') host.dir += '\\';
    host.arch = argv[3];
    // The result is ignored because the folder may remain from an earlier run. Only the last level
    // is created, so DIR itself must exist.
    CreateDirectoryA((host.dir + host.arch).c_str(), nullptr);

    HMODULE module = LoadLibraryA(argv[1]);
    check(module != nullptr, "LoadLibrary SVsound.dll", "error %lu", GetLastError());
    if (!module) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }
    // GetProcAddress returns a generic function pointer; the step through void * avoids the
    // compiler's warning about casting between unlike function types.
    host.wav_to_mp3 = reinterpret_cast<WavToMp3Fn>(reinterpret_cast<void *>(GetProcAddress(module, "WAVtoMP3")));
    WavRecFn wav_rec = reinterpret_cast<WavRecFn>(reinterpret_cast<void *>(GetProcAddress(module, "WAVrec")));
    check(host.wav_to_mp3 && wav_rec, "GetProcAddress WAVtoMP3 and WAVrec");

    DWORD functions = 0;
    const std::vector<std::string> exports = export_names(module, &functions);
    // The names come sorted, as the export table keeps them.
    const std::vector<std::string> expected = {
        "WAVrec",           "WAVtoMP3",   "svs_encode",   "svs_encode_bound", "svs_encode_float",
        "svs_encoder_create", "svs_encoder_delay", "svs_encoder_free", "svs_encoder_padding",
        "svs_encoder_reset", "svs_flush", "svs_flush_bound", "svs_info_frame", "svs_settings_init",
        "svs_settings_parse", "svs_strerror", "svs_version", "svs_version_number"};
    // The vectors compare element by element, so order counts as well as content, and the function
    // count rules out exports without a name.
    check(functions == expected.size() && exports == expected,
          "export table holds exactly WAVrec, WAVtoMP3 and the streaming encoder's routines",
          "%lu functions, first name %s", static_cast<unsigned long>(functions),
          exports.empty() ? "(none)" : exports[0].c_str());

#ifdef _WIN64
    // The expected machine follows the host's own build, since a process can load only DLLs of its
    // own architecture.
    const WORD machine = IMAGE_FILE_MACHINE_AMD64;
#else
    const WORD machine = IMAGE_FILE_MACHINE_I386;
#endif
    check(nt_headers(module)->FileHeader.Machine == machine, "DLL built for this architecture");

    // libgcc, libstdc++ and winpthread are linked in: a host needs no DLL of the compiler.
    std::string foreign;
    for (const std::string &name : import_names(module))
        if (_strnicmp(name.c_str(), "lib", 3) == 0) foreign += name + " ";
    // The names of those runtime DLLs begin with "lib" in the MinGW toolchain, for example
    // libstdc++-6.dll. The comparison ignores case, as Windows does for file names.
    check(foreign.empty(), "DLL imports only system DLLs", "%s", foreign.c_str());

    host.window = make_progress_window();
    check(host.window != nullptr, "progress window with control 1023");
    // The remaining tests need both the conversion routine and the window. WAVrec is only looked
    // up and not called, so its absence counts as a failure but does not end the run.
    if (!host.wav_to_mp3 || !host.window) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    run_conversions(host);
    run_priorities(host);
    run_delete(host);
    run_failures(host);

    // Destroying the parent destroys the control as well.
    DestroyWindow(host.window);
    FreeLibrary(module);
    std::printf("%s: %d passed, %d failed\n", host.arch.c_str(), passed, failed);
    // The exit status is 0 when every check passed and 1 after any failure; 2 is kept for wrong
    // usage.
    return failed ? 1 : 0;
}
