// The WebAssembly build's SIMD128 kernels against the portable routines they stand for, run in
// Node (scripts/test-web): the rooted quantizer on the lines around every threshold of the
// quantizer, at factors from overflow to coarse and at lengths that leave every tail, and the
// largest magnitude over lines with signs, zeros of both signs, infinities and NaNs.
// Prints each difference and exits with 1 when there is one.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quantize/quantizer_kernels.h"

using namespace svs;

namespace {

int failures = 0;

void check(bool ok, const char *what, double detail) {
    if (ok) return;
    if (failures++ < 20) std::printf("FAIL %s (%g)\n", what, detail);
}

float from_bits(int32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

} // namespace

int main() {
    const QuantizerKernels &k = quantizer_kernels(SIMD_PORTABLE);
    // Lines a few floats either side of every threshold, both signs, and a stride over the range.
    std::vector<double> xr;
    const int32_t *by_k = quantizer_detail::thresholds_by_k();
    for (int t = 1; t <= quantizer_detail::FORMULA_FROM; t++)
        for (int d = -2; d <= 2; d++) xr.push_back((d & 1 ? -1.0 : 1.0) * from_bits(by_k[t] + d));
    for (int32_t b = 0; b < 0x48213c94; b += 40009) xr.push_back(from_bits(b));
    const int n = static_cast<int>(xr.size());
    std::vector<float> root(n);
    k.line_roots(xr.data(), root.data(), n);
    for (double f : {1.0, 0.001, 37.5, 1.0 / 1024, 3.0e4, 1.0e12}) {
        const float f34 = static_cast<float>(std::sqrt(f) * std::sqrt(std::sqrt(f)));
        for (int len : {n, n - 1, n - 2, 7, 3}) {
            std::vector<int> a(len), b(len);
            const int fa = k.quantize_rooted(xr.data(), root.data(), f, f34, a.data(), len);
            const int fb = quantize_rooted_portable(xr.data(), root.data(), f, f34, b.data(), len);
            check(fa == fb, "quantize_rooted flags", f);
            for (int i = 0; i < len; i++) check(a[i] == b[i], "quantize_rooted value", xr[i]);
        }
    }

    const double specials[] = {0.0, -0.0, 1.0, -3.5, 1e-300, -1e300, INFINITY, -INFINITY, NAN, -NAN, 2.0, -2.5};
    unsigned seed = 7;
    for (int len = 0; len <= 40; len++)
        for (int round = 0; round < 200; round++) {
            double v[40];
            for (int i = 0; i < len; i++) {
                seed = seed * 1103515245u + 12345u;
                v[i] = (seed >> 28) < 4 ? specials[(seed >> 8) % 12] : ((seed >> 9) % 20001 - 10000) / 97.0;
            }
            const double a = k.max_magnitude(v, len);
            const double b = max_magnitude_portable(v, len);
            check(std::memcmp(&a, &b, sizeof a) == 0, "max_magnitude", b);
        }

    std::printf("%s: SIMD128 kernels against the portable ones over %d lines\n", failures ? "FAILED" : "ok", n);
    return failures ? 1 : 0;
}
