// The one lock of the library. Its state is module-wide, so the exports run one at a time per
// process: a second caller waits until the first has returned. The lock is recursive, so that
// an export may call another on the same thread (the recorder converts its take itself).
#pragma once

namespace svs {

void platform_call_lock();
void platform_call_unlock();

// Holds the lock for the life of a block.
struct CallLock {
    CallLock() { platform_call_lock(); }
    ~CallLock() { platform_call_unlock(); }
    CallLock(const CallLock &) = delete;
    CallLock &operator=(const CallLock &) = delete;
};

} // namespace svs
