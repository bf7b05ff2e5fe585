#include "analysis/mdct.h"

// Placeholder until the MDCT lands: a silent spectrum.
namespace svs {
void mdct_reset() {}
void mdct_granules(SubbandSamples &, double spec[2][2][576], int channels, const SideInfo &, int granules) {
    for (int gr = 0; gr < granules; gr++)
        for (int ch = 0; ch < channels; ch++)
            for (int i = 0; i < 576; i++) spec[gr][ch][i] = 0.0;
}
void transform_subband(const double *, double out[18], int) {
    for (int i = 0; i < 18; i++) out[i] = 0.0;
}
} // namespace svs
