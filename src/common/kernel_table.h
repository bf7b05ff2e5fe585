// How a stage's table of SIMD forms is declared and filled: by name, from one list per table.
//
// A stage lists its routines once, as an X-macro whose rows read
//
//     X(t, field, routine, sse2, avx2, avx512, simd128)
//
// field is the member of the stage's table, routine the stem of its forms' names: the portable
// form is routine_portable (always built), and each level column is 1 where the level has a
// form routine_<level> of its own and 0 where it has none. A level without a form of a routine
// takes the form of the level below (AVX-512 that of AVX2, AVX2 that of SSE2, SSE2 the
// portable one); WebAssembly has one level, the portable table with the SIMD128 forms put in.
// t is passed through to X unchanged (the table's type where the forms are declared).
//
//     SVS_STAGE_KERNELS(SVS_KERNEL_DECLARE, StageKernels)   declares every form the list names
//     SVS_KERNEL_LEVELS(StageKernels, SVS_STAGE_KERNELS)    the tables of all levels (constexpr)
//     kernels_of_level(levels, level)                       the table of simd_level_at(level)
#pragma once

#include <type_traits>

#include "common/cpu.h"

namespace svs {

// One table per level. Where a build has no forms of a level (x86 forms off x86), its table is
// the portable one; simd_level() never asks for it there.
template <typename Kernels>
struct KernelLevels {
    Kernels portable, sse2, avx2, avx512;
};

// The table of simd_level_at(level).
template <typename Kernels>
const Kernels &kernels_of_level(const KernelLevels<Kernels> &levels, SimdLevel level) {
    switch (simd_level_at(level)) {
    case SIMD_AVX512: return levels.avx512;
    case SIMD_AVX2: return levels.avx2;
    case SIMD_SSE2: return levels.sse2;
    default: return levels.portable;
    }
}

} // namespace svs

// ---- Declarations ------------------------------------------------------------------------------
// Each form has the type of its field. A column of 0 declares nothing.
#define SVS_KERNEL_DECLARE(Kernels, field, routine, sse2, avx2, avx512, simd128)                              \
    SVS_KERNEL_DECLARE_1(Kernels, field, routine##_portable)                                                 \
    SVS_KERNEL_DECLARE_##sse2(Kernels, field, routine##_sse2)                                                \
    SVS_KERNEL_DECLARE_##avx2(Kernels, field, routine##_avx2)                                                \
    SVS_KERNEL_DECLARE_##avx512(Kernels, field, routine##_avx512)                                            \
    SVS_KERNEL_DECLARE_##simd128(Kernels, field, routine##_simd128)
#define SVS_KERNEL_DECLARE_0(Kernels, field, name)
#define SVS_KERNEL_DECLARE_1(Kernels, field, name) std::remove_pointer_t<decltype(Kernels::field)> name;

// ---- Filling by name ---------------------------------------------------------------------------
// SVS_KERNEL_PUT_<LEVEL>(table, ...) sets table.field to the level's form where the list marks
// one and leaves the field as it was (the level below's form) where it does not.
#define SVS_KERNEL_PUT_PORTABLE(table, field, routine, sse2, avx2, avx512, simd128) table.field = routine##_portable;
#define SVS_KERNEL_PUT_SSE2(table, field, routine, sse2, avx2, avx512, simd128)                               \
    SVS_KERNEL_PUT_##sse2(table, field, routine##_sse2)
#define SVS_KERNEL_PUT_AVX2(table, field, routine, sse2, avx2, avx512, simd128)                               \
    SVS_KERNEL_PUT_##avx2(table, field, routine##_avx2)
#define SVS_KERNEL_PUT_AVX512(table, field, routine, sse2, avx2, avx512, simd128)                             \
    SVS_KERNEL_PUT_##avx512(table, field, routine##_avx512)
#define SVS_KERNEL_PUT_SIMD128(table, field, routine, sse2, avx2, avx512, simd128)                            \
    SVS_KERNEL_PUT_##simd128(table, field, routine##_simd128)
#define SVS_KERNEL_PUT_0(table, field, name)
#define SVS_KERNEL_PUT_1(table, field, name) table.field = name;

// The forms of the x86 levels exist on x86 builds alone, the SIMD128 ones on WebAssembly alone.
#if defined(SVS_X86)
#define SVS_KERNEL_IF_X86(...) __VA_ARGS__
#else
#define SVS_KERNEL_IF_X86(...)
#endif
#if defined(SVS_WASM_SIMD)
#define SVS_KERNEL_IF_SIMD128(...) __VA_ARGS__
#else
#define SVS_KERNEL_IF_SIMD128(...)
#endif

// The tables of every level, each the one below with its own forms put in, as a constant
// expression: KernelLevels<Kernels>.
#define SVS_KERNEL_LEVELS(Kernels, LIST)                                                                      \
    [] {                                                                                                      \
        ::svs::KernelLevels<Kernels> levels{};                                                                \
        LIST(SVS_KERNEL_PUT_PORTABLE, levels.portable)                                                        \
        SVS_KERNEL_IF_SIMD128(LIST(SVS_KERNEL_PUT_SIMD128, levels.portable))                                  \
        levels.sse2 = levels.portable;                                                                        \
        SVS_KERNEL_IF_X86(LIST(SVS_KERNEL_PUT_SSE2, levels.sse2))                                             \
        levels.avx2 = levels.sse2;                                                                            \
        SVS_KERNEL_IF_X86(LIST(SVS_KERNEL_PUT_AVX2, levels.avx2))                                             \
        levels.avx512 = levels.avx2;                                                                          \
        SVS_KERNEL_IF_X86(LIST(SVS_KERNEL_PUT_AVX512, levels.avx512))                                         \
        return levels;                                                                                        \
    }()
