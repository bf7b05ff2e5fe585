// Every SIMD form of the analysis stage must give the portable form's bits: the same inputs
// through each form this machine offers, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/analysis_simd.h"
#include "analysis/analysis_window.h"
#include "analysis/polyphase.h"
#include "analysis/psy_tables.h"

namespace svs {
namespace {

// Pairs a SIMD level with the name that SCOPED_TRACE prints, so a failing comparison says which
// form gave the differing bits.
struct Form {
    SimdLevel level;
    const char *name;
};

const Form simd_forms[] = {{SIMD_SSE2, "sse2"}, {SIMD_AVX2, "avx2"}, {SIMD_AVX512, "avx512"}};

// Values spread over many binades, signs mixed, as subband and FFT data are: the sums then
// round at every step, so a form that changed the order of any sum would be caught.
std::vector<double> signal(size_t n, unsigned seed) {
    // The engine is seeded on each call, so the same n and seed give the same vector within a run.
    // The tests call this again inside the per-form check and still hand every form the same data.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-20, 14);
    std::vector<double> v(n);
    // The mantissa lies in [-1, 1) and the exponent in -20..14, so magnitudes stay at or below
    // 2^14 = 16384. The compiler chooses which of the two draws comes first, so values may differ
    // between toolchains. That is harmless here because results are compared within one run, never
    // with stored numbers.
    for (double &x : v) x = std::ldexp(mant(rng), expo(rng));
    return v;
}

// Calls check with the kernel table of each SIMD level in simd_forms that simd_level_at confirms.
// The portable results are computed inside check, so nothing carries over between forms unless the
// check itself uses static buffers.
template <class F>
void for_each_form(F check) {
    int tried = 0;
    for (const Form &form : simd_forms) {
        // A level is taken only if simd_level_at returns it unchanged. Without this test, the
        // kernels of another level could be compared under this level's name.
        if (simd_level_at(form.level) != form.level) continue;
        SCOPED_TRACE(form.name);
        // A failed ASSERT inside check returns from the lambda only, so the remaining forms still
        // run.
        check(analysis_kernels_at(form.level));
        tried++;
    }
    // GTEST_SKIP returns from this helper and not from the calling test. Code after for_each_form
    // in a test therefore still runs, and must not rely on a form having been checked.
    if (tried == 0) GTEST_SKIP() << "this machine or build offers no SIMD form of the analysis stage";
}

// Runs the single-block long and short MDCT kernels on random tables instead of real transform
// tables. A form that exploited a symmetry of the real coefficients, and so rounded differently,
// would show up here.
TEST(AnalysisSimd, MdctFormsMatchPortable) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    for_each_form([&](const AnalysisKernels &form) {
        for (unsigned seed = 1; seed <= 20; seed++) {
            // The seed offsets keep the four inputs independent: terms use seeds 1 to 20, in 101
            // to 120, kernel 201 to 220 and window 301 to 320, so no two share a sequence.
            const std::vector<double> terms = signal(36 * 18, seed), in = signal(36, seed + 100);
            const std::vector<double> kernel = signal(12 * 6, seed + 200), window = signal(12, seed + 300);
            double want[18], got[18];
            // The flat vector of 36 * 18 = 648 doubles is passed as 36 contiguous rows of 18, the
            // row type the kernel takes. The 12 * 6 short kernel below is passed in the same way.
            portable.mdct_long(reinterpret_cast<const double(*)[18]>(terms.data()), in.data(), want);
            form.mdct_long(reinterpret_cast<const double(*)[18]>(terms.data()), in.data(), got);
            // memcmp is stricter than ==: it tells 0.0 from -0.0 and accepts a NaN only if its
            // bits are the same.
            EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << "long, seed " << seed;
            portable.mdct_short(reinterpret_cast<const double(*)[6]>(kernel.data()), window.data(), in.data(), want);
            form.mdct_short(reinterpret_cast<const double(*)[6]>(kernel.data()), window.data(), in.data(), got);
            EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << "short, seed " << seed;
        }
    });
}

// Checks the kernels that transform a whole granule in one call, giving 18 * 32 = 576 lines from
// two blocks of the same size, and then the alias reduction on those lines.
TEST(AnalysisSimd, MdctGranuleFormsMatchPortable) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    for_each_form([&](const AnalysisKernels &form) {
        for (unsigned seed = 1; seed <= 5; seed++) {
            const std::vector<double> terms = signal(36 * 18, seed), kernel = signal(12 * 6, seed + 1);
            const std::vector<double> window = signal(12, seed + 2);
            const std::vector<double> prev = signal(18 * 32, seed + 3), cur = signal(18 * 32, seed + 4);
            // Each block is 576 contiguous doubles viewed as 18 rows of 32. The kernels receive
            // the previous and the current block separately, so the two need not be adjacent in
            // memory.
            const auto *p = reinterpret_cast<const double(*)[32]>(prev.data());
            const auto *c = reinterpret_cast<const double(*)[32]>(cur.data());
            std::vector<double> want(576), got(576);
            portable.mdct_long_granule(reinterpret_cast<const double(*)[18]>(terms.data()), p, c, want.data());
            form.mdct_long_granule(reinterpret_cast<const double(*)[18]>(terms.data()), p, c, got.data());
            EXPECT_EQ(std::memcmp(want.data(), got.data(), 576 * sizeof(double)), 0) << "long, seed " << seed;
            portable.mdct_short_granule(reinterpret_cast<const double(*)[6]>(kernel.data()), window.data(), p, c,
                                        want.data());
            form.mdct_short_granule(reinterpret_cast<const double(*)[6]>(kernel.data()), window.data(), p, c,
                                    got.data());
            EXPECT_EQ(std::memcmp(want.data(), got.data(), 576 * sizeof(double)), 0) << "short, seed " << seed;

            // The alias reduction of the long lines, in place: both sides of every edge, each
            // from the values before the edge's butterflies.
            const std::vector<double> cs = signal(8, seed + 5), ca = signal(8, seed + 6);
            // The reduction works in place, so both forms must start from equal data. Copying
            // want, and not keeping the form's own short output, stops an earlier mismatch from
            // being reported again as an aliasing error.
            got = want;
            portable.alias_reduction(cs.data(), ca.data(), want.data());
            form.alias_reduction(cs.data(), ca.data(), got.data());
            EXPECT_EQ(std::memcmp(want.data(), got.data(), 576 * sizeof(double)), 0) << "aliasing, seed " << seed;
        }
    });
}

// Checks the filterbank in two steps, fold and matrix, first one call at a time and then by
// granule. The granule kernels are compared with the 18 portable single calls, so this also ties
// the granule layout to the single-call layout.
TEST(AnalysisSimd, PolyphaseFormsMatchPortable) {
    double matrix[32][64], by_column[64][32];
    make_polyphase_matrix(matrix);
    // The kernels take the matrix transposed, so that the 32 coefficients belonging to one folded
    // value k lie next to each other in by_column[k].
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 64; k++) by_column[k][i] = matrix[i][k];
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    for_each_form([&](const AnalysisKernels &form) {
        // A granule's span of history; every call's own 512 of it for the single-call forms.
        const std::vector<double> recent = signal(POLYPHASE_GRANULE_HISTORY, 7);
        // These arrays are static and keep their contents from one form to the next. The want
        // arrays are filled again for each form before they are compared.
        static double z_want[18][64], z_got[18][64], want[18][32], got[18][32];
        for (int call = 0; call < 18; call++) {
            // The history runs from newest to oldest, so later calls start lower: call 0 at 32 *
            // 17 = 544, call 17 at 0. With 512 values per call the span ends at 544 + 512 = 1056,
            // which the history must cover.
            const double *x = recent.data() + 32 * (17 - call);
            portable.polyphase_fold(analysis_window, x, z_want[call]);
            form.polyphase_fold(analysis_window, x, z_got[call]);
            EXPECT_EQ(std::memcmp(z_want[call], z_got[call], sizeof z_want[call]), 0) << "fold, call " << call;
            portable.polyphase_matrix(by_column, z_want[call], want[call]);
            // The form's matrix step gets the portable fold z_want as input, so an error in its
            // fold is not reported a second time as a matrix error.
            form.polyphase_matrix(by_column, z_want[call], got[call]);
            EXPECT_EQ(std::memcmp(want[call], got[call], sizeof want[call]), 0) << "matrix, call " << call;
        }
        // The single calls have just filled both arrays with the expected values. Without clearing
        // them, a granule kernel that wrote nothing would still pass.
        std::memset(z_got, 0, sizeof z_got);
        std::memset(got, 0, sizeof got);
        form.polyphase_fold_granule(analysis_window, recent.data(), z_got);
        EXPECT_EQ(std::memcmp(z_want, z_got, sizeof z_want), 0) << "granule fold";
        form.polyphase_matrix_granule(by_column, z_want, got);
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << "granule matrix";

        // The input of a granule, the extremes included.
        static int16_t pcm[576];
        for (int t = 0; t < 576; t++) pcm[t] = static_cast<int16_t>(recent[t] * 32767.0);
        // The two ends of the 16-bit range are set by hand, since -32768 has no positive
        // counterpart and is where a wrong conversion or negation would show.
        pcm[3] = -32768;
        pcm[100] = 32767;
        static double in_want[576], in_got[576];
        portable.polyphase_input(pcm, 576, in_want);
        form.polyphase_input(pcm, 576, in_got);
        EXPECT_EQ(std::memcmp(in_want, in_got, sizeof in_want), 0) << "input";
        // Pins the absolute result, which comparing two forms cannot do. Sample 3 of 576 lands at
        // index 575 - 3 = 572, so the input is reversed to newest first, and -32768 becomes
        // exactly -1.0.
        EXPECT_EQ(in_got[575 - 3], -1.0);
        // The 32 samples of a single call, and a count with a rest under eight.
        for (int count : {32, 20}) {
            // Clears what the 576-sample run left behind. Only the first count values are
            // compared: 32 is four groups of eight, while 20 is two groups and a rest of four.
            std::memset(in_got, 0, sizeof in_got);
            portable.polyphase_input(pcm, count, in_want);
            form.polyphase_input(pcm, count, in_got);
            EXPECT_EQ(std::memcmp(in_want, in_got, count * sizeof(double)), 0) << "input of " << count;
        }
    });
}

// The twiddles are random numbers and do not lie on the unit circle, so the output is no real
// spectrum. The test asks only whether both forms do the same arithmetic and round to float at the
// same places.
TEST(AnalysisSimd, FftStageFormsMatchPortable) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    for_each_form([&](const AnalysisKernels &form) {
        for (int n : {256, 1024}) {
            // Twiddles of the magnitude the recurrence gives, and a windowed-audio-like input.
            const std::vector<double> tw_re = signal(n, 11), tw_im = signal(n, 12);
            const std::vector<double> x = signal(n, 13);
            std::vector<float> re_want(n), im_want(n, 0.0f), re_got, im_got;
            // The largest input is about 16384 * 20000 = 3.3e8, far inside the range of a float,
            // so the additions of the stages have room to grow without reaching infinity.
            for (int k = 0; k < n; k++) re_want[k] = static_cast<float>(x[k] * 20000.0);
            // The stages overwrite re and im, so the form needs its own copies, taken before the
            // portable call.
            re_got = re_want;
            im_got = im_want;
            portable.fft_stages(re_want.data(), im_want.data(), n, tw_re.data(), tw_im.data());
            form.fft_stages(re_got.data(), im_got.data(), n, tw_re.data(), tw_im.data());
            EXPECT_EQ(std::memcmp(re_want.data(), re_got.data(), n * sizeof(float)), 0) << "re, n " << n;
            EXPECT_EQ(std::memcmp(im_want.data(), im_got.data(), n * sizeof(float)), 0) << "im, n " << n;
        }
    });
}

// The model's real transform: the windowed stages, then the leaves of each range of lines, on
// loud, quiet (near the power floor) and silent input.
TEST(AnalysisSimd, RealFftFormsMatchPortable) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    for_each_form([&](const AnalysisKernels &form) {
        for (int n : {256, 1024}) {
            const std::vector<double> tw_re = signal(n, 21), tw_im = signal(n, 22);
            const std::vector<double> w = signal(n, 23);
            std::vector<float> window(n);
            // The sign is dropped so that the window is nonnegative, while its values still spread
            // over many binades.
            for (int k = 0; k < n; k++) window[k] = static_cast<float>(std::fabs(w[k]));
            std::vector<int> reversed(n);
            // Builds the bit-reversed index of every k by walking bit upwards while top walks
            // down. For n = 256, k = 1 gives 128 and k = 3 gives 128 + 64 = 192.
            for (int k = 0; k < n; k++) {
                int r = 0;
                for (int bit = 1, top = n / 2; bit < n; bit <<= 1, top >>= 1)
                    if (k & bit) r |= top;
                reversed[k] = r;
            }
            // Seeded by n inside the check, so every form sees the same samples. The engine is
            // shared by the three kinds, so adding or reordering draws in one kind changes the
            // data of the kinds after it.
            std::mt19937 rng(n);
            for (int kind = 0; kind < 3; kind++) {
                SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind);
                std::vector<int16_t> samples(n);
                // Kind 0 covers the whole 16-bit range, kind 1 gives only -1, 0 and 1, and kind 2
                // is silence. rng() is unsigned, so 0 - 1 wraps around, and the conversion to 16
                // bits brings it back to -1.
                for (int16_t &v : samples)
                    v = kind == 0 ? static_cast<int16_t>(rng() % 65536 - 32768) : kind == 1 ? rng() % 3 - 1 : 0;
                std::vector<float> re_want(n), im_want(n), re_got(n), im_got(n);
                portable.fft_real_stages(samples.data(), window.data(), re_want.data(), im_want.data(), n,
                                         tw_re.data(), tw_im.data());
                form.fft_real_stages(samples.data(), window.data(), re_got.data(), im_got.data(), n, tw_re.data(),
                                     tw_im.data());
                // ASSERT, because the leaves below start from re_got and im_got. After a mismatch
                // here every leaf comparison would fail for the same reason.
                ASSERT_EQ(std::memcmp(re_want.data(), re_got.data(), n * sizeof(float)), 0) << "stages re";
                ASSERT_EQ(std::memcmp(im_want.data(), im_got.data(), n * sizeof(float)), 0) << "stages im";
                for (int range = 0; range < 3; range++) {
                    const int begin = range == 1 ? n / 4 : 0, end = range == 0 ? n / 4 : n / 2;
                    std::vector<float> want[3], got[3];
                    // All n / 2 entries are prefilled with -1 and later compared, not just those
                    // of the range. A form that wrote outside [begin, end) where the portable one
                    // does not would be caught.
                    for (int i = 0; i < 3; i++) want[i].assign(n / 2, -1.0f), got[i].assign(n / 2, -1.0f);
                    portable.fft_leaves(re_want.data(), im_want.data(), n, begin, end, tw_re.data(), tw_im.data(),
                                        reversed.data(), want[0].data(), want[1].data(), want[2].data());
                    form.fft_leaves(re_got.data(), im_got.data(), n, begin, end, tw_re.data(), tw_im.data(),
                                    reversed.data(), got[0].data(), got[1].data(), got[2].data());
                    for (int i = 0; i < 3; i++)
                        EXPECT_EQ(std::memcmp(want[i].data(), got[i].data(), n / 2 * sizeof(float)), 0)
                            << "leaves output " << i << ", lines " << begin << ".." << end;
                }
            }
        }
    });
}

// Arguments where the scalar functions branch: signs and zeros, the tan(pi/8) and pi/4 edges,
// the tiny-angle shortcut, far reductions, and the special values left to the scalar code.
std::vector<double> edge_arguments() {
    const double inf = std::numeric_limits<double>::infinity();
    // The list written out here has exactly 24 entries, and BatchedMathMatchesScalar pairs the
    // first 24 with each other, so the two must change together. 0x1.fffffffffffffp-28 is the
    // double just below 0x1p-27, which puts an argument on either side of that edge.
    std::vector<double> v = {0.0,  -0.0,  1e-300, -1e-300, 0x1p-27, -0x1p-27, 0x1.fffffffffffffp-28,
                             0.4142135623730950, 0.41421356237309515, 0.7853981633974483, -0.7853981633974483,
                             0.7853981633974484, 1.5707963267948966, 3.14159265358979, -3.14159265358979,
                             9.42477796076938, -9.42477796076938, 1e5, -1e5, 823549.6, 1e300,
                             inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> angle(-10.0, 10.0);
    for (int i = 0; i < 2000; i++) v.push_back(angle(rng));
    for (double x : signal(2000, 18)) v.push_back(x);
    return v;
}

TEST(AnalysisSimd, BatchedMathMatchesScalar) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    const std::vector<double> a = edge_arguments();
    const int n = static_cast<int>(a.size());
    // atan2 over every pair of a short list, and over the long list against a shifted copy.
    std::vector<double> ys, xs;
    // Gives 24 * 24 = 576 pairs, so each special value appears as y and as x against all the
    // others, including the four sign combinations of zero.
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 24; j++) {
            ys.push_back(a[i]);
            xs.push_back(a[j]);
        }
    // Here n is 24 + 2000 + 2000 = 4024, which has no factor in common with 7, so the index step
    // visits each element exactly once as x. No element meets itself, since 6i + 3 is odd and n is
    // even.
    for (int i = 0; i < n; i++) {
        ys.push_back(a[i]);
        xs.push_back(a[(i * 7 + 3) % n]);
    }
    const int m = static_cast<int>(ys.size());
    for_each_form([&](const AnalysisKernels &form) {
        std::vector<double> want(m), got(m);
        portable.atan2_batch(ys.data(), xs.data(), want.data(), m);
        form.atan2_batch(ys.data(), xs.data(), got.data(), m);
        for (int i = 0; i < m; i++)
            EXPECT_EQ(std::memcmp(&want[i], &got[i], sizeof(double)), 0) << "atan2(" << ys[i] << ", " << xs[i] << ")";
        // Shorter batches take the passes of fewer groups and the rest of under eight.
        for (int len : {3, 8, 15, 16, 24, 40, 56, 63, 72, 120}) {
            // Entry 500 is the pair a[20], a[20], so even the shortest batch has 1e300 and
            // infinities among its arguments. The offset is not a multiple of eight, so values
            // also sit in other lanes than in the full run, and the result must not depend on
            // that.
            std::vector<double> part(len);
            form.atan2_batch(ys.data() + 500, xs.data() + 500, part.data(), len);
            EXPECT_EQ(std::memcmp(want.data() + 500, part.data(), len * sizeof(double)), 0) << "atan2 batch of " << len;
        }
        std::vector<double> s_want(n), c_want(n), s_got(n), c_got(n);
        portable.sincos_batch(a.data(), s_want.data(), c_want.data(), n);
        form.sincos_batch(a.data(), s_got.data(), c_got.data(), n);
        // Compared one by one, and not as a block, so that a failure prints the argument that
        // caused it.
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(std::memcmp(&s_want[i], &s_got[i], sizeof(double)), 0) << "sin " << a[i];
            EXPECT_EQ(std::memcmp(&c_want[i], &c_got[i], sizeof(double)), 0) << "cos " << a[i];
        }
    });
}

TEST(AnalysisSimd, UnpredictabilityFormsMatchPortable) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    // Magnitudes with zeros (m + |rp| = 0 gives 0), predictions of both signs, real cosines.
    const int n = 203;
    std::vector<double> m = signal(n, 31), rp = signal(n, 32), cp = signal(n, 33), sp = signal(n, 34),
                        cpp = signal(n, 35), spp = signal(n, 36);
    // A step of 7 moves the zeros through every position of a group of eight: 0, 7, 6, 5 and so
    // on. The zero divisor is thus met in each lane next to ordinary values.
    for (int i = 0; i < n; i += 7) m[i] = rp[i] = 0.0;
    // Magnitudes must not be negative. The same m also feeds sqrt_batch below, where a negative
    // value would give NaN.
    for (double &x : m) x = std::fabs(x);
    for_each_form([&](const AnalysisKernels &form) {
        std::vector<double> want(n), got(n);
        portable.unpredictability_batch(m.data(), rp.data(), cp.data(), sp.data(), cpp.data(), spp.data(), want.data(), n);
        form.unpredictability_batch(m.data(), rp.data(), cp.data(), sp.data(), cpp.data(), spp.data(), got.data(), n);
        EXPECT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(double)), 0);
        portable.sqrt_batch(m.data(), want.data(), n);
        form.sqrt_batch(m.data(), got.data(), n);
        EXPECT_EQ(std::memcmp(want.data(), got.data(), n * sizeof(double)), 0);
    });
}

TEST(AnalysisSimd, BatchedLogAndExpMatchScalar) {
    const double inf = std::numeric_limits<double>::infinity();
    // The model's arguments (quotients from 0.01 up, exponents of tens of decibels) and the
    // edges: subnormals, zero, negatives, the sqrt(2) fold, the range limits, NaN.
    std::vector<double> a = {0.0, -0.0, -1.0, 4.9e-324, 0x1p-1022, 0x1.fffffffffffffp-1023, 1.0,
                             1.4142135623730951, 1.4142135623730949, 0.01, 700.0, -700.0, 700.5,
                             -700.5, 709.9, -746.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> db(-8.0, 0.0), quotient(0.0, 40.0);
    for (int i = 0; i < 2000; i++) a.push_back(db(rng));
    for (int i = 0; i < 2000; i++) a.push_back(quotient(rng));
    // These reach about 1.6e7. They give log large arguments, and exp many above about 709.78,
    // where the result overflows to infinity.
    for (double x : signal(2000, 24)) a.push_back(std::fabs(x) * 1e3);
    const int n = static_cast<int>(a.size());
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    for_each_form([&](const AnalysisKernels &form) {
        std::vector<double> want(n), got(n);
        // One list serves both functions, so log also meets negative numbers, zero and the
        // infinities, and exp meets arguments on both sides of overflow and underflow. NaN results
        // must agree in their bits as well.
        portable.log_batch(a.data(), want.data(), n);
        form.log_batch(a.data(), got.data(), n);
        for (int i = 0; i < n; i++) EXPECT_EQ(std::memcmp(&want[i], &got[i], sizeof(double)), 0) << "log " << a[i];
        portable.exp_batch(a.data(), want.data(), n);
        form.exp_batch(a.data(), got.data(), n);
        for (int i = 0; i < n; i++) EXPECT_EQ(std::memcmp(&want[i], &got[i], sizeof(double)), 0) << "exp " << a[i];
    });
}

// The spread sums on the model's own matrices (the SIMD forms lean on their rows being 0 outside
// [first, last]), long and short, at every rate, over values of many sizes; a form writes no
// sum beyond the last group of four.
TEST(AnalysisSimd, SpreadSumFormsMatchPortable) {
    const AnalysisKernels &portable = analysis_kernels_at(SIMD_PORTABLE);
    // One table object is refilled for each rate. The sides below point into it, so they are built
    // anew after each load and are valid only until the next one.
    static PsyTables t;
    for (double rate : {32000.0, 44100.0, 48000.0}) {
        psy_load_tables(t, rate);
        const std::vector<double> raw = signal(PSY_SPREAD_ROWS, static_cast<unsigned>(rate));
        const std::vector<double> raw2 = signal(PSY_SPREAD_ROWS, static_cast<unsigned>(rate) + 1);
        std::vector<double> v(PSY_SPREAD_ROWS), v2(PSY_SPREAD_ROWS);
        for (int k = 0; k < PSY_SPREAD_ROWS; k++) {
            // The different scales, 1e6 and 1e3, keep the two sets apart, so a pair kernel that
            // swapped or mixed them would fail.
            v[k] = std::fabs(raw[k]) * 1e6;
            v2[k] = std::fabs(raw2[k]) * 1e3;
        }
        // Gathers the arguments of spread_sums for one block length, so that long and short share
        // one loop. It borrows the tables by pointer and reference and copies only the row count.
        struct Side {
            const double (*by_row)[PSY_LONG_MAX];
            const int *first, *last;
            const SpreadColumns &columns;
            int rows;
        };
        const Side sides[] = {{t.spreading, t.spread_first, t.spread_last, t.spreading_columns, t.long_count},
                              {t.spreading_short, t.spread_first_short, t.spread_last_short, t.spreading_short_columns,
                               t.short_count}};
        for (const Side &side : sides)
            for_each_form([&](const AnalysisKernels &form) {
                // -1.0 marks an element that was never written.
                std::vector<double> want(PSY_SPREAD_ROWS, -1.0), got(PSY_SPREAD_ROWS, -1.0);
                portable.spread_sums(side.by_row, side.first, side.last, side.columns, side.rows, v.data(), want.data());
                form.spread_sums(side.by_row, side.first, side.last, side.columns, side.rows, v.data(), got.data());
                // Only the real rows are compared. A form may fill its last group of four
                // completely, so with 10 rows in 3 groups the elements 10 and 11 may hold
                // anything, while those from 12 on must stay untouched.
                EXPECT_EQ(std::memcmp(want.data(), got.data(), side.rows * sizeof(double)), 0)
                    << "rate " << rate << ", rows " << side.rows;
                const int written = PSY_SPREAD_GROUP * side.columns.groups;
                for (int b = written; b < PSY_SPREAD_ROWS; b++) EXPECT_EQ(got[b], -1.0) << b;

                // The pair: each set as the single sums give it, with nothing written past the groups.
                std::vector<double> want2(PSY_SPREAD_ROWS, -1.0), got1(PSY_SPREAD_ROWS, -1.0),
                    got2(PSY_SPREAD_ROWS, -1.0);
                // The second set needs its own portable reference. The first set reuses want from
                // the single-sum check above.
                portable.spread_sums(side.by_row, side.first, side.last, side.columns, side.rows, v2.data(),
                                     want2.data());
                form.spread_sums_pair(side.by_row, side.first, side.last, side.columns, side.rows, v.data(), v2.data(),
                                      got1.data(), got2.data());
                EXPECT_EQ(std::memcmp(want.data(), got1.data(), side.rows * sizeof(double)), 0) << "pair, first set";
                EXPECT_EQ(std::memcmp(want2.data(), got2.data(), side.rows * sizeof(double)), 0) << "pair, second set";
                // Both outputs were prefilled with -1.0, so an element left alone in each adds up
                // to -2.0.
                for (int b = written; b < PSY_SPREAD_ROWS; b++) EXPECT_EQ(got1[b] + got2[b], -2.0) << b;
            });
    }
}

} // namespace
} // namespace svs
