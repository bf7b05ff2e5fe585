// The call lock on POSIX systems: a recursive mutex, made once.
#include "platform/call_lock.h"

#include <pthread.h>

namespace svs {

namespace {

pthread_once_t lock_made = PTHREAD_ONCE_INIT;
pthread_mutex_t lock;

void make_lock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

} // namespace

void platform_call_lock() {
    pthread_once(&lock_made, make_lock);
    pthread_mutex_lock(&lock);
}

void platform_call_unlock() { pthread_mutex_unlock(&lock); }

} // namespace svs
