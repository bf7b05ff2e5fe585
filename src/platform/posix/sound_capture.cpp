// The recorder's sound device where there is no Windows: no capture device yet, so every
// command fails and no input device is counted.
#include "platform/sound_capture.h"

#include <cstdio>

namespace svs {

namespace {
// The code of MCI for a device that is not there, so that callers see one kind of failure.
const unsigned NO_DEVICE = 263;
} // namespace

int capture_input_devices() { return 0; }

unsigned capture_command(const char *, char *answer, size_t size, DialogWindow) {
    if (answer && size) answer[0] = '\0';
    return NO_DEVICE;
}

void capture_error_text(unsigned error, char *text, size_t size) {
    if (error == NO_DEVICE) std::snprintf(text, size, "No sound input device.");
    else std::snprintf(text, size, "Sound device error %u.", error);
}

int capture_mode(const char *) { return 0; }

unsigned capture_cd_open(unsigned &device) {
    device = 0;
    return NO_DEVICE;
}

unsigned capture_cd_open_door(unsigned) { return NO_DEVICE; }

} // namespace svs
