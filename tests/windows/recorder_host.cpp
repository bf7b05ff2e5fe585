// A Windows host of the recorder, run under Wine on an X display by recorder-run.sh: it loads
// SVsound.dll, calls WAVrec on its main thread and plays the user from a second thread. It
// finds the dialogs and message boxes, reads their texts, pictures and enabled buttons, presses
// buttons, fills and confirms the save dialog and answers the boxes.
//
//   recorder_host.exe DLL DIR ARCH SCENARIO
//
// DIR holds input.raw, the sound the wave input device plays (16-bit stereo 44.1 kHz), and
// receives the saved takes, shot-*.png screenshots and files.txt, the list of MP3 files for the
// script to decode. Each scenario prints one line per check and a closing count.
#include <windows.h>
#include <mmsystem.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

typedef int(__cdecl *WavRecFn)(int, const char *);

int passed = 0;
int failed = 0;
std::string arch;
std::string dir;        // the test's folder, with a trailing backslash
std::string temp_dir;   // the temporary folder the recorder is given
HMODULE library = nullptr;
FILE *file_list = nullptr;

void check(bool ok, const char *name, const char *format = nullptr, ...) {
    if (ok) {
        passed++;
        std::printf("[ OK ] %s\n", name);
    } else {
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
    std::fflush(stdout);
}

// --- Windows of the process ----------------------------------------------------------------

std::string class_of(HWND w) {
    char name[64] = "";
    GetClassNameA(w, name, sizeof name);
    return name;
}

std::string text_of(HWND w) {
    char text[1024] = "";
    // Through the window's thread, so that a text set by the recorder is read as it stands.
    SendMessageTimeoutA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                        5000, nullptr);
    return text;
}

std::string item_text(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? text_of(item) : std::string("(no control)");
}

BOOL CALLBACK collect_dialog(HWND w, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(w) && class_of(w) == "#32770")
        reinterpret_cast<std::vector<HWND> *>(list)->push_back(w);
    return TRUE;
}

std::vector<HWND> dialogs() {
    std::vector<HWND> found;
    EnumWindows(collect_dialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND dialog_where(const std::function<bool(HWND)> &match) {
    for (HWND w : dialogs())
        if (match(w)) return w;
    return nullptr;
}

bool has(HWND w, int id) { return GetDlgItem(w, id) != nullptr; }

HWND recorder_window() {
    return dialog_where([](HWND w) { return has(w, 1001) && has(w, 1026) && has(w, 1023); });
}
HWND setup_window(const char *caption) {
    return dialog_where([caption](HWND w) { return text_of(w) == caption && has(w, 1); });
}
HWND save_dialog() {
    return dialog_where([](HWND w) { return (has(w, 1148) || has(w, 1152)) && has(w, IDOK); });
}
// A message box holds its text in a static control of its own id, and no other control of
// the recorder's dialogs.
HWND message_box() {
    return dialog_where([](HWND w) {
        return has(w, 0xFFFF) && !has(w, 1001) && !has(w, 1006) && !has(w, 1029) && !has(w, 1148) &&
               !has(w, 1152);
    });
}

void dump_windows() {
    for (HWND w : dialogs()) {
        std::printf("    window '%s'", text_of(w).c_str());
        for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            std::printf(" [%d %s '%s'%s]", GetDlgCtrlID(c), class_of(c).c_str(), text_of(c).c_str(),
                        IsWindowEnabled(c) ? "" : " disabled");
        std::printf("\n");
    }
}

void print_summary_and_exit(int code) {
    std::printf("%s: %d passed, %d failed\n", arch.c_str(), passed, failed);
    std::fflush(stdout);
    ExitProcess(code);
}

// Waits for a condition as a user waits for a window; a window that never comes ends the
// scenario, since every later step would wait for it too.
template <typename F> auto wait_for(const char *what, F find, int ms = 20000) -> decltype(find()) {
    for (int waited = 0;; waited += 20) {
        auto found = find();
        if (found) return found;
        if (waited >= ms) break;
        Sleep(20);
    }
    check(false, what, "not seen within %d ms; the windows are:", ms);
    dump_windows();
    print_summary_and_exit(3);
    return decltype(find())();
}

// Waits until the dialog's thread takes messages again: a button handler that saves or
// converts runs no message loop until it ends (a message box it shows does).
void wait_idle(HWND w) {
    DWORD_PTR result;
    SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
}

// Presses a button as a click does; posted, so that a button that opens a modal window does
// not hold this thread.
void press(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; }

bool checked(HWND dialog, int id) {
    return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

struct Box {
    std::string caption, text;
};

// Waits for a message box, reads it and answers it with the button given.
Box answer_box(int button) {
    HWND box = wait_for("a message box", message_box);
    Box b;
    b.caption = text_of(box);
    b.text = item_text(box, 0xFFFF);
    press(box, button);
    wait_for("the message box to close", [box]() { return !IsWindow(box) || !IsWindowVisible(box); });
    return b;
}

void expect_box(const char *name, int button, const char *caption, const char *text_part) {
    Box b = answer_box(button);
    check(b.caption == caption && b.text.find(text_part) != std::string::npos, name,
          "box '%s': '%s'", b.caption.c_str(), b.text.c_str());
}

bool no_box_now(const char *name) {
    HWND box = message_box();
    if (!box) return true;
    check(false, name, "unexpected box '%s': '%s'", text_of(box).c_str(), item_text(box, 0xFFFF).c_str());
    press(box, IDOK);
    press(box, IDNO);
    Sleep(200);
    return false;
}

// --- Pictures ------------------------------------------------------------------------------

std::vector<unsigned char> bitmap_bits(HBITMAP bitmap, LONG *width, LONG *height) {
    BITMAP info = {};
    std::vector<unsigned char> bits;
    if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) return bits;
    *width = info.bmWidth;
    *height = info.bmHeight;
    bits.resize(static_cast<size_t>(info.bmWidthBytes) * info.bmHeight);
    GetBitmapBits(bitmap, static_cast<LONG>(bits.size()), bits.data());
    return bits;
}

// Whether a control shows the library's bitmap resource id.
bool shows_bitmap(HBITMAP shown, int id) {
    HBITMAP expected = LoadBitmapA(library, MAKEINTRESOURCEA(id));
    LONG w1 = 0, h1 = 0, w2 = -1, h2 = -1;
    const bool same = shown && expected && bitmap_bits(shown, &w1, &h1) == bitmap_bits(expected, &w2, &h2) &&
                      w1 == w2 && h1 == h2;
    DeleteObject(expected);
    return same;
}

bool button_picture(HWND dialog, int id, int bitmap) {
    return shows_bitmap(reinterpret_cast<HBITMAP>(SendDlgItemMessageA(dialog, id, BM_GETIMAGE, IMAGE_BITMAP, 0)), bitmap);
}

bool state_picture(HWND dialog, int bitmap) {
    return shows_bitmap(reinterpret_cast<HBITMAP>(SendDlgItemMessageA(dialog, 1026, STM_GETIMAGE, IMAGE_BITMAP, 0)), bitmap);
}

// A screenshot of the display, by ImageMagick's import run as a Unix program (Wine starts
// those directly). It runs detached, so the picture is awaited.
void screenshot(const char *name) {
    char unix_dir[MAX_PATH] = "";
    const char *env = std::getenv("SVS_SHOT_DIR");
    if (!env) return;
    std::snprintf(unix_dir, sizeof unix_dir, "%s", env);
    Sleep(300); // the X server shows what Wine has flushed
    std::string target = std::string(unix_dir) + "/shot-" + arch + "-" + name + ".png";
    std::string command = "/usr/bin/import -window root " + target;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("    (no screenshot %s: error %lu)\n", name, GetLastError());
        return;
    }
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Wine's path of the Unix file, on its drive Z:.
    std::string dos = "Z:" + target;
    for (char &c : dos)
        if (c == '/') c = '\\';
    LONGLONG last = -1;
    for (int i = 0; i < 100; i++) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(dos.c_str(), GetFileExInfoStandard, &data)) {
            const LONGLONG size = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            if (size > 0 && size == last) return;
            last = size;
        }
        Sleep(100);
    }
    std::printf("    (screenshot %s not written)\n", name);
}

// --- Files ---------------------------------------------------------------------------------

bool read_file(const std::string &path, std::vector<unsigned char> &bytes) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The 44 bytes of an empty WAV file of the format, as written out by hand.
std::string empty_wav(uint16_t channels, uint32_t rate, uint16_t bits) {
    unsigned char b[44];
    auto put32 = [&b](int at, uint32_t v) { for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i)); };
    auto put16 = [&b](int at, uint32_t v) { for (int i = 0; i < 2; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i)); };
    std::memcpy(b, "RIFF", 4);
    put32(4, 36);
    std::memcpy(b + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * bits / 8);
    put16(32, channels * bits / 8);
    put16(34, bits);
    std::memcpy(b + 36, "data", 4);
    put32(40, 0);
    return std::string(reinterpret_cast<char *>(b), 44);
}

struct Wav {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<unsigned char> data;
};

bool read_wav(const std::string &path, Wav &wav) {
    std::vector<unsigned char> b;
    if (!read_file(path, b) || b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return false;
    bool have_format = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(&b[at + 4]);
        const size_t body = at + 8;
        if (body + size > b.size()) return false;
        if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
            wav.format = le16(&b[body]);
            wav.channels = le16(&b[body + 2]);
            wav.rate = le32(&b[body + 4]);
            wav.bits = le16(&b[body + 14]);
            have_format = true;
        } else if (!std::memcmp(&b[at], "data", 4)) {
            wav.data.assign(b.begin() + static_cast<long>(body), b.begin() + static_cast<long>(body + size));
            return have_format;
        }
        at = body + size + (size & 1);
    }
    return false;
}

std::vector<unsigned char> input_sound;

// Whether the take holds the device's sound: its frames are a stretch of the input (16-bit
// stereo), wherever in the input the recording began.
bool take_is_input(const std::string &path, std::string &why) {
    Wav wav;
    if (!read_wav(path, wav)) {
        why = "not a WAV file";
        return false;
    }
    if (wav.format != 1 || wav.channels != 2 || wav.rate != 44100 || wav.bits != 16) {
        why = "format " + std::to_string(wav.format) + "/" + std::to_string(wav.channels) + "/" +
              std::to_string(wav.rate) + "/" + std::to_string(wav.bits);
        return false;
    }
    const size_t frame = 4, frames = wav.data.size() / frame, input_frames = input_sound.size() / frame;
    if (frames < 4410) {
        why = "only " + std::to_string(frames) + " frames";
        return false;
    }
    // Wine's capture from a device without a clock drops pieces of the sound when it reads
    // faster than the recording takes them: the take is then stretches of the input, in order.
    // Each stretch must be the input's samples exactly, and long enough to be found in one
    // place only.
    const size_t least = 64;
    size_t i = 0, p = 0, stretches = 0, first = 0;
    while (i < frames) {
        const size_t probe = std::min(least, frames - i);
        const unsigned char *take = wav.data.data() + i * frame;
        size_t q = p;
        while (q + probe <= input_frames && std::memcmp(&input_sound[q * frame], take, probe * frame) != 0) q++;
        if (q + probe > input_frames) {
            why = "take frame " + std::to_string(i) + " is nowhere in the input after frame " + std::to_string(p);
            return false;
        }
        if (stretches == 0) first = q;
        size_t k = probe;
        while (i + k < frames && q + k < input_frames &&
               std::memcmp(&input_sound[(q + k) * frame], take + k * frame, frame) == 0)
            k++;
        i += k;
        p = q + k;
        stretches++;
    }
    why = std::to_string(frames) + " frames from input frame " + std::to_string(first) + ", in " +
          std::to_string(stretches) + " stretch(es) of the input";
    return true;
}

// --- The recorder --------------------------------------------------------------------------

// The progress control's texts and paints during a conversion, seen from inside the control.
CRITICAL_SECTION progress_lock;
std::vector<std::string> progress_texts;
int progress_unpainted = 0; // texts still waiting for a paint when the next one came
WNDPROC progress_proc = nullptr;

LRESULT CALLBACK watch_progress(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETTEXT && lparam) {
        EnterCriticalSection(&progress_lock);
        // The conversion runs no message loop: a text that was only invalidated, not painted,
        // still has its update region when the next text arrives.
        if (!progress_texts.empty() && GetUpdateRect(w, nullptr, FALSE)) progress_unpainted++;
        progress_texts.push_back(reinterpret_cast<const char *>(lparam));
        const size_t n = progress_texts.size();
        LeaveCriticalSection(&progress_lock);
        // The picture of the display as the user sees it in mid-conversion: the text before
        // this one, painted by the library.
        if (n == 21) screenshot("converting");
    }
    return CallWindowProcA(progress_proc, w, message, wparam, lparam);
}

// The saving box lives only while MCI writes the take, inside the button's handler: a hook on
// the recorder's thread sees it as it is destroyed, painted and shown, and takes its picture.
DWORD recorder_thread = 0;
std::string saving_seen;

LRESULT CALLBACK watch_saving_box(int code, WPARAM wparam, LPARAM lparam) {
    HWND w = reinterpret_cast<HWND>(wparam);
    if (code == HCBT_DESTROYWND && GetDlgItem(w, 1029) && saving_seen.empty()) {
        char text[64] = "";
        GetDlgItemTextA(w, 1029, text, sizeof text);
        saving_seen = IsWindowVisible(w) ? text : "(hidden)";
        screenshot("saving");
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

HWND wait_recorder() {
    HWND r = wait_for("the recorder dialog", recorder_window);
    wait_idle(r);
    return r;
}

void record_take(HWND r, const char *shot = nullptr) {
    press(r, 1001);
    wait_for("the state text Enregistrement ...", [r]() { return item_text(r, 1014) == "Enregistrement ..."; });
    const int first = std::atoi(item_text(r, 1005).c_str());
    // Wine's null device has no clock: a second of sound goes by in a fraction of one.
    wait_for("the elapsed seconds to advance", [r, first]() { return std::atoi(item_text(r, 1005).c_str()) > first; });
    if (shot) {
        check(!enabled(r, 1001) && enabled(r, 1015) && !enabled(r, 1002) && !enabled(r, 1003) && enabled(r, 2),
              "recording: only Arreter and Quitter are enabled");
        check(state_picture(r, 109), "recording: the state picture is bitmap 109");
        screenshot(shot);
    }
    press(r, 1015);
    wait_for("the state text En attente ... after stop",
             [r]() { return item_text(r, 1014) == "En attente ..." && enabled(r, 1003); });
}

// Chooses the file type in the recorder's list, as the user does.
void choose_type(HWND r, int index) {
    SendDlgItemMessageA(r, 1006, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Saves the take through the save dialog under name; answers the overwrite prompt with
// overwrite_answer when one comes (0: none expected).
void save_as(HWND r, const std::string &name, int prompt_answer = 0) {
    press(r, 1003);
    HWND d = wait_for("the save dialog", save_dialog);
    wait_idle(d);
    HWND edit = GetDlgItem(d, 1148) ? GetDlgItem(d, 1148) : GetDlgItem(d, 1152);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    press(d, IDOK);
    if (prompt_answer) {
        Box b = answer_box(prompt_answer);
        check(b.text.find("exist") != std::string::npos, "the save dialog asks before replacing",
              "box '%s': '%s'", b.caption.c_str(), b.text.c_str());
        if (prompt_answer == IDNO) {
            wait_idle(d);
            press(d, IDCANCEL);
        }
    }
    wait_for("the save dialog to close", [d]() { return !IsWindow(d); });
    wait_idle(r);
}

void open_mp3_setup_and_confirm(HWND r, int bitrate_index, int mode_button, bool swap, const char *shot = nullptr) {
    choose_type(r, 1);
    press(r, 1002);
    HWND s = wait_for("the MP3 setup", []() { return setup_window("Setup - MP3"); });
    wait_idle(s);
    if (shot) {
        check(item_text(s, 1017) == "Marquer comme priv\xe9" && item_text(s, 1018) == "Marquer comme copyright" &&
                  item_text(s, 1016) == "Echanger les canaux" && item_text(s, 1000) == "Vitesse:" &&
                  item_text(s, 1024) == "Echantillonage:" && item_text(s, 1019) == "Gauche mono:" &&
                  item_text(s, 1020) == "Droit mono:",
              "MP3 setup: the French texts replace the resource's");
        check(SendDlgItemMessageA(s, 1010, CB_GETCURSEL, 0, 0) == 8 && SendDlgItemMessageA(s, 1010, CB_GETCOUNT, 0, 0) == 14 &&
                  SendDlgItemMessageA(s, 1009, CB_GETCURSEL, 0, 0) == 1 && SendDlgItemMessageA(s, 1009, CB_GETCOUNT, 0, 0) == 9 &&
                  checked(s, 1021) && checked(s, 1013) && !checked(s, 1017) && !checked(s, 1018) && !checked(s, 1016),
              "MP3 setup: starts at 128 kbit/s, 44 100 Hz, 16 bits, stereo, no flags");
        screenshot(shot);
    }
    SendDlgItemMessageA(s, 1010, CB_SETCURSEL, static_cast<WPARAM>(bitrate_index), 0);
    if (mode_button) {
        for (int id : {1012, 1019, 1020, 1013}) SendDlgItemMessageA(s, id, BM_SETCHECK, id == mode_button, 0);
    }
    SendDlgItemMessageA(s, 1016, BM_SETCHECK, swap ? BST_CHECKED : BST_UNCHECKED, 0);
    press(s, IDOK);
    wait_for("the MP3 setup to close", [s]() { return !IsWindow(s); });
}

void quit(HWND r) {
    press(r, 2);
    wait_for("the recorder to close", [r]() { return !IsWindow(r); });
}

// Lists an MP3 file for the decoders, with a copy of the WAV file it was made from: Wine's
// waveaudio device moves its take's file to each new name it saves under, so a later save of
// the same take takes the earlier WAV file away.
void list_mp3(const std::string &name, int kbps, int channels, const char *how) {
    CopyFileA((dir + name + ".wav").c_str(), (dir + name + ".check.wav").c_str(), FALSE);
    if (file_list) std::fprintf(file_list, "%s %d %d %s\n", name.c_str(), kbps, channels, how);
}

// --- Scenarios -------------------------------------------------------------------------------

// The states of the recorder, a take saved as WAV, and the pictures of the states.
void scenario_states() {
    HWND r = wait_recorder();
    check(text_of(r) == "Sorvel 32", "the recorder's caption is Sorvel 32");
    check(item_text(r, 1004) == "44100 kHz, 16 Bits,  st\xe9r\xe9o", "the format text after start",
          "'%s'", item_text(r, 1004).c_str());
    check(item_text(r, 1014) == "En attente ...", "idle: the state text", "'%s'", item_text(r, 1014).c_str());
    check(enabled(r, 1001) && enabled(r, 1002) && !enabled(r, 1003) && !enabled(r, 1015) && enabled(r, 2),
          "idle, empty: Enregister, Parametres and Quitter are enabled, Sauver and Arreter not");
    check(button_picture(r, 1001, 105) && button_picture(r, 1002, 106) && button_picture(r, 1003, 107) &&
              button_picture(r, 2, 108) && button_picture(r, 1015, 111),
          "the buttons show bitmaps 105, 106, 107, 108 and 111");
    check(state_picture(r, 110), "idle: the state picture is bitmap 110");
    check(item_text(r, 1025) == "Ejecter le CD en fin d'enregistrement", "the eject box's text");
    check(SendDlgItemMessageA(r, 1006, CB_GETCOUNT, 0, 0) == 2 && SendDlgItemMessageA(r, 1006, CB_GETCURSEL, 0, 0) == 0,
          "the type list holds two types, WAV chosen");
    {
        // The dialog is centred on the screen.
        RECT rc;
        GetWindowRect(r, &rc);
        const int left = (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2;
        const int top = (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2;
        check(std::abs(rc.left - left) <= 1 && std::abs(rc.top - top) <= 1, "the recorder is centred on the screen",
              "at %ld,%ld, centre %d,%d", rc.left, rc.top, left, top);
    }
    screenshot("idle");

    record_take(r, "recording");
    check(item_text(r, 1014) == "En attente ..." && enabled(r, 1001) && enabled(r, 1002) && enabled(r, 1003) &&
              !enabled(r, 1015),
          "idle with a take: Enregister, Parametres, Sauver and Quitter are enabled");
    check(state_picture(r, 110), "stopped: the state picture is bitmap 110 again");

    saving_seen.clear();
    HHOOK hook = SetWindowsHookExA(WH_CBT, watch_saving_box, nullptr, recorder_thread);
    const std::string wav = dir + "take.wav";
    save_as(r, wav);
    std::string why;
    check(take_is_input(wav, why), "a take saved as WAV holds the device's sound", "%s", why.c_str());
    std::printf("    take.wav: %s\n", why.c_str());
    no_box_now("saving as WAV shows no box");
    UnhookWindowsHookEx(hook);
    check(saving_seen == "Sauvegarde en cours ...", "the saving box was shown while the take was saved", "'%s'",
          saving_seen.c_str());
    quit(r);
}

INT_PTR CALLBACK plain_dialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

// The saving box alone, shown from the library's resources: a save is over too soon to catch.
void show_saving_box() {
    HWND box = CreateDialogParamA(library, MAKEINTRESOURCEA(102), nullptr, plain_dialog, 0);
    check(box && item_text(box, 1029) == "Sauvegarde en cours ...", "the saving box 102 and its text");
    if (!box) return;
    RECT rc;
    GetWindowRect(box, &rc);
    SetWindowPos(box, HWND_TOP, (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    for (int i = 0; i < 20; i++) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        Sleep(20);
    }
    screenshot("saving-alone");
    DestroyWindow(box);
}

// Takes saved as MP3: before any MP3 setup (128 kbit/s), at 320 and 32 kbit/s, and with -lm
// and -swap; the progress shown on the recorder while converting.
void scenario_mp3() {
    HWND r = wait_recorder();
    progress_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(GetDlgItem(r, 1023), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch_progress)));
    record_take(r);

    choose_type(r, 1);
    save_as(r, dir + "default");
    no_box_now("an MP3 save before any MP3 setup shows no box");
    check(exists(dir + "default.wav") && exists(dir + "default.mp3"), "default.wav and default.mp3 both exist");
    std::string why;
    check(take_is_input(dir + "default.wav", why), "the WAV beside the MP3 holds the device's sound", "%s", why.c_str());
    list_mp3("default", 128, 2, "same");
    EnterCriticalSection(&progress_lock);
    std::vector<std::string> texts = progress_texts;
    const int unpainted = progress_unpainted;
    LeaveCriticalSection(&progress_lock);
    double last = -1;
    bool rising = !texts.empty();
    for (const std::string &t : texts) {
        const double v = std::atof(t.c_str());
        if (v <= last || t.find(" %") == std::string::npos) rising = false;
        last = v;
    }
    check(texts.size() >= 3 && rising && last < 100.0, "the progress on 1023 rises during the conversion and ends below 100",
          "%u texts, last '%s'", static_cast<unsigned>(texts.size()), texts.empty() ? "" : texts.back().c_str());
    check(unpainted == 0, "the progress control is painted at each text during the conversion",
          "%d of %u texts were not painted", unpainted, static_cast<unsigned>(texts.size()));

    open_mp3_setup_and_confirm(r, 13, 0, false, "mp3setup");
    save_as(r, dir + "br320.mp3");
    no_box_now("a 320 kbit/s save shows no box");
    list_mp3("br320", 320, 2, "same");

    open_mp3_setup_and_confirm(r, 0, 0, false);
    save_as(r, dir + "br32.mp3");
    list_mp3("br32", 32, 2, "same");

    open_mp3_setup_and_confirm(r, 8, 1019, true);
    save_as(r, dir + "lmswap.mp3");
    list_mp3("lmswap", 128, 2, "swapped");
    check(exists(dir + "br320.mp3") && exists(dir + "br32.mp3") && exists(dir + "lmswap.mp3"),
          "the MP3 files of 320, 32 kbit/s and -lm -swap exist");
    quit(r);
}

// Reads the radio buttons of the WAV setup: which rate, bits and mode are checked.
std::string wav_setup_choice(HWND s) {
    std::string c;
    for (int id : {1009, 1010, 1011, 1001})
        if (checked(s, id)) c += item_text(s, id) + " ";
    for (int id : {1006, 1008, 1012, 1013})
        if (checked(s, id)) c += item_text(s, id) + " ";
    return c;
}

HWND open_wav_setup(HWND r) {
    choose_type(r, 0);
    press(r, 1002);
    HWND s = wait_for("the WAV setup", []() { return setup_window("Setup - WAV"); });
    wait_idle(s);
    return s;
}

void choose_format(HWND s, int rate_id, int bits_id, int mode_id) {
    for (int id : {1009, 1010, 1011, 1001}) SendDlgItemMessageA(s, id, BM_SETCHECK, id == rate_id, 0);
    for (int id : {1006, 1008}) SendDlgItemMessageA(s, id, BM_SETCHECK, id == bits_id, 0);
    for (int id : {1012, 1013}) SendDlgItemMessageA(s, id, BM_SETCHECK, id == mode_id, 0);
}

// The WAV setup: each format is written as the empty take and recognised when the setup opens
// again; with a take it asks before erasing, and No keeps the take.
void scenario_wav_setup() {
    HWND r = wait_recorder();
    HWND s = open_wav_setup(r);
    check(wav_setup_choice(s) == "44 100 kHz 16 bits St\xe9r\xe9o ", "the WAV setup shows the take's format at start",
          "'%s'", wav_setup_choice(s).c_str());
    screenshot("wavsetup");
    struct Format {
        int rate_id, bits_id, mode_id;
        uint32_t rate;
        uint16_t bits, channels;
        const char *shown, *described;
    };
    const Format formats[] = {
        {1009, 1006, 1012, 11025, 8, 1, "11 025 kHz 8 bits Mono ", "11025 kHz, 8 Bits,  mono"},
        {1010, 1008, 1013, 22050, 16, 2, "22 050 kHz 16 bits St\xe9r\xe9o ", "22050 kHz, 16 Bits,  st\xe9r\xe9o"},
        {1001, 1008, 1012, 48000, 16, 1, "48 000 kHz 16 bits Mono ", "48000 kHz, 16 Bits,  mono"},
        {1011, 1006, 1013, 44100, 8, 2, "44 100 kHz 8 bits St\xe9r\xe9o ", "44100 kHz, 8 Bits,  st\xe9r\xe9o"},
        {1011, 1008, 1013, 44100, 16, 2, "44 100 kHz 16 bits St\xe9r\xe9o ", "44100 kHz, 16 Bits,  st\xe9r\xe9o"},
    };
    for (const Format &f : formats) {
        choose_format(s, f.rate_id, f.bits_id, f.mode_id);
        press(s, IDOK); // the take is empty: no question
        wait_for("the WAV setup to close", [s]() { return !IsWindow(s); });
        wait_idle(r);
        std::vector<unsigned char> bytes;
        const std::string expected = empty_wav(f.channels, f.rate, f.bits);
        const bool same = read_file(temp_dir + "test.wav", bytes) && std::string(bytes.begin(), bytes.end()) == expected;
        check(same, (std::string("the empty take is the 44 bytes of ") + f.described).c_str(), "%u bytes",
              static_cast<unsigned>(bytes.size()));
        check(item_text(r, 1004) == f.described, "the recorder describes the new format", "'%s'", item_text(r, 1004).c_str());
        s = open_wav_setup(r);
        check(wav_setup_choice(s) == f.shown, (std::string("the WAV setup recognises ") + f.shown).c_str(), "'%s'",
              wav_setup_choice(s).c_str());
    }
    press(s, IDCANCEL);
    wait_for("the WAV setup to close", [s]() { return !IsWindow(s); });

    // With a take, the setup asks first; No keeps the take and its format.
    record_take(r);
    s = open_wav_setup(r);
    choose_format(s, 1009, 1006, 1012);
    press(s, IDOK);
    expect_box("with a take the WAV setup asks before erasing it", IDNO, "Sorvel 32", "Effacer le son en m\xe9moire ?");
    wait_for("the WAV setup to close", [s]() { return !IsWindow(s); });
    wait_idle(r);
    check(enabled(r, 1003) && item_text(r, 1004) == "44100 kHz, 16 Bits,  st\xe9r\xe9o", "No keeps the take and its format");
    save_as(r, dir + "kept.wav");
    std::string why;
    check(take_is_input(dir + "kept.wav", why), "the take kept on No is the device's sound", "%s", why.c_str());

    quit(r);
}

// An 11025 Hz take: saved as WAV, but the converter refuses its rate, which the recorder says.
// A process of its own: Wine's device keeps the file of a recorded take open, so the take's
// file cannot be written again after a recording.
void scenario_slow_mp3() {
    HWND r = wait_recorder();
    HWND s = open_wav_setup(r);
    choose_format(s, 1009, 1008, 1013);
    press(s, IDOK);
    wait_for("the WAV setup to close", [s]() { return !IsWindow(s); });
    wait_idle(r);
    record_take(r);
    choose_type(r, 1);
    press(r, 1003);
    HWND d = wait_for("the save dialog", save_dialog);
    wait_idle(d);
    SendMessageA(GetDlgItem(d, 1148) ? GetDlgItem(d, 1148) : GetDlgItem(d, 1152), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>((dir + "slow.mp3").c_str()));
    press(d, IDOK);
    HWND box = wait_for("the failure box", message_box);
    screenshot("mp3failure");
    (void)box;
    expect_box("an 11025 Hz take saved as MP3 says the MP3 could not be made, and why", IDOK, "Sorvel 32",
               "Le fichier MP3 n'a pas pu \xeatre cr\xe9\xe9 : le format MP3 n'accepte que");
    wait_idle(r);
    Wav wav;
    check(read_wav(dir + "slow.wav", wav) && wav.rate == 11025 && wav.channels == 2 && wav.data.size() > 0 &&
              !exists(dir + "slow.mp3"),
          "the 11025 Hz take stays as slow.wav, and no MP3 is left");
    quit(r);
}

// The mends of saving: a name too long for both files, and existing files never replaced
// without a Yes.
void scenario_mends() {
    HWND r = wait_recorder();
    record_take(r);

    // A name of 259 characters with a one-letter extension fits the save dialog, but NAME.wav
    // and NAME.mp3 do not fit a path.
    choose_type(r, 1);
    const std::string long_name = dir + std::string(259 - dir.size() - 2, 'n') + ".a";
    press(r, 1003);
    HWND d = wait_for("the save dialog", save_dialog);
    wait_idle(d);
    SendMessageA(GetDlgItem(d, 1148) ? GetDlgItem(d, 1148) : GetDlgItem(d, 1152), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(long_name.c_str()));
    press(d, IDOK);
    HWND box = wait_for("a box for the long name or the dialog's refusal", []() { return message_box(); });
    const std::string caption = text_of(box), text = item_text(box, 0xFFFF);
    press(box, IDOK);
    wait_for("the box to close", [box]() { return !IsWindow(box); });
    if (IsWindow(d)) {
        // The file system refused the name itself; then the dialog stays open.
        check(true, "a name too long for the file system is refused by the save dialog");
        press(d, IDCANCEL);
    } else {
        check(caption == "Sorvel 32" && text.find("trop long") != std::string::npos, "a name too long gets the recorder's box",
              "box '%s': '%s'", caption.c_str(), text.c_str());
    }
    wait_idle(r);
    check(!exists(long_name), "nothing is saved under a name too long");

    // The chosen file exists: the save dialog asks, and No writes nothing.
    const std::string keep_wav = dir + "keep.wav", keep_mp3 = dir + "keep.mp3";
    write_file(keep_wav, "not a take");
    choose_type(r, 0);
    save_as(r, keep_wav, IDNO);
    std::vector<unsigned char> bytes;
    check(read_file(keep_wav, bytes) && std::string(bytes.begin(), bytes.end()) == "not a take",
          "an existing WAV file is not replaced on No");

    // Saving as MP3 next to an existing .wav: the recorder asks; No writes neither file.
    choose_type(r, 1);
    press(r, 1003);
    d = wait_for("the save dialog", save_dialog);
    wait_idle(d);
    SendMessageA(GetDlgItem(d, 1148) ? GetDlgItem(d, 1148) : GetDlgItem(d, 1152), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(keep_mp3.c_str()));
    press(d, IDOK);
    expect_box("an existing companion .wav: the recorder asks before replacing it", IDNO, "Sorvel 32", "keep.wav existe d\xe9j\xe0");
    wait_idle(r);
    check(read_file(keep_wav, bytes) && std::string(bytes.begin(), bytes.end()) == "not a take" && !exists(keep_mp3),
          "on No neither keep.wav nor keep.mp3 is written");

    // Yes replaces it, and the MP3 is made.
    press(r, 1003);
    d = wait_for("the save dialog", save_dialog);
    wait_idle(d);
    SendMessageA(GetDlgItem(d, 1148) ? GetDlgItem(d, 1148) : GetDlgItem(d, 1152), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(keep_mp3.c_str()));
    press(d, IDOK);
    expect_box("the recorder asks again", IDYES, "Sorvel 32", "keep.wav");
    wait_idle(r);
    std::string why;
    check(take_is_input(keep_wav, why) && exists(keep_mp3), "on Yes keep.wav holds the take and keep.mp3 exists", "%s",
          why.c_str());
    list_mp3("keep", 128, 2, "same");

    // The eject box: without a CD drive, the CD device's error in the box captioned MCI_OPEN.
    SendDlgItemMessageA(r, 1025, BM_SETCHECK, BST_CHECKED, 0);
    choose_type(r, 0);
    save_as(r, dir + "eject.wav");
    Box b = answer_box(IDOK);
    check(b.caption == "MCI_OPEN" || b.caption == "MCI_OPEN 2", "with the eject box, the CD door is asked for after saving",
          "box '%s': '%s'", b.caption.c_str(), b.text.c_str());
    check(exists(dir + "eject.wav"), "the take was saved before the door");
    quit(r);
}

// No wave input device: the warning box, and nothing left behind.
void scenario_no_device() {
    expect_box("no input device: the warning box", IDOK, "Sorvel 32", "Pas de p\xe9riph\xe9rique de num\xe9risation !");
}

// The empty take cannot be written (its folder is missing): the writer's two boxes, then the
// recorder's, then the device's.
void scenario_no_folder() {
    Box first = answer_box(IDOK);
    check(first.caption.empty() && !first.text.empty() && std::strspn(first.text.c_str(), "0123456789") == first.text.size(),
          "the writer's first box gives the system's error code", "box '%s': '%s'", first.caption.c_str(), first.text.c_str());
    expect_box("the writer's second box", IDOK, "Erreur disque", "Ecriture du fichier Wave impossible !");
    expect_box("the recorder's box for the take's file", IDOK, "Erreur Disque",
               "Impossible de cr\xe9" "er le fichier Wave au format demand\xe9");
    Box device = answer_box(IDOK);
    check(device.caption == "Erreur WAVE" && !device.text.empty(), "then the device's error on opening",
          "box '%s': '%s'", device.caption.c_str(), device.text.c_str());
    HWND r = wait_recorder();
    quit(r);
}

// An existing test.wav of any content is replaced by the empty take.
void scenario_replace() {
    HWND r = wait_recorder();
    std::vector<unsigned char> bytes;
    check(read_file(temp_dir + "test.wav", bytes) && std::string(bytes.begin(), bytes.end()) == empty_wav(2, 44100, 16),
          "an existing test.wav is replaced by the empty take", "%u bytes", static_cast<unsigned>(bytes.size()));
    quit(r);
}

// --- The host's own windows around the recorder ----------------------------------------------

// A dialog of the host's own, from a template in memory: the dialog class every dialog and
// message box of the process shares.
HWND host_dialog() {
    alignas(4) WORD t[16] = {};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t[0] = LOWORD(style);
    t[1] = HIWORD(style);
    t[7] = 120; // cx
    t[8] = 40;  // cy; no menu, class or title follow
    return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<DLGTEMPLATE *>(t), nullptr,
                                      plain_dialog, 0);
}

LONG_PTR host_class_icon() {
    HWND d = host_dialog();
    const LONG_PTR icon = d ? static_cast<LONG_PTR>(GetClassLongPtrA(d, GCLP_HICON)) : -1;
    if (d) DestroyWindow(d);
    return icon;
}

// A second WAVrec from the host's own timer, while the recorder's message loop runs.
WavRecFn nested_wav_rec = nullptr;
volatile LONG nested_done = 0;
DWORD nested_ms = 0;
int nested_result = -1;
bool nested_during_recorder = false;

VOID CALLBACK nested_call(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    nested_during_recorder = recorder_window() != nullptr;
    const DWORD start = GetTickCount();
    nested_result = nested_wav_rec(0, "C:\\autre\\aide.hlp");
    nested_ms = GetTickCount() - start;
    InterlockedExchange(&nested_done, 1);
}

LONG_PTR class_icon_before = 0;

// The recorder shows its icon on its own window and leaves the dialog class alone; a nested
// call is refused at once, and the first recorder keeps its device: it records and saves.
void scenario_host() {
    HWND r = wait_recorder();
    DWORD_PTR big = 0, small = 0;
    SendMessageTimeoutA(r, WM_GETICON, ICON_BIG, 0, SMTO_NORMAL, 5000, &big);
    SendMessageTimeoutA(r, WM_GETICON, ICON_SMALL, 0, SMTO_NORMAL, 5000, &small);
    check(big != 0 && small != 0, "the recorder carries its icon on its own window");
    check(static_cast<LONG_PTR>(GetClassLongPtrA(r, GCLP_HICON)) == class_icon_before, "the dialog class keeps its icon while the recorder is open");
    screenshot("host-icon");

    const bool done = wait_for("the host's nested WAVrec to return", []() { return nested_done != 0; }, 10000);
    int recorders = 0;
    for (HWND w : dialogs()) recorders += has(w, 1001) && has(w, 1026) && has(w, 1023);
    check(done && nested_during_recorder && nested_result == 0 && nested_ms < 2000 && recorders == 1,
          "a WAVrec during the recorder returns at once and opens no second recorder",
          "during %d, result %d after %lu ms, %d recorders", nested_during_recorder, nested_result,
          static_cast<unsigned long>(nested_ms), recorders);

    record_take(r);
    choose_type(r, 0);
    save_as(r, dir + "after-nested.wav");
    std::string why;
    check(take_is_input(dir + "after-nested.wav", why), "after the refused call the first recorder records and saves",
          "%s", why.c_str());
    quit(r);
}

struct Session {
    void (*drive)();
    // Wine's waveaudio device keeps the file it recorded into open until the process ends, so
    // the take's file can be removed only where nothing was recorded.
    bool file_removable;
};

DWORD WINAPI run_driver(LPVOID session) {
    reinterpret_cast<Session *>(session)->drive();
    return 0;
}

void run_session(WavRecFn wav_rec, Session session, const char *name) {
    HANDLE driver = CreateThread(nullptr, 0, run_driver, &session, 0, nullptr);
    const int result = wav_rec(0, "C:\\aide\\sorvel.hlp");
    check(result == 0, (std::string(name) + ": WAVrec returns 0").c_str(), "%d", result);
    if (WaitForSingleObject(driver, 60000) != WAIT_OBJECT_0) {
        check(false, name, "the driver did not finish");
        print_summary_and_exit(3);
    }
    CloseHandle(driver);
    if (session.file_removable)
        check(!exists(temp_dir + "test.wav"), (std::string(name) + ": no temporary take is left").c_str());
}

void set_temp(const std::string &folder) {
    temp_dir = folder;
    SetEnvironmentVariableA("TMP", folder.c_str());
    SetEnvironmentVariableA("TEMP", folder.c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: recorder_host DLL DIR ARCH SCENARIO\n");
        return 2;
    }
    dir = argv[2];
    if (dir.back() != '\\') dir += '\\';
    arch = argv[3];
    const std::string scenario = argv[4];
    InitializeCriticalSection(&progress_lock);
    recorder_thread = GetCurrentThreadId();
    library = LoadLibraryA(argv[1]);
    WavRecFn wav_rec = library ? reinterpret_cast<WavRecFn>(reinterpret_cast<void *>(GetProcAddress(library, "WAVrec"))) : nullptr;
    check(wav_rec != nullptr, "SVsound.dll loads and exports WAVrec");
    if (!wav_rec) print_summary_and_exit(1);
    read_file(dir + "input.raw", input_sound);
    file_list = std::fopen((dir + "files.txt").c_str(), "wb");

    set_temp(dir + "tmp\\");
    CreateDirectoryA(temp_dir.c_str(), nullptr);
    if (scenario == "states") {
        run_session(wav_rec, {scenario_states, false}, "states");
        show_saving_box();
    } else if (scenario == "mp3") {
        run_session(wav_rec, {scenario_mp3, false}, "mp3");
    } else if (scenario == "wavsetup") {
        run_session(wav_rec, {scenario_wav_setup, false}, "wavsetup");
    } else if (scenario == "slowmp3") {
        run_session(wav_rec, {scenario_slow_mp3, false}, "slowmp3");
    } else if (scenario == "mends") {
        run_session(wav_rec, {scenario_mends, false}, "mends");
    } else if (scenario == "host") {
        class_icon_before = host_class_icon();
        check(class_icon_before != -1, "the host makes a dialog of its own");
        nested_wav_rec = wav_rec;
        SetTimer(nullptr, 0, 700, nested_call);
        run_session(wav_rec, {scenario_host, false}, "host");
        check(host_class_icon() == class_icon_before, "after WAVrec a new dialog of the host has the class icon it had");
    } else if (scenario == "nodevice") {
        run_session(wav_rec, {scenario_no_device, true}, "no device");
        check(!exists(dir + "tmp\\test.wav"), "no device: no take file was made");
    } else if (scenario == "writer") {
        write_file(temp_dir + "test.wav", std::string(1000, 'x'));
        run_session(wav_rec, {scenario_replace, true}, "existing test.wav");
        set_temp(dir + "missing\\");
        run_session(wav_rec, {scenario_no_folder, true}, "missing folder");
    } else {
        check(false, "known scenario", "%s", scenario.c_str());
    }
    if (file_list) std::fclose(file_list);
    print_summary_and_exit(failed ? 1 : 0);
    return 0;
}
