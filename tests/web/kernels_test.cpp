// The WebAssembly build's SIMD128 kernels against the portable routines they stand for, run in
// Node (scripts/test-web): the rooted quantizer on the lines around every threshold of the
// quantizer, at factors from overflow to coarse and at lengths that leave every tail; the
// largest magnitude over lines with signs, zeros of both signs, infinities and NaNs; the
// polyphase matrixing and the FFT stages of both sizes on random data, bit for bit.
// Prints each difference and exits with 1 when there is one.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analysis/analysis_simd.h"
#include "quantize/quantizer_kernels.h"

using namespace svs;

namespace {

int failures = 0;

void check(bool ok, const char *what, double detail) {
    if (ok) return;
    if (failures++ < 20) std::printf("FAIL %s (%g)\n", what, detail);
}

template <typename T>
bool same_bits(const T *a, const T *b, int n) {
    return std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n)) == 0;
}

unsigned seed = 7;
double noise(double scale) {
    seed = seed * 1103515245u + 12345u;
    return scale * (static_cast<double>((seed >> 8) & 0xffffff) / 8388608.0 - 1.0);
}

float from_bits(int32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

} // namespace

int main() {
    const QuantizerKernels &k = quantizer_kernels_at(SIMD_PORTABLE);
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

    const AnalysisKernels &a = analysis_kernels();
    for (int round = 0; round < 50; round++) {
        static double matrix[64][32], z[18][64], out_a[18][32], out_b[18][32];
        for (auto &row : matrix)
            for (double &v : row) v = noise(1.0);
        for (auto &row : z)
            for (double &v : row) v = noise(round % 2 ? 1.0 : 1e-5);
        a.polyphase_matrix_granule(matrix, z, out_a);
        polyphase_matrix_granule_portable(matrix, z, out_b);
        check(same_bits(&out_a[0][0], &out_b[0][0], 18 * 32), "polyphase_matrix_granule", round);
        a.polyphase_matrix(matrix, z[3], out_a[0]);
        polyphase_matrix_portable(matrix, z[3], out_b[0]);
        check(same_bits(out_a[0], out_b[0], 32), "polyphase_matrix", round);
    }
    for (int n : {256, 1024}) {
        std::vector<double> tw_re(n), tw_im(n);
        for (int i = 0; i < n; i++) tw_re[i] = noise(1.0), tw_im[i] = noise(1.0);
        std::vector<int16_t> samples(n);
        std::vector<float> window(n), re_a(n), im_a(n), re_b(n), im_b(n);
        for (int round = 0; round < 20; round++) {
            for (int i = 0; i < n; i++) {
                samples[i] = static_cast<int16_t>(noise(round % 3 ? 32767.0 : 300.0));
                window[i] = static_cast<float>(noise(1.0));
                re_a[i] = re_b[i] = static_cast<float>(noise(1000.0));
                im_a[i] = im_b[i] = static_cast<float>(noise(1000.0));
            }
            a.fft_stages(re_a.data(), im_a.data(), n, tw_re.data(), tw_im.data());
            fft_stages_portable(re_b.data(), im_b.data(), n, tw_re.data(), tw_im.data());
            check(same_bits(re_a.data(), re_b.data(), n) && same_bits(im_a.data(), im_b.data(), n), "fft_stages", n);
            a.fft_real_stages(samples.data(), window.data(), re_a.data(), im_a.data(), n, tw_re.data(), tw_im.data());
            fft_real_stages_portable(samples.data(), window.data(), re_b.data(), im_b.data(), n, tw_re.data(),
                                               tw_im.data());
            check(same_bits(re_a.data(), re_b.data(), n) && same_bits(im_a.data(), im_b.data(), n), "fft_real_stages",
                  n);
        }
    }

    std::printf("%s: SIMD128 kernels against the portable ones over %d lines\n", failures ? "FAILED" : "ok", n);
    return failures ? 1 : 0;
}
