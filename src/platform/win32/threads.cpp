// Threads on Windows: the C runtime's _beginthreadex, so that the runtime's per-thread state is
// set up for the new thread, and a wait on its handle.
#include "platform/threads.h"

#include <windows.h>

#include <process.h>

namespace svs {

namespace {

unsigned __stdcall thread_entry(void *p) {
    const PlatformThread &t = *static_cast<const PlatformThread *>(p);
    t.run(t.arg);
    return 0;
}

} // namespace

int platform_thread_start(PlatformThread &t, void (*run)(void *), void *arg) {
    t.run = run;
    t.arg = arg;
    t.handle = _beginthreadex(nullptr, 0, thread_entry, &t, 0, nullptr);
    return t.handle != 0;
}

void platform_thread_join(PlatformThread &t) {
    HANDLE thread = reinterpret_cast<HANDLE>(t.handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

} // namespace svs
