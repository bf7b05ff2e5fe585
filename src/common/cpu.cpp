#include "common/cpu.h"

#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace svs {

namespace {

#if defined(__i386__) || defined(__x86_64__)
// AVX-512 is usable only when the processor has the subsets our forms use and the operating
// system saves the opmask and ZMM registers on a context switch (XCR0 bits 5 to 7, besides the
// SSE and AVX state of bits 1 and 2); a processor may offer AVX-512 to an OS that does not.
bool avx512_usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    const unsigned osxsave = 1u << 27;
    if (!(c & osxsave)) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    // xgetbv by its bytes, so that this file needs no -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    const unsigned state = 0x6u | 0xe0u; // XMM, YMM; opmask, ZMM 0-15 upper halves, ZMM 16-31
    if ((xcr0_lo & state) != state) return false;
    __cpuid_count(7, 0, a, b, c, d);
    const unsigned f = 1u << 16, dq = 1u << 17, bw = 1u << 30, vl = 1u << 31;
    const unsigned wanted = f | dq | bw | vl;
    return (b & wanted) == wanted;
}
#endif

SimdLevel detect() {
#if defined(SVS_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
#if defined(__i386__) || defined(__x86_64__)
        if (avx512_usable()) return SIMD_AVX512;
#endif
        return SIMD_AVX2;
    }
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
    else if (std::strcmp(name, "avx512") == 0) want = SIMD_AVX512;
    return want < best ? want : best;
}

} // namespace

SimdLevel simd_level() {
    // Initialization is thread-safe; later environment changes go unseen.
    static const SimdLevel level = requested(detect());
    return level;
}

SimdLevel simd_level_at(SimdLevel level) {
    const SimdLevel allowed = simd_level();
    return level < allowed ? level : allowed;
}

} // namespace svs
