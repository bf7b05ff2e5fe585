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

// Everything the quantizer keeps between calls: the tables built at encoder start and the
// figures the scfsi decision of granule 1 compares with those of granule 0.
struct QuantizerState {
    double four_thirds[MAX_QUANTIZED + 1];
    // 2^(s/4) for the integer steps s of the table range, so that the loops' thousands of
    // trials per second do not each call the power function for the same few values.
    double step_power[STEP_TABLE_MAX - STEP_TABLE_MIN + 1];
    int peak_int[GRANULES_PER_FRAME][MAX_CHANNELS];
    int energy_log[GRANULES_PER_FRAME][MAX_CHANNELS];
    int band_energy_log[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS];
    int band_xmin_log[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS];
    double sqrt2_power[PREEMPHASIS_POWERS]; // m_pow(m_sqrt(2.0), n)
    bool tables_built; // until then step_power and preemphasis_power use the power function
};
QuantizerState state;

const QuantizerKernels &kernels() {
    static const QuantizerKernels &chosen = quantizer_kernels(simd_level());
    return chosen;
}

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

// Multiplies the lines of long band b by factor.
inline void scale_long_band(double xr[LINES_PER_GRANULE], int b, double factor) {
    for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) xr[i] *= factor;
}

double preemphasis_power(double ifqstep, int n);

// The correctly rounded single-precision square root, as sqrtps gives it: the double root of a
// float rounded to float is that (a double carries more than twice a float's digits plus two),
// and m_sqrt takes no C runtime's square root.
inline float float_sqrt(float x) { return static_cast<float>(m_sqrt(static_cast<double>(x))); }

// The factor that scales a line before quantizing: 1 / 2^(step / 4), and exactly 1 at step 0.
inline double step_factor(double step) { return step == 0.0 ? 1.0 : 1.0 / step_power(step); }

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

} // namespace quantizer_detail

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

void log_squares_portable(const double *xr, double *out, int n) {
    for (int i = 0; i < n; i++) out[i] = xr[i] == 0.0 ? 0.0 : m_log(xr[i] * xr[i]);
}

const QuantizerKernels &quantizer_kernels(SimdLevel level) {
    static const QuantizerKernels portable = {quantize_lines_portable, max_magnitude_portable, log_squares_portable};
#if defined(__i386__) || defined(__x86_64__)
    static const QuantizerKernels sse2 = {quantize_lines_sse2, max_magnitude_sse2, rough_log_squares_sse2};
    static const QuantizerKernels avx2 = {quantize_lines_avx2, max_magnitude_avx2, rough_log_squares_avx2};
    if (level >= SIMD_AVX2) return avx2;
    if (level >= SIMD_SSE2) return sse2;
#else
    (void)level;
#endif
    return portable;
}

int nint(double y) { return y >= 0 ? static_cast<int>(y + 0.5) : static_cast<int>(y - 0.5); }

void build_four_thirds_table() {
    for (int i = 0; i <= MAX_QUANTIZED; i++) state.four_thirds[i] = m_pow(static_cast<double>(i), 1.3333333333333333);
    for (int s = STEP_TABLE_MIN; s <= STEP_TABLE_MAX; s++)
        state.step_power[s - STEP_TABLE_MIN] = m_pow(2.0, static_cast<double>(s) / 4);
    for (int n = 0; n < PREEMPHASIS_POWERS; n++) state.sqrt2_power[n] = m_pow(m_sqrt(2.0), static_cast<double>(n));
    state.tables_built = true;
}

double four_thirds(int i) { return state.four_thirds[i]; }

namespace {

double preemphasis_power(double ifqstep, int n) {
    if (state.tables_built && n >= 0 && n < PREEMPHASIS_POWERS && ifqstep == m_sqrt(2.0)) return state.sqrt2_power[n];
    return m_pow(ifqstep, static_cast<double>(n));
}

} // namespace

double step_power(double step) {
    // step / 4 and step * 0.25 are the same double, so one table serves both callers' forms.
    const int s = static_cast<int>(step);
    if (state.tables_built && s >= STEP_TABLE_MIN && s <= STEP_TABLE_MAX && static_cast<double>(s) == step)
        return state.step_power[s - STEP_TABLE_MIN];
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

int initial_step(const double xr[LINES_PER_GRANULE]) {
    double logs[LINES_PER_GRANULE];
    kernels().rough_log_squares(xr, logs, LINES_PER_GRANULE);
    double sum_sq = 0.0, sum_log = 0.0, sum_abs = 0.0;
    for (int i = 0; i < LINES_PER_GRANULE; i++) {
        const double x = xr[i];
        if (x == 0.0) continue;
        sum_sq += x * x;
        sum_log += logs[i];
        sum_abs += std::fabs(logs[i]);
    }
    if (sum_sq == 0.0) return -70;
    // The sum of m_log's values lies within 576 ROUGH_LOG_ERROR of this one, plus the roundings
    // of the two sums (each addition errs by at most 2^-53 of a partial sum, which is at most
    // sum_abs); 8 ln(G/A) moves by 8/576 of that, and the exponential, the quotient and the
    // logarithm add a few units in the last place. Where v lies farther than all that (and a
    // wide allowance) from the nearest half, nint rounds both sums' values alike.
    const double sum_error = LINES_PER_GRANULE * quantizer_detail::ROUGH_LOG_ERROR + 2 * 0x1p-53 * LINES_PER_GRANULE * sum_abs;
    const double allowance = 2 * (8.0 / LINES_PER_GRANULE) * sum_error + 1e-9;
    const double v = mean_ratio_log(sum_log, sum_sq);
    const double a = std::fabs(v);
    const double from_half = std::fabs(a - std::floor(a) - 0.5);
    if (from_half > allowance) return step_of(v);

    // Too close to call: the sum of m_log itself, line by line in order.
    double exact_log = 0.0;
    for (int i = 0; i < LINES_PER_GRANULE; i++)
        if (xr[i] != 0.0) exact_log += m_log(xr[i] * xr[i]);
    return step_of(mean_ratio_log(exact_log, sum_sq));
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

// The noise of long band b and of short band b of window w.
inline double long_band_noise(const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE], double a,
                              int b) {
    double sum = 0.0;
    for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) {
        const double d = noise_magnitude(xr[i]) - a * state.four_thirds[values[i]];
        sum += d * d;
    }
    return sum / (sfb_long[b + 1] - sfb_long[b]);
}

inline double short_band_noise(const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE], double a,
                               int b, int w) {
    double sum = 0.0;
    for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) {
        const int i = SHORT_WINDOWS * j + w;
        const double d = noise_magnitude(xr[i]) - a * state.four_thirds[values[i]];
        sum += d * d;
    }
    return sum / (sfb_short[b + 1] - sfb_short[b]);
}

} // namespace

void band_noise(const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE], const GranuleInfo &info,
                double noise[4][LONG_BANDS]) {
    const double a = step_power(info.quant_step);
    for (int b = 0; b < info.long_sfb_count; b++) noise[0][b] = long_band_noise(xr, values, a, b);
    for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
        for (int w = 0; w < SHORT_WINDOWS; w++) noise[w + 1][b] = short_band_noise(xr, values, a, b, w);
}

void band_noise_changed(const double xr[LINES_PER_GRANULE], const int values[LINES_PER_GRANULE],
                        const GranuleInfo &info, uint32_t changed, double noise[4][LONG_BANDS]) {
    const double a = step_power(info.quant_step);
    for (int b = 0; b < info.long_sfb_count; b++)
        if ((changed >> b) & 1) noise[0][b] = long_band_noise(xr, values, a, b);
    for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
        if ((changed >> b) & 1)
            for (int w = 0; w < SHORT_WINDOWS; w++) noise[w + 1][b] = short_band_noise(xr, values, a, b, w);
}

void allowed_distortion(const double xr[LINES_PER_GRANULE], const PsyRatio &ratio, const GranuleInfo &info,
                        AllowedDistortion &xmin, int gr, int ch) {
    for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
        for (int w = 0; w < SHORT_WINDOWS; w++) {
            double energy = 0.0;
            for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) energy += xr[SHORT_WINDOWS * j + w] * xr[SHORT_WINDOWS * j + w];
            xmin.s[gr][ch][b][w] = energy * ratio.s[gr][ch][b][w] / (sfb_short[b + 1] - sfb_short[b]);
        }
    for (int b = 0; b < info.long_sfb_count; b++) {
        double energy = 0.0;
        for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) energy += xr[i] * xr[i];
        xmin.l[gr][ch][b] = energy * ratio.l[gr][ch][b] / (sfb_long[b + 1] - sfb_long[b]);
    }
}

void decide_preemphasis(double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS], AllowedDistortion &xmin, int gr, int ch,
                        SideInfo &side) {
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
    for (int b = 0; b < info.long_sfb_count; b++) {
        xmin.l[gr][ch][b] *= preemphasis_power(ifqstep, 2 * pretab[b]);
        scale_long_band(xr, b, preemphasis_power(ifqstep, pretab[b]));
    }
}

int amplify_bands(double xr[LINES_PER_GRANULE], const double noise[4][LONG_BANDS], AllowedDistortion &xmin, SideInfo &side,
                  ScaleFactors &sf, int gr, int ch, int iteration) {
    GranuleInfo &info = side.granule[gr][ch];
    const bool take_over = gr == 1 && any_scfsi(side, ch);
    const int scale = take_over ? side.granule[0][ch].scalefac_scale : info.scalefac_scale;
    const double ifqstep = scale == 0 ? IFQSTEP : m_pow(2.0, (1 + scale) / 2.0);
    const double ifqstep2 = ifqstep * ifqstep;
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
            scale_long_band(xr, b, ifqstep);
            count++;
        }
    }
    for (int w = 0; w < SHORT_WINDOWS; w++)
        for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
            if (noise[w + 1][b] > xmin.s[gr][ch][b][w]) {
                xmin.s[gr][ch][b][w] *= ifqstep2;
                sf.s[gr][ch][b][w] += 1;
                for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) xr[SHORT_WINDOWS * j + w] *= ifqstep;
                count++;
            }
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

void decide_scfsi(const double xr[LINES_PER_GRANULE], SideInfo &side, const AllowedDistortion &xmin, int ch, int gr) {
    const GranuleInfo &info = side.granule[gr][ch];
    state.peak_int[gr][ch] = static_cast<int>(max_magnitude(xr));
    double energy = 0.0;
    for (int i = 0; i < LINES_PER_GRANULE; i++) energy += xr[i] * xr[i];
    state.energy_log[gr][ch] = int_log2(energy);
    if (!is_short_block(info))
        for (int b = 0; b < LONG_BANDS; b++) {
            double band = 0.0;
            for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) band += xr[i] * xr[i];
            state.band_energy_log[gr][ch][b] = int_log2(band);
            state.band_xmin_log[gr][ch][b] = int_log2(xmin.l[gr][ch][b]);
        }
    if (gr == 0) return;

    int energy_diff = 0;
    for (int b = 0; b < LONG_BANDS; b++) {
        const int d = state.band_energy_log[0][ch][b] - state.band_energy_log[1][ch][b];
        energy_diff += d < 0 ? -d : d;
    }
    const int total_diff = state.energy_log[0][ch] - state.energy_log[1][ch];
    const bool all_hold = state.peak_int[0][ch] != 0 && state.peak_int[1][ch] != 0 && !is_short_block(side.granule[0][ch]) &&
                          !is_short_block(side.granule[1][ch]) && (total_diff < 0 ? -total_diff : total_diff) < 10 &&
                          energy_diff < 100;
    for (int g = 0; g < SCFSI_BANDS; g++) {
        side.scfsi[ch][g] = 0;
        if (!all_hold) continue;
        int de = 0, dx = 0;
        for (int b = scfsi_band_bounds[g]; b < scfsi_band_bounds[g + 1]; b++) {
            const int e = state.band_energy_log[0][ch][b] - state.band_energy_log[1][ch][b];
            const int x = state.band_xmin_log[0][ch][b] - state.band_xmin_log[1][ch][b];
            de += e < 0 ? -e : e;
            dx += x < 0 ? -x : x;
        }
        side.scfsi[ch][g] = de < 10 && dx < 10;
    }
}

void take_over_scalefactors(double xr[LINES_PER_GRANULE], AllowedDistortion &xmin, SideInfo &side, ScaleFactors &sf, int ch) {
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
            scale_long_band(xr, b, preemphasis_power(pre_step, pretab[b]));
        }
        if (!side.scfsi[ch][scfsi_group(b)]) continue;
        sf.l[1][ch][b] = sf.l[0][ch][b];
        for (int k = 0; k < sf.l[1][ch][b]; k++) {
            xmin.l[1][ch][b] *= ifqstep * ifqstep;
            scale_long_band(xr, b, ifqstep);
        }
    }
}

} // namespace svs
