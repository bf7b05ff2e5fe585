// Thread priorities where there is no Windows: nice values of the calling thread.
#include "platform/priority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace svs {

namespace {

struct NiceLevel {
    ThreadPriority priority;
    int nice;
};

// From the highest priority to the lowest.
const NiceLevel nice_levels[] = {
    {PRIORITY_HIGHEST, -10}, {PRIORITY_ABOVE_NORMAL, -5}, {PRIORITY_NORMAL, 0},
    {PRIORITY_BELOW_NORMAL, 5}, {PRIORITY_LOWEST, 10},    {PRIORITY_IDLE, 19},
};

// Linux keeps a nice value per thread; the thread id addresses the calling thread alone.
// Where there are no thread ids (WebAssembly), 0 names the calling process.
id_t calling_thread() {
#ifdef SYS_gettid
    return static_cast<id_t>(syscall(SYS_gettid));
#else
    return 0;
#endif
}

} // namespace

int platform_set_thread_priority(ThreadPriority priority) {
    int nice = 0;
    bool known = false;
    for (const NiceLevel &level : nice_levels) {
        if (level.priority == priority) {
            nice = level.nice;
            known = true;
        }
    }
    if (!known) return 0;

    const id_t thread = calling_thread();
    if (setpriority(PRIO_PROCESS, thread, nice) == 0) return 1;
    if (errno != EPERM && errno != EACCES) return 0;

    // Without the privilege to raise the priority, go as high as the limit allows.
    struct rlimit limit;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const int highest_allowed = 20 - static_cast<int>(limit.rlim_cur);
        if (highest_allowed < current) setpriority(PRIO_PROCESS, thread, highest_allowed);
    }
    return 1;
}

ThreadPriority platform_get_thread_priority() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, calling_thread());
    if (errno != 0) return PRIORITY_NORMAL;
    ThreadPriority nearest = PRIORITY_NORMAL;
    int distance = 1000;
    for (const NiceLevel &level : nice_levels) {
        const int d = nice > level.nice ? nice - level.nice : level.nice - nice;
        if (d < distance) {
            distance = d;
            nearest = level.priority;
        }
    }
    return nearest;
}

} // namespace svs
