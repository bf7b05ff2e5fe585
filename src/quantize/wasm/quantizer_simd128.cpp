// WebAssembly SIMD128 forms of the quantizer's two hottest kernels, lane for lane the
// portable routines: the same single-precision estimate with the same roundings, and the same
// comparisons, so that every result is the portable one's.
#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>

#include "quantize/quantizer_kernels.h"

namespace svs {

int quantize_rooted_simd128(const double *xr, const float *root, double f, float f34, int *q, int n) {
    using namespace quantizer_detail;
    const v128_t f34v = wasm_f32x4_splat(f34);
    const v128_t offset = wasm_f32x4_splat(0.4054f);
    const v128_t clamp = wasm_f32x4_splat(ROOT_CLAMP);
    const v128_t below = wasm_f32x4_splat(1.0f - ROOT_MARGIN);
    const v128_t above = wasm_f32x4_splat(1.0f + ROOT_MARGIN);
    int flags = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // pmin(clamp, y) is y < clamp ? y : clamp, rooted_estimate lane by lane (NaN included).
        const v128_t y = wasm_f32x4_pmin(clamp, wasm_f32x4_add(wasm_f32x4_mul(wasm_v128_load(root + i), f34v), offset));
        // The estimates lie in [0.4, 8192]: truncation saturates nowhere.
        const v128_t lo = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(y, below));
        const v128_t hi = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(y, above));
        wasm_v128_store(q + i, lo);
        const v128_t same = wasm_i32x4_eq(lo, hi);
        if (wasm_i32x4_all_true(same)) continue;
        const int clear = static_cast<int>(wasm_i32x4_bitmask(same));
        int32_t estimate[4];
        wasm_v128_store(estimate, hi);
        for (int k = 0; k < 4; k++)
            if (!((clear >> k) & 1)) q[i + k] = quantize_line_exact(xr[i + k], f, estimate[k], flags);
    }
    if (i < n) flags |= quantize_rooted_portable(xr + i, root + i, f, f34, q + i, n - i);
    return flags;
}

double max_magnitude_simd128(const double *xr, int n) {
    v128_t m = wasm_f64x2_splat(0.0);
    int i = 0;
    // pmax(m, a) is m < a ? a : m, the portable comparison lane by lane (a NaN is passed over).
    for (; i + 2 <= n; i += 2) m = wasm_f64x2_pmax(m, wasm_f64x2_abs(wasm_v128_load(xr + i)));
    double lanes[2];
    wasm_v128_store(lanes, m);
    double result = 0.0;
    for (double v : lanes)
        if (v > result) result = v;
    const double rest = max_magnitude_portable(xr + i, n - i);
    return rest > result ? rest : result;
}

} // namespace svs
