// The psychoacoustic model: per granule and channel, masking ratios per scalefactor band,
// perceptual entropy and block type (with one granule of look-ahead).
#pragma once

#include <cstdint>

#include "encoder/frame_data.h"

namespace svs {

// Clears the model's two first-use marks (set-up done, tables loaded).
void psy_reset();

// Zeroes the input history of both channels (encoder start).
void psy_clear_history();

// The input history row of channel ch (1344 samples).
int16_t *psy_history(int ch);

// One model call for channel ch; see the frame driver for the calling order.
void psy_model(const int16_t samples[576], int16_t history[1344], int ch, double sample_rate,
               double ratio_l[21], double ratio_s[12][3], double &pe, GranuleInfo &granule);

// Frees the arrays the model obtained at its set-up (encoder exit).
void psy_release();

} // namespace svs
