// Analysis FFT of the psychoacoustic model: power and phase per line, natural order.
#pragma once

#include <cstdint>

namespace svs {

// rev[i] = i with its log2(n) bits in reverse order, for i < n (n a power of two): the order
// the model's FFT tables keep.
void fill_reversed(int *rev, int n);

// Transforms re + i im (n = 256 or 1024 32-bit floats, in place, no scaling) and fills power
// and phase. All four arrays end in natural order. Lines 0..n/2-1 report power of at most
// 0.0005 as 0.0005 with phase 0; lines n/2..n-1 report phase 0 where the power is exactly 0.
void fft_power_phase(float *re, float *im, float *power, float *phase, int n);

// The model's transforms of a windowed real block, x[k] = float(samples[k]) × window[k] for
// k < n (n = 256 or 1024), in steps, so that lines a caller may not need can wait until it
// knows. Every value they give is bit-identical to what fft_power_phase gives for x.
struct RealTransform {
    alignas(64) float re[1024];
    alignas(64) float im[1024];
    int n;
    bool silent; // all samples 0: the lines are known without the butterflies
};

// The window and every stage down to span 16, into t.
void fft_real_stages(const int16_t *samples, const float *window, int n, RealTransform &t);

// The same for a caller that knows already whether samples[0..n) are all 0 (silent).
void fft_real_stages(const int16_t *samples, const float *window, int n, RealTransform &t, bool silent);

// The rest of the transform for lines [begin, end), each of begin and end being 0, n/4 or n/2:
// power[j], and the transform's value at line j in line_re[j] + i line_im[j] wherever the
// power is above the floor (elsewhere the values are only good for a phase of 0). t is
// unchanged, so the other lines can follow later.
void fft_real_lines(const RealTransform &t, int begin, int end, float *power, float *line_re, float *line_im);

// phase[j] for lines [begin, end) below n/2 from their values.
void fft_real_phases(const float *line_re, const float *line_im, int begin, int end, float *phase);

// Lines [begin, end) of one transform whose phases are wanted.
struct PhaseRun {
    const float *line_re;
    const float *line_im;
    int begin, end;
    float *phase;
};

// The phases of several runs (at most 512 lines in all), each as fft_real_phases gives them,
// through one batch.
void fft_real_phases(const PhaseRun *runs, int count);

} // namespace svs
