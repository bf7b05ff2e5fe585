// Sound capture where the build has no capture library: there is never a device.
#include "platform/pcm_capture.h"

#include <cstdio>

namespace svs {

int pcm_capture_built() { return 0; }

PcmOpenResult pcm_capture_open(const char *, uint32_t, uint32_t, uint32_t, PcmCapture **capture,
                               char *detail, size_t size) {
    *capture = nullptr;
    if (detail && size) std::snprintf(detail, size, "this build has no sound capture");
    return PCM_NOT_BUILT;
}

long pcm_capture_read(PcmCapture *, void *, size_t, int, char *, size_t) { return -1; }

unsigned long pcm_capture_overruns(const PcmCapture *) { return 0; }

void pcm_capture_close(PcmCapture *) {}

PcmOpenResult pcm_capture_classify_open_error(int) { return PCM_NOT_BUILT; }

} // namespace svs
