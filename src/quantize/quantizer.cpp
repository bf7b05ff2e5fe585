#include "quantize/quantizer.h"

#include <cstdint>
#include <cmath>
#include <cstring>

#include "common/cpu.h"
#include "common/mathfn.h"
#include "quantize/quantizer_kernels.h"

namespace svs {

const float quant_thresholds[8191] = {
#include "quantize/quant_thresholds.inc"
};

namespace {

using quantizer_detail::float_bits;

// The amplification step of one scalefactor unit when scalefac_scale is 0 (2^(1/2)).
constexpr double IFQSTEP = 1.414213562;

// Where the trees of the threshold array start.
constexpr int LOWER_TREE = 1;     // T[1..4095], root T[2048]
constexpr int UPPER_TREE = 4096;  // T[4097..8191], root T[6144]
constexpr int SMALL_ROOT = 5;     // T[128]
constexpr int SMALL_TREE = 6;     // T[1..127], root T[64]
constexpr int TREE_LEVELS = 13;   // 8191 = 2^13 - 1 thresholds

// Steps the loops reach: initial_step gives -170..-70 (more above -70 only with many zero
// lines), the search and the inner loop rise from there. Others are computed when asked.
constexpr int STEP_TABLE_MIN = -400;
constexpr int STEP_TABLE_MAX = 400;

// ifqstep^n, n = 0..2 * 3 (pretab reaches 3): for the usual ifqstep, sqrt(2), the powers are
// taken once per encoder start with the same power function instead of per band and pass.
constexpr int PREEMPHASIS_POWERS = 7;

// The thresholds in the order of k, walked out of the pre-order tree.
void in_order(int32_t by_k[8193], const int32_t tree[8191], int node, int levels, int &k) {
    if (levels == 0) return;
    in_order(by_k, tree, node + 1, levels - 1, k);
    by_k[k++] = tree[node];
    in_order(by_k, tree, node + (1 << (levels - 1)), levels - 1, k);
}

// The thresholds as bit patterns, in tree order (t) and in the order of k (by_k). Constant, so
// built once per process.
struct ThresholdBits {
    int32_t t[8191];
    int32_t by_k[8193];
    ThresholdBits() {
        for (int i = 0; i < 8191; i++) t[i] = float_bits(quant_thresholds[i]);
        int k = 1;
        in_order(by_k, t, 0, TREE_LEVELS, k);
        by_k[0] = INT32_MIN;
        by_k[8192] = INT32_MAX;
    }
};
const ThresholdBits tree;

// The quantizer's tables. They depend on nothing, not even the sample rate, so one set serves
// every conversion: built by the first caller and only read afterwards.
struct QuantTables {
    double four_thirds[MAX_QUANTIZED + 1];
    // 2^(s/4) for the integer steps s of the table range, so that the loops' thousands of
    // trials per second do not each call the power function for the same few values.
    double step_power[STEP_TABLE_MAX - STEP_TABLE_MIN + 1];
    // For the same steps, the factor that scales a line before quantizing and its root.
    double step_factor[STEP_TABLE_MAX - STEP_TABLE_MIN + 1];
    float factor_root[STEP_TABLE_MAX - STEP_TABLE_MIN + 1];
    // The largest root that quantizes to 0 at each of them.
    float zero_limit[STEP_TABLE_MAX - STEP_TABLE_MIN + 1];
    double sqrt2_power[PREEMPHASIS_POWERS]; // m_pow(m_sqrt(2.0), n)
};

const QuantTables &tables();

inline const QuantizerKernels &kernels() { return quantizer_kernels(); }

// Walks levels levels of the pre-order tree that starts at node, adding to base.
inline int walk(int32_t b, int node, int base, int levels) {
    for (int half = 1 << (levels - 1); half > 0; half >>= 1) {
        if (b < tree.t[node]) {
            node += 1;
        } else {
            node += half;
            base += half;
        }
    }
    return base;
}

inline double magnitude(double v) { return v < 0.0 ? -v : v; }

// The magnitude as the noise measure takes it: it differs from magnitude only for -0 (+0 here),
// which squares to the same error, and it needs no branch on the sign, which the processor
// could not predict.
inline double noise_magnitude(double v) { return std::fabs(v); }

inline int any_scfsi(const SideInfo &side, int ch) {
    return side.scfsi[ch][0] || side.scfsi[ch][1] || side.scfsi[ch][2] || side.scfsi[ch][3];
}

// The scfsi group (0..3) of long band b.
inline int scfsi_group(int b) { return b < 6 ? 0 : b < 11 ? 1 : b < 16 ? 2 : 3; }

// |x|^(3/4) as sqrt(|x|) sqrt(sqrt(|x|)): three correctly rounded steps, within 3.5 units of
// 2^-53.
inline double root34(double x) {
    const double r = m_sqrt(std::fabs(x));
    return r * m_sqrt(r);
}

// The correctly rounded single-precision square root, as sqrtps gives it: the double root of a
// float rounded to float is that (a double carries more than twice a float's digits plus two),
// and m_sqrt takes no C runtime's square root.
inline float float_sqrt(float x) { return static_cast<float>(m_sqrt(static_cast<double>(x))); }

// |x|^(3/4) in single precision: x rounded to a float, then two square roots and a product,
// each correctly rounded (2.6e-7 together, relative, for a line from ROOT_TINY_LINE up).
inline float root34f(double x) {
    const float r = float_sqrt(static_cast<float>(std::fabs(x)));
    return r * float_sqrt(r);
}

// What scales a band: the factor of its lines and, for the roots the loops keep (if any), the
// factor of the roots. A root scaled so stays within ROOT_ERROR of the root of its scaled line:
// the wide root takes at most 6 units of 2^-53 per scaling (root_factor's own error, its
// product's and 3/4 of the line's product) and a line is scaled fewer than 20 times (its
// scalefactor ends at 16, pre-emphasis comes once), then one rounding to single precision.
struct Scaling {
    double factor;
    double root_factor;
    LineRoots *roots;
    uint64_t blocks[2]; // bit b % 64 of word b / 64: block b holds a root that changed
    // Neighbouring bands scaled by the same factors go through the kernel as one run of lines
    // (each line's operations are its own, so the run gives the bits of band after band): the
    // run [run_first, run_end) of run_xr waits for the next band, with its factors.
    double *run_xr;
    int run_first, run_end;
    double run_factor, run_root_factor;
};

Scaling scaling(double factor, LineRoots *roots) {
    return Scaling{factor, roots ? root34(factor) : 0.0, roots, {0, 0}, nullptr, 0, 0, 0.0, 0.0};
}

// The bits of blocks first..last (first <= last < 128) in a pair of words.
static_assert(ROOT_BLOCKS <= 128, "two words of block bits");
inline void mark_blocks(uint64_t blocks[2], int first, int last) {
    for (int w = 0; w < 2; w++) {
        const int lo = first - 64 * w, hi = last - 64 * w; // the range within word w
        if (hi < 0 || lo > 63) continue;
        const int from = lo < 0 ? 0 : lo, to = hi > 63 ? 63 : hi;
        const uint64_t upto = to == 63 ? ~uint64_t(0) : (uint64_t(1) << (to + 1)) - 1;
        blocks[w] |= upto & ~((uint64_t(1) << from) - 1);
    }
}

void take_block_maxima(LineRoots &roots, int first_block, int last_block);
void take_tail_maxima(LineRoots &roots);

// Scales the waiting run of neighbouring lines with its roots (noting their blocks).
inline void flush_run(Scaling &s) {
    if (s.run_first >= s.run_end) return;
    LineRoots &r = *s.roots;
    const int first = s.run_first, end = s.run_end;
    kernels().scale_rooted(s.run_xr + first, r.wide + first, r.root + first, end - first, s.run_factor,
                           s.run_root_factor);
    mark_blocks(s.blocks, first / ROOT_BLOCK, (end - 1) / ROOT_BLOCK);
    s.run_first = s.run_end = 0;
}

// Multiplies lines first, first + stride, ... below end (of band) by the factor, and their roots
// (noting the band and the blocks). A factor of 1 changes no line and no root.
inline void scale_lines(double xr[LINES_PER_GRANULE], int first, int end, int stride, int band, Scaling &s) {
    if (s.factor == 1.0 || first >= end) return;
    if (!s.roots) {
        for (int i = first; i < end; i += stride) xr[i] *= s.factor;
        return;
    }
    LineRoots &r = *s.roots;
    r.scaled_bands |= 1u << band;
    if (stride == 1 && s.run_end == first && s.run_xr == xr && s.run_factor == s.factor &&
        s.run_root_factor == s.root_factor) {
        s.run_end = end;
        return;
    }
    flush_run(s);
    if (stride == 1) {
        s.run_xr = xr;
        s.run_first = first;
        s.run_end = end;
        s.run_factor = s.factor;
        s.run_root_factor = s.root_factor;
    } else {
        for (int i = first; i < end; i += stride) {
            xr[i] *= s.factor;
            r.wide[i] *= s.root_factor;
            r.root[i] = static_cast<float>(r.wide[i]);
        }
        mark_blocks(s.blocks, first / ROOT_BLOCK, (end - 1) / ROOT_BLOCK);
    }
}

// Takes the maxima of the blocks the scalings changed, and of those alone (the bands a pass
// scales are often far apart, and the blocks between them keep their maxima), and the tail
// maxima, anew.
void finish_scaling(Scaling &s) {
    if (!s.roots) return;
    flush_run(s);
    if ((s.blocks[0] | s.blocks[1]) == 0) return;
    for (int w = 0; w < 2; w++)
        for (uint64_t bits = s.blocks[w]; bits != 0;) {
            // One run of neighbouring blocks at a time.
            const int first = __builtin_ctzll(bits);
            const uint64_t above = bits >> first;
            const int run = ~above == 0 ? 64 - first : __builtin_ctzll(~above);
            take_block_maxima(*s.roots, 64 * w + first, 64 * w + first + run - 1);
            bits = first + run >= 64 ? 0 : bits & ~((uint64_t(1) << (first + run)) - 1);
        }
    take_tail_maxima(*s.roots);
}

// Multiplies the lines of long band b by factor.
inline void scale_long_band(const SfbBounds &bands, double xr[LINES_PER_GRANULE], int b, double factor) {
    const int *const sfb_long = bands.l;
    for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) xr[i] *= factor;
}

double preemphasis_power(double ifqstep, int n);


// The factor that scales a line before quantizing: 1 / 2^(step / 4), and exactly 1 at step 0.
inline double computed_step_factor(double step) { return step == 0.0 ? 1.0 : 1.0 / step_power(step); }

// The index of step in the step tables, or -1 for a step they do not hold.
inline int step_index(double step) {
    const int s = static_cast<int>(step);
    if (s >= STEP_TABLE_MIN && s <= STEP_TABLE_MAX && static_cast<double>(s) == step) return s - STEP_TABLE_MIN;
    return -1;
}

inline double step_factor(double step) {
    const int k = step_index(step);
    return k >= 0 ? tables().step_factor[k] : computed_step_factor(step);
}

// The factor of the roots: f^(3/4) of the step's factor f, rounded to a float.
inline float root_of_factor(double f) { return static_cast<float>(root34(f)); }

// The short-block form of quantize_lines: each window its own factor, lines 3j + w.
int quantize_short_lines(const double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], const GranuleInfo &info,
                         int begin, int end) {
    double f[SHORT_WINDOWS];
    for (int w = 0; w < SHORT_WINDOWS; w++) f[w] = 1.0 / step_power(info.quant_step + 8 * info.subblock_gain[w]);
    // With equal subblock gains (this encoder never sets them) the windows share one factor and
    // the lines go through the kernel as a long block would.
    if (f[0] == f[1] && f[1] == f[2]) return kernels().quantize_lines(xr + begin, f[0], values + begin, end - begin);
    int flags = 0;
    for (int i = begin; i < end; i++) {
        const float x = static_cast<float>(magnitude(xr[i]) * f[i % SHORT_WINDOWS]);
        values[i] = quantize_value(x);
        flags |= overflow_flags(values[i]);
    }
    return flags;
}

} // namespace

namespace quantizer_detail {

const int32_t *thresholds_by_k() { return tree.by_k; }

int quantize_large(float x) {
    // Only a step far too small gets here; the bound keeps nint inside int for any input.
    double y = m_pow(static_cast<double>(x), 0.75) - 0.0946;
    if (y > 1.0e9) y = 1.0e9;
    return nint(y);
}

int quantize_line_exact(double v, double f, int estimate, int &flags) {
    const float x = static_cast<float>(magnitude(v) * f);
    const int32_t b = float_bits(x);
    if (b >= tree.by_k[FORMULA_FROM]) {
        const int q = quantize_large(x);
        flags |= overflow_flags(q);
        return q;
    }
    return settle(b, estimate, tree.by_k);
}

} // namespace quantizer_detail

int quantize_rooted_portable(const double *xr, const float *root, double f, float f34, int *q, int n) {
    using namespace quantizer_detail;
    int flags = 0;
    for (int i = 0; i < n; i++) {
        const float y = rooted_estimate(root[i], f34);
        const float down = y * (1.0f - ROOT_MARGIN);
        const float up = y * (1.0f + ROOT_MARGIN);
        const int lo = static_cast<int>(down);
        const int hi = static_cast<int>(up);
        q[i] = lo == hi ? lo : quantize_line_exact(xr[i], f, hi, flags);
    }
    return flags;
}

void line_roots_portable(const double *xr, float *root, int n) {
    for (int i = 0; i < n; i++) root[i] = root34f(xr[i]);
}

void scale_rooted_portable(double *xr, double *wide, float *root, int n, double factor, double root_factor) {
    for (int i = 0; i < n; i++) xr[i] *= factor;
    for (int i = 0; i < n; i++) {
        wide[i] *= root_factor;
        root[i] = static_cast<float>(wide[i]);
    }
}

void line_errors_portable(const double *xr, const int *values, const double *table, double a, double *err, int n) {
    for (int i = 0; i < n; i++) {
        const double d = noise_magnitude(xr[i]) - a * table[values[i]];
        err[i] = d * d;
    }
}

// x^(3/4) + 0.4054 estimates each result to within one; where it lies clear of every integer
// it is the result (see ESTIMATE_MARGIN), elsewhere settle's comparisons with the thresholds on
// both sides of it decide.
int quantize_lines_portable(const double *xr, double f, int *q, int n) {
    const int32_t *by_k = tree.by_k;
    const int32_t large = by_k[quantizer_detail::FORMULA_FROM];
    const int32_t first = by_k[1];
    int flags = 0;
    for (int i = 0; i < n; i++) {
        const float x = static_cast<float>(magnitude(xr[i]) * f);
        const int32_t b = float_bits(x);
        // Below T[1] (most high-frequency lines) the result is 0 without an estimate.
        if (b < first) {
            q[i] = 0;
            continue;
        }
        if (b >= large) {
            q[i] = quantizer_detail::quantize_large(x);
            flags |= overflow_flags(q[i]);
            continue;
        }
        // The SIMD forms' estimate, line by line: clear of every integer it is the result.
        const float r = float_sqrt(x);
        const float y = r * float_sqrt(r) + 0.4054f;
        const int k = static_cast<int>(y);
        const float frac = y - static_cast<float>(k);
        const float margin = y * quantizer_detail::ESTIMATE_MARGIN;
        q[i] = frac >= margin && frac <= 1.0f - margin ? k : quantizer_detail::settle(b, k, by_k);
    }
    return flags;
}

double max_magnitude_portable(const double *xr, int n) {
    double m = 0.0;
    for (int i = 0; i < n; i++) {
        const double a = magnitude(xr[i]);
        if (a > m) m = a;
    }
    return m;
}

void log_parts_portable(const double *xr, int n, LogParts &parts) {
    using namespace quantizer_detail;
    parts = LogParts{0.0, 0.0, 0.0, 1.0, 0, false};
    for (int i = 0; i < n; i++) {
        const double x = xr[i];
        if (x == 0.0) continue;
        parts.nonzero++;
        const double a = std::fabs(x);
        if (!(a >= REGULAR_FROM && a < REGULAR_BELOW)) {
            parts.irregular = true;
            continue;
        }
        uint64_t b;
        std::memcpy(&b, &a, sizeof b);
        const int e = static_cast<int>(b >> 52) - 1023;
        const uint64_t mb = (b & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
        double m;
        std::memcpy(&m, &mb, sizeof m);
        parts.squares += x * x;
        parts.exponents += e;
        parts.abs_exponents += e < 0 ? -e : e;
        parts.product *= m;
    }
}

namespace {

// WebAssembly: the portable routines with the SIMD128 forms of two kernels. AVX-512: its forms
// of the rooted kernels, the parts of initial_step and the line errors, the others those of AVX2.
constexpr KernelLevels<QuantizerKernels> levels = SVS_KERNEL_LEVELS(QuantizerKernels, SVS_QUANTIZER_KERNELS);

} // namespace

const QuantizerKernels &quantizer_kernels_at(SimdLevel level) { return kernels_of_level(levels, level); }

const QuantizerKernels &quantizer_kernels() {
    static const QuantizerKernels &chosen = quantizer_kernels_at(simd_level());
    return chosen;
}

int nint(double y) { return y >= 0 ? static_cast<int>(y + 0.5) : static_cast<int>(y - 0.5); }

namespace {

float zero_limit_of(float f34);

// Fills the tables with the very values the routines would compute without them.
void build_tables(QuantTables &t) {
    for (int i = 0; i <= MAX_QUANTIZED; i++) t.four_thirds[i] = m_pow(static_cast<double>(i), 1.3333333333333333);
    for (int s = STEP_TABLE_MIN; s <= STEP_TABLE_MAX; s++) {
        const int k = s - STEP_TABLE_MIN;
        t.step_power[k] = m_pow(2.0, static_cast<double>(s) / 4);
        // computed_step_factor as the loops would call it, so a factor is the very same double.
        t.step_factor[k] = s == 0 ? 1.0 : 1.0 / t.step_power[k];
        t.factor_root[k] = root_of_factor(t.step_factor[k]);
        t.zero_limit[k] = zero_limit_of(t.factor_root[k]);
    }
    for (int n = 0; n < PREEMPHASIS_POWERS; n++) t.sqrt2_power[n] = m_pow(m_sqrt(2.0), static_cast<double>(n));
}

// A function-local static: two conversions that start at once on two threads build the tables
// once and both see them complete.
const QuantTables &tables() {
    static const QuantTables *const built = [] {
        static QuantTables t;
        build_tables(t);
        return &t;
    }();
    return *built;
}

} // namespace

void build_four_thirds_table() { tables(); }

void quantizer_reset(QuantizerState &q, const SfbBounds &bands) {
    q = QuantizerState{};
    q.bands = &bands;
}

double four_thirds(int i) { return tables().four_thirds[i]; }

const double *four_thirds_row() { return tables().four_thirds; }

namespace {

double preemphasis_power(double ifqstep, int n) {
    if (n >= 0 && n < PREEMPHASIS_POWERS && ifqstep == m_sqrt(2.0)) return tables().sqrt2_power[n];
    return m_pow(ifqstep, static_cast<double>(n));
}

} // namespace

double step_power(double step) {
    // step / 4 and step * 0.25 are the same double, so one table serves both callers' forms.
    const int s = static_cast<int>(step);
    if (s >= STEP_TABLE_MIN && s <= STEP_TABLE_MAX && static_cast<double>(s) == step)
        return tables().step_power[s - STEP_TABLE_MIN];
    return m_pow(2.0, step / 4);
}

double max_magnitude(const double xr[LINES_PER_GRANULE]) { return kernels().max_magnitude(xr, LINES_PER_GRANULE); }

namespace {

// 8 ln(G / A) from the sum of the logarithms and of the squares of the 576 lines (S not 0).
inline double mean_ratio_log(double sum_log, double sum_sq) {
    const double geometric = m_exp(sum_log / LINES_PER_GRANULE);
    const double arithmetic = sum_sq / LINES_PER_GRANULE;
    return 8 * m_log(geometric / arithmetic);
}

inline int step_of(double v) {
    const int n = nint(v);
    return n < -100 ? -170 : n - 70;
}

} // namespace

namespace {

// What step_from_parts gives where the parts cannot decide (no step is this).
constexpr int UNDECIDED = INT32_MIN;

// initial_step from its parts, or UNDECIDED where they cannot decide it.
//
// Its sums as written are S, the squares added in line order, and L, m_log of every square added
// in line order. The parts give S' (the same squares in another order) and L' = 2 ((E + c) ln 2
// + m_log(M)) from the product M 2^c of the mantissas. With n lines not 0 and B = 2 ln 2
// (sum |e| + n), which bounds the sum of |ln(x^2)|:
// - S and S' lie within 1.01 n 2^-53 (relative) of the exact sum of the squares;
// - L lies within 2^-52 B (m_log's error) plus n 2^-53 B (each addition errs by at most 2^-53
//   of its partial sum) of the sum of ln(fl(x^2)), which lies within 1.2e-16 n of the sum of
//   2 ln |x|;
// - L' lies within 2 (n + 8) 1.13e-16 (the product's roundings) plus 3e-16 B + 1e-15 (the
//   closing operations) of the sum of 2 ln |x|.
// v = 8 ln(G / A) then moves by at most 8/576 |L - L'| plus 8 |ln S - ln S'|, and the
// exponential, quotient and logarithm add a few units in the last place of v. Where v lies
// farther than twice all that (and 1e-9) from the nearest half, nint rounds both alike. Lines
// whose squares are no normal doubles, and sums far from 1 (where the exponential or the
// quotient could leave the normal range) are left to the written form.
int step_from_parts(const LogParts &p) {
    using quantizer_detail::LN2;
    if (p.irregular) return UNDECIDED;
    if (p.nonzero == 0) return -70; // S = 0
    uint64_t b;
    std::memcpy(&b, &p.product, sizeof b);
    const int c = static_cast<int>(b >> 52) - 1023;
    const uint64_t mb = (b & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double mantissa;
    std::memcpy(&mantissa, &mb, sizeof mantissa);
    const double sum_log = 2 * ((p.exponents + c) * LN2 + m_log(mantissa));
    if (!(p.squares > 0x1p-900 && p.squares < 0x1p900 && std::fabs(sum_log) < 600.0 * LINES_PER_GRANULE)) return UNDECIDED;
    const double v = mean_ratio_log(sum_log, p.squares);
    if (!(v > -4000.0 && v < 4000.0)) return UNDECIDED;
    const double n = p.nonzero;
    const double bound = 2 * LN2 * (p.abs_exponents + n);
    const double log_error = 0x1p-52 * bound + n * 0x1p-53 * bound + 1.2e-16 * n + 2 * (n + 8) * 1.13e-16 +
                             3e-16 * bound + 1e-15;
    const double square_error = 2 * 1.01 * n * 0x1p-53 * 1.01; // |ln S - ln S'|
    const double allowance = 2 * ((8.0 / LINES_PER_GRANULE) * log_error + 8 * square_error) + 1e-9;
    const double a = std::fabs(v);
    const double from_half = std::fabs(a - std::floor(a) - 0.5);
    return from_half > allowance ? step_of(v) : UNDECIDED;
}

} // namespace

int initial_step(const double xr[LINES_PER_GRANULE]) {
    LogParts parts;
    kernels().log_parts(xr, LINES_PER_GRANULE, parts);
    const int step = step_from_parts(parts);
    if (step != UNDECIDED) return step;

    // Too close to call, or lines the parts do not serve: the sums as written, in line order.
    double sum_sq = 0.0, sum_log = 0.0;
    for (int i = 0; i < LINES_PER_GRANULE; i++) {
        const double x = xr[i];
        if (x == 0.0) continue;
        sum_sq += x * x;
        sum_log += m_log(x * x);
    }
    if (sum_sq == 0.0) return -70;
    return step_of(mean_ratio_log(sum_log, sum_sq));
}

int quantize_value(float x) {
    const int32_t b = float_bits(x);
    if (b < tree.t[SMALL_ROOT]) return walk(b, SMALL_TREE, 0, 7);
    if (b >= tree.by_k[quantizer_detail::FORMULA_FROM]) return quantizer_detail::quantize_large(x);
    if (b < tree.t[0]) return walk(b, LOWER_TREE, 0, 12);
    return walk(b, UPPER_TREE, 4096, 12);
}

int quantize_lines(const double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], const GranuleInfo &info,
                   int begin, int end) {
    if (is_short_block(info)) return quantize_short_lines(xr, values, info, begin, end);
    return kernels().quantize_lines(xr + begin, step_factor(info.quant_step), values + begin, end - begin);
}

int quantize_granule(const double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], const GranuleInfo &info) {
    return quantize_lines(xr, values, info, 0, LINES_PER_GRANULE);
}

namespace {

inline float larger(float a, float b) { return a > b ? a : b; }

// The largest root of each block of first_block..last_block, by pairs: roots are never NaN or
// -0, so the largest value is the same in any order, and the blocks do not wait for each other.
void take_block_maxima(LineRoots &roots, int first_block, int last_block) {
    static_assert(ROOT_BLOCK == 8, "the pairing below takes blocks of eight");
    for (int b = first_block; b <= last_block; b++) {
        const float *r = roots.root + b * ROOT_BLOCK;
        roots.block_max[b] = larger(larger(larger(r[0], r[1]), larger(r[2], r[3])),
                                    larger(larger(r[4], r[5]), larger(r[6], r[7])));
    }
}

// The largest of a block's root and every root after it, for every block. One chain of 72
// maxima would leave the processor waiting on each; the granule goes in four quarters side by
// side, each quarter's maxima taken within it, and then every quarter but the last takes the
// maximum of the quarters after it in. The largest of a set is the same in any order (roots are
// never NaN or -0), so the result is that of the single chain.
void take_tail_maxima(LineRoots &roots) {
    static_assert(ROOT_BLOCKS % 4 == 0, "four quarters of blocks");
    constexpr int Q = ROOT_BLOCKS / 4;
    float *tail = roots.tail_max;
    const float *block = roots.block_max;
    tail[ROOT_BLOCKS] = 0.0f;
    float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f, m3 = 0.0f;
    for (int j = Q - 1; j >= 0; j--) {
        m0 = larger(block[j], m0);
        m1 = larger(block[Q + j], m1);
        m2 = larger(block[2 * Q + j], m2);
        m3 = larger(block[3 * Q + j], m3);
        tail[j] = m0;
        tail[Q + j] = m1;
        tail[2 * Q + j] = m2;
        tail[3 * Q + j] = m3;
    }
    for (int quarter = 2; quarter >= 0; quarter--) {
        const float after = tail[(quarter + 1) * Q];
        for (int j = 0; j < Q; j++) tail[quarter * Q + j] = larger(tail[quarter * Q + j], after);
    }
}

} // namespace

void take_line_roots(const double xr[LINES_PER_GRANULE], LineRoots &roots) {
    kernels().line_roots(xr, roots.root, LINES_PER_GRANULE);
    for (int i = 0; i < LINES_PER_GRANULE; i++) roots.wide[i] = roots.root[i];
    roots.zero_hint = ROOT_BLOCKS;
    roots.scaled_bands = 0;
    take_block_maxima(roots, 0, ROOT_BLOCKS - 1);
    take_tail_maxima(roots);
}

void take_line_roots(const double xr[LINES_PER_GRANULE], TakenRoots &taken) {
    LineRoots roots; // the maxima are taken as for the loops' own roots
    kernels().line_roots(xr, roots.root, LINES_PER_GRANULE);
    take_block_maxima(roots, 0, ROOT_BLOCKS - 1);
    take_tail_maxima(roots);
    std::memcpy(taken.root, roots.root, sizeof taken.root);
    std::memcpy(taken.block_max, roots.block_max, sizeof taken.block_max);
    std::memcpy(taken.tail_max, roots.tail_max, sizeof taken.tail_max);
}

void restore_line_roots(const TakenRoots &taken, LineRoots &roots) {
    std::memcpy(roots.root, taken.root, sizeof roots.root);
    for (int i = 0; i < LINES_PER_GRANULE; i++) roots.wide[i] = taken.root[i];
    std::memcpy(roots.block_max, taken.block_max, sizeof roots.block_max);
    std::memcpy(roots.tail_max, taken.tail_max, sizeof roots.tail_max);
    roots.zero_hint = ROOT_BLOCKS;
    roots.scaled_bands = 0;
}

namespace {

// Whether every line whose root is at most largest quantizes to 0 with f34: the rooted estimate
// y of such a line is at most that of largest (each rounding keeps the order), so when
// y(1 + ROOT_MARGIN) stays below 1 for largest, both truncations of every such line give 0
// and the kernel would take 0 as the result (see ROOT_MARGIN).
inline bool quantizes_to_zero(float largest, float f34) {
    return quantizer_detail::rooted_estimate(largest, f34) * (1.0f + quantizer_detail::ROOT_MARGIN) < 1.0f;
}

// The largest root that quantizes_to_zero with f34. The test holds for 0 and fails for
// infinity, and a larger root never passes where a smaller one fails (each rounding keeps the
// order), so the roots that pass are those up to where a bisection over the bit patterns of the
// non-negative floats (which order like the floats) finds the test to turn.
float zero_limit_of(float f34) {
    uint32_t pass = 0, fail = 0x7f800000u;
    while (fail - pass > 1) {
        const uint32_t mid = pass + (fail - pass) / 2;
        float r;
        std::memcpy(&r, &mid, sizeof r);
        (quantizes_to_zero(r, f34) ? pass : fail) = mid;
    }
    float limit;
    std::memcpy(&limit, &pass, sizeof limit);
    return limit;
}

// The first block from which every line quantizes to 0, for the largest such root limit
// (ROOT_BLOCKS for none). The tail maxima fall from block to block, so the blocks that pass
// form the end of the granule: the answer is found by walking from the last trial's answer,
// which successive steps of a granule move by a block or two at most.
int zero_from(const LineRoots &roots, float limit) {
    int b = roots.zero_hint;
    if (roots.tail_max[b] <= limit) {
        while (b > 0 && roots.tail_max[b - 1] <= limit) b--;
    } else {
        do b++;
        while (!(roots.tail_max[b] <= limit)); // block ROOT_BLOCKS (0) always passes
    }
    roots.zero_hint = b;
    return b;
}

// Where the lines of [begin, end) turn 0 for good, as zero_from(roots, limit) * ROOT_BLOCK held
// within [begin, end) gives it, found by a walk within the blocks of [begin, end) alone.
int zero_line_within(const LineRoots &roots, float limit, int begin, int end) {
    const int last = (end + ROOT_BLOCK - 1) / ROOT_BLOCK;
    int b = begin / ROOT_BLOCK;
    while (b < last && !(roots.tail_max[b] <= limit)) b++;
    int stop = b * ROOT_BLOCK;
    if (stop < begin) stop = begin;
    if (stop > end) stop = end;
    return stop;
}

int quantize_rooted_at(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                       const GranuleInfo &info, int begin, int end, bool within);

} // namespace

int quantize_rooted(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                    const GranuleInfo &info, int begin, int end) {
    return quantize_rooted_at(xr, roots, values, info, begin, end, false);
}

int quantize_rooted_band(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                         const GranuleInfo &info, int begin, int end) {
    return quantize_rooted_at(xr, roots, values, info, begin, end, true);
}

namespace {

int quantize_rooted_at(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                       const GranuleInfo &info, int begin, int end, bool within) {
    // The step's place in the tables, looked up once for its factor, the factor's root and
    // the zero limit (step_factor, factor_root and zero_limit each give the same).
    const int k = step_index(info.quant_step);
    const QuantTables &t = tables();
    const double step_f = k >= 0 ? t.step_factor[k] : computed_step_factor(info.quant_step);
    double f = step_f;
    if (is_short_block(info)) {
        double fw[SHORT_WINDOWS];
        for (int w = 0; w < SHORT_WINDOWS; w++) fw[w] = 1.0 / step_power(info.quant_step + 8 * info.subblock_gain[w]);
        // Windows with factors of their own take the line by line form.
        if (!(fw[0] == fw[1] && fw[1] == fw[2])) return quantize_short_lines(xr, values, info, begin, end);
        f = fw[0];
    }
    // Factors beyond the limit (steps far below any the loops reach) would raise tiny lines.
    if (!(f < quantizer_detail::ROOT_FACTOR_LIMIT))
        return kernels().quantize_lines(xr + begin, f, values + begin, end - begin);
    const bool tabled = f == step_f;
    const float f34 = !tabled ? root_of_factor(f) : k >= 0 ? t.factor_root[k] : root_of_factor(step_f);
    const float limit = tabled && k >= 0 ? t.zero_limit[k] : zero_limit_of(f34);
    int stop;
    if (within) {
        stop = zero_line_within(roots, limit, begin, end);
    } else {
        stop = zero_from(roots, limit) * ROOT_BLOCK;
        if (stop < begin) stop = begin;
        if (stop > end) stop = end;
    }
    if (stop < end) std::memset(values + stop, 0, (end - stop) * sizeof(int));
    return kernels().quantize_rooted(xr + begin, roots.root + begin, f, f34, values + begin, stop - begin);
}

} // namespace

namespace {

// The noise of a band from the squared errors of its lines (line_errors): each band's sum is a
// chain of additions in the order of its lines, then divided by the band's width.

// The noise of long band b, and of short band b of window w.
inline double long_band_noise(const SfbBounds &bands, const double err[LINES_PER_GRANULE], int b) {
    const int *const sfb_long = bands.l;
    double sum = 0.0;
    for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) sum += err[i];
    return sum / (sfb_long[b + 1] - sfb_long[b]);
}

inline double short_band_noise(const SfbBounds &bands, const double err[LINES_PER_GRANULE], int b, int w) {
    const int *const sfb_short = bands.s;
    double sum = 0.0;
    for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) sum += err[SHORT_WINDOWS * j + w];
    return sum / (sfb_short[b + 1] - sfb_short[b]);
}

// The noise of long bands b and b + 1 together. One chain after the other would leave the
// processor waiting on every addition, two side by side keep it busy. Each sum takes its lines
// in the same order as alone.
inline void long_band_noise_pair(const SfbBounds &bands, const double err[LINES_PER_GRANULE], int b,
                                 double noise[LONG_BANDS]) {
    const int *const sfb_long = bands.l;
    const int first0 = sfb_long[b], first1 = sfb_long[b + 1];
    const int width0 = first1 - first0, width1 = sfb_long[b + 2] - first1;
    const int both = width0 < width1 ? width0 : width1;
    const double *e0 = err + first0, *e1 = err + first1;
    double sum0 = 0.0, sum1 = 0.0;
    for (int j = 0; j < both; j++) {
        sum0 += e0[j];
        sum1 += e1[j];
    }
    for (int j = both; j < width0; j++) sum0 += e0[j];
    for (int j = both; j < width1; j++) sum1 += e1[j];
    noise[b] = sum0 / width0;
    noise[b + 1] = sum1 / width1;
}

// The noise of long bands b .. b + 3 together, four chains of additions side by side, each sum
// over its own band's lines in their order as alone. The widths of neighbouring long bands never
// shrink, so every chain ends no later than the next one: the four run while all have lines,
// then the last three, the last two and the last one.
inline void long_band_noise_quad(const SfbBounds &bands, const double err[LINES_PER_GRANULE], int b,
                                 double noise[LONG_BANDS]) {
    const int *const sfb_long = bands.l;
    const int f0 = sfb_long[b], f1 = sfb_long[b + 1], f2 = sfb_long[b + 2], f3 = sfb_long[b + 3];
    const int w0 = f1 - f0, w1 = f2 - f1, w2 = f3 - f2, w3 = sfb_long[b + 4] - f3;
    const double *e0 = err + f0, *e1 = err + f1, *e2 = err + f2, *e3 = err + f3;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = 0;
    for (; j < w0; j++) {
        s0 += e0[j];
        s1 += e1[j];
        s2 += e2[j];
        s3 += e3[j];
    }
    for (; j < w1; j++) {
        s1 += e1[j];
        s2 += e2[j];
        s3 += e3[j];
    }
    for (; j < w2; j++) {
        s2 += e2[j];
        s3 += e3[j];
    }
    for (; j < w3; j++) s3 += e3[j];
    noise[b] = s0 / w0;
    noise[b + 1] = s1 / w1;
    noise[b + 2] = s2 / w2;
    noise[b + 3] = s3 / w3;
}

// Whether long bands b .. b + 3 have widths that never shrink (true of every table in use; the
// check keeps the four-chain form honest for any other).
inline bool widths_grow(const SfbBounds &bands, int b) {
    const int *const sfb_long = bands.l;
    return sfb_long[b + 1] - sfb_long[b] <= sfb_long[b + 2] - sfb_long[b + 1] &&
           sfb_long[b + 2] - sfb_long[b + 1] <= sfb_long[b + 3] - sfb_long[b + 2] &&
           sfb_long[b + 3] - sfb_long[b + 2] <= sfb_long[b + 4] - sfb_long[b + 3];
}

// The noise of short band b in its three windows together (the same widths), as above.
inline void short_band_noise_windows(const SfbBounds &bands, const double err[LINES_PER_GRANULE], int b,
                                     double noise[4][LONG_BANDS]) {
    const int *const sfb_short = bands.s;
    double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0;
    for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) {
        const double *e = err + SHORT_WINDOWS * j;
        sum0 += e[0];
        sum1 += e[1];
        sum2 += e[2];
    }
    const int width = sfb_short[b + 1] - sfb_short[b];
    noise[1][b] = sum0 / width;
    noise[2][b] = sum1 / width;
    noise[3][b] = sum2 / width;
}

} // namespace

void band_noise(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE],
                const GranuleInfo &info, double noise[4][LONG_BANDS]) {
    const SfbBounds &bands = *q.bands;
    const double a = step_power(info.quant_step);
    alignas(64) double err[LINES_PER_GRANULE];
    // The errors of every line the bands in use cover: up to the end of the last long band,
    // or the whole granule when short bands are in use.
    kernels().line_errors(xr, values, tables().four_thirds, a, err,
                          info.first_short_sfb < SHORT_BANDS ? LINES_PER_GRANULE : bands.l[info.long_sfb_count]);
    // Groups of four from the top band down: the widest bands go first, so that the long
    // chains of the top group overlap with the work on the groups below it, and the bands left
    // over at the bottom are the narrowest.
    int b = info.long_sfb_count - 4;
    for (; b >= 0; b -= 4) {
        if (widths_grow(bands, b)) {
            long_band_noise_quad(bands, err, b, noise[0]);
        } else {
            long_band_noise_pair(bands, err, b, noise[0]);
            long_band_noise_pair(bands, err, b + 2, noise[0]);
        }
    }
    b += 4; // the bands 0 .. b - 1 are left
    if (b >= 2) long_band_noise_pair(bands, err, b - 2, noise[0]);
    if (b % 2 == 1) noise[0][0] = long_band_noise(bands, err, 0);
    for (b = info.first_short_sfb; b < SHORT_BANDS; b++) short_band_noise_windows(bands, err, b, noise);
}

void band_noise_changed(const QuantizerState &q, const double xr[LINES_PER_GRANULE],
                        const int values[LINES_PER_GRANULE], const GranuleInfo &info, uint32_t changed,
                        double noise[4][LONG_BANDS]) {
    const SfbBounds &bands = *q.bands;
    const double a = step_power(info.quant_step);
    const double *const table = tables().four_thirds;
    alignas(64) double err[LINES_PER_GRANULE];
    for (int b = 0; b < info.long_sfb_count; b++)
        if ((changed >> b) & 1) {
            const int first = bands.l[b], end = bands.l[b + 1];
            kernels().line_errors(xr + first, values + first, table, a, err + first, end - first);
            noise[0][b] = long_band_noise(bands, err, b);
        }
    for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
        if ((changed >> b) & 1) {
            const int first = SHORT_WINDOWS * bands.s[b], end = SHORT_WINDOWS * bands.s[b + 1];
            kernels().line_errors(xr + first, values + first, table, a, err + first, end - first);
            for (int w = 0; w < SHORT_WINDOWS; w++) noise[w + 1][b] = short_band_noise(bands, err, b, w);
        }
}

namespace {

// The energy of long bands b and b + 1, each summed in the order of its lines, side by side so
// that the two chains of additions do not wait for each other.
inline void long_band_energy_pair(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], int b,
                                  double energy[LONG_BANDS]) {
    const int *const sfb_long = bands.l;
    const int first0 = sfb_long[b], first1 = sfb_long[b + 1];
    const int width0 = first1 - first0, width1 = sfb_long[b + 2] - first1;
    const int both = width0 < width1 ? width0 : width1;
    double sum0 = 0.0, sum1 = 0.0;
    for (int j = 0; j < both; j++) {
        sum0 += xr[first0 + j] * xr[first0 + j];
        sum1 += xr[first1 + j] * xr[first1 + j];
    }
    for (int j = both; j < width0; j++) sum0 += xr[first0 + j] * xr[first0 + j];
    for (int j = both; j < width1; j++) sum1 += xr[first1 + j] * xr[first1 + j];
    energy[b] = sum0;
    energy[b + 1] = sum1;
}

// The energy of every long band b < count, each in the order of its lines.
void long_band_energies(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], int count,
                        double energy[LONG_BANDS]) {
    const int *const sfb_long = bands.l;
    int b = 0;
    for (; b + 1 < count; b += 2) long_band_energy_pair(bands, xr, b, energy);
    for (; b < count; b++) {
        double sum = 0.0;
        for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) sum += xr[i] * xr[i];
        energy[b] = sum;
    }
}

} // namespace

void allowed_distortion(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const PsyRatio &ratio,
                        const GranuleInfo &info, AllowedDistortion &xmin, int gr, int ch, double *long_energy) {
    allowed_granule(q, xr, ratio.l[gr][ch], ratio.s[gr][ch], info, xmin.l[gr][ch], xmin.s[gr][ch], long_energy);
}

void allowed_granule(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const double ratio_l[LONG_BANDS],
                     const double ratio_s[SHORT_BANDS][SHORT_WINDOWS], const GranuleInfo &info,
                     double xmin_l[LONG_BANDS], double xmin_s[SHORT_BANDS][SHORT_WINDOWS], double *long_energy) {
    const SfbBounds &bands = *q.bands;
    const int *const sfb_long = bands.l;
    const int *const sfb_short = bands.s;
    for (int b = info.first_short_sfb; b < SHORT_BANDS; b++) {
        // The three windows side by side, each in the order of its lines.
        double energy[SHORT_WINDOWS] = {0.0, 0.0, 0.0};
        for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++)
            for (int w = 0; w < SHORT_WINDOWS; w++) energy[w] += xr[SHORT_WINDOWS * j + w] * xr[SHORT_WINDOWS * j + w];
        for (int w = 0; w < SHORT_WINDOWS; w++)
            xmin_s[b][w] = energy[w] * ratio_s[b][w] / (sfb_short[b + 1] - sfb_short[b]);
    }
    double energy[LONG_BANDS];
    long_band_energies(bands, xr, info.long_sfb_count, energy);
    for (int b = 0; b < info.long_sfb_count; b++) {
        xmin_l[b] = energy[b] * ratio_l[b] / (sfb_long[b + 1] - sfb_long[b]);
        if (long_energy) long_energy[b] = energy[b];
    }
}

void decide_preemphasis(const QuantizerState &q, double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS],
                        AllowedDistortion &xmin, int gr, int ch, SideInfo &side, LineRoots *roots) {
    const SfbBounds &bands = *q.bands;
    const int *const sfb_long = bands.l;
    GranuleInfo &info = side.granule[gr][ch];
    if (gr == 1 && any_scfsi(side, ch)) {
        info.preflag = side.granule[0][ch].preflag;
        return;
    }
    if (info.block_type == 2 || info.preflag == 1) return;
    for (int b = 17; b <= 20; b++)
        if (!(noise[0][b] > xmin.l[gr][ch][b])) return;
    info.preflag = 1;
    const double ifqstep = info.scalefac_scale == 0 ? m_sqrt(2.0) : m_pow(2.0, (1 + info.scalefac_scale) / 2.0);
    Scaling emphasis = scaling(1.0, roots);
    for (int b = 0; b < info.long_sfb_count; b++) {
        xmin.l[gr][ch][b] *= preemphasis_power(ifqstep, 2 * pretab[b]);
        const double factor = preemphasis_power(ifqstep, pretab[b]);
        if (factor != emphasis.factor) {
            emphasis.factor = factor;
            emphasis.root_factor = root34(factor);
        }
        scale_lines(xr, sfb_long[b], sfb_long[b + 1], 1, b, emphasis);
    }
    finish_scaling(emphasis);
}

int amplify_bands(const QuantizerState &q, double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS],
                  AllowedDistortion &xmin, SideInfo &side, ScaleFactors &sf, int gr, int ch, int iteration,
                  LineRoots *roots) {
    const SfbBounds &bands = *q.bands;
    const int *const sfb_long = bands.l;
    const int *const sfb_short = bands.s;
    GranuleInfo &info = side.granule[gr][ch];
    const bool take_over = gr == 1 && any_scfsi(side, ch);
    const int scale = take_over ? side.granule[0][ch].scalefac_scale : info.scalefac_scale;
    const double ifqstep = scale == 0 ? IFQSTEP : m_pow(2.0, (1 + scale) / 2.0);
    const double ifqstep2 = ifqstep * ifqstep;
    Scaling amplify = scaling(ifqstep, roots);
    int count = 0;

    for (int b = 0; b < info.long_sfb_count; b++) {
        if (take_over && side.scfsi[ch][scfsi_group(b)]) {
            // Already copied (and accounted for in xr) before the first quantization; copying
            // again in the first pass keeps the record whole should the caller not have done so.
            if (iteration == 1) sf.l[1][ch][b] = sf.l[0][ch][b];
            continue;
        }
        if (noise[0][b] > xmin.l[gr][ch][b]) {
            xmin.l[gr][ch][b] *= ifqstep2;
            sf.l[gr][ch][b] += 1;
            scale_lines(xr, sfb_long[b], sfb_long[b + 1], 1, b, amplify);
            count++;
        }
    }
    for (int w = 0; w < SHORT_WINDOWS; w++)
        for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
            if (noise[w + 1][b] > xmin.s[gr][ch][b][w]) {
                xmin.s[gr][ch][b][w] *= ifqstep2;
                sf.s[gr][ch][b][w] += 1;
                scale_lines(xr, SHORT_WINDOWS * sfb_short[b] + w, SHORT_WINDOWS * sfb_short[b + 1], SHORT_WINDOWS, b,
                            amplify);
                count++;
            }
    finish_scaling(amplify);
    return count;
}

int all_bands_amplified(const ScaleFactors &sf, const GranuleInfo &info, int gr, int ch) {
    for (int b = 0; b < info.long_sfb_count; b++)
        if (sf.l[gr][ch][b] == 0) return 0;
    for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
        for (int w = 0; w < SHORT_WINDOWS; w++)
            if (sf.s[gr][ch][b][w] == 0) return 0;
    return 1;
}

int choose_scalefac_compress(const ScaleFactors &sf, GranuleInfo &info, int gr, int ch) {
    int m1 = 0, m2 = 0;
    if (is_short_block(info)) {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++) {
                int &m = b < 6 ? m1 : m2;
                if (sf.s[gr][ch][b][w] > m) m = sf.s[gr][ch][b][w];
            }
    } else {
        for (int b = 0; b < LONG_BANDS; b++) {
            int &m = b < 11 ? m1 : m2;
            if (sf.l[gr][ch][b] > m) m = sf.l[gr][ch][b];
        }
    }
    for (int k = 0; k < 16; k++)
        if (m1 < (1 << slen_table[k][0]) && m2 < (1 << slen_table[k][1])) {
            info.scalefac_compress = k;
            return 0;
        }
    return 2;
}

int scalefac_bit_count(int gr, int ch, const SideInfo &side) {
    const GranuleInfo &info = side.granule[gr][ch];
    const int slen1 = slen_table[info.scalefac_compress][0];
    const int slen2 = slen_table[info.scalefac_compress][1];
    if (is_short_block(info)) return info.mixed_block_flag ? 17 * slen1 + 18 * slen2 : 18 * (slen1 + slen2);
    const int group_bits[4] = {6 * slen1, 5 * slen1, 5 * slen2, 5 * slen2};
    int bits = 0;
    for (int g = 0; g < SCFSI_BANDS; g++)
        if (!(gr == 1 && side.scfsi[ch][g])) bits += group_bits[g];
    return bits;
}

int int_log2(double v) {
    if (v == 0.0) return 0;
    // For a positive normal v whose mantissa lies at least 2^-20 from 1 and from 2, log2 v lies
    // at least 1.4e-6 from every integer, while the quotient of logarithms below errs by less
    // than 1e-12: its truncation is then the exponent (one more below 1), read from the bits.
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    const int biased = static_cast<int>(b >> 52); // the sign bit too: negatives fall through
    const uint64_t mantissa = b & 0x000fffffffffffffull;
    constexpr uint64_t CLEAR = 1ull << 32;
    if (biased > 0 && biased < 0x7ff && mantissa >= CLEAR && mantissa <= (1ull << 52) - CLEAR) {
        const int e = biased - 1023;
        return e >= 0 ? e : e + 1;
    }
    return static_cast<int>(m_log(v) / m_log(2.0));
}

namespace {

// int_log2 of the sum of the squares of the 576 lines in line order, from the energies of the
// long bands (the same sums) when they are given. The sum of the band energies and of the
// lines above them (or of the lines in four interleaved sums) lies within 2 * 576 * 2^-53 of
// the sum in line order, which moves a mantissa by fewer than 2^11 units: where the estimate's
// mantissa stands 2^13 units clear of the limits within which int_log2 reads the exponent, the
// sum in line order lies in the same binade within those limits too, and has the same
// int_log2. Elsewhere the sum is taken in line order.
int energy_log_of(const SfbBounds &bands, const double xr[LINES_PER_GRANULE], const double *long_energy) {
    const int *const sfb_long = bands.l;
    double estimate = 0.0;
    int from = 0;
    if (long_energy) {
        for (int b = 0; b < LONG_BANDS; b++) estimate += long_energy[b];
        from = sfb_long[LONG_BANDS];
    }
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    int i = from;
    for (; i + 4 <= LINES_PER_GRANULE; i += 4)
        for (int k = 0; k < 4; k++) part[k] += xr[i + k] * xr[i + k];
    for (; i < LINES_PER_GRANULE; i++) part[0] += xr[i] * xr[i];
    estimate += (part[0] + part[1]) + (part[2] + part[3]);
    if (estimate == 0.0) return 0; // every square is 0, so is their sum in any order
    uint64_t b;
    std::memcpy(&b, &estimate, sizeof b);
    const uint64_t mantissa = b & 0x000fffffffffffffull;
    constexpr uint64_t CLEAR = (1ull << 32) + (1ull << 13);
    if (b < (0x7ffull << 52) && (b >> 52) != 0 && mantissa >= CLEAR && mantissa <= (1ull << 52) - CLEAR)
        return int_log2(estimate);
    double energy = 0.0;
    for (int k = 0; k < LINES_PER_GRANULE; k++) energy += xr[k] * xr[k];
    return int_log2(energy);
}

} // namespace

void decide_scfsi(QuantizerState &q, const double xr[LINES_PER_GRANULE], SideInfo &side, const AllowedDistortion &xmin,
                  int ch, int gr, const double *long_energy, const double *peak) {
    ScfsiFigures figures;
    scfsi_figures(q, xr, side.granule[gr][ch], xmin.l[gr][ch], long_energy, peak, figures);
    decide_scfsi_from(q, figures, side, ch, gr);
}

void scfsi_figures(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const GranuleInfo &info,
                   const double xmin_l[LONG_BANDS], const double *long_energy, const double *peak,
                   ScfsiFigures &figures) {
    const SfbBounds &bands = *q.bands;
    figures.peak_int = static_cast<int>(peak ? *peak : max_magnitude(xr));
    double energy[LONG_BANDS];
    const bool short_block = is_short_block(info);
    if (!short_block && !long_energy) {
        long_band_energies(bands, xr, LONG_BANDS, energy);
        long_energy = energy;
    }
    figures.energy_log = energy_log_of(bands, xr, short_block ? nullptr : long_energy);
    if (!short_block)
        for (int b = 0; b < LONG_BANDS; b++) {
            figures.band_energy_log[b] = int_log2(long_energy[b]);
            figures.band_xmin_log[b] = int_log2(xmin_l[b]);
        }
}

void decide_scfsi_from(QuantizerState &q, const ScfsiFigures &figures, SideInfo &side, int ch, int gr) {
    const GranuleInfo &info = side.granule[gr][ch];
    q.peak_int[gr][ch] = figures.peak_int;
    q.energy_log[gr][ch] = figures.energy_log;
    if (!is_short_block(info)) {
        std::memcpy(q.band_energy_log[gr][ch], figures.band_energy_log, sizeof figures.band_energy_log);
        std::memcpy(q.band_xmin_log[gr][ch], figures.band_xmin_log, sizeof figures.band_xmin_log);
    }
    if (gr == 0) return;

    int energy_diff = 0;
    for (int b = 0; b < LONG_BANDS; b++) {
        const int d = q.band_energy_log[0][ch][b] - q.band_energy_log[1][ch][b];
        energy_diff += d < 0 ? -d : d;
    }
    const int total_diff = q.energy_log[0][ch] - q.energy_log[1][ch];
    const bool all_hold = q.peak_int[0][ch] != 0 && q.peak_int[1][ch] != 0 && !is_short_block(side.granule[0][ch]) &&
                          !is_short_block(side.granule[1][ch]) && (total_diff < 0 ? -total_diff : total_diff) < 10 &&
                          energy_diff < 100;
    for (int g = 0; g < SCFSI_BANDS; g++) {
        side.scfsi[ch][g] = 0;
        if (!all_hold) continue;
        int de = 0, dx = 0;
        for (int b = scfsi_band_bounds[g]; b < scfsi_band_bounds[g + 1]; b++) {
            const int e = q.band_energy_log[0][ch][b] - q.band_energy_log[1][ch][b];
            const int x = q.band_xmin_log[0][ch][b] - q.band_xmin_log[1][ch][b];
            de += e < 0 ? -e : e;
            dx += x < 0 ? -x : x;
        }
        side.scfsi[ch][g] = de < 10 && dx < 10;
    }
}

void take_over_scalefactors(const QuantizerState &q, double xr[LINES_PER_GRANULE], AllowedDistortion &xmin,
                            SideInfo &side, ScaleFactors &sf, int ch) {
    const SfbBounds &bands = *q.bands;
    if (!any_scfsi(side, ch)) return;
    GranuleInfo &info = side.granule[1][ch];
    const GranuleInfo &first = side.granule[0][ch];
    info.preflag = first.preflag;
    const int scale = first.scalefac_scale;
    const double pre_step = scale == 0 ? m_sqrt(2.0) : m_pow(2.0, (1 + scale) / 2.0);
    const double ifqstep = scale == 0 ? IFQSTEP : m_pow(2.0, (1 + scale) / 2.0);
    for (int b = 0; b < info.long_sfb_count; b++) {
        // The decoder applies pre-emphasis to every band once preflag is set, the scalefactor
        // only to the bands it takes over.
        if (info.preflag) {
            xmin.l[1][ch][b] *= preemphasis_power(pre_step, 2 * pretab[b]);
            scale_long_band(bands, xr, b, preemphasis_power(pre_step, pretab[b]));
        }
        if (!side.scfsi[ch][scfsi_group(b)]) continue;
        sf.l[1][ch][b] = sf.l[0][ch][b];
        for (int k = 0; k < sf.l[1][ch][b]; k++) {
            xmin.l[1][ch][b] *= ifqstep * ifqstep;
            scale_long_band(bands, xr, b, ifqstep);
        }
    }
}

} // namespace svs
