// Quantizer arithmetic: power tables, the quantizer, step estimate, noise, allowed distortion,
// pre-emphasis, band amplification, scalefac_compress, scalefactor bits and scfsi.
#pragma once

namespace svs {

// Rounds half away from zero.
int nint(double y);

// i^(4/3) for i = 0..8205, built at every encoder start.
extern double four_thirds_table[8206];
void build_four_thirds_table();

} // namespace svs
