// Sound capture through ALSA (libasound). Linked into the svsound program only, never into
// the library, so that the library keeps no dependency beyond the C++ runtime.
#include "platform/pcm_capture.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace svs {

struct PcmCapture {
    snd_pcm_t *pcm;
    unsigned long overruns;
};

namespace {

// ALSA prints its own diagnostics on the error stream; the program says in one line what
// failed, so the library's lines would only bury it.
void quiet_alsa(const char *, int, const char *, int, const char *, ...) {}

void say(char *detail, size_t size, const char *what, int error) {
    if (detail && size) std::snprintf(detail, size, "%s: %s", what, snd_strerror(error));
}

} // namespace

int pcm_capture_built() { return 1; }

PcmOpenResult pcm_capture_classify_open_error(int error) {
    switch (error) {
    case ENOENT: // no such PCM name, or the card the configuration names is not there
    case ENODEV:
    case ENXIO: return PCM_NO_DEVICE;
    case EBUSY:
    case EAGAIN: return PCM_BUSY;
    case EINVAL: // a parameter the device has no configuration for
    case ENOTSUP: return PCM_FORMAT_REFUSED;
    default: return PCM_FAILED;
    }
}

PcmOpenResult pcm_capture_open(const char *device, uint32_t sample_rate, uint32_t channels,
                               uint32_t bits_per_sample, PcmCapture **capture, char *detail,
                               size_t size) {
    *capture = nullptr;
    if (detail && size) detail[0] = '\0';
    snd_lib_error_set_handler(quiet_alsa);
    snd_pcm_t *pcm = nullptr;
    // Non-blocking, so that a device held by another program answers "busy" at once instead
    // of keeping the user waiting; reads then wait through poll with a timeout of our own.
    int error = snd_pcm_open(&pcm, device, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (error < 0) {
        say(detail, size, "cannot open the device", error);
        return pcm_capture_classify_open_error(-error);
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    const snd_pcm_format_t format = bits_per_sample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    const char *refused = nullptr;
    if ((error = snd_pcm_hw_params_any(pcm, hw)) < 0) refused = "no configuration";
    else if ((error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        refused = "interleaved access refused";
    else if ((error = snd_pcm_hw_params_set_format(pcm, hw, format)) < 0)
        refused = bits_per_sample == 8 ? "8-bit samples refused" : "16-bit samples refused";
    else if ((error = snd_pcm_hw_params_set_channels(pcm, hw, channels)) < 0)
        refused = channels == 1 ? "mono refused" : "stereo refused";
    else if ((error = snd_pcm_hw_params_set_rate(pcm, hw, sample_rate, 0)) < 0)
        refused = "sample rate refused";
    if (refused) {
        if (detail && size) std::snprintf(detail, size, "%s (%u Hz)", refused, sample_rate);
        snd_pcm_close(pcm);
        return PCM_FORMAT_REFUSED;
    }
    // Half a second of room: the program writes to disk between reads, and a slow disk must
    // not cost frames; reads come every 50 ms or sooner.
    unsigned buffer_us = 500000, period_us = 25000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
    if ((error = snd_pcm_hw_params(pcm, hw)) < 0) {
        say(detail, size, "the device refused the format", error);
        snd_pcm_close(pcm);
        const PcmOpenResult r = pcm_capture_classify_open_error(-error);
        return r == PCM_NO_DEVICE ? PCM_FAILED : r;
    }
    if ((error = snd_pcm_prepare(pcm)) < 0 || (error = snd_pcm_start(pcm)) < 0) {
        say(detail, size, "cannot start the capture", error);
        snd_pcm_close(pcm);
        return error == -EBUSY ? PCM_BUSY : PCM_FAILED;
    }
    PcmCapture *c = new PcmCapture{pcm, 0};
    *capture = c;
    return PCM_OPENED;
}

long pcm_capture_read(PcmCapture *capture, void *frames, size_t max_frames, int timeout_ms,
                      char *detail, size_t size) {
    snd_pcm_t *pcm = capture->pcm;
    const int ready = snd_pcm_wait(pcm, timeout_ms);
    if (ready == 0 || ready == -EINTR) return 0;
    snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm, frames, max_frames);
    if (n >= 0) return static_cast<long>(n);
    if (n == -EAGAIN || n == -EINTR) return 0;
    if (n == -EPIPE) {
        // Frames were lost before we read them: count it, restart, and go on recording.
        capture->overruns++;
        if (snd_pcm_prepare(pcm) == 0 && snd_pcm_start(pcm) == 0) return 0;
    } else if (n == -ESTRPIPE) {
        // The system suspended the device; resume it, or start it afresh.
        int r;
        while ((r = snd_pcm_resume(pcm)) == -EAGAIN) snd_pcm_wait(pcm, 100);
        if (r == 0 || (snd_pcm_prepare(pcm) == 0 && snd_pcm_start(pcm) == 0)) return 0;
    }
    say(detail, size, "reading from the device failed", static_cast<int>(n));
    return -1;
}

unsigned long pcm_capture_overruns(const PcmCapture *capture) { return capture->overruns; }

void pcm_capture_close(PcmCapture *capture) {
    if (!capture) return;
    snd_pcm_close(capture->pcm);
    delete capture;
}

} // namespace svs
