// The high coding's refinements of the model's allowed noise, applied to each granule's masks
// as the frame loop derives them from the model's ratios (left/right, before mid/side):
//
// - post-masking: a loud granule masks the following ones while its excitation decays, for
//   longer at low frequencies than at high ones;
// - pre-echo control in short blocks: a short window's noise spreads over the whole window,
//   and its start, before the attack, is masked only by what came before, so each window's
//   allowed noise is held within a rise of the previous window's;
// - the shape of the noise at low rates: the mask is drawn part of the way towards the band
//   energy (a constant signal-to-noise ratio), which moves noise out of the bands whose
//   signal-to-mask ratio is large (peaks of tonal sound) where the bits cannot keep every
//   band under its mask anyway; above the lowest rates it stops short of the energy, so that
//   the noise does not change a band's loudness.
//
// They read and write the high coding's state (the masks of the latest granule of each
// channel) and depend on nothing else: the same bytes on every build.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/high_loop.h"

namespace svs {

// How far the mask is drawn towards the band energy at a coded rate of kbps_per_channel
// (joint stereo counted as the frame loop counts it): the exponent (0, the mask as it is, from
// 160 kbit/s per channel on), and the largest share of the band energy the drawn mask may
// reach (where the model's own mask is not already above it).
struct HighShaping {
    double flatten;
    double most_of_energy;
};
HighShaping high_shaping_of(int kbps_per_channel);

// Refines mask, the allowed noise of channel ch's next granule (lines xr, blocks of info), and
// keeps what the next granule of the channel needs in state. shaping from high_shaping_of.
void high_refine_mask(HighState &state, const SfbBounds &bands, double rate, int ch, const GranuleInfo &info,
                      const double xr[LINES_PER_GRANULE], const HighShaping &shaping, HighMask &mask);

} // namespace svs
