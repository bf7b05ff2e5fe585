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
//   band under its mask anyway.
//
// They read and write the high coding's state (the masks of the latest granule of each
// channel) and depend on nothing else: the same bytes on every build.
#pragma once

#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/high_loop.h"

namespace svs {

// How far the mask is drawn towards the band energy at a coded rate of kbps_per_channel
// (joint stereo counted as the frame loop counts it): 0 (the mask as it is) from 160 kbit/s
// per channel on.
double high_flatten_of(int kbps_per_channel);

// Refines mask, the allowed noise of channel ch's next granule (lines xr, blocks of info), and
// keeps what the next granule of the channel needs in state. flatten from high_flatten_of.
void high_refine_mask(HighState &state, const SfbBounds &bands, double rate, int ch, const GranuleInfo &info,
                      const double xr[LINES_PER_GRANULE], double flatten, HighMask &mask);

} // namespace svs
