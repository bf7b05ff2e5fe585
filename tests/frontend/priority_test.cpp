#include <gtest/gtest.h>

#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frontend/convert.h"
#include "platform/platform.h"

namespace svs {
namespace {

int own_nice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// Priorities are set on a thread of their own: they stay on the calling thread alone.
TEST(Priority, NamesMapToNiceValuesOfTheCallingThread) {
    const int main_nice = own_nice();
    std::thread([] {
        EXPECT_EQ(set_priority(nullptr), 1);
        EXPECT_EQ(own_nice(), 10);
        EXPECT_EQ(platform_get_thread_priority(), PRIORITY_LOWEST);
        EXPECT_EQ(set_priority("LOWER"), 1);
        EXPECT_EQ(own_nice(), 5);

        // Names outside the table, in any spelling, change nothing.
        for (const char *name : {"lowest", "", "IDLE ", "NORMALX"}) {
            EXPECT_EQ(set_priority(name), 0) << name;
            EXPECT_EQ(own_nice(), 5) << name;
        }

        EXPECT_EQ(set_priority("IDLE"), 1);
        EXPECT_EQ(own_nice(), 19);
        EXPECT_EQ(platform_get_thread_priority(), PRIORITY_IDLE);

        // A raise the system refuses for want of privilege is not a failure.
        for (const char *name : {"HIGHEST", "HIGHER", "NORMAL"}) EXPECT_EQ(set_priority(name), 1) << name;
        if (geteuid() == 0) {
            EXPECT_EQ(set_priority("HIGHEST"), 1);
            EXPECT_EQ(own_nice(), -10);
            EXPECT_EQ(set_priority("HIGHER"), 1);
            EXPECT_EQ(own_nice(), -5);
            EXPECT_EQ(set_priority("NORMAL"), 1);
            EXPECT_EQ(own_nice(), 0);
        }
    }).join();
    EXPECT_EQ(own_nice(), main_nice);
}

} // namespace
} // namespace svs
