/*
 * Defines the storage and constant tables that the encoder's stages share by name; it holds data
 * only, no functions.
 */
#include "encoder/frame_data.h"

namespace svs {

SideInfo side_info;
ScaleFactors scalefactors;
PsyRatio psy_ratio;
double spectrum[2][2][576];
int quantized[2][2][576];
double perceptual_entropy[2][2];

const SfbBounds sfb_table[3] = {
    // 44100 Hz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    // 48000 Hz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    // 32000 Hz
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
};

// Both pointers start on the 44100 Hz row and must move together when the rate changes.
const int *sfb_long = sfb_table[0].l;
const int *sfb_short = sfb_table[0].s;

const int pretab[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2};
// Group g covers bands from entry g up to entry g + 1, so group 1 is bands 6 to 10.
const int scfsi_band_bounds[5] = {0, 6, 11, 16, 21};
// Rows are not sorted by slen1: index 4 gives (3, 0), index 5 gives (1, 1).
const int slen_table[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                               {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};

} // namespace svs
