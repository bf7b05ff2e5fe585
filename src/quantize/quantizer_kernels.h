// The quantizer's innermost loops, in a portable form (quantizer.cpp) and SIMD forms
// (x86/quantizer_sse2.cpp, x86/quantizer_avx2.cpp, x86/quantizer_avx512.cpp). Every form gives
// the bits of the portable one: lines are worked side by side, each with the very operations of
// the scalar code, and the result of every line is settled by integer comparisons with the same
// thresholds.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/cpu.h"

namespace svs {

// What initial_step needs of a granule's lines, without a logarithm per line. Each line x that
// is not 0 is |x| = m 2^e with 1 <= m < 2, so ln(x^2) = 2 (e ln 2 + ln m), and the sum of those
// is 2 ((E + c) ln 2 + ln M) with E the sum of the e and M 2^c (1 <= M < 2) the product of the
// m. The forms may multiply the m and add the squares in orders of their own (each product and
// sum stays within (lines + 8) units of 2^-53 of the exact one); the exponent sums are exact.
struct LogParts {
    double squares;        // the sum of x^2 over the lines
    double exponents;      // the sum of e
    double abs_exponents;  // the sum of |e|
    double product;        // the product of the m (below 2^576)
    int nonzero;           // lines that are not 0
    bool irregular;        // a line that is not 0 has a square that is no normal double
};

struct QuantizerKernels {
    // q[i] = quantize_value(float(|xr[i]| * f)) for 0 <= i < n; returns the overflow flags of
    // those values.
    int (*quantize_lines)(const double *xr, double f, int *q, int n);
    // The largest |xr[i]| for 0 <= i < n, 0 for none.
    double (*max_magnitude)(const double *xr, int n);
    // The parts of the sums of initial_step over the n lines (see LogParts).
    void (*log_parts)(const double *xr, int n, LogParts &parts);
    // The results of quantize_lines, from the roots of the lines (root[i] = |xr[i]|^(3/4) in
    // single precision, as line_roots gives them) and f34 = f^(3/4) (the table factor_root): the loops
    // quantize the same lines at many steps, and with the roots taken once a step costs one
    // multiply and add per line for the estimate of ROOT_MARGIN.
    int (*quantize_rooted)(const double *xr, const float *root, double f, float f34, int *q, int n);
    // root[i] = |xr[i]|^(3/4) for the n lines, within ROOT_ERROR (see there for tiny lines).
    void (*line_roots)(const double *xr, float *root, int n);
    // xr[i] *= factor, wide[i] *= root_factor and root[i] = wide[i] rounded to a float, for n
    // neighbouring lines: a band amplified with its roots.
    void (*scale_rooted)(double *xr, double *wide, float *root, int n, double factor, double root_factor);
    // err[i] = d * d with d = |xr[i]| - a * table[values[i]] for 0 <= i < n, each multiply and
    // subtraction rounded on its own: the squared error of every line that the noise of a band
    // sums, taken ahead of the sums (which keep their own orders). table is four_thirds of
    // 0..MAX_QUANTIZED, and every value lies in that range.
    void (*line_errors)(const double *xr, const int *values, const double *table, double a, double *err, int n);
};

// The forms for a level (those of the nearest lower level this build has); the quantizer uses
// the ones of simd_level(), the tests every level against the portable one.
// The kernel list of simd_level_at(level), and that of simd_level() (picked once).
const QuantizerKernels &quantizer_kernels_at(SimdLevel level);
const QuantizerKernels &quantizer_kernels();

int quantize_lines_portable(const double *xr, double f, int *q, int n);
double max_magnitude_portable(const double *xr, int n);
void log_parts_portable(const double *xr, int n, LogParts &parts);
int quantize_lines_sse2(const double *xr, double f, int *q, int n);
double max_magnitude_sse2(const double *xr, int n);
void log_parts_sse2(const double *xr, int n, LogParts &parts);
int quantize_lines_avx2(const double *xr, double f, int *q, int n);
double max_magnitude_avx2(const double *xr, int n);
void log_parts_avx2(const double *xr, int n, LogParts &parts);
int quantize_rooted_portable(const double *xr, const float *root, double f, float f34, int *q, int n);
void line_roots_portable(const double *xr, float *root, int n);
void scale_rooted_portable(double *xr, double *wide, float *root, int n, double factor, double root_factor);
void scale_rooted_avx2(double *xr, double *wide, float *root, int n, double factor, double root_factor);
int quantize_rooted_sse2(const double *xr, const float *root, double f, float f34, int *q, int n);
void line_roots_sse2(const double *xr, float *root, int n);
int quantize_rooted_avx2(const double *xr, const float *root, double f, float f34, int *q, int n);
int quantize_rooted_simd128(const double *xr, const float *root, double f, float f34, int *q, int n);
double max_magnitude_simd128(const double *xr, int n);
void line_roots_avx2(const double *xr, float *root, int n);
int quantize_rooted_avx512(const double *xr, const float *root, double f, float f34, int *q, int n);
void line_roots_avx512(const double *xr, float *root, int n);
void scale_rooted_avx512(double *xr, double *wide, float *root, int n, double factor, double root_factor);
void line_errors_portable(const double *xr, const int *values, const double *table, double a, double *err, int n);
void line_errors_avx2(const double *xr, const int *values, const double *table, double a, double *err, int n);
void line_errors_avx512(const double *xr, const int *values, const double *table, double a, double *err, int n);
void log_parts_avx512(const double *xr, int n, LogParts &parts);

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

// Lines whose squares are normal doubles: |x| from 2^-511 up to (not including) 2^512.
constexpr double REGULAR_FROM = 0x1p-511;
constexpr double REGULAR_BELOW = 0x1p512;
constexpr double LN2 = 0x1.62e42fefa39efp-1;

// quantize_value of x from T[8191] up.
int quantize_large(float x);

// The estimate of the rooted kernels, in single precision: y = root * f34 + 0.4054f, with each
// root within ROOT_ERROR (relative) of |xr|^(3/4) and f34 within 6e-8 of f^(3/4). With
// z = (|xr| f)^(3/4) exactly, y lies within 5.4e-7 y (the two errors, the product's and the
// sum's roundings, the constant's) of z + 0.4054. The quantizer's input is the float
// x = |xr| f (1 + e), |e| <= 2^-24 + 2^-53, and its thresholds T[k] = (k - 0.4054)^(4/3) (1 + t),
// |t| <= 2^-24; in the x^(3/4) + 0.4054 scale these move by at most 1.6e-7 y more. Where
// y(1 - ROOT_MARGIN) and y(1 + ROOT_MARGIN), each rounded to a float, truncate to the same
// k <= 8190, y stands at least (2^-18 - 2^-24) y = 3.7e-6 y from k and from k + 1, over five
// times the 7e-7 y all errors together can reach, so T[k] <= x < T[k + 1]: k is the result
// (0 below T[1], never the closed formula). Elsewhere quantize_line_exact decides from x
// itself. Estimates from 8191 up (and infinities, NaNs) are first lowered to ROOT_CLAMP,
// which never truncates alike.
//
// ROOT_ERROR holds for the single-precision roots line_roots takes (the line rounded to a
// float, two square roots and a product: 2.6e-7) from lines of at least ROOT_TINY_LINE, and
// for those the pre-emphasis and amplification scale in double precision and round again
// (6e-8 more). A smaller line has a root of no precision, but while the factor stays below
// ROOT_FACTOR_LIMIT it quantizes to 0 (|xr| f < 2^-10) and its estimate, below 0.42, says so;
// larger factors (steps far below any the loops reach) take the line by line quantizer.
constexpr double ROOT_ERROR = 3.2e-7;
constexpr float ROOT_MARGIN = 0x1p-18f;
constexpr float ROOT_CLAMP = 8191.0f;
constexpr double ROOT_TINY_LINE = 0x1p-100;
constexpr double ROOT_FACTOR_LIMIT = 0x1p90;

// The rooted estimate of one line, lowered to ROOT_CLAMP from there up (a NaN too).
inline float rooted_estimate(float root, float f34) {
    const float y = root * f34 + 0.4054f;
    return y < ROOT_CLAMP ? y : ROOT_CLAMP;
}

// quantize_value(float(|v| f)), from an estimate of the result: the line as quantize_lines
// takes it, for the few lines whose rooted estimate is too close to call. Raises flags.
int quantize_line_exact(double v, double f, int estimate, int &flags);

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
