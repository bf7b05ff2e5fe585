// The quantizer's innermost loops, in a portable form (quantizer.cpp) and SIMD forms
// (x86/quantizer_sse2.cpp, x86/quantizer_avx2.cpp). Every form gives the bits of the portable
// one: lines are worked side by side, each with the very operations of the scalar code, and the
// result of every line is settled by integer comparisons with the same thresholds.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/cpu.h"

namespace svs {

struct QuantizerKernels {
    // q[i] = quantize_value(float(|xr[i]| * f)) for 0 <= i < n; returns the overflow flags of
    // those values.
    int (*quantize_lines)(const double *xr, double f, int *q, int n);
    // The largest |xr[i]| for 0 <= i < n, 0 for none.
    double (*max_magnitude)(const double *xr, int n);
    // ln(xr[i]^2) into out[i] for the n lines, within ROUGH_LOG_ERROR of m_log's value (which
    // the portable form gives exactly); 0 for a line that is 0.
    void (*rough_log_squares)(const double *xr, double *out, int n);
};

// The forms for a level (those of the nearest lower level this build has); the quantizer uses
// the ones of simd_level(), the tests every level against the portable one.
const QuantizerKernels &quantizer_kernels(SimdLevel level);

int quantize_lines_portable(const double *xr, double f, int *q, int n);
double max_magnitude_portable(const double *xr, int n);
void log_squares_portable(const double *xr, double *out, int n);
int quantize_lines_sse2(const double *xr, double f, int *q, int n);
double max_magnitude_sse2(const double *xr, int n);
void rough_log_squares_sse2(const double *xr, double *out, int n);
int quantize_lines_avx2(const double *xr, double f, int *q, int n);
double max_magnitude_avx2(const double *xr, int n);
void rough_log_squares_avx2(const double *xr, double *out, int n);

namespace quantizer_detail {

// The bit pattern of a float as a signed integer: for non-negative floats it orders like the
// float itself, so the threshold search runs on integer comparisons.
inline int32_t float_bits(float x) {
    int32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The thresholds as bit patterns in the order of k: by_k[k] = T[k] for k = 1..8191, by_k[0]
// below every input and by_k[8192] above every input. by_k[8191] = T[8191] is where the
// closed formula takes over from the thresholds.
const int32_t *thresholds_by_k();
constexpr int FORMULA_FROM = 8191;

// The estimate y = sqrt(x) sqrt(sqrt(x)) + 0.4054, every step a correctly rounded single
// precision operation (the same in every form), lies within a few units in its last place of
// the exact x^(3/4) + 0.4054, and a threshold within half a unit of its exact value, so where y
// stands farther than ESTIMATE_MARGIN * y from every integer, its integer part is the result
// and no threshold needs reading. The margin is some sixteen times the worst error. It was
// checked on every float below T[8191] (all 1.2e9 of them, each form against the tree); the
// tests keep checking the floats around every threshold, where an estimate could err.
constexpr float ESTIMATE_MARGIN = 0x1p-18f;

// The rough logarithms of initial_step: m_log's series for ln m = 2 atanh(s), |s| <= 0.1716,
// cut after the s^15 term (the rest is below 1.2e-14) and without its double-double carries;
// with the roundings and m_log's own error they stay within 5e-13 of m_log for every normal
// square. initial_step takes the estimate they give only where it is decided with twenty
// times that error to spare, and sums m_log itself otherwise.
constexpr int ROUGH_LOG_TERMS = 7;
constexpr double ROUGH_LOG_ERROR = 1e-11;
constexpr double LN2 = 0x1.62e42fefa39efp-1;

// quantize_value of x from T[8191] up.
int quantize_large(float x);

// The k with by_k[k] <= b < by_k[k + 1], found from an estimate: whatever the estimate, these
// comparisons alone decide, so a poor estimate costs time, never a different result.
inline int settle(int32_t b, int k, const int32_t *by_k) {
    if (k > FORMULA_FROM) k = FORMULA_FROM;
    if (k < 0) k = 0;
    while (b >= by_k[k + 1]) k++;
    while (b < by_k[k]) k--;
    return k;
}

} // namespace quantizer_detail

} // namespace svs
