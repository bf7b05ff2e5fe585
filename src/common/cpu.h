// Which SIMD forms of the hot routines this process may use. Each stage keeps one dispatch table
// of its own, filled once from simd_level(); the portable routines are always built, and every
// form gives the same bits as the portable one, so the choice changes speed only.
#pragma once

namespace svs {

enum SimdLevel {
    SIMD_PORTABLE = 0, // plain C++, no intrinsics
    SIMD_SSE2 = 1,     // the baseline of both x86 builds
    SIMD_AVX2 = 2,     // chosen at run time from CPUID (never with FMA instructions)
    SIMD_AVX512 = 3,   // AVX-512 F, DQ, BW and VL, with the ZMM state saved by the OS (no FMA)
};

// The best level the processor offers, lowered to the one named by the environment variable
// SVS_SIMD ("portable", "sse2", "avx2" or "avx512") when it is set. The variable exists so that the tests
// can run every form on one machine; it never raises the level above what the processor has.
// Read once per process.
SimdLevel simd_level();

} // namespace svs
