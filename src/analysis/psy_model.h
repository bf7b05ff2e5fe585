// The psychoacoustic model: per granule and channel, masking ratios per scalefactor band,
// perceptual entropy and block type (with one granule of look-ahead).
#pragma once

#include <cstdint>

#include "analysis/fft.h"
#include "analysis/psy_tables.h"
#include "common/layer3.h"
#include "frame/frame_data.h"

namespace svs {

// Input samples the model keeps per channel: this granule, the previous one and the last 192 of
// the one before, which the 1024-point window reaches back to.
constexpr int PSY_HISTORY = 1344;

// The model's state between calls, one per encoder context.
struct PsyState {
    int16_t history[MAX_CHANNELS][PSY_HISTORY];         // the last 1344 input samples of each channel
    float r[MAX_CHANNELS][2][PSY_LONG_LINES];           // [channel][slot] magnitude of the long lines (0..5 used)
    float phi_sav[MAX_CHANNELS][2][PSY_LONG_LINES];     // [channel][slot] phase of the same lines
    int slot_new[MAX_CHANNELS], slot_old[MAX_CHANNELS]; // [channel] slot this call writes, slot of the previous call
    double prev_threshold[MAX_CHANNELS][PSY_LONG_MAX];  // long partition thresholds of the last call
    double prev_threshold2[MAX_CHANNELS][PSY_LONG_MAX]; // ... and of the call before it
    struct {
        double l[LONG_BANDS];
        double s[SHORT_BANDS][SHORT_WINDOWS];
    } saved_ratio[MAX_CHANNELS];          // ratios of the last call, handed out at the next
    int pending_block_type[MAX_CHANNELS]; // type decided at the last call, not yet handed out
};

// Working values of the latest call, kept for inspection by tests and tools.
struct PsyCallValues {
    double u[PSY_LONG_LINES];       // unpredictability of the long lines
    double energy[PSY_LONG_MAX];    // energy per long partition
    double threshold[PSY_LONG_MAX]; // final threshold per long partition (after pre-echo control)
    double pe;                      // perceptual entropy
};

struct PsySetup;

// Work areas of one call, rewritten by every call of their channel. The short blocks keep their
// transforms until the block decision: only the short path reads their lines from n/4 on.
struct PsyWork {
    RealTransform long_block;
    RealTransform short_block[SHORT_WINDOWS];
    float power[PSY_LONG_LINES], line_re[512], line_im[512], phase[6];
    float power_s[3][128], line_re_s[3][128], line_im_s[3][128], phase_s[3][52];
};

// The model's record in an encoder context.
struct PsyModule {
    PsyState state;                        // carried from call to call
    PsyCallValues last_call[MAX_CHANNELS]; // each channel's latest working values, for tests and tools
    PsySetup *setup;                       // windows and tables of the rate, obtained by psy_prepare
    PsyWork *work;                         // [MAX_CHANNELS], one per channel: the channels' calls
                                           // share no work area; obtained with setup
    void *areas;                           // the block setup and work lie in (what is freed)
    bool setup_done;                       // the two first-use marks that encoder start clears
    bool tables_loaded;
};

// Clears the model's two first-use marks (set-up done, tables loaded).
void psy_reset(PsyModule &psy);

// Zeroes the input history of both channels (encoder start).
void psy_clear_history(PsyModule &psy);

// The input history row of channel ch (1344 samples).
int16_t *psy_history(PsyModule &psy, int ch);

// One model call for channel ch; see the frame driver for the calling order.
void psy_model(PsyModule &psy, const int16_t samples[LINES_PER_GRANULE], int16_t history[PSY_HISTORY], int ch,
               double sample_rate, double ratio_l[LONG_BANDS], double ratio_s[SHORT_BANDS][SHORT_WINDOWS], double &pe,
               GranuleInfo &granule);

// Sets the model up for sample_rate now rather than at its first call (which then finds it
// done), so that the channels' first calls may run on two threads at once. Returns 0 when the
// work areas are missing (psy_prepare failed).
int psy_start(PsyModule &psy, double sample_rate);

// Frees the arrays the model obtained at its set-up (encoder exit).
void psy_release(PsyModule &psy);

// Obtains the model's work areas ahead of its first call, so that a context that cannot have
// them fails at its start instead of encoding without masking. Returns 0 when they cannot be had.
int psy_prepare(PsyModule &psy);

// Read-only views of the state and of the latest working values of channel ch.
inline const PsyState &psy_state(const PsyModule &psy) { return psy.state; }
inline const PsyCallValues &psy_last_call(const PsyModule &psy, int ch) { return psy.last_call[ch]; }

} // namespace svs
