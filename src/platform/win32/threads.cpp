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

int platform_thread_start(PlatformThread &t, void (*run)(void *), void *arg, const PlatformThreadForm &form) {
    t.run = run;
    t.arg = arg;
    // A size given is what the stack reserves (the system commits it as it grows), not what it
    // commits at the start.
    const unsigned size = static_cast<unsigned>(form.stack);
    t.handle = _beginthreadex(nullptr, size, thread_entry, &t, size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    return t.handle != 0;
}

void platform_thread_join(PlatformThread &t) {
    HANDLE thread = reinterpret_cast<HANDLE>(t.handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void platform_thread_detach(PlatformThread &t) { CloseHandle(reinterpret_cast<HANDLE>(t.handle)); }

} // namespace svs
