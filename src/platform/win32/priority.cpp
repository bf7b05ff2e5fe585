// The calling thread's priority on Windows, by the system's own levels.
#include "platform/priority.h"

#include <windows.h>

namespace svs {

namespace {

struct PriorityLevel {
    ThreadPriority priority;
    int windows_value;
};

// In rising order, so that the nearest level of any system value can be found.
const PriorityLevel priority_levels[] = {
    {PRIORITY_IDLE, THREAD_PRIORITY_IDLE},
    {PRIORITY_LOWEST, THREAD_PRIORITY_LOWEST},
    {PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_BELOW_NORMAL},
    {PRIORITY_NORMAL, THREAD_PRIORITY_NORMAL},
    {PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL},
    {PRIORITY_HIGHEST, THREAD_PRIORITY_HIGHEST},
};

} // namespace

int platform_set_thread_priority(ThreadPriority priority) {
    for (const PriorityLevel &level : priority_levels) {
        if (level.priority != priority) continue;
        if (SetThreadPriority(GetCurrentThread(), level.windows_value)) return 1;
        // A raise the account may not make leaves the thread where it was; that is no failure
        // of the conversion.
        return GetLastError() == ERROR_PRIVILEGE_NOT_HELD || GetLastError() == ERROR_ACCESS_DENIED;
    }
    return 0;
}

ThreadPriority platform_get_thread_priority() {
    const int value = GetThreadPriority(GetCurrentThread());
    if (value == THREAD_PRIORITY_ERROR_RETURN) return PRIORITY_NORMAL;
    ThreadPriority nearest = PRIORITY_IDLE;
    int best = -1;
    for (const PriorityLevel &level : priority_levels) {
        const int distance = value > level.windows_value ? value - level.windows_value
                                                         : level.windows_value - value;
        if (best < 0 || distance < best) {
            best = distance;
            nearest = level.priority;
        }
    }
    return nearest;
}

} // namespace svs
