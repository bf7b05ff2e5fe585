// The operating-system services of the library on Windows: the calling thread's priority, the
// text of a dialog item, file identity, binary standard input, and the module handle kept at
// attach.
#include "platform/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace svs {

namespace {

HINSTANCE module_handle = nullptr;

struct PriorityLevel {
    ThreadPriority priority;
    int windows_value;
};

// In rising order, so that the nearest level of any system value can be found.
const PriorityLevel priority_levels[] = {
    {PRIORITY_IDLE, THREAD_PRIORITY_IDLE},
    {PRIORITY_LOWEST, THREAD_PRIORITY_LOWEST},
    {PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_BELOW_NORMAL},
    {PRIORITY_NORMAL, THREAD_PRIORITY_NORMAL},
    {PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL},
    {PRIORITY_HIGHEST, THREAD_PRIORITY_HIGHEST},
};

} // namespace

int platform_set_thread_priority(ThreadPriority priority) {
    for (const PriorityLevel &level : priority_levels) {
        if (level.priority != priority) continue;
        if (SetThreadPriority(GetCurrentThread(), level.windows_value)) return 1;
        // A raise the account may not make leaves the thread where it was; that is no failure
        // of the conversion.
        return GetLastError() == ERROR_PRIVILEGE_NOT_HELD || GetLastError() == ERROR_ACCESS_DENIED;
    }
    return 0;
}

ThreadPriority platform_get_thread_priority() {
    const int value = GetThreadPriority(GetCurrentThread());
    if (value == THREAD_PRIORITY_ERROR_RETURN) return PRIORITY_NORMAL;
    ThreadPriority nearest = PRIORITY_IDLE;
    int best = -1;
    for (const PriorityLevel &level : priority_levels) {
        const int distance = value > level.windows_value ? value - level.windows_value
                                                         : level.windows_value - value;
        if (best < 0 || distance < best) {
            best = distance;
            nearest = level.priority;
        }
    }
    return nearest;
}

int platform_same_file(const char *a, const char *b) {
    // A file is known by its volume and its file index, whatever path or link names it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE first = a ? CreateFileA(a, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                     : GetStdHandle(STD_INPUT_HANDLE);
    HANDLE second = b ? CreateFileA(b, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                      : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION fa, fb;
    const bool same = first != INVALID_HANDLE_VALUE && first != nullptr &&
                      second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(first, &fa) &&
                      GetFileInformationByHandle(second, &fb) &&
                      fa.dwVolumeSerialNumber == fb.dwVolumeSerialNumber &&
                      fa.nFileIndexHigh == fb.nFileIndexHigh && fa.nFileIndexLow == fb.nFileIndexLow;
    if (a && first != INVALID_HANDLE_VALUE) CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    return same ? 1 : 0;
}

void platform_binary_stdin() {
    _setmode(_fileno(stdin), _O_BINARY);
}

void platform_set_item_text(SvsProgressWindow window, int id, const char *text) {
    if (window) SetDlgItemTextA(window, id, text);
}

HINSTANCE platform_module_handle() {
    return module_handle ? module_handle : GetModuleHandleA(nullptr);
}

} // namespace svs

// The system tells the library its own module handle when it is loaded; the recorder finds its
// dialogs, bitmaps and icon through it. Nothing else is done at attach or detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) svs::module_handle = instance;
    return TRUE;
}
