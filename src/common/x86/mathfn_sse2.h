// SSE2 forms of the inline math functions of common/mathfn.h. They are called in the hottest
// loops of every stage, so they stay inline and are chosen when the build compiles for SSE2
// (both x86 builds do) rather than through a table at run time. Each gives the very bits of
// its portable form; the unit tests compare the two.
#pragma once

#include "common/cpu.h"

#if defined(SVS_X86)

#include <emmintrin.h>

namespace svs {
namespace mathfn_sse2 {

// sqrtsd rounds correctly. It is taken directly because a C runtime's sqrt, where the compiler
// leaves a call to it (negative arguments, or runtimes that use the x87 unit), need not.
inline double sqrt(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x))); }

} // namespace mathfn_sse2
} // namespace svs

#endif
