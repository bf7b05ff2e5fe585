#include "quantize/quantizer.h"

#include <cstdint>
#include <cstring>

#include "common/mathfn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace svs {

double four_thirds_table[8206];

const float quant_thresholds[8191] = {
#include "quantize/quant_thresholds.inc"
};

int count_overflow;
int table_overflow;

namespace {

// The amplification step of one scalefactor unit when scalefac_scale is 0 (2^(1/2)).
constexpr double IFQSTEP = 1.414213562;

// Where the trees of the threshold array start.
constexpr int LOWER_TREE = 1;     // T[1..4095], root T[2048]
constexpr int UPPER_TREE = 4096;  // T[4097..8191], root T[6144]
constexpr int SMALL_ROOT = 5;     // T[128]
constexpr int SMALL_TREE = 6;     // T[1..127], root T[64]

// The bit pattern of a float as a signed integer: for non-negative floats it orders like the
// float itself, so the threshold search runs on integer comparisons.
inline int32_t bits_of(float x) {
    int32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The thresholds as bit patterns: t in the order of quant_thresholds, and by_k[k] = T[k] in the
// order of k (by_k[0] below every input, by_k[8192] above every input the search sees).
void in_order(int32_t by_k[8193], const int32_t tree[8191], int node, int levels, int &k) {
    if (levels == 0) return;
    in_order(by_k, tree, node + 1, levels - 1, k);
    by_k[k++] = tree[node];
    in_order(by_k, tree, node + (1 << (levels - 1)), levels - 1, k);
}

struct ThresholdBits {
    int32_t t[8191];
    int32_t by_k[8193];
    ThresholdBits() {
        for (int i = 0; i < 8191; i++) t[i] = bits_of(quant_thresholds[i]);
        int k = 1;
        in_order(by_k, t, 0, 13, k);
        by_k[0] = INT32_MIN;
        by_k[8192] = INT32_MAX;
    }
};
const ThresholdBits tree;
const int32_t T8191_BITS = bits_of(165102.59375f);

// The value of quantize_value above T[8191].
int quantize_large(float x) {
    // Only a step far too small gets here; the bound keeps nint inside int for any input.
    double y = m_pow(static_cast<double>(x), 0.75) - 0.0946;
    if (y > 1.0e9) y = 1.0e9;
    const int r = nint(y);
    if (r > 8192) count_overflow = 1;
    if (r > 8205) table_overflow = 1;
    return r;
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

// Fills q[0..n-1] with quantize_value(x[k]), found faster than by the tree: x^(3/4) + 0.4054
// estimates each result to within one, and comparisons with the thresholds on both sides of the
// estimate settle it. Whatever the rounding of the estimate, those comparisons alone decide, so
// the results are the tree's to the bit; the estimate only saves the walk.
constexpr int GRANULE_LINES = 576;

void quantize_run(const float *x, int *q) {
    const int n = GRANULE_LINES;
    int estimate[GRANULE_LINES];
    int i = 0;
#if defined(__SSE2__)
    const __m128 offset = _mm_set1_ps(0.4054f);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 r = _mm_sqrt_ps(v);
        const __m128 y = _mm_add_ps(_mm_mul_ps(r, _mm_sqrt_ps(r)), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(estimate + i), _mm_cvttps_epi32(y));
    }
    static_assert(GRANULE_LINES % 4 == 0, "the granule is estimated four lines at a time");
#else
    for (; i < n; i++) {
        const double r = m_sqrt(static_cast<double>(x[i]));
        estimate[i] = static_cast<int>(r * m_sqrt(r) + 0.4054);
    }
#endif
    for (i = 0; i < n; i++) {
        const int32_t b = bits_of(x[i]);
        if (b >= T8191_BITS) {
            q[i] = quantize_large(x[i]);
            continue;
        }
        int k = estimate[i];
        if (k > 8191) k = 8191;
        if (k < 0) k = 0;
        while (b >= tree.by_k[k + 1]) k++;
        while (b < tree.by_k[k]) k--;
        q[i] = k;
    }
}

inline double magnitude(double v) { return v < 0.0 ? -v : v; }

inline int is_short(const GranuleInfo &info) { return info.window_switching_flag == 1 && info.block_type == 2; }

inline int any_scfsi(const SideInfo &side, int ch) {
    return side.scfsi[ch][0] || side.scfsi[ch][1] || side.scfsi[ch][2] || side.scfsi[ch][3];
}

// log2 of v truncated toward zero, 0 for 0.
inline int int_log2(double v) {
    if (v == 0.0) return 0;
    return static_cast<int>(m_log(v) / m_log(2.0));
}

// The scfsi group (0..3) of long band b.
inline int scfsi_group(int b) { return b < 6 ? 0 : b < 11 ? 1 : b < 16 ? 2 : 3; }

// Multiplies the lines of long band b by factor.
inline void scale_long_band(double xr[576], int b, double factor) {
    for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) xr[i] *= factor;
}

// What the scfsi decision keeps of every granule and channel.
int peak_int[2][2];
int energy_log[2][2];
int band_energy_log[2][2][21];
int band_xmin_log[2][2][21];

} // namespace

int nint(double y) { return y >= 0 ? static_cast<int>(y + 0.5) : static_cast<int>(y - 0.5); }

void build_four_thirds_table() {
    for (int i = 0; i < 8206; i++) four_thirds_table[i] = m_pow(static_cast<double>(i), 1.3333333333333333);
}

double max_magnitude(const double xr[576]) {
    double m = 0.0;
    for (int i = 0; i < 576; i++) {
        const double a = magnitude(xr[i]);
        if (a > m) m = a;
    }
    return m;
}

int initial_step(const double xr[576]) {
    double sum_sq = 0.0, sum_log = 0.0;
    for (int i = 0; i < 576; i++) {
        const double x = xr[i];
        if (x == 0.0) continue;
        const double sq = x * x;
        sum_sq += sq;
        sum_log += m_log(sq);
    }
    if (sum_sq == 0.0) return -70;
    const double geometric = m_exp(sum_log / 576);
    const double arithmetic = sum_sq / 576;
    const int n = nint(8 * m_log(geometric / arithmetic));
    return n < -100 ? -170 : n - 70;
}

int quantize_value(float x) {
    const int32_t b = bits_of(x);
    if (b < tree.t[SMALL_ROOT]) return walk(b, SMALL_TREE, 0, 7);
    if (b >= T8191_BITS) return quantize_large(x);
    if (b < tree.t[0]) return walk(b, LOWER_TREE, 0, 12);
    return walk(b, UPPER_TREE, 4096, 12);
}

void quantize_granule(const double xr[576], int values[576], const GranuleInfo &info) {
    float x[576];
    if (!is_short(info)) {
        const double f = info.quant_step == 0.0 ? 1.0 : 1.0 / m_pow(2.0, info.quant_step / 4);
        for (int i = 0; i < 576; i++) x[i] = static_cast<float>(magnitude(xr[i]) * f);
        quantize_run(x, values);
        return;
    }
    for (int w = 0; w < 3; w++) {
        const double f = 1.0 / m_pow(2.0, (info.quant_step + 8 * info.subblock_gain[w]) / 4);
        for (int j = 0; j < 192; j++) x[3 * j + w] = static_cast<float>(magnitude(xr[3 * j + w]) * f);
    }
    quantize_run(x, values);
}

void band_noise(const double xr[576], const int values[576], const GranuleInfo &info, double noise[4][21]) {
    const double a = m_pow(2.0, info.quant_step * 0.25);
    for (int b = 0; b < info.long_sfb_count; b++) {
        double sum = 0.0;
        for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) {
            const double d = magnitude(xr[i]) - a * four_thirds_table[values[i]];
            sum += d * d;
        }
        noise[0][b] = sum / (sfb_long[b + 1] - sfb_long[b]);
    }
    for (int b = info.first_short_sfb; b < 12; b++)
        for (int w = 0; w < 3; w++) {
            double sum = 0.0;
            for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) {
                const double d = magnitude(xr[3 * j + w]) - a * four_thirds_table[values[3 * j + w]];
                sum += d * d;
            }
            noise[w + 1][b] = sum / (sfb_short[b + 1] - sfb_short[b]);
        }
}

void allowed_distortion(const double xr[576], const PsyRatio &ratio, const GranuleInfo &info,
                        AllowedDistortion &xmin, int gr, int ch) {
    for (int b = info.first_short_sfb; b < 12; b++)
        for (int w = 0; w < 3; w++) {
            double energy = 0.0;
            for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) energy += xr[3 * j + w] * xr[3 * j + w];
            xmin.s[gr][ch][b][w] = energy * ratio.s[gr][ch][b][w] / (sfb_short[b + 1] - sfb_short[b]);
        }
    for (int b = 0; b < info.long_sfb_count; b++) {
        double energy = 0.0;
        for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) energy += xr[i] * xr[i];
        xmin.l[gr][ch][b] = energy * ratio.l[gr][ch][b] / (sfb_long[b + 1] - sfb_long[b]);
    }
}

void decide_preemphasis(double xr[576], const double noise[4][21], AllowedDistortion &xmin, int gr, int ch,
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
        xmin.l[gr][ch][b] *= m_pow(ifqstep, 2.0 * pretab[b]);
        scale_long_band(xr, b, m_pow(ifqstep, pretab[b]));
    }
}

int amplify_bands(double xr[576], const double noise[4][21], AllowedDistortion &xmin, SideInfo &side,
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
    for (int w = 0; w < 3; w++)
        for (int b = info.first_short_sfb; b < 12; b++)
            if (noise[w + 1][b] > xmin.s[gr][ch][b][w]) {
                xmin.s[gr][ch][b][w] *= ifqstep2;
                sf.s[gr][ch][b][w] += 1;
                for (int j = sfb_short[b]; j < sfb_short[b + 1]; j++) xr[3 * j + w] *= ifqstep;
                count++;
            }
    return count;
}

int all_bands_amplified(const ScaleFactors &sf, const GranuleInfo &info, int gr, int ch) {
    for (int b = 0; b < info.long_sfb_count; b++)
        if (sf.l[gr][ch][b] == 0) return 0;
    for (int b = info.first_short_sfb; b < 12; b++)
        for (int w = 0; w < 3; w++)
            if (sf.s[gr][ch][b][w] == 0) return 0;
    return 1;
}

int choose_scalefac_compress(const ScaleFactors &sf, GranuleInfo &info, int gr, int ch) {
    int m1 = 0, m2 = 0;
    if (is_short(info)) {
        for (int b = 0; b < 12; b++)
            for (int w = 0; w < 3; w++) {
                int &m = b < 6 ? m1 : m2;
                if (sf.s[gr][ch][b][w] > m) m = sf.s[gr][ch][b][w];
            }
    } else {
        for (int b = 0; b < 21; b++) {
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
    if (is_short(info)) return info.mixed_block_flag ? 17 * slen1 + 18 * slen2 : 18 * (slen1 + slen2);
    const int group_bits[4] = {6 * slen1, 5 * slen1, 5 * slen2, 5 * slen2};
    int bits = 0;
    for (int g = 0; g < 4; g++)
        if (!(gr == 1 && side.scfsi[ch][g])) bits += group_bits[g];
    return bits;
}

void decide_scfsi(const double xr[576], SideInfo &side, const AllowedDistortion &xmin, int ch, int gr) {
    const GranuleInfo &info = side.granule[gr][ch];
    peak_int[gr][ch] = static_cast<int>(max_magnitude(xr));
    double energy = 0.0;
    for (int i = 0; i < 576; i++) energy += xr[i] * xr[i];
    energy_log[gr][ch] = int_log2(energy);
    if (!is_short(info))
        for (int b = 0; b < 21; b++) {
            double band = 0.0;
            for (int i = sfb_long[b]; i < sfb_long[b + 1]; i++) band += xr[i] * xr[i];
            band_energy_log[gr][ch][b] = int_log2(band);
            band_xmin_log[gr][ch][b] = int_log2(xmin.l[gr][ch][b]);
        }
    if (gr == 0) return;

    int energy_diff = 0;
    for (int b = 0; b < 21; b++) {
        const int d = band_energy_log[0][ch][b] - band_energy_log[1][ch][b];
        energy_diff += d < 0 ? -d : d;
    }
    const int total_diff = energy_log[0][ch] - energy_log[1][ch];
    const bool all_hold = peak_int[0][ch] != 0 && peak_int[1][ch] != 0 && !is_short(side.granule[0][ch]) &&
                          !is_short(side.granule[1][ch]) && (total_diff < 0 ? -total_diff : total_diff) < 10 &&
                          energy_diff < 100;
    for (int g = 0; g < 4; g++) {
        side.scfsi[ch][g] = 0;
        if (!all_hold) continue;
        int de = 0, dx = 0;
        for (int b = scfsi_band_bounds[g]; b < scfsi_band_bounds[g + 1]; b++) {
            const int e = band_energy_log[0][ch][b] - band_energy_log[1][ch][b];
            const int x = band_xmin_log[0][ch][b] - band_xmin_log[1][ch][b];
            de += e < 0 ? -e : e;
            dx += x < 0 ? -x : x;
        }
        side.scfsi[ch][g] = de < 10 && dx < 10;
    }
}

void take_over_scalefactors(double xr[576], AllowedDistortion &xmin, SideInfo &side, ScaleFactors &sf, int ch) {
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
            xmin.l[1][ch][b] *= m_pow(pre_step, 2.0 * pretab[b]);
            scale_long_band(xr, b, m_pow(pre_step, pretab[b]));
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
