/*
 * Looks a priority word up in one fixed table, through which both the check of a name and the
 * setting of the calling thread's priority go, so the two accept exactly the same words.
 */
#include "frontend/priority.h"

#include <cstring>

#include "platform/priority.h"

namespace svs {

namespace {

struct PriorityName {
    const char *name;
    ThreadPriority priority;
};
const PriorityName priority_names[] = {
    {"HIGHEST", PRIORITY_HIGHEST}, {"HIGHER", PRIORITY_ABOVE_NORMAL},
    {"NORMAL", PRIORITY_NORMAL},   {"LOWER", PRIORITY_BELOW_NORMAL},
    {"LOWEST", PRIORITY_LOWEST},   {"IDLE", PRIORITY_IDLE},
};

// The match is exact, case included: "lowest" gives null. The entry returned lies in the static
// table and is not to be freed.
const PriorityName *named(const char *name) {
    if (!name) name = "LOWEST";
    for (const PriorityName &p : priority_names)
        if (std::strcmp(name, p.name) == 0) return &p;
    return nullptr;
}

} // namespace

int priority_known(const char *name) { return named(name) != nullptr; }

int set_priority(const char *name) {
    const PriorityName *p = named(name);
    // An unknown name ends here, before the platform is called.
    return p ? platform_set_thread_priority(p->priority) : 0;
}

} // namespace svs
