// Analysis FFT of the psychoacoustic model: power and phase per line, natural order.
#pragma once

namespace svs {

// Clears the mark of the twiddle-step tables: the next transform fills them again.
void fft_reset();

// Transforms re + i im (n = 256 or 1024 32-bit floats, in place) and fills power and phase.
void fft_power_phase(float *re, float *im, float *power, float *phase, int n);

} // namespace svs
