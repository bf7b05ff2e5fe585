#include "analysis/mdct.h"

#include <cstring>

#include "common/mathfn.h"

namespace svs {

namespace {

// Two doubles side by side, for two independent outputs computed together: each lane's
// operations are those of its own output alone, so its result is the same to the bit.
typedef double Pair __attribute__((vector_size(16)));

// Angle steps of the windows and kernels, as the encoder takes pi.
constexpr double PI_36 = 0.08726646259971639;
constexpr double PI_12 = 0.2617993877991492;
constexpr double PI_72 = 0.043633231299858195;
constexpr double PI_24 = 0.1308996938995746;
static_assert(PI / 36 == PI_36 && PI / 12 == PI_12 && PI / 72 == PI_72 && PI / 24 == PI_24,
              "angle steps follow from pi");

constexpr double LONG_SCALE = 0.1111111111111111;  // 1/9
constexpr double SHORT_SCALE = 0.3333333333333333; // 1/3

constexpr int SHORT_BLOCK = 2;

// The standard's alias-reduction coefficients.
const double alias_c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
double alias_cs[8];
double alias_ca[8];
bool alias_ready = false;

double block_window[4][36];
double long_kernel[18][36];
double short_kernel[6][12];
bool kernels_ready = false;

// Each term of a long transform is (long_kernel[m][k] × block_window[bt][k]) × in[k]; the
// product in brackets is the same every call, so it is kept, with k outermost and the lines in
// pairs so that all 18 advance together. Row 2 (short) stays unused.
Pair long_term[4][36][9];
// short_kernel transposed, for the same reason. A short term multiplies the input in before
// the window, so no product can be kept there.
Pair short_kernel_by_k[12][3];

void build_alias_tables() {
    for (int i = 0; i < 8; i++) {
        const double c = alias_c[i];
        const double root = m_sqrt(1.0 + c * c);
        alias_cs[i] = 1.0 / root;
        alias_ca[i] = c / root;
    }
    alias_ready = true;
}

void build_kernels() {
    for (int k = 0; k < 36; k++) block_window[0][k] = m_sin(PI_36 * (k + 0.5));

    for (int k = 0; k < 18; k++) block_window[1][k] = m_sin(PI_36 * (k + 0.5));
    for (int k = 18; k < 24; k++) block_window[1][k] = 1.0;
    for (int k = 24; k < 30; k++) block_window[1][k] = m_sin(PI_12 * (k - 18 + 0.5));
    for (int k = 30; k < 36; k++) block_window[1][k] = 0.0;

    for (int k = 0; k < 12; k++) block_window[2][k] = m_sin(PI_12 * (k + 0.5));
    for (int k = 12; k < 36; k++) block_window[2][k] = 0.0;

    for (int k = 0; k < 6; k++) block_window[3][k] = 0.0;
    for (int k = 6; k < 12; k++) block_window[3][k] = m_sin(PI_12 * (k - 6 + 0.5));
    for (int k = 12; k < 18; k++) block_window[3][k] = 1.0;
    for (int k = 18; k < 36; k++) block_window[3][k] = m_sin(PI_36 * (k + 0.5));

    for (int m = 0; m < 18; m++)
        for (int k = 0; k < 36; k++)
            long_kernel[m][k] = m_cos(PI_72 * (2 * k + 19) * (2 * m + 1)) * LONG_SCALE;
    for (int m = 0; m < 6; m++)
        for (int k = 0; k < 12; k++)
            short_kernel[m][k] = m_cos(PI_24 * (2 * k + 7) * (2 * m + 1)) * SHORT_SCALE;

    for (int bt = 0; bt < 4; bt++)
        for (int k = 0; k < 36; k++)
            for (int m = 0; m < 18; m += 2)
                long_term[bt][k][m / 2] = Pair{long_kernel[m][k] * block_window[bt][k],
                                               long_kernel[m + 1][k] * block_window[bt][k]};
    for (int k = 0; k < 12; k++)
        for (int m = 0; m < 6; m += 2)
            short_kernel_by_k[k][m / 2] = Pair{short_kernel[m][k], short_kernel[m + 1][k]};

    kernels_ready = true;
}

// Odd subbands come out of the polyphase filterbank mirrored in frequency; negating their odd
// samples turns them the right way round before the transform.
void invert_frequency(double granule[18][32]) {
    for (int k = 1; k < 18; k += 2)
        for (int sb = 1; sb < 32; sb += 2) granule[k][sb] = -granule[k][sb];
}

void reduce_aliasing(double lines[576]) {
    for (int b = 1; b < 32; b++) {
        double *edge = lines + 18 * b;
        for (int i = 0; i < 8; i++) {
            const double lo = edge[-1 - i];
            const double hi = edge[i];
            edge[-1 - i] = lo * alias_cs[i] + hi * alias_ca[i];
            edge[i] = hi * alias_cs[i] - lo * alias_ca[i];
        }
    }
}

} // namespace

void mdct_reset() {
    alias_ready = false;
    kernels_ready = false;
}

void transform_subband(const double in[36], double out[18], int block_type) {
    if (!kernels_ready) build_kernels();

    if (block_type == SHORT_BLOCK) {
        const double *window = block_window[SHORT_BLOCK];
        Pair acc[3][3] = {};
        for (int k = 0; k < 12; k++) {
            const Pair *kernel = short_kernel_by_k[k];
            const Pair wk = {window[k], window[k]};
            for (int w = 0; w < 3; w++) {
                const double x = in[6 + 6 * w + k];
                const Pair xk = {x, x};
                for (int p = 0; p < 3; p++) acc[w][p] += kernel[p] * xk * wk;
            }
        }
        for (int w = 0; w < 3; w++)
            for (int p = 0; p < 3; p++) {
                out[3 * (2 * p) + w] = acc[w][p][0];
                out[3 * (2 * p + 1) + w] = acc[w][p][1];
            }
        return;
    }

    const Pair(*term)[9] = long_term[block_type];
    Pair acc[9] = {};
    for (int k = 0; k < 36; k++) {
        const Pair xk = {in[k], in[k]};
        for (int p = 0; p < 9; p++) acc[p] += term[k][p] * xk;
    }
    std::memcpy(out, acc, sizeof acc);
}

void mdct_granules(SubbandSamples &sb, double spec[2][2][576], int channels, const SideInfo &side,
                   int granules) {
    if (!alias_ready) build_alias_tables();

    for (int gr = 0; gr < granules; gr++) {
        for (int ch = 0; ch < channels; ch++) {
            const int bt = side.granule[gr][ch].block_type;
            double(*prev)[32] = sb[ch][gr];
            double(*cur)[32] = sb[ch][gr + 1];
            double *lines = spec[gr][ch];

            invert_frequency(cur);

            for (int s = 0; s < 32; s++) {
                double in[36];
                for (int k = 0; k < 18; k++) {
                    in[k] = prev[k][s];
                    in[18 + k] = cur[k][s];
                }
                transform_subband(in, lines + 18 * s, bt);
            }

            if (bt != SHORT_BLOCK) reduce_aliasing(lines);
        }
    }

    // The last granule, already inverted, is the first half of every window of the next frame.
    for (int ch = 0; ch < channels; ch++)
        for (int k = 0; k < 18; k++)
            for (int s = 0; s < 32; s++) sb[ch][0][k][s] = sb[ch][2][k][s];
}

const double *mdct_block_window(int block_type) {
    if (!kernels_ready) build_kernels();
    return block_window[block_type];
}

} // namespace svs
