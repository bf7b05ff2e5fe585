// Threads where there is no Windows: POSIX threads.
#include "platform/threads.h"

#include <pthread.h>

#include <cstring>

namespace svs {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t is kept in the handle");

void *thread_entry(void *p) {
    const PlatformThread &t = *static_cast<const PlatformThread *>(p);
    t.run(t.arg);
    return nullptr;
}

} // namespace

int platform_thread_start(PlatformThread &t, void (*run)(void *), void *arg) {
    t.handle = 0;
    t.run = run;
    t.arg = arg;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, thread_entry, &t) != 0) return 0;
    std::memcpy(&t.handle, &thread, sizeof thread);
    return 1;
}

void platform_thread_join(PlatformThread &t) {
    pthread_t thread;
    std::memcpy(&thread, &t.handle, sizeof thread);
    pthread_join(thread, nullptr);
}

} // namespace svs
