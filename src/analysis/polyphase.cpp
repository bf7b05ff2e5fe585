#include "analysis/polyphase.h"

#include "analysis/analysis_window.h"
#include "common/mathfn.h"

namespace svs {

namespace {

constexpr double PI_64 = 0.04908738521234047;
static_assert(PI / 64 == PI_64, "the matrix angle step is pi/64");

constexpr double SAMPLE_SCALE = 0.000030517578125; // 2^-15: -32768 enters as exactly -1.0

// Per channel the last 512 scaled input samples, circular: the sample n steps before the
// newest one sits at (history_offset + n) mod 512, so a call never moves older samples.
double filter_history[2][512];
int history_offset[2];

double filter_matrix[32][64];
// filter_matrix transposed, so that the matrixing walks one column at a time and all 32
// outputs advance together (each output's own sum still runs in increasing k).
double matrix_by_column[64][32];

bool filter_ready = false;

void set_up_filterbank() {
    for (int ch = 0; ch < 2; ch++) {
        for (int n = 0; n < 512; n++) filter_history[ch][n] = 0.0;
        history_offset[ch] = 0;
    }
    make_polyphase_matrix(filter_matrix);
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 64; k++) matrix_by_column[k][i] = filter_matrix[i][k];
    filter_ready = true;
}

} // namespace

void polyphase_reset() { filter_ready = false; }

void make_polyphase_matrix(double matrix[32][64]) {
    for (int i = 0; i < 32; i++) {
        for (int k = 0; k < 64; k++) {
            const double v = 1000000000 * m_cos((2 * i + 1) * (16 - k) * PI_64);
            // Nearest integer, halves away from zero; the largest magnitude is 10^9.
            const int n = static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
            matrix[i][k] = n * 0.000000001;
        }
    }
}

void polyphase_analyze(const int16_t *&read_pos, int ch, double out[32]) {
    if (!filter_ready) set_up_filterbank();

    double *history = filter_history[ch];
    const int p = history_offset[ch];

    // The newest sample goes to p, older ones behind it; p is a multiple of 32 no larger than
    // 480, so these 32 positions never wrap.
    const int16_t *s = read_pos;
    for (int n = 0; n < 32; n++) history[p + 31 - n] = s[n] * SAMPLE_SCALE;
    read_pos += 32;

    // Window and fold. Since p and 64j are multiples of 32, each run of 32 consecutive i reads
    // 32 consecutive history positions, so the wrap is taken once per run, not per sample.
    double z[64];
    for (int half = 0; half < 2; half++) {
        double acc[32];
        for (int t = 0; t < 32; t++) acc[t] = 0.0;
        for (int j = 0; j < 8; j++) {
            const double *c = &analysis_window[j][32 * half];
            const double *x = &history[(p + 32 * half + 64 * j) & 511];
            for (int t = 0; t < 32; t++) acc[t] += c[t] * x[t];
        }
        for (int t = 0; t < 32; t++) z[32 * half + t] = acc[t];
    }

    history_offset[ch] = (p - 32) & 511;

    double acc[32];
    for (int i = 0; i < 32; i++) acc[i] = 0.0;
    for (int k = 0; k < 64; k++) {
        const double zk = z[k];
        const double *m = matrix_by_column[k];
        for (int i = 0; i < 32; i++) acc[i] += m[i] * zk;
    }
    for (int i = 0; i < 32; i++) out[i] = acc[i];
}

int polyphase_history_offset(int ch) { return history_offset[ch]; }

} // namespace svs
