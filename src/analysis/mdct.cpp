#include "analysis/mdct.h"

#include "analysis/analysis_simd.h"
#include "common/mathfn.h"

namespace svs {

namespace {

// The angle steps are written out as doubles so that a reader sees the value each window and
// kernel is built from; the assertion ties them to the encoder's pi, so that the tables agree
// with every other angle the encoder forms.
constexpr double PI_36 = 0.08726646259971639;
constexpr double PI_12 = 0.2617993877991492;
constexpr double PI_72 = 0.043633231299858195;
constexpr double PI_24 = 0.1308996938995746;
static_assert(PI / 36 == PI_36 && PI / 12 == PI_12 && PI / 72 == PI_72 && PI / 24 == PI_24,
              "angle steps follow from pi");

// The transforms' normalisation, folded into the kernels so that no pass scales the lines.
constexpr double LONG_SCALE = 0.1111111111111111;  // 1/9
constexpr double SHORT_SCALE = 0.3333333333333333; // 1/3

constexpr int SHORT_BLOCK = 2;
constexpr int BLOCK_TYPES = 4;
constexpr int SHORT_INPUTS = 12;
constexpr int SHORT_LINES = SAMPLES_PER_SUBBAND / SHORT_WINDOWS;
constexpr int ALIAS_BUTTERFLIES = 8;

// The standard's alias-reduction coefficients.
const double alias_c[ALIAS_BUTTERFLIES] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// The MDCT has no state of its own from frame to frame (the overlap is slot 0 of the caller's
// subband buffer); these are its tables. They depend on nothing, not even the sample rate, so
// one set is built for the process at the first call and only read afterwards: every context
// would build the same values.
struct MdctTables {
    double alias_cs[ALIAS_BUTTERFLIES];
    double alias_ca[ALIAS_BUTTERFLIES];

    double block_window[BLOCK_TYPES][MDCT_INPUTS];
    double long_kernel[SAMPLES_PER_SUBBAND][MDCT_INPUTS];
    double short_kernel[SHORT_LINES][SHORT_INPUTS];
    // Each term of a long transform is (long_kernel[m][k] × block_window[bt][k]) × in[k]; the
    // product in brackets is the same every call, so it is kept, with k outermost so that all
    // 18 lines advance together. Row 2 (short) stays unused.
    alignas(64) double long_term[BLOCK_TYPES][MDCT_INPUTS][SAMPLES_PER_SUBBAND];
    // short_kernel transposed, for the same reason. A short term multiplies the input in before
    // the window, so no product can be kept there.
    alignas(32) double short_kernel_by_k[SHORT_INPUTS][SHORT_LINES];
};

void build_alias_tables(MdctTables &tables) {
    for (int i = 0; i < ALIAS_BUTTERFLIES; i++) {
        const double c = alias_c[i];
        const double root = m_sqrt(1.0 + c * c);
        tables.alias_cs[i] = 1.0 / root;
        tables.alias_ca[i] = c / root;
    }
}

void build_kernels(MdctTables &tables) {
    double(*window)[MDCT_INPUTS] = tables.block_window;
    for (int k = 0; k < 36; k++) window[0][k] = m_sin(PI_36 * (k + 0.5));

    for (int k = 0; k < 18; k++) window[1][k] = m_sin(PI_36 * (k + 0.5));
    for (int k = 18; k < 24; k++) window[1][k] = 1.0;
    for (int k = 24; k < 30; k++) window[1][k] = m_sin(PI_12 * (k - 18 + 0.5));
    for (int k = 30; k < 36; k++) window[1][k] = 0.0;

    for (int k = 0; k < 12; k++) window[2][k] = m_sin(PI_12 * (k + 0.5));
    for (int k = 12; k < 36; k++) window[2][k] = 0.0;

    for (int k = 0; k < 6; k++) window[3][k] = 0.0;
    for (int k = 6; k < 12; k++) window[3][k] = m_sin(PI_12 * (k - 6 + 0.5));
    for (int k = 12; k < 18; k++) window[3][k] = 1.0;
    for (int k = 18; k < 36; k++) window[3][k] = m_sin(PI_36 * (k + 0.5));

    for (int m = 0; m < SAMPLES_PER_SUBBAND; m++)
        for (int k = 0; k < MDCT_INPUTS; k++)
            tables.long_kernel[m][k] = m_cos(PI_72 * (2 * k + 19) * (2 * m + 1)) * LONG_SCALE;
    for (int m = 0; m < SHORT_LINES; m++)
        for (int k = 0; k < SHORT_INPUTS; k++)
            tables.short_kernel[m][k] = m_cos(PI_24 * (2 * k + 7) * (2 * m + 1)) * SHORT_SCALE;

    for (int bt = 0; bt < BLOCK_TYPES; bt++)
        for (int k = 0; k < MDCT_INPUTS; k++)
            for (int m = 0; m < SAMPLES_PER_SUBBAND; m++)
                tables.long_term[bt][k][m] = tables.long_kernel[m][k] * window[bt][k];
    for (int k = 0; k < SHORT_INPUTS; k++)
        for (int m = 0; m < SHORT_LINES; m++) tables.short_kernel_by_k[k][m] = tables.short_kernel[m][k];
}

// Built by the first caller; the function-local static makes two conversions that start at
// once on two threads build them once and both see them complete.
const MdctTables &mdct_tables() {
    static const MdctTables *const built = [] {
        static MdctTables t;
        build_alias_tables(t);
        build_kernels(t);
        return &t;
    }();
    return *built;
}

// Odd subbands come out of the polyphase filterbank mirrored in frequency; negating their odd
// samples turns them the right way round before the transform.
void invert_frequency(double granule[SAMPLES_PER_SUBBAND][SUBBANDS]) {
    for (int k = 1; k < SAMPLES_PER_SUBBAND; k += 2)
        for (int sb = 1; sb < SUBBANDS; sb += 2) granule[k][sb] = -granule[k][sb];
}

} // namespace

void alias_reduction_portable(const double cs[8], const double ca[8], double lines[576]) {
    for (int b = 1; b < SUBBANDS; b++) {
        double *edge = lines + SAMPLES_PER_SUBBAND * b;
        for (int i = 0; i < ALIAS_BUTTERFLIES; i++) {
            const double lo = edge[-1 - i];
            const double hi = edge[i];
            edge[-1 - i] = lo * cs[i] + hi * ca[i];
            edge[i] = hi * cs[i] - lo * ca[i];
        }
    }
}

void mdct_long_portable(const double term[36][18], const double in[36], double out[18]) {
    double acc[18];
    for (int m = 0; m < 18; m++) acc[m] = 0.0;
    for (int k = 0; k < 36; k++)
        for (int m = 0; m < 18; m++) acc[m] += term[k][m] * in[k];
    for (int m = 0; m < 18; m++) out[m] = acc[m];
}

void mdct_short_portable(const double kernel[12][6], const double window[12], const double in[36], double out[18]) {
    for (int w = 0; w < 3; w++) {
        double acc[6];
        for (int m = 0; m < 6; m++) acc[m] = 0.0;
        for (int k = 0; k < 12; k++) {
            const double x = in[6 + 6 * w + k];
            for (int m = 0; m < 6; m++) acc[m] += kernel[k][m] * x * window[k];
        }
        for (int m = 0; m < 6; m++) out[3 * m + w] = acc[m];
    }
}

void mdct_long_granule_portable(const double term[36][18], const double prev[18][32], const double cur[18][32],
                                double lines[576]) {
    mdct_each_subband(prev, cur, lines, [term](const double *in, double *out) { mdct_long_portable(term, in, out); });
}

void mdct_short_granule_portable(const double kernel[12][6], const double window[12], const double prev[18][32],
                                 const double cur[18][32], double lines[576]) {
    mdct_each_subband(prev, cur, lines, [kernel, window](const double *in, double *out) {
        mdct_short_portable(kernel, window, in, out);
    });
}

void transform_subband(const double in[MDCT_INPUTS], double out[SAMPLES_PER_SUBBAND], int block_type) {
    const MdctTables &tables = mdct_tables();
    const AnalysisKernels &kernels = analysis_kernels();
    if (block_type == SHORT_BLOCK)
        kernels.mdct_short(tables.short_kernel_by_k, tables.block_window[SHORT_BLOCK], in, out);
    else
        kernels.mdct_long(tables.long_term[block_type], in, out);
}

void mdct_channel_granules(SubbandSamples &sb, double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                           int ch, const GranuleInfo (&granule)[GRANULES_PER_FRAME][MAX_CHANNELS], int granules) {
    const MdctTables &tables = mdct_tables();
    const AnalysisKernels &kernels = analysis_kernels();

    for (int gr = 0; gr < granules; gr++) {
        const int bt = granule[gr][ch].block_type;
        double(*prev)[SUBBANDS] = sb[ch][gr];
        double(*cur)[SUBBANDS] = sb[ch][gr + 1];
        double *lines = spectrum[gr][ch];

        invert_frequency(cur);

        // All subbands at once: the SIMD forms take several subbands side by side.
        if (bt == SHORT_BLOCK)
            kernels.mdct_short_granule(tables.short_kernel_by_k, tables.block_window[SHORT_BLOCK], prev, cur, lines);
        else
            kernels.mdct_long_granule(tables.long_term[bt], prev, cur, lines);

        if (bt != SHORT_BLOCK) kernels.alias_reduction(tables.alias_cs, tables.alias_ca, lines);
    }

    // The last granule, already inverted, is the first half of every window of the next frame.
    for (int k = 0; k < SAMPLES_PER_SUBBAND; k++)
        for (int s = 0; s < SUBBANDS; s++) sb[ch][0][k][s] = sb[ch][SUBBAND_SLOTS - 1][k][s];
}

void mdct_granules(SubbandSamples &sb, double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
                   int channels, const SideInfo &side, int granules) {
    for (int ch = 0; ch < channels; ch++) mdct_channel_granules(sb, spectrum, ch, side.granule, granules);
}

const double *mdct_block_window(int block_type) {
    return mdct_tables().block_window[block_type];
}

} // namespace svs
