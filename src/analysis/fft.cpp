#include "analysis/fft.h"

// Placeholder until the FFT lands.
namespace svs {
void fft_reset() {}
void fft_power_phase(float *, float *, float *power, float *phase, int n) {
    for (int i = 0; i < n; i++) power[i] = phase[i] = 0.0f;
}
} // namespace svs
