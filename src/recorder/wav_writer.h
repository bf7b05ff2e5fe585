// The empty WAV file whose format chunk fixes the recording format of the sound device.
#pragma once

#include <cstdint>

namespace svs {

// Writes the 44 bytes of an empty PCM WAV file of the format at path, replacing any file
// there. 1 when written and closed; 0 on failure, after two message boxes (the system's error
// code, then "Ecriture du fichier Wave impossible !").
int write_empty_wav(const char *path, uint32_t channels, uint32_t sample_rate,
                    uint32_t bits_per_sample);

} // namespace svs
