// The empty WAV file where there is no Windows: the same 44 bytes through a C stream.
#include "recorder/wav_writer.h"

#include <cerrno>
#include <cstdio>

#include "platform/dialogs.h"
#include "recorder/take.h"

namespace svs {

int write_empty_wav(const char *path, uint32_t channels, uint32_t sample_rate,
                    uint32_t bits_per_sample) {
    uint8_t bytes[EMPTY_WAV_SIZE];
    build_empty_wav(channels, sample_rate, bits_per_sample, bytes);
    std::FILE *file = std::fopen(path, "wb");
    if (file) {
        const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
        if (std::fclose(file) == 0 && written) return 1;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%d", errno);
    dialog_message_box(nullptr, code, "", BUTTONS_OK, ICON_NONE);
    dialog_message_box(nullptr, "Ecriture du fichier Wave impossible !", "Erreur disque",
                       BUTTONS_OK, ICON_WARNING);
    return 0;
}

} // namespace svs
