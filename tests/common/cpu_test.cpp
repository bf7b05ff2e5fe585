// The SIMD level the stages' dispatch tables are filled from. The test suites run once more
// under each forced level (SVS_SIMD=portable, sse2, avx2, avx512); if the variable were not honoured, those
// runs would test the default forms again and pass for nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cpu.h"

namespace svs {
namespace {

TEST(SimdLevel, FollowsTheForcedLevel) {
    const char *forced = std::getenv("SVS_SIMD");
    const SimdLevel level = simd_level();
    EXPECT_EQ(simd_level(), level) << "read once per process";
    if (forced == nullptr || *forced == '\0') {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
        EXPECT_GE(level, SIMD_SSE2) << "SSE2 is the baseline of every x86 build";
#endif
        return;
    }
    if (std::strcmp(forced, "portable") == 0) {
        EXPECT_EQ(level, SIMD_PORTABLE);
    } else if (std::strcmp(forced, "sse2") == 0) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
        EXPECT_EQ(level, SIMD_SSE2);
#else
        EXPECT_EQ(level, SIMD_PORTABLE);
#endif
    } else if (std::strcmp(forced, "avx2") == 0) {
        EXPECT_LE(level, SIMD_AVX2) << "never above what the processor has";
    } else if (std::strcmp(forced, "avx512") == 0) {
        if (level < SIMD_AVX512) std::printf("note: this processor has no AVX-512; the forms of level %d run\n", level);
        EXPECT_LE(level, SIMD_AVX512);
    } else {
        ADD_FAILURE() << "SVS_SIMD=" << forced << " names no level (portable, sse2, avx2, avx512)";
    }
}

} // namespace
} // namespace svs
