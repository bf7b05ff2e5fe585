#include <gtest/gtest.h>

#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frontend/convert.h"
#include "platform/platform.h"

namespace svs {
namespace {

id_t own_thread() { return static_cast<id_t>(syscall(SYS_gettid)); }

int own_nice() { return getpriority(PRIO_PROCESS, own_thread()); }

// Whether the calling thread may go to a nice value: a lower priority always, a higher one with
// the privilege or within RLIMIT_NICE (ulimit -e) alone. Tried on a thread of its own, which
// starts at the caller's nice value and leaves the caller as it was.
bool may_go_to(int nice) {
    bool allowed = false;
    std::thread([&] { allowed = setpriority(PRIO_PROCESS, own_thread(), nice) == 0; }).join();
    return allowed;
}

// Where asking for `nice` leaves the calling thread: there when it may go there, else at the
// highest priority on the way that it may have, which is where it is when the system grants no
// raise at all.
int nice_after_asking(int nice) {
    const int from = own_nice();
    for (int n = nice; n < from; n++)
        if (may_go_to(n)) return n;
    return nice > from ? nice : from;
}

// Priorities are set on a thread of their own: they stay on the calling thread alone. What
// the process may do decides where a raise ends: as root (or with CAP_SYS_NICE) every level is
// reached; as an ordinary user with ulimit -e 0 no raise is, and either way the call succeeds.
TEST(Priority, NamesMapToNiceValuesOfTheCallingThread) {
    const int main_nice = own_nice();
    std::thread([] {
        int want = nice_after_asking(10);
        EXPECT_EQ(set_priority(nullptr), 1);
        EXPECT_EQ(own_nice(), want);
        if (want == 10) {
            EXPECT_EQ(platform_get_thread_priority(), PRIORITY_LOWEST);
        }

        want = nice_after_asking(5);
        EXPECT_EQ(set_priority("LOWER"), 1);
        EXPECT_EQ(own_nice(), want);

        // Names outside the table, in any spelling, change nothing.
        for (const char *name : {"lowest", "", "IDLE ", "NORMALX"}) {
            EXPECT_EQ(set_priority(name), 0) << name;
            EXPECT_EQ(own_nice(), want) << name;
        }

        EXPECT_EQ(set_priority("IDLE"), 1);
        EXPECT_EQ(own_nice(), 19);
        EXPECT_EQ(platform_get_thread_priority(), PRIORITY_IDLE);

        // A raise the system refuses for want of privilege is not a failure: the thread keeps the
        // highest priority it may have.
        const struct {
            const char *name;
            int nice;
            ThreadPriority level;
        } raises[] = {{"HIGHEST", -10, PRIORITY_HIGHEST}, {"HIGHER", -5, PRIORITY_ABOVE_NORMAL},
                      {"NORMAL", 0, PRIORITY_NORMAL}};
        for (const auto &r : raises) {
            std::thread([&r] {
                ASSERT_EQ(setpriority(PRIO_PROCESS, own_thread(), 19), 0);
                const int expected = nice_after_asking(r.nice);
                EXPECT_EQ(set_priority(r.name), 1) << r.name;
                EXPECT_EQ(own_nice(), expected) << r.name;
                if (expected == r.nice) {
                    EXPECT_EQ(platform_get_thread_priority(), r.level) << r.name;
                }
            }).join();
        }
    }).join();
    EXPECT_EQ(own_nice(), main_nice);
}

} // namespace
} // namespace svs
