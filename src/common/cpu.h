// Which SIMD forms of the hot routines this process may use. Each stage keeps one kernel table
// (of routine pointers) per level, filled by name from one list (common/kernel_table.h), and
// chooses among them in one way: the stage's `..._kernels_at(level)` gives the table of
// simd_level_at(level), and `..._kernels()` the table of simd_level(), picked once. The portable routines are always built, and every form gives
// the same bits as the portable one, so the choice changes speed only.
#pragma once

// The one guard of the x86 forms (SSE2, AVX2, AVX-512) of every stage: both Windows builds and
// the x86-64 Linux build have them; other processors build the portable routines (and, for
// WebAssembly, the SIMD128 forms below).
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#define SVS_X86 1
#endif

// The guard of the WebAssembly SIMD128 forms. WebAssembly has one level: the portable list with
// those forms in place of their routines, whatever level is asked for.
#if defined(__wasm_simd128__)
#define SVS_WASM_SIMD 1
#endif

namespace svs {

enum SimdLevel {
    SIMD_PORTABLE = 0, // plain C++, no intrinsics
    SIMD_SSE2 = 1,     // the baseline of both x86 builds
    SIMD_AVX2 = 2,     // chosen at run time from CPUID (never with FMA instructions)
    SIMD_AVX512 = 3,   // AVX-512 F, DQ, BW and VL, with the ZMM state saved by the OS (no FMA)
};

// The best level the processor offers, lowered to the one named by the environment variable
// SVS_SIMD ("portable", "sse2", "avx2" or "avx512") when it is set. The variable exists so that
// the tests can run every form on one machine; it never raises the level above what the
// processor has.
// Read once per process.
SimdLevel simd_level();

// The level a request for `level` gets: the request, lowered to simd_level().
SimdLevel simd_level_at(SimdLevel level);

} // namespace svs
