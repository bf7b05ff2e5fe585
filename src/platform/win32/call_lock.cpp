// The recorder's lock on Windows: a slim reader/writer lock, which needs no set-up and so is ready
// from load, made recursive by remembering its owner.
#include "platform/call_lock.h"

#include <windows.h>

namespace svs {

namespace {

SRWLOCK lock = SRWLOCK_INIT;
volatile LONG owner = 0; // thread id of the holder, 0 when free
int depth = 0;           // touched by the holder alone

} // namespace

void platform_call_lock() {
    const LONG me = static_cast<LONG>(GetCurrentThreadId());
    // Only this thread can have stored its own id, so a match is never stale.
    if (InterlockedCompareExchange(&owner, 0, 0) == me) {
        depth++;
        return;
    }
    AcquireSRWLockExclusive(&lock);
    InterlockedExchange(&owner, me);
    depth = 1;
}

void platform_call_unlock() {
    if (--depth > 0) return;
    InterlockedExchange(&owner, 0);
    ReleaseSRWLockExclusive(&lock);
}

} // namespace svs
