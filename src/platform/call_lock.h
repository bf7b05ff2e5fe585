// The recorder's lock (Windows). The recorder's dialog state and its MCI alias exist once per
// process, so one WAVrec runs at a time: a second caller waits until the first has returned.
// Conversions take no lock: each has its own context. The lock is recursive, so that a host
// may call WAVrec again from inside the dialog on the same thread.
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
