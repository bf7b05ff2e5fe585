#include "common/cpu.h"

#include <cstdlib>
#include <cstring>

namespace svs {

namespace {

SimdLevel detect() {
#if defined(SVS_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SIMD_AVX2;
    if (__builtin_cpu_supports("sse2")) return SIMD_SSE2;
#endif
    return SIMD_PORTABLE;
}

SimdLevel requested(SimdLevel best) {
    const char *name = std::getenv("SVS_SIMD");
    if (name == nullptr || *name == '\0') return best;
    SimdLevel want = best;
    if (std::strcmp(name, "portable") == 0) want = SIMD_PORTABLE;
    else if (std::strcmp(name, "sse2") == 0) want = SIMD_SSE2;
    else if (std::strcmp(name, "avx2") == 0) want = SIMD_AVX2;
    return want < best ? want : best;
}

} // namespace

SimdLevel simd_level() {
    static const SimdLevel level = requested(detect());
    return level;
}

SimdLevel simd_level_at(SimdLevel level) {
    const SimdLevel allowed = simd_level();
    return level < allowed ? level : allowed;
}

} // namespace svs
