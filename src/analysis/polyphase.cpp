#include "analysis/polyphase.h"

// Placeholder until the filterbank lands: silent subbands.
namespace svs {
void polyphase_reset() {}
void polyphase_analyze(const int16_t *&read_pos, int, double out[32]) {
    for (int i = 0; i < 32; i++) out[i] = 0.0;
    read_pos += 32;
}
void make_polyphase_matrix(double matrix[32][64]) {
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 64; k++) matrix[i][k] = 0.0;
}
} // namespace svs
