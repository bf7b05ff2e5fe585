// A sound capture device that delivers PCM frames: opened by name in one format, read as
// interleaved frames, closed. The terminal recorder takes its takes through it; ALSA gives
// the Linux form (alsa/), and a build without a capture library gets the form in none/,
// which has no device at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs {

struct PcmCapture; // one open device; only its own form knows what it holds

// Why a device could not be opened in the format asked. Each gets its own words for the
// user, so the results stay apart.
enum PcmOpenResult {
    PCM_OPENED = 0,
    PCM_NO_DEVICE,       // no such device, or no sound card behind it
    PCM_BUSY,            // another program holds it
    PCM_FORMAT_REFUSED,  // it exists but does not record this rate, sample size or channel count
    PCM_FAILED,          // anything else; the detail says what
    PCM_NOT_BUILT,       // this build has no sound capture
};

// 1 when this build can capture sound at all.
int pcm_capture_built();

// Opens device (e.g. "default") for capture of 8-bit unsigned or 16-bit signed little-endian
// samples, 1 or 2 channels, at exactly sample_rate. On PCM_OPENED *capture is the device;
// otherwise detail (size bytes) says in English what the device answered.
PcmOpenResult pcm_capture_open(const char *device, uint32_t sample_rate, uint32_t channels,
                               uint32_t bits_per_sample, PcmCapture **capture, char *detail,
                               size_t size);

// Waits at most timeout_ms for frames, then reads up to max_frames of them into frames (whole
// interleaved frames). Returns the frames read (0 when none came in time or a signal cut the
// wait short), or -1 when the device failed (detail then says why). An overrun, frames the
// device had to drop because they were not read in time, is counted and recording goes on.
long pcm_capture_read(PcmCapture *capture, void *frames, size_t max_frames, int timeout_ms,
                      char *detail, size_t size);

// The overruns met since the device was opened.
unsigned long pcm_capture_overruns(const PcmCapture *capture);

void pcm_capture_close(PcmCapture *capture);

// Classifies an open failure by its system error code (a positive errno value): absent,
// busy, format, or other. Kept apart so that each code's class is plain to see and to check.
PcmOpenResult pcm_capture_classify_open_error(int error);

} // namespace svs
