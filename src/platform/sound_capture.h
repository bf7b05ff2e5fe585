// The sound device of the recorder, driven by command strings in the manner of the Windows
// MCI ("open ... type waveaudio", "record ALIAS from 0 notify", "status ALIAS length" ...),
// and the CD drive whose door the recorder opens after a save.
#pragma once

#include <cstddef>

#include "platform/dialogs.h"

namespace svs {

// The number of sound input devices of the system.
int capture_input_devices();

// Sends one command string. answer (size bytes, may be null) receives the device's answer;
// callback is the window told when a command with "notify" ends (null for none). Returns 0 on
// success or the device's error code.
unsigned capture_command(const char *command, char *answer, size_t size, DialogWindow callback);

// The text of an error code of capture_command, into text of size bytes.
void capture_error_text(unsigned error, char *text, size_t size);

// The mode of the device opened under alias, as a number (526 playing, 527 recording ...);
// 0 when the query fails.
int capture_mode(const char *alias);

// Opens the CD audio device, shareable, into device; then opens its door. 0 on success or the
// device's error code.
unsigned capture_cd_open(unsigned &device);
unsigned capture_cd_open_door(unsigned device);

} // namespace svs
