// Batched forms of m_atan2, m_sin, m_cos, m_log and m_exp, for the loops that take them over many independent
// arguments. Each result is the very double the scalar function gives for that argument: the
// vector forms repeat the scalar code's operations lane by lane, evaluating both sides of a
// branch and keeping the side the scalar code would take, and leave any group of arguments the
// scalar code treats specially (NaN, infinities, angles beyond the exact reduction) to the
// scalar function itself.
#pragma once

#include "common/cpu.h"

namespace svs {

// out[i] = m_atan2(y[i], x[i]) for i < n.
void m_atan2_batch_portable(const double *y, const double *x, double *out, int n);

// s[i] = m_sin(x[i]) and c[i] = m_cos(x[i]) for i < n.
void m_sincos_batch_portable(const double *x, double *s, double *c, int n);

// out[i] = m_log(x[i]) and out[i] = m_exp(x[i]) for i < n.
void m_log_batch_portable(const double *x, double *out, int n);
void m_exp_batch_portable(const double *x, double *out, int n);

#if defined(SVS_X86)
// Four arguments at a time; callable only where the processor has AVX2.
void m_atan2_batch_avx2(const double *y, const double *x, double *out, int n);
void m_sincos_batch_avx2(const double *x, double *s, double *c, int n);
void m_log_batch_avx2(const double *x, double *out, int n);
void m_exp_batch_avx2(const double *x, double *out, int n);
// Eight arguments at a time; callable only where the processor has AVX-512 (F, DQ, BW, VL).
void m_atan2_batch_avx512(const double *y, const double *x, double *out, int n);
void m_sincos_batch_avx512(const double *x, double *s, double *c, int n);
void m_log_batch_avx512(const double *x, double *out, int n);
void m_exp_batch_avx512(const double *x, double *out, int n);
#endif

} // namespace svs
