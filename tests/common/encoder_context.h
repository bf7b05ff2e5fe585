// An encoder context that closes itself, for tests that drive the encoder or its stages.
#pragma once

#include <memory>

#include "encoder/context.h"
#include "encoder/encoder.h"

namespace svs_test {

struct ContextCloser {
    void operator()(svs::EncoderContext *ctx) const { svs::encoder_close(ctx); }
};
using ContextPtr = std::unique_ptr<svs::EncoderContext, ContextCloser>;

inline ContextPtr open_context(const svs::CodecConfig &config) { return ContextPtr(svs::encoder_open(config)); }

// A context of the most common setting, 44.1 kHz stereo at 128 kbit/s, or of the given one.
inline ContextPtr open_context(int sample_rate = 44100, int mode = 0, int bitrate_kbps = 128,
                               int error_protection = 0) {
    svs::CodecConfig config{};
    config.sample_rate = sample_rate;
    config.mode = mode;
    config.bitrate_kbps = bitrate_kbps;
    config.error_protection = error_protection;
    config.original = 1;
    return open_context(config);
}

} // namespace svs_test

namespace svs_test {

// The context that a test file's stage tests share, as the stages once shared the module's
// state: opened at the first use (44.1 kHz stereo, 128 kbit/s) and replaced by reopen.
inline ContextPtr &shared_context() {
    static ContextPtr ctx = open_context();
    return ctx;
}
inline svs::EncoderContext &C() { return *shared_context(); }

// Replaces the shared context by a new one for config; false when the config is refused (the
// old context then stays).
inline bool reopen(const svs::CodecConfig &config) {
    ContextPtr ctx = open_context(config);
    if (!ctx) return false;
    shared_context() = std::move(ctx);
    return true;
}

// Points the shared context's band-driven stages at the row of sampling_frequency (0 = 44100,
// 1 = 48000, 2 = 32000 Hz).
inline void set_rate(int sampling_frequency) {
    svs::EncoderContext &c = C();
    c.bands = &svs::sfb_table[sampling_frequency];
    c.quantize.quantizer.bands = c.bands;
    c.quantize.huffman.rate = sampling_frequency;
}

} // namespace svs_test

namespace svs_test {

// Opens the shared context anew for config, in the manner of the one encoder of old: the sizes,
// or null when the config is refused.
inline const svs::EncoderSizes *encoder_init(const svs::CodecConfig &config) {
    return reopen(config) ? &svs::encoder_sizes(C()) : nullptr;
}

} // namespace svs_test
