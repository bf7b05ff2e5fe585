#include "quantize/loop.h"

#include <cstring>

// Placeholder until the loops land: every granule empty.
namespace svs {
void loop_reset() {}
void iteration_loop(double[2][2], double[2][2][576], PsyRatio &, SideInfo &side, int quant[2][2][576], int,
                    int channels, ScaleFactors &, FrameSettings &, int) {
    side.stuffing_bits = 0;
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < channels; ch++) {
            std::memset(quant[gr][ch], 0, sizeof quant[gr][ch]);
            side.granule[gr][ch].part2_3_length = 0;
            side.granule[gr][ch].global_gain = 210;
        }
}
} // namespace svs
