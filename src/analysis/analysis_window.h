// The analysis window of the polyphase filterbank: the standard's coefficients C[0..511] in
// eight arrays of 64, array j holding C[64j] to C[64j + 63].
#pragma once

namespace svs {

extern const double analysis_window[8][64];

} // namespace svs
