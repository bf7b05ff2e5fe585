// The empty WAV file on Windows, written with the multimedia file routines, which lay out the
// RIFF chunks and fix their sizes on ascent.
#include "recorder/wav_writer.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "recorder/take.h"

namespace svs {

int write_empty_wav(const char *path, uint32_t channels, uint32_t sample_rate,
                    uint32_t bits_per_sample) {
    // Any file there goes first, whatever it held. Not by mmioOpen's delete flag: under Wine
    // that leaves the file created next open in the process, so that the take's file could no
    // longer be removed or rewritten.
    platform_delete_file(path);
    // mmioOpen takes a writable buffer for the name; it may parse it in place.
    char name[TAKE_PATH_SIZE] = "";
    append_text(name, sizeof name, path);

    uint8_t format[WAV_FORMAT_SIZE];
    build_wav_format(channels, sample_rate, bits_per_sample, format);
    HMMIO file = mmioOpenA(name, nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    bool written = false;
    if (file) {
        MMCKINFO riff = {}, fmt = {}, data = {};
        riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
        fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
        fmt.cksize = WAV_FORMAT_SIZE;
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        written = mmioCreateChunk(file, &riff, MMIO_CREATERIFF) == 0 &&
                  mmioCreateChunk(file, &fmt, 0) == 0 &&
                  mmioWrite(file, reinterpret_cast<const char *>(format), WAV_FORMAT_SIZE) ==
                      static_cast<LONG>(WAV_FORMAT_SIZE) &&
                  mmioAscend(file, &fmt, 0) == 0 && mmioCreateChunk(file, &data, 0) == 0 &&
                  mmioAscend(file, &data, 0) == 0 && mmioAscend(file, &riff, 0) == 0;
        // The buffer reaches the disk only at the close: a close that fails has not written
        // the file.
        if (written) {
            written = mmioClose(file, 0) == 0;
            file = nullptr;
        }
    }
    if (written) return 1;

    char code[16];
    std::snprintf(code, sizeof code, "%d", static_cast<int>(GetLastError()));
    dialog_message_box(nullptr, code, "", BUTTONS_OK, ICON_NONE);
    dialog_message_box(nullptr, "Ecriture du fichier Wave impossible !", "Erreur disque",
                       BUTTONS_OK, ICON_WARNING);
    if (file) mmioClose(file, 0);
    return 0;
}

} // namespace svs
