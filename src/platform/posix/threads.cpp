// Threads where there is no Windows: POSIX threads.
#include "platform/threads.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

namespace svs {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t is kept in the handle");

void *thread_entry(void *p) {
    const PlatformThread &t = *static_cast<const PlatformThread *>(p);
    t.run(t.arg);
    return nullptr;
}

pthread_t thread_of(const PlatformThread &t) {
    pthread_t thread;
    std::memcpy(&thread, &t.handle, sizeof thread);
    return thread;
}

} // namespace

int platform_thread_start(PlatformThread &t, void (*run)(void *), void *arg, const PlatformThreadForm &form) {
    t.handle = 0;
    t.run = run;
    t.arg = arg;
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed) {
        errno = failed;
        return 0;
    }
    if (form.stack) failed = pthread_attr_setstacksize(&attributes, form.stack);
    // A new thread takes the mask of the one that starts it: blocked here for the moment of
    // the start, every signal is blocked there before its first instruction.
    sigset_t all, before;
    if (form.no_signals) {
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
    }
    pthread_t thread;
    if (!failed) failed = pthread_create(&thread, &attributes, thread_entry, &t);
    if (form.no_signals) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    if (failed) {
        errno = failed;
        return 0;
    }
    std::memcpy(&t.handle, &thread, sizeof thread);
    return 1;
}

void platform_thread_join(PlatformThread &t) { pthread_join(thread_of(t), nullptr); }

void platform_thread_detach(PlatformThread &t) { pthread_detach(thread_of(t)); }

} // namespace svs
