// Rate conversion through libsoxr at its high quality, for inputs at a rate the encoder does
// not take. Without libsoxr the build says so.
#include "frontend/files/input.h"

#ifdef SVS_HAVE_SOXR
#include <soxr.h>

#include "platform/shared_library.h"
#endif

namespace svs::files {

#ifdef SVS_HAVE_SOXR

namespace {

// libsoxr is loaded on its first use: a host that converts the encoder's rates alone never maps
// it.
struct SoxrCalls {
    // The pointer types come from soxr's own header through decltype, so each call is checked
    // against the real signature though nothing links to the library.
    decltype(&::soxr_io_spec) io_spec;
    decltype(&::soxr_quality_spec) quality_spec;
    decltype(&::soxr_runtime_spec) runtime_spec;
    decltype(&::soxr_create) create;
    decltype(&::soxr_delete) delete_;
    decltype(&::soxr_process) process;
};

const SoxrCalls *load_soxr() {
    // Static, because callers keep a pointer to this table after the function returns.
    static SoxrCalls calls;
    void *lib = platform_library_open("libsoxr.so.0");
    if (!lib) return nullptr;
    bool all = true;
    // The && stops at the first symbol that is missing: the later ones are not looked up, and the
    // half-filled table is never handed out.
    all = all && (calls.io_spec = reinterpret_cast<decltype(&::soxr_io_spec)>(platform_library_symbol(lib, "soxr_io_spec")));
    all = all && (calls.quality_spec = reinterpret_cast<decltype(&::soxr_quality_spec)>(platform_library_symbol(lib, "soxr_quality_spec")));
    all = all && (calls.runtime_spec = reinterpret_cast<decltype(&::soxr_runtime_spec)>(platform_library_symbol(lib, "soxr_runtime_spec")));
    all = all && (calls.create = reinterpret_cast<decltype(&::soxr_create)>(platform_library_symbol(lib, "soxr_create")));
    all = all && (calls.delete_ = reinterpret_cast<decltype(&::soxr_delete)>(platform_library_symbol(lib, "soxr_delete")));
    all = all && (calls.process = reinterpret_cast<decltype(&::soxr_process)>(platform_library_symbol(lib, "soxr_process")));
    return all ? &calls : nullptr;
}

// A failed load is remembered as well: the null stays for the life of the process, and the library
// is not tried again.
const SoxrCalls *soxr_calls() {
    static const SoxrCalls *const calls = load_soxr(); // loaded once, by whichever thread comes first
    return calls;
}

} // namespace

bool resampler_available() { return soxr_calls() != nullptr; }

bool resampler_open(Resampler &r, int in_rate, int out_rate, int channels, std::string &why) {
    r = Resampler();
    if (!soxr_calls()) {
        why = "its rate is " + std::to_string(in_rate) + " Hz, and this svsound converts only 32000, 44100 "
              "or 48000 Hz; rate conversion needs libsoxr (install libsoxr0)";
        return false;
    }
    soxr_error_t error = nullptr;
    // Interleaved floats in and out: soxr counts in frames, while the buffers here hold frames
    // times channels floats.
    const soxr_io_spec_t io = soxr_calls()->io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_calls()->quality_spec(SOXR_HQ, 0);
    // One thread: the batch already runs conversions side by side, and the bytes must not
    // depend on how the work was split.
    const soxr_runtime_spec_t runtime = soxr_calls()->runtime_spec(1);
    soxr_t s = soxr_calls()->create(in_rate, out_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (!s || error) {
        why = std::string("the rate converter cannot be set up: ") + (error ? error : "unknown error");
        // A converter may exist beside an error; it is freed here because r does not hold it yet,
        // and r.soxr is set only on success.
        if (s) soxr_calls()->delete_(s);
        return false;
    }
    r.soxr = s;
    r.channels = channels;
    // Output frames per input frame: 96000 to 48000 Hz gives 0.5, 22050 to 44100 Hz gives 2.
    r.ratio = double(out_rate) / in_rate;
    return true;
}

// Appends to out and keeps what it already holds. Needs a converter from a successful
// resampler_open. A null in marks the end of the input and drains what soxr still holds back, so
// the last call for a stream passes null.
bool resampler_run(Resampler &r, const float *in, size_t frames, std::vector<float> &out, std::string &why) {
    soxr_t s = static_cast<soxr_t>(r.soxr);
    const size_t ch = static_cast<size_t>(r.channels);
    // Room is in frames for one turn of the loop. 4096 frames at a ratio of 0.5 give 2048 + 1024 =
    // 3072, or 6144 floats in stereo; a drain has 1024 frames a turn.
    size_t room = static_cast<size_t>(double(frames) * r.ratio) + 1024;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + room * ch);
        size_t used = 0, made = 0;
        // out.data() is taken after the resize, which may have moved the buffer.
        const soxr_error_t error = soxr_calls()->process(s, in, in ? frames : 0, &used, out.data() + at, room, &made);
        // Cut back to the frames really made, before the error check, so that no unwritten room
        // stays in out on either path.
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
    // A non-null r.soxr means the library was loaded, so the table needs no check. Closing twice
    // does nothing.
    if (r.soxr) soxr_calls()->delete_(static_cast<soxr_t>(r.soxr));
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
// Without libsoxr no open succeeds, so there is never a converter to run.
bool resampler_run(Resampler &, const float *, size_t, std::vector<float> &, std::string &) { return false; }
void resampler_close(Resampler &r) { r = Resampler(); }

#endif

} // namespace svs::files
