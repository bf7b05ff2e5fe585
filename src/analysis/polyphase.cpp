#include "analysis/polyphase.h"

#include <cstdint>
#include <cstring>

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
// The samples the 18 calls of a granule read: the granule's own and the 480 before it.
constexpr int GRANULE_HISTORY = LINES_PER_GRANULE + HISTORY - SUBBANDS;
static_assert(GRANULE_HISTORY == POLYPHASE_GRANULE_HISTORY, "the granule kernels' span");
// Samples a call keeps from before its own 32.
constexpr int KEPT = HISTORY - SUBBANDS;
static_assert(POLYPHASE_LINE == KEPT + 2 * LINES_PER_GRANULE, "the kept samples and two granules");

// The matrixing coefficients depend on nothing, so one copy serves every conversion: built by
// the first caller (a function-local static, safe when two conversions start at once) and only
// read afterwards.
struct FilterbankMatrix {
    double matrix[SUBBANDS][FOLDED];
    // matrix transposed, so that the matrixing walks one column at a time and all 32 outputs
    // advance together (each output's own sum still runs in increasing k).
    alignas(64) double matrix_by_column[FOLDED][SUBBANDS];
};

const FilterbankMatrix &filterbank_matrix() {
    static const FilterbankMatrix *const built = [] {
        static FilterbankMatrix m;
        make_polyphase_matrix(m.matrix);
        for (int i = 0; i < SUBBANDS; i++)
            for (int k = 0; k < FOLDED; k++) m.matrix_by_column[k][i] = m.matrix[i][k];
        return &m;
    }();
    return *built;
}

void set_up_filterbank(FilterbankState &filterbank) {
    // Silence before the first sample: the kept samples are zeros at the end of the line.
    for (FilterbankChannel &channel : filterbank.channel) {
        double *line = filterbank_line(channel);
        for (int n = 0; n < POLYPHASE_LINE; n++) line[n] = 0.0;
        channel.newest = POLYPHASE_LINE - KEPT;
    }
    filterbank.ready = true;
}

// Makes room for `count` new samples of the channel in front of the newest, scales them in
// (the last of them, the newest, first in the line) and returns where the newest now is.
int take_samples(FilterbankChannel &channel, const int16_t *s, int count) {
    double *line = filterbank_line(channel);
    int newest = channel.newest;
    if (newest < count) {
        // newest < 576, so the kept run and its new place at 1152.. do not overlap.
        std::memcpy(line + POLYPHASE_LINE - KEPT, line + newest, KEPT * sizeof(double));
        newest = POLYPHASE_LINE - KEPT;
    }
    newest -= count;
    analysis_kernels().polyphase_input(s, count, line + newest);
    channel.newest = newest;
    return newest;
}

} // namespace

double *filterbank_line(FilterbankChannel &channel) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(channel.storage) + 63) & ~uintptr_t(63);
    return reinterpret_cast<double *>(at);
}

void polyphase_reset(FilterbankState &filterbank) { filterbank.ready = false; }

void polyphase_start(FilterbankState &filterbank) {
    if (!filterbank.ready) set_up_filterbank(filterbank);
}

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

void polyphase_analyze(FilterbankState &filterbank, const int16_t *&read_pos, int ch, double out[SUBBANDS]) {
    if (!filterbank.ready) set_up_filterbank(filterbank);
    FilterbankChannel &channel = filterbank.channel[ch];
    const int newest = take_samples(channel, read_pos, SUBBANDS);
    read_pos += SUBBANDS;

    const AnalysisKernels &kernels = analysis_kernels();
    alignas(64) double z[FOLDED];
    kernels.polyphase_fold(analysis_window, filterbank_line(channel) + newest, z);
    kernels.polyphase_matrix(filterbank_matrix().matrix_by_column, z, out);
}

void polyphase_analyze_granule(FilterbankState &filterbank, const int16_t *&read_pos, int ch,
                               double out[SAMPLES_PER_SUBBAND][SUBBANDS]) {
    if (!filterbank.ready) set_up_filterbank(filterbank);
    FilterbankChannel &channel = filterbank.channel[ch];
    // Call k of the granule sees its history from 32 (17 - k) samples behind the granule's
    // newest, so the kernels run all 18 calls together: the window and the matrix are then
    // read once for many calls instead of once per call. Each call's fold and matrixing keep
    // their own products and their own order of summation, so the outputs are those of the
    // single calls.
    const int newest = take_samples(channel, read_pos, LINES_PER_GRANULE);
    read_pos += LINES_PER_GRANULE;

    const AnalysisKernels &kernels = analysis_kernels();
    alignas(64) double z[SAMPLES_PER_SUBBAND][FOLDED];
    kernels.polyphase_fold_granule(analysis_window, filterbank_line(channel) + newest, z);
    kernels.polyphase_matrix_granule(filterbank_matrix().matrix_by_column, z, out);
}

namespace analysis_portable {

void polyphase_input(const int16_t *s, int count, double *dst) {
    for (int t = 0; t < count; t++) dst[count - 1 - t] = s[t] * SAMPLE_SCALE;
}

// Window and fold, the 64 outputs side by side.
void polyphase_fold(const double window[8][64], const double recent[512], double z[64]) {
    double acc[64];
    for (int i = 0; i < 64; i++) acc[i] = 0.0;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 64; i++) acc[i] += window[j][i] * recent[i + 64 * j];
    for (int i = 0; i < 64; i++) z[i] = acc[i];
}

void polyphase_fold_granule(const double window[8][64], const double recent[1056], double z[18][64]) {
    for (int call = 0; call < 18; call++) polyphase_fold(window, recent + 32 * (17 - call), z[call]);
}

void polyphase_matrix_granule(const double matrix_by_column[64][32], const double z[18][64], double out[18][32]) {
    for (int call = 0; call < 18; call++) polyphase_matrix(matrix_by_column, z[call], out[call]);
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

} // namespace svs
