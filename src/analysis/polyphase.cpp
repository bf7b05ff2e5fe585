#include "analysis/polyphase.h"

#include "analysis/analysis_simd.h"
#include "analysis/analysis_window.h"
#include "common/layer3.h"
#include "common/mathfn.h"

namespace svs {

namespace {

// The matrix angle step written out, tied to the encoder's pi so that the matrix agrees with
// every other angle the encoder forms.
constexpr double PI_64 = 0.04908738521234047;
static_assert(PI / 64 == PI_64, "the matrix angle step is pi/64");

constexpr double SAMPLE_SCALE = 0.000030517578125; // 2^-15: -32768 enters as exactly -1.0

constexpr int HISTORY = 512;       // input samples the window spans
constexpr int FOLDED = 64;         // window-and-fold outputs, the matrixing's inputs
constexpr int WINDOW_ROWS = HISTORY / FOLDED;

// The filterbank's state between calls, and its tables, built at the first call of a context.
struct FilterbankState {
    // Per channel the last 512 scaled input samples, circular: the sample n steps before the
    // newest one sits at (history_offset + n) mod 512, so a call never moves older samples.
    alignas(32) double history[MAX_CHANNELS][HISTORY];
    int history_offset[MAX_CHANNELS];

    double matrix[SUBBANDS][FOLDED];
    // matrix transposed, so that the matrixing walks one column at a time and all 32 outputs
    // advance together (each output's own sum still runs in increasing k).
    alignas(32) double matrix_by_column[FOLDED][SUBBANDS];

    bool ready; // filter_ready: cleared by polyphase_reset at every encoder start
};

FilterbankState filterbank;

void set_up_filterbank() {
    for (int ch = 0; ch < MAX_CHANNELS; ch++) {
        for (int n = 0; n < HISTORY; n++) filterbank.history[ch][n] = 0.0;
        filterbank.history_offset[ch] = 0;
    }
    make_polyphase_matrix(filterbank.matrix);
    for (int i = 0; i < SUBBANDS; i++)
        for (int k = 0; k < FOLDED; k++) filterbank.matrix_by_column[k][i] = filterbank.matrix[i][k];
    filterbank.ready = true;
}

} // namespace

void polyphase_reset() { filterbank.ready = false; }

void make_polyphase_matrix(double matrix[SUBBANDS][64]) {
    for (int i = 0; i < SUBBANDS; i++) {
        for (int k = 0; k < FOLDED; k++) {
            const double v = 1000000000 * m_cos((2 * i + 1) * (16 - k) * PI_64);
            // Nearest integer, halves away from zero; the largest magnitude is 10^9.
            const int n = static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
            matrix[i][k] = n * 0.000000001;
        }
    }
}

void polyphase_analyze(const int16_t *&read_pos, int ch, double out[SUBBANDS]) {
    if (!filterbank.ready) set_up_filterbank();

    double *history = filterbank.history[ch];
    const int p = filterbank.history_offset[ch];

    // The newest sample goes to p, older ones behind it; p is a multiple of 32 no larger than
    // 480, so these 32 positions never wrap.
    const int16_t *s = read_pos;
    for (int n = 0; n < SUBBANDS; n++) history[p + SUBBANDS - 1 - n] = s[n] * SAMPLE_SCALE;
    read_pos += SUBBANDS;

    const AnalysisKernels &kernels = analysis_kernels();
    alignas(32) double z[FOLDED];
    kernels.polyphase_fold(analysis_window, history, p, z);
    filterbank.history_offset[ch] = (p - SUBBANDS) & (HISTORY - 1);
    kernels.polyphase_matrix(filterbank.matrix_by_column, z, out);
}

namespace analysis_portable {

// Window and fold. Since p and 64j are multiples of 32, each run of 32 consecutive i reads 32
// consecutive history positions, so the wrap is taken once per run, not per sample.
void polyphase_fold(const double window[8][64], const double history[512], int p, double z[64]) {
    for (int half = 0; half < 2; half++) {
        double acc[32];
        for (int t = 0; t < 32; t++) acc[t] = 0.0;
        for (int j = 0; j < 8; j++) {
            const double *c = &window[j][32 * half];
            const double *x = &history[(p + 32 * half + 64 * j) & 511];
            for (int t = 0; t < 32; t++) acc[t] += c[t] * x[t];
        }
        for (int t = 0; t < 32; t++) z[32 * half + t] = acc[t];
    }
}

void polyphase_matrix(const double matrix_by_column[64][32], const double z[64], double out[32]) {
    double acc[32];
    for (int i = 0; i < 32; i++) acc[i] = 0.0;
    for (int k = 0; k < 64; k++) {
        const double zk = z[k];
        const double *m = matrix_by_column[k];
        for (int i = 0; i < 32; i++) acc[i] += m[i] * zk;
    }
    for (int i = 0; i < 32; i++) out[i] = acc[i];
}

} // namespace analysis_portable

int polyphase_history_offset(int ch) { return filterbank.history_offset[ch]; }

} // namespace svs
