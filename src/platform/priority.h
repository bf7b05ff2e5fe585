// The calling thread's priority, which a conversion lowers while it runs.
#pragma once

namespace svs {

// Thread priorities by the names of the conversion's PRIO= word.
enum ThreadPriority {
    PRIORITY_IDLE,
    PRIORITY_LOWEST,
    PRIORITY_BELOW_NORMAL,
    PRIORITY_NORMAL,
    PRIORITY_ABOVE_NORMAL,
    PRIORITY_HIGHEST,
};

// Sets the calling thread's priority. Returns 1 when it was set, or when the system refused a
// raise only for lack of privilege (the thread then keeps the nearest level it may have);
// 0 on any other failure.
int platform_set_thread_priority(ThreadPriority priority);

// The calling thread's priority as the nearest level of the table.
ThreadPriority platform_get_thread_priority();

} // namespace svs
