// The few operating-system services the library calls. One implementation per platform:
// platform_win32.cpp calls Windows, platform_posix.cpp is our own small layer elsewhere.
// No other folder includes an operating-system header.
#pragma once

#include "svsound.h"

namespace svs {

// Thread priorities by the names of the conversion's PRIO= word.
enum ThreadPriority {
    PRIORITY_IDLE,
    PRIORITY_LOWEST,
    PRIORITY_BELOW_NORMAL,
    PRIORITY_NORMAL,
    PRIORITY_ABOVE_NORMAL,
    PRIORITY_HIGHEST,
};

// Sets the calling thread's priority. Returns 1 when it was set, or when the system refused a
// raise only for lack of privilege (the thread then keeps the nearest level it may have);
// 0 on any other failure.
int platform_set_thread_priority(ThreadPriority priority);

// The calling thread's priority as the nearest level of the table.
ThreadPriority platform_get_thread_priority();

// 1 when path a and path b name the same existing file (the same file by identity, not by
// spelling: links and other spellings of one file count), else 0. A null a stands for the
// standard input.
int platform_same_file(const char *a, const char *b);

// Makes the standard input deliver its bytes untranslated (Windows opens it in text mode).
void platform_binary_stdin();

// Sets the text of control id of a dialog window (the progress window). A null window does
// nothing.
void platform_set_item_text(SvsProgressWindow window, int id, const char *text);

#ifdef _WIN32
// The module that holds the library's resources: the DLL itself, kept from its attach
// notification, or the program when the library is linked into it statically.
HINSTANCE platform_module_handle();
#endif

} // namespace svs
