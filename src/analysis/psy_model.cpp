#include "analysis/psy_model.h"

#include <cstring>

// Placeholder until the model lands: zero ratios, zero entropy, long blocks.
namespace svs {
namespace {
int16_t history_rows[2][1344];
}
void psy_reset() {}
void psy_clear_history() { std::memset(history_rows, 0, sizeof history_rows); }
int16_t *psy_history(int ch) { return history_rows[ch]; }
void psy_model(const int16_t *, int16_t *, int, double, double ratio_l[21], double ratio_s[12][3], double &pe,
               GranuleInfo &granule) {
    for (int i = 0; i < 21; i++) ratio_l[i] = 0.0;
    for (int i = 0; i < 12; i++) ratio_s[i][0] = ratio_s[i][1] = ratio_s[i][2] = 0.0;
    pe = 0.0;
    granule.block_type = 0;
    granule.window_switching_flag = 0;
    granule.mixed_block_flag = 0;
}
void psy_release() {}
} // namespace svs
