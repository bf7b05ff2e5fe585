// Polyphase analysis filterbank: 32 new samples of one channel in, one sample of each of the
// 32 subbands out.
#pragma once

#include <cstdint>

#include "common/layer3.h"

namespace svs {

// The samples one channel's history line holds: the 480 kept from before a call and room for
// two granules in front of them.
constexpr int POLYPHASE_LINE = 480 + 2 * LINES_PER_GRANULE;

// One channel's history: the scaled input samples, newest first. The sample n steps before the
// newest one is line[newest + n], so that the window of every call reads one straight run and
// the 18 calls of a granule read one run of 1056. New samples go in front of the newest; when
// the front is reached, the 480 samples still needed move back to the end once (every second
// granule), so no call moves older samples. The channels share nothing. The line begins at the
// first cache line boundary in storage (filterbank_line), so that the window's 64-byte loads of
// it, at multiples of eight samples from there, never straddle two cache lines.
struct FilterbankChannel {
    double storage[POLYPHASE_LINE + 7];
    int newest;
};

// The history line of a channel in its storage.
double *filterbank_line(FilterbankChannel &channel);

// The filterbank's state in an encoder context.
struct FilterbankState {
    FilterbankChannel channel[MAX_CHANNELS];
    bool ready; // filter_ready: cleared by polyphase_reset at every encoder start
};

// Clears filter_ready: the next call sets the filterbank up again (silent history).
void polyphase_reset(FilterbankState &filterbank);

// Takes the next 32 samples of channel ch (0 or 1) through read_pos (advancing it by 32) and
// writes the 32 subband samples to out, subband i at out[i].
// Sets the filterbank up now rather than at its first call, so that the channels' first calls
// may run on two threads at once.
void polyphase_start(FilterbankState &filterbank);

void polyphase_analyze(FilterbankState &filterbank, const int16_t *&read_pos, int ch, double out[SUBBANDS]);

// The 18 calls of one granule at once: the same as 18 calls of polyphase_analyze, call k
// writing out[k], bit for bit and with the same history left behind. Advances read_pos by 576.
void polyphase_analyze_granule(FilterbankState &filterbank, const int16_t *&read_pos, int ch,
                               double out[SAMPLES_PER_SUBBAND][SUBBANDS]);

// Fills the matrixing coefficients (cosines rounded to nine decimals).
void make_polyphase_matrix(double matrix[SUBBANDS][64]);

} // namespace svs
