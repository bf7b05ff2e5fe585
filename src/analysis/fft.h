// Analysis FFT of the psychoacoustic model: power and phase per line, natural order.
#pragma once

namespace svs {

// Clears the mark of the twiddle-step tables: the next transform fills them again.
void fft_reset();

// Transforms re + i im (n = 256 or 1024 32-bit floats, in place, no scaling) and fills power
// and phase. All four arrays end in natural order. Lines 0..n/2-1 report power of at most
// 0.0005 as 0.0005 with phase 0; lines n/2..n-1 report phase 0 where the power is exactly 0.
void fft_power_phase(float *re, float *im, float *power, float *phase, int n);

// The same transform for a caller that transforms a real signal (im all +0.0f on entry, as the
// model fills it) and reads only the lines 0..n/2 of power and the phase of lines
// 0..phase_lines-1: those values are bit-identical to fft_power_phase; the other entries of
// power and phase and the whole of re and im are left unspecified.
void fft_power_phase_partial(float *re, float *im, float *power, float *phase, int n, int phase_lines);

} // namespace svs
