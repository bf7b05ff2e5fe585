#include "quantize/high_loop.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/mathfn.h"
#include "quantize/global_gain.h"
#include "quantize/loop.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"

namespace svs {

namespace {
constexpr double DB_PER_LN = 4.342944819032518; // 10 / ln 10
constexpr double NO_NOISE_DB = -100.0;           // the NMR of a band coded without error

// The loops: at most MAX_PASSES amplification passes per granule, each raising the bands
// within SPREAD_DB of the worst (by one scalefactor unit, and one more for every UNIT_DB they
// lie above the least of them), ending early after STALE_PASSES passes that found nothing
// better. Measured on music and speech, wider passes converge in fewer trials and fewer
// passes lose little.
constexpr int MAX_PASSES = 30;
constexpr double SPREAD_DB = 6.0;
constexpr double UNIT_DB = 3.0;
constexpr int STALE_PASSES = 4;
// The worst band's excess counts this much more than the others' in the cost: an audible
// artefact in one band is what a listener hears first.
constexpr double WORST_WEIGHT = 2.0;
// SAVE: the coarsest step still under the mask is looked for this far above the finest.
constexpr int MAX_SAVE_STEPS = 24;
// scalefac_scale 1 doubles the reach of the scalefactors but rounds every amplification to
// 6 dB: measured, it costs more (0.4 ODG on speech at 64 kbit/s) than the reach gains, so the
// loops keep scalefactors of 3 dB and clamp the few bands that would need more.
constexpr int LARGEST_SCALEFAC_SCALE = 0;

constexpr int MAX_GRANULE_BITS = 4095;
constexpr double TOP_STEP = 200.0;
constexpr double BOTTOM_STEP = -210.0; // global_gain 0

// A ratio the model has not given yet (the first granules of a run): about 20 dB of SNR.
constexpr double FALLBACK_RATIO = 0.01;

// Scalefactor limits of slen 4 and 3 bits.
inline int long_limit(int b) { return b < 11 ? 15 : 7; }
inline int short_limit(int b) { return b < 6 ? 15 : 7; }

inline int bit_length(int v) {
    int n = 0;
    while (v > 0) {
        n++;
        v >>= 1;
    }
    return n;
}

// Whether a scalefactor choice's key (the amplification missed or overshot, the part missed,
// the scalefactor bits) comes before another's, compared in that order.
bool key_below(const long key[3], const long other[3]) {
    for (int k = 0; k < 3; k++)
        if (key[k] != other[k]) return key[k] < other[k];
    return false;
}

// The cheapest scalefac_compress whose lengths hold slen1 and slen2 bits; -1 when none does.
int cheapest_compress(int need1, int need2, int weight1, int weight2, int &bits) {
    int best = -1;
    bits = 0;
    for (int c = 0; c < 16; c++) {
        if (slen_table[c][0] < need1 || slen_table[c][1] < need2) continue;
        const int b = weight1 * slen_table[c][0] + weight2 * slen_table[c][1];
        if (best < 0 || b < bits) {
            best = c;
            bits = b;
        }
    }
    return best;
}

struct Work {
    const SfbBounds *bands;
    const HuffmanState *huff;
    const double *xr;
    const HighMask *mask;
    bool short_block;
    LineRoots roots; // long blocks

    double energy_l[LONG_BANDS];
    double energy_s[SHORT_BANDS][SHORT_WINDOWS];
    // The largest magnitude of every long band (22 with the lines above band 20) and of every
    // short band and window (13 rows): a trial whose peak overflows is refused unquantized.
    double mag[LINES_PER_GRANULE]; // |xr|
    double peak_l[LONG_BANDS + 1];
    double peak_s[SHORT_BANDS + 1][SHORT_WINDOWS];

    // Requested amplification per band, in quarter steps (two per scalefactor unit of scale 0).
    int amp_l[LONG_BANDS];
    int amp_s[SHORT_BANDS][SHORT_WINDOWS];
    bool maxed_l[LONG_BANDS];
    bool maxed_s[SHORT_BANDS][SHORT_WINDOWS];

    // The scalefactors that carry it, and what they amount to.
    int sf_l[LONG_BANDS + 1];
    int sf_s[SHORT_BANDS + 1][SHORT_WINDOWS];
    int real_l[LONG_BANDS + 1];
    int real_s[SHORT_BANDS + 1][SHORT_WINDOWS];
    int preflag, scale, compress, part2;

    double nmr_l[LONG_BANDS];
    double nmr_s[SHORT_BANDS][SHORT_WINDOWS];

    // The step values was last quantized at by a trial (NAN: not known).
    mutable double quantized_step;
};

// ---- Scalefactors ---------------------------------------------------------------------------

void realize_long(Work &w) {
    long best_key[3] = {0, 0, 0};
    bool have = false;
    int best_sf[LONG_BANDS] = {};
    int best_pre = 0, best_scale = 0, best_compress = 0, best_bits = 0;
    for (int scale = 0; scale <= LARGEST_SCALEFAC_SCALE; scale++)
        for (int pre = 0; pre <= 1; pre++) {
            const int unit = 2 * (1 + scale);
            int sf[LONG_BANDS];
            bool possible = true;
            long deficit = 0, excess = 0;
            int max1 = 0, max2 = 0;
            for (int b = 0; b < LONG_BANDS && possible; b++) {
                const int base = pre * pretab[b] * unit;
                const int need = w.amp_l[b] - base;
                if (need < 0) {
                    possible = false;
                    break;
                }
                int s = (need + unit - 1) / unit;
                if (s > long_limit(b)) s = long_limit(b);
                sf[b] = s;
                const int real = unit * s + base;
                if (real < w.amp_l[b]) deficit += w.amp_l[b] - real;
                if (real > w.amp_l[b]) excess += real - w.amp_l[b];
                if (b < 11) {
                    if (s > max1) max1 = s;
                } else if (s > max2) {
                    max2 = s;
                }
            }
            if (!possible) continue;
            int bits = 0;
            const int c = cheapest_compress(bit_length(max1), bit_length(max2), 11, 10, bits);
            if (c < 0) continue;
            const long key[3] = {deficit + excess, deficit, bits};
            if (!have || key_below(key, best_key)) {
                have = true;
                std::memcpy(best_key, key, sizeof key);
                std::memcpy(best_sf, sf, sizeof sf);
                best_pre = pre;
                best_scale = scale;
                best_compress = c;
                best_bits = bits;
            }
        }
    // Scale 0 without preflag is always possible, so an option was found.
    w.preflag = best_pre;
    w.scale = best_scale;
    w.compress = best_compress;
    w.part2 = best_bits;
    const int unit = 2 * (1 + best_scale);
    for (int b = 0; b < LONG_BANDS; b++) {
        w.sf_l[b] = best_sf[b];
        w.real_l[b] = unit * (best_sf[b] + best_pre * pretab[b]);
        if (w.real_l[b] < w.amp_l[b]) w.maxed_l[b] = true;
    }
    w.sf_l[LONG_BANDS] = 0;
    w.real_l[LONG_BANDS] = 0;
}

void realize_short(Work &w) {
    long best_key[3] = {0, 0, 0};
    bool have = false;
    int best_sf[SHORT_BANDS][SHORT_WINDOWS] = {};
    int best_scale = 0, best_compress = 0, best_bits = 0;
    for (int scale = 0; scale <= LARGEST_SCALEFAC_SCALE; scale++) {
        const int unit = 2 * (1 + scale);
        int sf[SHORT_BANDS][SHORT_WINDOWS];
        long deficit = 0, excess = 0;
        int max1 = 0, max2 = 0;
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++) {
                const int need = w.amp_s[b][win];
                int s = (need + unit - 1) / unit;
                if (s > short_limit(b)) s = short_limit(b);
                sf[b][win] = s;
                const int real = unit * s;
                if (real < need) deficit += need - real;
                if (real > need) excess += real - need;
                if (b < 6) {
                    if (s > max1) max1 = s;
                } else if (s > max2) {
                    max2 = s;
                }
            }
        int bits = 0;
        const int c = cheapest_compress(bit_length(max1), bit_length(max2), 18, 18, bits);
        if (c < 0) continue;
        const long key[3] = {deficit + excess, deficit, bits};
        if (!have || key_below(key, best_key)) {
            have = true;
            std::memcpy(best_key, key, sizeof key);
            std::memcpy(best_sf, sf, sizeof sf);
            best_scale = scale;
            best_compress = c;
            best_bits = bits;
        }
    }
    w.preflag = 0;
    w.scale = best_scale;
    w.compress = best_compress;
    w.part2 = best_bits;
    const int unit = 2 * (1 + best_scale);
    for (int b = 0; b < SHORT_BANDS; b++)
        for (int win = 0; win < SHORT_WINDOWS; win++) {
            w.sf_s[b][win] = best_sf[b][win];
            w.real_s[b][win] = unit * best_sf[b][win];
            if (w.real_s[b][win] < w.amp_s[b][win]) w.maxed_s[b][win] = true;
        }
    for (int win = 0; win < SHORT_WINDOWS; win++) {
        w.sf_s[SHORT_BANDS][win] = 0;
        w.real_s[SHORT_BANDS][win] = 0;
    }
}

void realize(Work &w) {
    if (w.short_block)
        realize_short(w);
    else
        realize_long(w);
}

// ---- Quantization and noise -----------------------------------------------------------------

inline double magnitude(double v) { return v < 0.0 ? -v : v; }

// 1 / step_power(step), the same double, from a table for the whole steps the loops reach.
constexpr int INVERSE_MIN = -512, INVERSE_MAX = 256;
struct InverseSteps {
    double v[INVERSE_MAX - INVERSE_MIN + 1];
};
const InverseSteps &inverse_steps() {
    static const InverseSteps table = [] {
        InverseSteps t;
        for (int s = INVERSE_MIN; s <= INVERSE_MAX; s++) t.v[s - INVERSE_MIN] = 1.0 / step_power(s);
        return t;
    }();
    return table;
}
inline double inverse_step_power(double step) {
    const int s = static_cast<int>(step);
    if (s >= INVERSE_MIN && s <= INVERSE_MAX && static_cast<double>(s) == step) return inverse_steps().v[s - INVERSE_MIN];
    return 1.0 / step_power(step);
}

// Quantizes every line at its band's effective step; returns the overflow flags.
int quantize_at(const Work &w, double step, int values[LINES_PER_GRANULE]) {
    int flags = 0;
    if (!w.short_block) {
        GranuleInfo at{};
        // Neighbouring bands of one effective step go through the quantizer as one run.
        int b = 0;
        while (b <= LONG_BANDS) {
            int e = b + 1;
            while (e <= LONG_BANDS && w.real_l[e] == w.real_l[b]) e++;
            at.quant_step = step - w.real_l[b];
            flags |= quantize_rooted_band(w.xr, w.roots, values, at, w.bands->l[b], w.bands->l[e]);
            b = e;
        }
        return flags;
    }
    double factor[SHORT_BANDS + 1][SHORT_WINDOWS];
    for (int b = 0; b <= SHORT_BANDS; b++)
        for (int win = 0; win < SHORT_WINDOWS; win++) factor[b][win] = inverse_step_power(step - w.real_s[b][win]);
    for (int b = 0; b <= SHORT_BANDS; b++)
        for (int j = w.bands->s[b]; j < w.bands->s[b + 1]; j++)
            for (int win = 0; win < SHORT_WINDOWS; win++) {
                const int i = 3 * j + win;
                const int q = quantize_value(static_cast<float>(magnitude(w.xr[i]) * factor[b][win]));
                values[i] = q;
                flags |= overflow_flags(q);
            }
    return flags;
}

// high_log, inline for the loops.
inline double log_of(double x) {
    constexpr double LN2_VALUE = 0.6931471805599453;
    constexpr double SQRT_HALF = 0.7071067811865476;
    // x = m 2^e, m in [0.5, 1): exact. Normal numbers take it from the bits (what frexp gives,
    // without the call), the rest from frexp.
    int e = 0;
    double m;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    if (field != 0 && field != 0x7ff) {
        e = field - 1022;
        bits = (bits & 0x800fffffffffffffull) | 0x3fe0000000000000ull;
        std::memcpy(&m, &bits, sizeof m);
    } else {
        m = std::frexp(x, &e);
    }
    if (m < SQRT_HALF) {
        m *= 2.0;
        e -= 1;
    }
    // ln m = 2 atanh t with t = (m - 1) / (m + 1), |t| < 0.172.
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double series = t * (2.0 + t2 * (2.0 / 3.0 + t2 * (2.0 / 5.0 + t2 * (2.0 / 7.0 + t2 * (2.0 / 9.0 + t2 * (2.0 / 11.0))))));
    return e * LN2_VALUE + series;
}

inline double nmr_db_of(double noise, double mask) {
    if (mask <= 0.0) return NO_NOISE_DB; // no mask known: not judged
    if (noise <= 0.0) return NO_NOISE_DB;
    const double db = DB_PER_LN * log_of(noise / mask);
    return db < NO_NOISE_DB ? NO_NOISE_DB : db;
}

// What the loops' passes need of a band's NMR: the figure itself where the noise exceeds the
// mask, and for a band under its mask only that it is (below 0 dB, where the cost and the
// choice of the bands to raise do not look). high_log is below 0 exactly for a ratio below 1,
// so the bands under their mask skip the logarithm.
constexpr double UNDER_MASK_DB = -1.0;
inline double pass_nmr_db_of(double noise, double mask) {
    if (mask <= 0.0 || noise <= 0.0) return NO_NOISE_DB;
    const double ratio = noise / mask;
    if (ratio < 1.0) return UNDER_MASK_DB;
    const double db = DB_PER_LN * log_of(ratio);
    return db < NO_NOISE_DB ? NO_NOISE_DB : db;
}

// The NMR of every band at step (values quantized at it); returns the perceptual cost.
double measure(Work &w, double step, const int values[LINES_PER_GRANULE], HighOutcome *figures) {
    double excess = 0.0, worst = NO_NOISE_DB, sum = 0.0;
    int judged = 0;
    auto take = [&](double db, double energy) {
        if (db > worst) worst = db;
        if (db > 0.0) excess += db;
        if (energy > 0.0 && db > NO_NOISE_DB) {
            sum += db;
            judged++;
        }
    };
    const double *pow43 = four_thirds_row();
    if (!w.short_block) {
        double noise[LONG_BANDS];
        for (int b = 0; b < LONG_BANDS; b++) {
            const double a = step_power(step - w.real_l[b]);
            // Four partial sums, lines 4k + j of the band in sum j, added as (0 + 1) + (2 + 3):
            // a fixed order, with four chains of additions instead of one.
            const int begin = w.bands->l[b], end = w.bands->l[b + 1];
            double part[4] = {0.0, 0.0, 0.0, 0.0};
            int i = begin;
            for (; i + 4 <= end; i += 4)
                for (int j = 0; j < 4; j++) {
                    const double d = w.mag[i + j] - a * pow43[values[i + j]];
                    part[j] += d * d;
                }
            for (int j = 0; i < end; i++, j++) {
                const double d = w.mag[i] - a * pow43[values[i]];
                part[j] += d * d;
            }
            noise[b] = (part[0] + part[1]) + (part[2] + part[3]);
        }
        // The figures apart from the sums, so that the bands' logarithms overlap.
        for (int b = 0; b < LONG_BANDS; b++)
            w.nmr_l[b] = figures ? nmr_db_of(noise[b], w.mask->l[b]) : pass_nmr_db_of(noise[b], w.mask->l[b]);
        for (int b = 0; b < LONG_BANDS; b++) take(w.nmr_l[b], w.energy_l[b]);
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++) {
                const double a = step_power(step - w.real_s[b][win]);
                double noise = 0.0;
                for (int j = w.bands->s[b]; j < w.bands->s[b + 1]; j++) {
                    const int i = 3 * j + win;
                    const double d = w.mag[i] - a * pow43[values[i]];
                    noise += d * d;
                }
                w.nmr_s[b][win] =
                    figures ? nmr_db_of(noise, w.mask->s[b][win]) : pass_nmr_db_of(noise, w.mask->s[b][win]);
                take(w.nmr_s[b][win], w.energy_s[b][win]);
            }
    }
    if (figures) {
        figures->worst_nmr_db = worst;
        figures->total_nmr_db = excess;
        figures->mean_nmr_db = judged ? sum / judged : NO_NOISE_DB;
        figures->under_mask = worst <= 0.0;
    }
    return excess + WORST_WEIGHT * (worst > 0.0 ? worst : 0.0);
}

// Whether the lines fit target Huffman bits at step; values and the counting fields of info
// are those of the trial.
// Whether the largest line of some band quantizes beyond MAX_QUANTIZED at step: such a trial
// cannot be coded, and quantizing all its lines would take long (values that large are worked
// out by the power function).
// Values clear of the boundary (about 165350, where the result passes MAX_QUANTIZED) are told
// by comparison, the few near it by the quantizer itself.
constexpr double SURELY_FITS = 165000.0;
constexpr double SURELY_OVERFLOWS = 165700.0;
inline bool peak_overflows(double peak, double real_step) {
    if (peak == 0.0) return false;
    const double x = peak * inverse_step_power(real_step);
    if (x < SURELY_FITS) return false;
    if (x > SURELY_OVERFLOWS) return true;
    return quantize_value(static_cast<float>(x)) > MAX_QUANTIZED;
}

bool overflows(const Work &w, double step) {
    if (!w.short_block) {
        for (int b = 0; b <= LONG_BANDS; b++)
            if (peak_overflows(w.peak_l[b], step - w.real_l[b])) return true;
        return false;
    }
    for (int b = 0; b <= SHORT_BANDS; b++)
        for (int win = 0; win < SHORT_WINDOWS; win++)
            if (peak_overflows(w.peak_s[b][win], step - w.real_s[b][win])) return true;
    return false;
}

bool fits(const Work &w, double step, int values[LINES_PER_GRANULE], GranuleInfo &info, int target) {
    if (target < 0) return false;
    if (overflows(w, step)) return false;
    w.quantized_step = step;
    if (quantize_at(w, step, values) != 0) return false;
    return granule_bits_within(*w.huff, values, info, target) <= target;
}

// Between a step that does not fit and one that does, the finest that fits, by bisection.
double bisect_fit(const Work &w, double bad, double good, int values[LINES_PER_GRANULE], GranuleInfo &info,
                  int target) {
    while (good - bad > 1.0) {
        const double mid = static_cast<double>(static_cast<int>((good + bad) / 2));
        if (fits(w, mid, values, info, target))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

// From a step that does not fit, coarser steps by a stride that doubles until one fits (the top
// when none does), then bisection between the last two.
double climb_to_fit(const Work &w, double bad, double stride, int values[LINES_PER_GRANULE], GranuleInfo &info,
                    int target) {
    double good;
    for (;;) {
        good = bad + stride;
        if (good >= TOP_STEP) {
            good = TOP_STEP;
            break;
        }
        if (fits(w, good, values, info, target)) break;
        bad = good;
        stride *= 2.0;
    }
    return bisect_fit(w, bad, good, values, info, target);
}

// The finest step that fits, searched from start both ways by doubling strides, then by
// bisection; the top when nothing fits.
double first_fit(const Work &w, double start, int values[LINES_PER_GRANULE], GranuleInfo &info, int target) {
    if (!fits(w, start, values, info, target)) return climb_to_fit(w, start, 1.0, values, info, target);
    double bad, good = start;
    double stride = 1.0;
    for (;;) {
        bad = good - stride;
        if (bad <= BOTTOM_STEP) {
            bad = BOTTOM_STEP;
            if (fits(w, bad, values, info, target)) return bad;
            break;
        }
        if (!fits(w, bad, values, info, target)) break;
        good = bad;
        stride *= 2.0;
    }
    return bisect_fit(w, bad, good, values, info, target);
}

// The finest step from start up that fits, one step at a time at first (the amplification of
// one pass moves it little), then by doubling and bisection.
double next_fit(const Work &w, double start, int values[LINES_PER_GRANULE], GranuleInfo &info, int target) {
    double s = start;
    for (int k = 0; k < 3; k++, s += 1.0)
        if (fits(w, s, values, info, target)) return s;
    return climb_to_fit(w, s - 1.0, 2.0, values, info, target);
}

struct Best {
    double cost;
    double step;
    int amp_l[LONG_BANDS];
    int amp_s[SHORT_BANDS][SHORT_WINDOWS];
};

void keep(const Work &w, double cost, double step, Best &best) {
    best.cost = cost;
    best.step = step;
    std::memcpy(best.amp_l, w.amp_l, sizeof best.amp_l);
    std::memcpy(best.amp_s, w.amp_s, sizeof best.amp_s);
}

inline int units_of(double above) { return 1 + static_cast<int>(above / UNIT_DB); }

// Raises the bands within SPREAD_DB of the worst that still exceed their mask; returns how
// many it raised.
int amplify_worst(Work &w) {
    double worst = NO_NOISE_DB;
    if (!w.short_block) {
        for (int b = 0; b < LONG_BANDS; b++)
            if (!w.maxed_l[b] && w.energy_l[b] > 0.0 && w.nmr_l[b] > worst) worst = w.nmr_l[b];
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++)
                if (!w.maxed_s[b][win] && w.energy_s[b][win] > 0.0 && w.nmr_s[b][win] > worst)
                    worst = w.nmr_s[b][win];
    }
    if (worst <= 0.0) return 0;
    const double floor = worst - SPREAD_DB > 0.0 ? worst - SPREAD_DB : 0.0;
    int count = 0;
    if (!w.short_block) {
        for (int b = 0; b < LONG_BANDS; b++)
            if (!w.maxed_l[b] && w.energy_l[b] > 0.0 && w.nmr_l[b] >= floor) {
                w.amp_l[b] += 2 * units_of(w.nmr_l[b] - floor);
                count++;
            }
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++)
                if (!w.maxed_s[b][win] && w.energy_s[b][win] > 0.0 && w.nmr_s[b][win] >= floor) {
                    w.amp_s[b][win] += 2 * units_of(w.nmr_s[b][win] - floor);
                    count++;
                }
    }
    return count;
}

// What the step leaves of the budget: the band of largest NMR is raised by one scalefactor
// unit while the lines still fit at the same step, else the next; MAX_REST_TRIALS at most.
constexpr int MAX_REST_TRIALS = 12;
void fill_rest(Work &w, double step, int values[LINES_PER_GRANULE], GranuleInfo &trial, int max_bits) {
    bool tried_l[LONG_BANDS] = {};
    bool tried_s[SHORT_BANDS][SHORT_WINDOWS] = {};
    HighOutcome f;
    measure(w, step, values, &f);
    for (int k = 0; k < MAX_REST_TRIALS; k++) {
        int pick = -1, pick_w = 0;
        double worst = NO_NOISE_DB;
        if (!w.short_block) {
            for (int b = 0; b < LONG_BANDS; b++)
                if (!tried_l[b] && !w.maxed_l[b] && w.energy_l[b] > 0.0 && w.nmr_l[b] > worst) {
                    worst = w.nmr_l[b];
                    pick = b;
                }
        } else {
            for (int b = 0; b < SHORT_BANDS; b++)
                for (int win = 0; win < SHORT_WINDOWS; win++)
                    if (!tried_s[b][win] && !w.maxed_s[b][win] && w.energy_s[b][win] > 0.0 &&
                        w.nmr_s[b][win] > worst) {
                        worst = w.nmr_s[b][win];
                        pick = b;
                        pick_w = win;
                    }
        }
        if (pick < 0 || worst <= NO_NOISE_DB) break;
        int &amp = w.short_block ? w.amp_s[pick][pick_w] : w.amp_l[pick];
        amp += 2;
        realize(w);
        if (w.part2 < max_bits && fits(w, step, values, trial, max_bits - w.part2)) {
            measure(w, step, values, &f);
        } else {
            amp -= 2;
            realize(w);
            if (w.short_block)
                tried_s[pick][pick_w] = true;
            else
                tried_l[pick] = true;
        }
    }
}

void band_energies(Work &w) {
    if (!w.short_block) {
        for (int b = 0; b <= LONG_BANDS; b++) {
            double e = 0.0, p = 0.0;
            for (int i = w.bands->l[b]; i < w.bands->l[b + 1]; i++) {
                e += w.xr[i] * w.xr[i];
                if (magnitude(w.xr[i]) > p) p = magnitude(w.xr[i]);
            }
            if (b < LONG_BANDS) w.energy_l[b] = e;
            w.peak_l[b] = p;
        }
    } else {
        for (int b = 0; b <= SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++) {
                double e = 0.0, p = 0.0;
                for (int j = w.bands->s[b]; j < w.bands->s[b + 1]; j++) {
                    const double x = w.xr[3 * j + win];
                    e += x * x;
                    if (magnitude(x) > p) p = magnitude(x);
                }
                if (b < SHORT_BANDS) w.energy_s[b][win] = e;
                w.peak_s[b][win] = p;
            }
    }
}

void clear_fields(GranuleInfo &info) {
    clear_coded_fields(info);
    info.region1_start = info.region2_start = info.region2_end = 0;
    const bool short_block = is_short_block(info);
    info.long_sfb_count = short_block ? 0 : LONG_BANDS;
    info.first_short_sfb = short_block ? 0 : SHORT_BANDS;
}

} // namespace

double high_log(double x) { return log_of(x); }

int high_quantize_granule(const SfbBounds &bands, const HuffmanState &huff, const double xr[LINES_PER_GRANULE],
                          const HighMask &mask, int max_bits, HighSpend spend, GranuleInfo &info,
                          int sf_l[LONG_BANDS + 1], int sf_s[SHORT_BANDS + 1][SHORT_WINDOWS],
                          int values[LINES_PER_GRANULE], HighOutcome *outcome) {
    // Where the search for the step begins: the step info holds on entry (the granule before
    // it, as the frame loop leaves it), else the estimate from the lines.
    const double hint = info.quant_step;
    clear_fields(info);
    std::memset(sf_l, 0, sizeof(int) * (LONG_BANDS + 1));
    std::memset(sf_s, 0, sizeof(int) * (SHORT_BANDS + 1) * SHORT_WINDOWS);
    if (max_bits > MAX_GRANULE_BITS) max_bits = MAX_GRANULE_BITS;
    HighOutcome figures{0, NO_NOISE_DB, 0.0, NO_NOISE_DB, 1};

    if (max_magnitude(xr) == 0.0 || max_bits <= 0) {
        std::memset(values, 0, sizeof(int) * LINES_PER_GRANULE);
        set_global_gain(info, values);
        if (outcome) *outcome = figures;
        return 0;
    }

    Work w; // every field is set below before it is read
    std::memset(w.amp_l, 0, sizeof w.amp_l);
    std::memset(w.amp_s, 0, sizeof w.amp_s);
    std::memset(w.maxed_l, 0, sizeof w.maxed_l);
    std::memset(w.maxed_s, 0, sizeof w.maxed_s);
    std::memset(w.real_l, 0, sizeof w.real_l);
    std::memset(w.real_s, 0, sizeof w.real_s);
    w.bands = &bands;
    w.huff = &huff;
    w.xr = xr;
    w.mask = &mask;
    w.short_block = is_short_block(info);
    if (!w.short_block) take_line_roots(xr, w.roots);
    for (int i = 0; i < LINES_PER_GRANULE; i++) w.mag[i] = magnitude(xr[i]);
    band_energies(w);

    GranuleInfo trial = info;
    realize(w);
    const bool usable = hint != 0.0 && hint > BOTTOM_STEP && hint < TOP_STEP && hint == static_cast<int>(hint);
    const double start = usable ? hint : static_cast<double>(initial_step(xr));
    w.quantized_step = NAN;
    double step = first_fit(w, start, values, trial, max_bits - w.part2);
    // The search may have ended on another step than the one it found: the cost is that of
    // the lines quantized at the step found.
    if (!(w.quantized_step == step)) quantize_at(w, step, values);
    Best best;
    keep(w, measure(w, step, values, nullptr), step, best);

    int stale = 0;
    for (int pass = 0; pass < MAX_PASSES; pass++) {
        if (amplify_worst(w) == 0) break;
        realize(w);
        if (w.part2 >= max_bits) break;
        step = next_fit(w, step, values, trial, max_bits - w.part2);
        if (step >= TOP_STEP) break;
        if (!(w.quantized_step == step)) quantize_at(w, step, values);
        w.quantized_step = step;
        const double cost = measure(w, step, values, nullptr);
        if (cost < best.cost) {
            keep(w, cost, step, best);
            stale = 0;
        } else if (++stale >= STALE_PASSES) {
            break; // the last passes found nothing better
        }
        if (cost == 0.0) break;
    }

    // The chosen quantization again.
    std::memcpy(w.amp_l, best.amp_l, sizeof w.amp_l);
    std::memcpy(w.amp_s, best.amp_s, sizeof w.amp_s);
    realize(w);
    step = best.step;
    quantize_at(w, step, values);
    measure(w, step, values, &figures);

    if (spend == HIGH_FILL_REST) {
        fill_rest(w, step, values, trial, max_bits);
        quantize_at(w, step, values);
        measure(w, step, values, &figures);
    }

    if (spend == HIGH_SAVE && figures.under_mask) {
        // The coarsest step still under the mask: what it leaves of the budget is saved.
        HighOutcome f2;
        for (int k = 0; k < MAX_SAVE_STEPS; k++) {
            if (quantize_at(w, step + 1.0, values) != 0) break;
            measure(w, step + 1.0, values, &f2);
            if (!f2.under_mask) break;
            step += 1.0;
        }
        quantize_at(w, step, values);
        measure(w, step, values, &figures);
    }

    info.quant_step = step;
    const int huffman = granule_bits_best_split(huff, values, info);
    info.scalefac_compress = w.compress;
    info.scalefac_scale = w.scale;
    info.preflag = w.preflag;
    info.scalefac_bits = w.part2;
    info.part2_3_length = w.part2 + huffman;
    if (w.short_block) {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++) sf_s[b][win] = w.sf_s[b][win];
    } else {
        for (int b = 0; b < LONG_BANDS; b++) sf_l[b] = w.sf_l[b];
    }
    set_global_gain(info, values);
    figures.bits = info.part2_3_length;
    if (outcome) *outcome = figures;
    return info.part2_3_length;
}

void high_mask_from_ratios(const SfbBounds &bands, int /*sampling_frequency*/, const double xr[LINES_PER_GRANULE],
                           const double ratio_l[LONG_BANDS], const double ratio_s[SHORT_BANDS][SHORT_WINDOWS],
                           const GranuleInfo &info, HighMask &mask) {
    std::memset(&mask, 0, sizeof mask);
    if (!is_short_block(info)) {
        for (int b = 0; b < LONG_BANDS; b++) {
            double e = 0.0;
            for (int i = bands.l[b]; i < bands.l[b + 1]; i++) e += xr[i] * xr[i];
            const double r = ratio_l[b] > 0.0 ? ratio_l[b] : FALLBACK_RATIO;
            mask.l[b] = r * e;
        }
    } else {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int win = 0; win < SHORT_WINDOWS; win++) {
                double e = 0.0;
                for (int j = bands.s[b]; j < bands.s[b + 1]; j++) e += xr[3 * j + win] * xr[3 * j + win];
                const double r = ratio_s[b][win] > 0.0 ? ratio_s[b][win] : FALLBACK_RATIO;
                mask.s[b][win] = r * e;
            }
    }
}

void high_reset(HighState &state) { state = HighState{}; }

} // namespace svs
