// Rate conversion through libsoxr at its high quality, for inputs at a rate the encoder does
// not take. Without libsoxr the build says so.
#include "input.h"

#ifdef SVS_HAVE_SOXR
#include <soxr.h>
#endif

namespace cli {

#ifdef SVS_HAVE_SOXR

bool resampler_available() { return true; }

bool resampler_open(Resampler &r, int in_rate, int out_rate, int channels, std::string &why) {
    r = Resampler();
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the batch already runs conversions side by side, and the bytes must not
    // depend on how the work was split.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t s = soxr_create(in_rate, out_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (!s || error) {
        why = std::string("the rate converter cannot be set up: ") + (error ? error : "unknown error");
        if (s) soxr_delete(s);
        return false;
    }
    r.soxr = s;
    r.channels = channels;
    r.ratio = double(out_rate) / in_rate;
    return true;
}

bool resampler_run(Resampler &r, const float *in, size_t frames, std::vector<float> &out, std::string &why) {
    soxr_t s = static_cast<soxr_t>(r.soxr);
    const size_t ch = static_cast<size_t>(r.channels);
    size_t room = static_cast<size_t>(double(frames) * r.ratio) + 1024;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + room * ch);
        size_t used = 0, made = 0;
        const soxr_error_t error = soxr_process(s, in, in ? frames : 0, &used, out.data() + at, room, &made);
        out.resize(at + made * ch);
        if (error) {
            why = std::string("rate conversion failed: ") + error;
            return false;
        }
        if (in) {
            in += used * ch;
            frames -= used;
            if (frames == 0) return true;
        } else if (made == 0) {
            return true; // drained
        }
    }
}

void resampler_close(Resampler &r) {
    if (r.soxr) soxr_delete(static_cast<soxr_t>(r.soxr));
    r.soxr = nullptr;
}

#else // no libsoxr

bool resampler_available() { return false; }
bool resampler_open(Resampler &r, int in_rate, int, int, std::string &why) {
    r = Resampler();
    why = "its rate is " + std::to_string(in_rate) + " Hz, and this svsound converts only 32000, 44100 "
          "or 48000 Hz; rate conversion needs libsoxr (install libsoxr-dev and build it again)";
    return false;
}
bool resampler_run(Resampler &, const float *, size_t, std::vector<float> &, std::string &) { return false; }
void resampler_close(Resampler &r) { r = Resampler(); }

#endif

} // namespace cli
