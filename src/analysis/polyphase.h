// Polyphase analysis filterbank: 32 new samples of one channel in, one sample of each of the
// 32 subbands out.
#pragma once

#include <cstdint>

#include "common/layer3.h"

namespace svs {

// Clears filter_ready: the next call sets the filterbank up again (silent history, matrix).
void polyphase_reset();

// Takes the next 32 samples of channel ch (0 or 1) through read_pos (advancing it by 32) and
// writes the 32 subband samples to out, subband i at out[i].
void polyphase_analyze(const int16_t *&read_pos, int ch, double out[SUBBANDS]);

// Fills the matrixing coefficients (cosines rounded to nine decimals).
void make_polyphase_matrix(double matrix[SUBBANDS][64]);

// Where the newest sample of channel ch sits in its circular history (a multiple of 32).
// For tests and diagnostics.
int polyphase_history_offset(int ch);

} // namespace svs
