#include "analysis/analysis_simd.h"

#include "common/mathfn_batch.h"

namespace svs {

namespace {

// For the routines without an SSE2 form the portable loops serve SSE2 too: the compiler
// already runs the butterflies, powers, square roots and unpredictabilities two doubles at a
// time, and a two-lane form of the batched math functions would gain little over the scalar
// code. Processors without AVX2 are rare among those this library meets.
constexpr KernelLevels<AnalysisKernels> levels = SVS_KERNEL_LEVELS(AnalysisKernels, SVS_ANALYSIS_KERNELS);

} // namespace

const AnalysisKernels &analysis_kernels_at(SimdLevel level) { return kernels_of_level(levels, level); }

const AnalysisKernels &analysis_kernels() {
    // Initialised once, even with concurrent first calls, so a later change in simd_level() has no
    // effect here. The tables have static storage, so the reference stays valid.
    static const AnalysisKernels &chosen = analysis_kernels_at(simd_level());
    return chosen;
}

} // namespace svs
