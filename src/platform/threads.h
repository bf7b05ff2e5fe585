// Threads of the library's own: started with a routine and its argument, joined once.
//
// A thread the system refuses is a result here, not an exception (the library is built without
// them), so that a caller can go on without it. Locks and condition variables are the C++
// library's (std::mutex, std::condition_variable), which need no service of ours.
#pragma once

#include <cstdint>

namespace svs {

// A thread, from its start to its join. The record stays where it is for that time: the new
// thread reads its routine from it. Nothing is allocated.
struct PlatformThread {
    uintptr_t handle; // the system's own, kept opaque
    void (*run)(void *);
    void *arg;
};

// Starts run(arg) on a new thread. Returns 1, or 0 when the system refuses one (t is then
// not to be joined).
int platform_thread_start(PlatformThread &t, void (*run)(void *), void *arg);

// Waits until the thread's routine has returned, and gives back what the thread held.
void platform_thread_join(PlatformThread &t);

} // namespace svs
