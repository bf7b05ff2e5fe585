// Threads of our own (the library's and the svsound program's): started with a routine and its
// argument, joined once or let go.
//
// A thread the system refuses is a result here, not an exception (the library is built without
// them), so that a caller can go on without it; errno then says why (on Windows the system's
// last error too). Locks and condition variables are the C++ library's (std::mutex,
// std::condition_variable), which need no service of ours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs {

// A thread, from its start to its join, or for a thread let go, until its routine has
// returned. The record stays where it is for that time: the new thread reads its routine from
// it. Nothing is allocated.
struct PlatformThread {
    uintptr_t handle; // the system's own, kept opaque
    void (*run)(void *);
    void *arg;
};

// How a thread is started, beyond its routine.
struct PlatformThreadForm {
    size_t stack = 0;        // bytes of stack to reserve; 0 for the system's default
    bool no_signals = false; // POSIX: every signal blocked in the thread from its first
                             // instruction, so that it never runs a handler (Windows runs
                             // its console handlers on a thread of their own: no meaning there)
};

// Starts run(arg) on a new thread. Returns 1, or 0 when the system refuses one (t is then
// not to be joined).
int platform_thread_start(PlatformThread &t, void (*run)(void *), void *arg,
                          const PlatformThreadForm &form = PlatformThreadForm());

// Waits until the thread's routine has returned, and gives back what the thread held.
void platform_thread_join(PlatformThread &t);

// Lets the thread go on alone: what it holds goes back to the system when its routine returns,
// and it is never joined. Its record and what its routine reads stay until then.
void platform_thread_detach(PlatformThread &t);

} // namespace svs
