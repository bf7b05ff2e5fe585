/*
 * Applies the scalar functions one element at a time; the AVX2 batches fall back on these loops
 * for leftover and special arguments.
 */
#include "common/mathfn_batch.h"

#include "common/mathfn.h"

namespace svs {

void m_atan2_batch_portable(const double *y, const double *x, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = m_atan2(y[i], x[i]);
}

void m_sincos_batch_portable(const double *x, double *s, double *c, int n) {
    for (int i = 0; i < n; i++) {
        s[i] = m_sin(x[i]);
        // x[i] is read again after s[i] is written, so s must not be x.
        c[i] = m_cos(x[i]);
    }
}

void m_log_batch_portable(const double *x, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = m_log(x[i]);
}

void m_exp_batch_portable(const double *x, double *out, int n) {
    // out may be x itself: each element is read before it is overwritten.
    for (int i = 0; i < n; i++) out[i] = m_exp(x[i]);
}

} // namespace svs
