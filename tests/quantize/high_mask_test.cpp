// The high coding's refinements of the allowed noise: post-masking carries a loud granule's
// mask into the quiet one after it (decaying, never above the quiet band's energy, ended by a
// short block), pre-echo control holds an attack's short windows near the mask before the
// attack, and the flattening towards the energy is for the low rates only.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/high_loop.h"
#include "quantize/high_mask.h"

namespace svs {
namespace {

constexpr double RATE = 44100.0;

// Lines of one level in every band (long or short blocks alike: the same energy per line).
std::vector<double> level(double v) { return std::vector<double>(LINES_PER_GRANULE, v); }

// A mask of ratio times each band's energy, for lines of level v (long bands and short ones).
HighMask mask_at(double v, double ratio) {
    HighMask m{};
    const SfbBounds &bands = sfb_table[0];
    for (int b = 0; b < LONG_BANDS; b++) m.l[b] = ratio * v * v * (bands.l[b + 1] - bands.l[b]);
    for (int b = 0; b < SHORT_BANDS; b++)
        for (int w = 0; w < SHORT_WINDOWS; w++) m.s[b][w] = ratio * v * v * (bands.s[b + 1] - bands.s[b]);
    return m;
}

// No drawing towards the energy (as at 320 kbit/s).
const HighShaping NONE = high_shaping_of(320);

GranuleInfo long_block() { return GranuleInfo{}; }
GranuleInfo short_block() {
    GranuleInfo g{};
    g.window_switching_flag = 1;
    g.block_type = 2;
    return g;
}

TEST(HighMask, PostMaskingCarriesALoudGranuleIntoTheQuietOne) {
    const SfbBounds &bands = sfb_table[0];
    HighState state;
    high_reset(state);
    const GranuleInfo lng = long_block();
    // A loud granule, then one 10 dB quieter: its mask rises above its own, by less in the high
    // bands (shorter decay), never above the band's energy; a granule 30 dB quieter gets its
    // energy at most.
    const std::vector<double> loud = level(1000.0), quiet = level(1000.0 / std::sqrt(10.0));
    HighMask m = mask_at(1000.0, 0.01);
    high_refine_mask(state, bands, RATE, 0, lng, loud.data(), NONE, m);
    const HighMask own = mask_at(quiet[0], 0.01);
    HighMask next = own;
    high_refine_mask(state, bands, RATE, 0, lng, quiet.data(), NONE, next);
    for (int b = 0; b < LONG_BANDS; b++) {
        const double energy = quiet[0] * quiet[0] * (bands.l[b + 1] - bands.l[b]);
        EXPECT_GT(next.l[b], own.l[b]) << b;
        EXPECT_LE(next.l[b], energy * (1 + 1e-12)) << b;
    }
    EXPECT_GT(next.l[0] / own.l[0], next.l[LONG_BANDS - 1] / own.l[LONG_BANDS - 1]);
    const std::vector<double> faint = level(1000.0 / std::sqrt(1000.0));
    HighState again;
    high_reset(again);
    HighMask first = mask_at(1000.0, 0.01);
    high_refine_mask(again, bands, RATE, 0, lng, loud.data(), NONE, first);
    HighMask capped = mask_at(faint[0], 0.01);
    high_refine_mask(again, bands, RATE, 0, lng, faint.data(), NONE, capped);
    for (int b = 0; b < LONG_BANDS; b++)
        EXPECT_NEAR(capped.l[b], faint[0] * faint[0] * (bands.l[b + 1] - bands.l[b]), 1e-9 * capped.l[b]) << b;

    // A short block in between ends the carry: the quiet granule keeps its own mask.
    HighState cut;
    high_reset(cut);
    HighMask a = mask_at(1000.0, 0.01);
    high_refine_mask(cut, bands, RATE, 0, lng, loud.data(), NONE, a);
    HighMask s = mask_at(1000.0, 0.01);
    high_refine_mask(cut, bands, RATE, 0, short_block(), loud.data(), NONE, s);
    HighMask after = own;
    high_refine_mask(cut, bands, RATE, 0, lng, quiet.data(), NONE, after);
    for (int b = 0; b < LONG_BANDS; b++) EXPECT_EQ(after.l[b], own.l[b]) << b;
}

TEST(HighMask, ShortWindowsAreHeldNearTheMaskBeforeTheAttack) {
    const SfbBounds &bands = sfb_table[0];
    HighState state;
    high_reset(state);
    const GranuleInfo lng = long_block(), shrt = short_block();
    // A quiet long granule, then an attack 40 dB louder in the first short window.
    const std::vector<double> quiet = level(10.0);
    HighMask before = mask_at(10.0, 0.01);
    high_refine_mask(state, bands, RATE, 0, lng, quiet.data(), NONE, before);
    const HighMask loud = mask_at(1000.0, 0.01);
    HighMask m = loud;
    const std::vector<double> attack = level(1000.0);
    high_refine_mask(state, bands, RATE, 0, shrt, attack.data(), NONE, m);
    for (int b = 0; b < SHORT_BANDS; b++) {
        // The quiet granule's allowed noise per line over the short band's frequencies (three
        // long lines to a short one).
        const double prior = 0.01 * 100.0 * 3 * (bands.s[b + 1] - bands.s[b]);
        // The first window: lowered to ten times the mask before it, or by 10 dB at most.
        EXPECT_NEAR(m.s[b][0], std::max(10.0 * prior, 0.1 * loud.s[b][0]), 1e-9 * loud.s[b][0]) << b;
        // The next windows follow a window as loud as they are: kept.
        EXPECT_EQ(m.s[b][1], loud.s[b][1]) << b;
        EXPECT_EQ(m.s[b][2], loud.s[b][2]) << b;
    }
}

TEST(HighMask, FlatteningIsForLowRatesAndDrawsTowardsTheEnergy) {
    EXPECT_GT(high_shaping_of(64).flatten, 0.0);
    EXPECT_GT(high_shaping_of(64).flatten, high_shaping_of(120).flatten);
    EXPECT_GT(high_shaping_of(120).flatten, 0.0);
    EXPECT_EQ(high_shaping_of(200).flatten, 0.0);
    const SfbBounds &bands = sfb_table[0];
    const GranuleInfo lng = long_block();
    const std::vector<double> xr = level(100.0);
    // Against a mask 30 dB and one 3 dB under the energy: mask^(1 - f) energy^f at 64 kbit/s
    // per channel; at 120 the drawn mask stays under its ceiling, a share of the energy, or the
    // model's own mask where that is above it.
    for (const double ratio : {0.001, 0.5})
        for (const int kbps : {64, 120}) {
            HighState state;
            high_reset(state);
            const HighShaping shaping = high_shaping_of(kbps);
            const HighMask own = mask_at(100.0, ratio);
            HighMask m = own;
            high_refine_mask(state, bands, RATE, 0, lng, xr.data(), shaping, m);
            for (int b = 0; b < LONG_BANDS; b++) {
                const double energy = 100.0 * 100.0 * (bands.l[b + 1] - bands.l[b]);
                const double f = shaping.flatten;
                const double drawn = std::exp((1 - f) * std::log(own.l[b]) + f * std::log(energy));
                const double ceiling = std::max(own.l[b], shaping.most_of_energy * energy);
                const double want = std::min(drawn, ceiling);
                EXPECT_GE(m.l[b], own.l[b]) << kbps << " " << b;
                EXPECT_NEAR(m.l[b], want, 1e-6 * want) << kbps << " " << b;
            }
        }
    EXPECT_LT(high_shaping_of(120).most_of_energy, 1.0);
}

} // namespace
} // namespace svs
