// Polyphase analysis filterbank: 32 new samples of one channel in, one sample of each of the
// 32 subbands out.
#pragma once

#include <cstdint>

namespace svs {

// Clears filter_ready: the next call sets the filterbank up again (silent history, matrix).
void polyphase_reset();

// Takes the next 32 samples of channel ch through read_pos (advancing it by 32) and writes the
// 32 subband samples to out.
void polyphase_analyze(const int16_t *&read_pos, int ch, double out[32]);

// Fills the matrixing coefficients (cosines rounded to nine decimals).
void make_polyphase_matrix(double matrix[32][64]);

} // namespace svs
