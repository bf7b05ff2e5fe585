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

// The 18 calls of one granule at once: the same as 18 calls of polyphase_analyze, call k
// writing out[k], bit for bit and with the same history left behind. Advances read_pos by 576.
void polyphase_analyze_granule(const int16_t *&read_pos, int ch, double out[SAMPLES_PER_SUBBAND][SUBBANDS]);

// Fills the matrixing coefficients (cosines rounded to nine decimals).
void make_polyphase_matrix(double matrix[SUBBANDS][64]);

} // namespace svs
