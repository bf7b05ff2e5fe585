#include "analysis/analysis_simd.h"

#include "common/mathfn_batch.h"

namespace svs {

namespace {

[[maybe_unused]] const AnalysisKernels portable_kernels = {
    analysis_portable::mdct_long,
    analysis_portable::mdct_short,
    analysis_portable::mdct_long_granule,
    analysis_portable::mdct_short_granule,
    analysis_portable::alias_reduction,
    analysis_portable::polyphase_fold,
    analysis_portable::polyphase_matrix,
    analysis_portable::polyphase_input,
    analysis_portable::polyphase_fold_granule,
    analysis_portable::polyphase_matrix_granule,
    analysis_portable::fft_stages,
    analysis_portable::fft_real_stages,
    analysis_portable::fft_leaves,
    m_atan2_batch_portable,
    m_sincos_batch_portable,
    m_log_batch_portable,
    m_exp_batch_portable,
    analysis_portable::spread_sums,
    analysis_portable::spread_sums_pair,
    analysis_portable::sqrt_batch,
    analysis_portable::unpredictability_batch,
};

#if defined(SVS_WASM_SIMD)
const AnalysisKernels simd128_kernels = {
    analysis_portable::mdct_long,
    analysis_portable::mdct_short,
    analysis_portable::mdct_long_granule,
    analysis_portable::mdct_short_granule,
    analysis_portable::alias_reduction,
    analysis_portable::polyphase_fold,
    analysis_simd128::polyphase_matrix,
    analysis_portable::polyphase_input,
    analysis_portable::polyphase_fold_granule,
    analysis_simd128::polyphase_matrix_granule,
    analysis_simd128::fft_stages,
    analysis_simd128::fft_real_stages,
    analysis_portable::fft_leaves,
    m_atan2_batch_portable,
    m_sincos_batch_portable,
    m_log_batch_portable,
    m_exp_batch_portable,
    analysis_portable::spread_sums,
    analysis_portable::spread_sums_pair,
    analysis_portable::sqrt_batch,
    analysis_portable::unpredictability_batch,
};
#endif

#if defined(SVS_X86)
const AnalysisKernels sse2_kernels = {
    analysis_sse2::mdct_long,
    analysis_sse2::mdct_short,
    analysis_sse2::mdct_long_granule,
    analysis_sse2::mdct_short_granule,
    analysis_portable::alias_reduction,
    analysis_sse2::polyphase_fold,
    analysis_sse2::polyphase_matrix,
    analysis_sse2::polyphase_input,
    analysis_sse2::polyphase_fold_granule,
    analysis_sse2::polyphase_matrix_granule,
    // For these the portable loops serve SSE2 too: the compiler already runs the butterflies,
    // powers, square roots and unpredictabilities two doubles at a time, and a two-lane form of
    // the batched math functions would gain little over the scalar code. Processors without
    // AVX2 are rare among those this library meets.
    analysis_portable::fft_stages,
    analysis_portable::fft_real_stages,
    analysis_portable::fft_leaves,
    m_atan2_batch_portable,
    m_sincos_batch_portable,
    m_log_batch_portable,
    m_exp_batch_portable,
    analysis_sse2::spread_sums,
    analysis_sse2::spread_sums_pair,
    analysis_portable::sqrt_batch,
    analysis_portable::unpredictability_batch,
};

const AnalysisKernels avx2_kernels = {
    analysis_avx2::mdct_long,
    analysis_avx2::mdct_short,
    analysis_avx2::mdct_long_granule,
    analysis_avx2::mdct_short_granule,
    analysis_avx2::alias_reduction,
    analysis_avx2::polyphase_fold,
    analysis_avx2::polyphase_matrix,
    analysis_avx2::polyphase_input,
    analysis_avx2::polyphase_fold_granule,
    analysis_avx2::polyphase_matrix_granule,
    analysis_avx2::fft_stages,
    analysis_avx2::fft_real_stages,
    analysis_avx2::fft_leaves,
    m_atan2_batch_avx2,
    m_sincos_batch_avx2,
    m_log_batch_avx2,
    m_exp_batch_avx2,
    analysis_avx2::spread_sums,
    analysis_avx2::spread_sums_pair,
    analysis_avx2::sqrt_batch,
    analysis_avx2::unpredictability_batch,
};

const AnalysisKernels avx512_kernels = {
    analysis_avx2::mdct_long,
    analysis_avx2::mdct_short,
    analysis_avx512::mdct_long_granule,
    analysis_avx512::mdct_short_granule,
    analysis_avx512::alias_reduction,
    analysis_avx2::polyphase_fold,
    analysis_avx512::polyphase_matrix,
    analysis_avx512::polyphase_input,
    analysis_avx512::polyphase_fold_granule,
    analysis_avx512::polyphase_matrix_granule,
    analysis_avx2::fft_stages,
    analysis_avx512::fft_real_stages,
    analysis_avx512::fft_leaves,
    m_atan2_batch_avx512,
    m_sincos_batch_avx512,
    m_log_batch_avx512,
    m_exp_batch_avx512,
    analysis_avx512::spread_sums,
    analysis_avx512::spread_sums_pair,
    analysis_avx2::sqrt_batch,
    analysis_avx2::unpredictability_batch,
};
#endif

} // namespace

const AnalysisKernels &analysis_kernels_at(SimdLevel level) {
    switch (simd_level_at(level)) {
#if defined(SVS_X86)
    case SIMD_AVX512: return avx512_kernels;
    case SIMD_AVX2: return avx2_kernels;
    case SIMD_SSE2: return sse2_kernels;
#endif
#if defined(SVS_WASM_SIMD)
    // WebAssembly's one level.
    default: return simd128_kernels;
#else
    default: return portable_kernels;
#endif
    }
}

const AnalysisKernels &analysis_kernels() {
    static const AnalysisKernels &chosen = analysis_kernels_at(simd_level());
    return chosen;
}

} // namespace svs
