/*
 * Builds texts, file names, argument words and WAV header bytes in buffers that the caller
 * supplies, and keeps no state between calls. Text that does not fit is cut short, but a path that
 * does not fit is refused, because a cut path would name a different file. The header bytes are
 * laid out one field at a time: the empty file embeds the same 16-byte format record that the
 * Windows writer hands to the multimedia routines by itself.
 */
#include "recorder/take.h"

#include <cstdio>
#include <cstring>

#include "svsound.h"

namespace svs {

// The extern declarations in the header give these constants external linkage; without them a
// namespace-scope const array would be private to this source.
const char RECORDER_ALIAS[] = "Sorvel32Rec";
const char RECORDER_CAPTION[] = "Sorvel 32";

void append_text(char *buffer, size_t size, const char *text) {
    if (size == 0) return;
    // The bounded scan keeps length at size - 1 or less even when no terminator is found. With
    // size 8, "abc" plus "defghi" becomes "abcdefg" and the terminator takes byte 7.
    size_t length = strnlen(buffer, size - 1);
    while (*text && length + 1 < size) buffer[length++] = *text++;
    buffer[length] = '\0';
}

void build_format_description(char *buffer, size_t size, const char *samples_per_second,
                              const char *bits_per_sample, const char *channels) {
    if (size == 0) return;
    buffer[0] = '\0';
    if (samples_per_second) {
        append_text(buffer, size, samples_per_second);
        append_text(buffer, size, " kHz, ");
    }
    if (bits_per_sample) {
        append_text(buffer, size, bits_per_sample);
        append_text(buffer, size, " Bits, ");
    }
    // Only the first character of the answer is tested, and any other than 1 or 2 adds nothing.
    // The leading space follows the separator's own, hence two spaces before the word.
    if (channels) {
        if (channels[0] == '1') append_text(buffer, size, " mono");
        else if (channels[0] == '2') append_text(buffer, size, " st\xe9r\xe9o");
    }
}

namespace {

// Where the extension of the last component of path begins (its last dot), or its end when
// it has none: the part before is the drive, folder and base name.
size_t base_length(const char *path) {
    const size_t length = std::strlen(path);
    size_t component = 0;
    // Dots in folder names must not count: "C:\my.dir\take" has its last component at 10 and no
    // dot after it, so the whole length, 14, is returned.
    for (size_t i = 0; i < length; i++)
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) component = i + 1;
    const char *dot = std::strrchr(path + component, '.');
    return dot ? static_cast<size_t>(dot - path) : length;
}

int put_path(char (&to)[TAKE_PATH_SIZE], const char *base, size_t base_length,
             const char *extension) {
    const int n = std::snprintf(to, sizeof to, "%.*s%s", static_cast<int>(base_length), base,
                                extension);
    // snprintf returns the length the full text needs, so 259 characters fit and 260 are refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof to) {
        to[0] = '\0';
        return 0;
    }
    return 1;
}

} // namespace

int build_take_paths(const char *chosen, int as_mp3, TakePaths &paths) {
    paths.wav[0] = '\0';
    paths.mp3[0] = '\0';
    if (!as_mp3) return put_path(paths.wav, chosen, std::strlen(chosen), "");
    const size_t base = base_length(chosen);
    // The old extension is replaced, whatever it was: "song.mp3" gives "song.wav" and "song.mp3".
    if (put_path(paths.wav, chosen, base, ".wav") && put_path(paths.mp3, chosen, base, ".mp3"))
        return 1;
    paths.wav[0] = '\0';
    paths.mp3[0] = '\0';
    return 0;
}

void build_mp3_words(const Mp3Settings &settings, Mp3Words &words) {
    std::snprintf(words.bitrate, sizeof words.bitrate, "%d", settings.bitrate_kbps);
    int n = 0;
    words.words[n++] = RECORDER_CAPTION;
    words.words[n++] = "-BR";
    // This word points into the same struct, so words must outlive its use, and a plain copy would
    // still refer to the original's bitrate.
    words.words[n++] = words.bitrate;
    if (settings.mono) words.words[n++] = "-mono";
    if (settings.right_mono) words.words[n++] = "-rm";
    if (settings.left_mono) words.words[n++] = "-lm";
    if (settings.private_flag) words.words[n++] = "-p";
    if (settings.copyright_flag) words.words[n++] = "-c";
    if (settings.swap) words.words[n++] = "-swap";
    // At most 9 of the 10 entries are filled; those from count on are left unset.
    words.count = n;
}

void build_mp3_failure_text(char *buffer, size_t size, int code, const char *wav_path) {
    const char *why;
    switch (code) {
    case SVS_ERR_INPUT: why = "le fichier WAV enregistr\xe9 ne peut pas \xeatre lu."; break;
    case SVS_ERR_SAMPLE_RATE:
        // The literal is split after \xe9 because a hex escape takes in every hex digit that
        // follows, and the c would become part of it.
        why = "le format MP3 n'accepte que les \xe9" "chantillonnages de 32 000, 44 100 et "
              "48 000 Hz. Choisissez l'un d'eux dans les Param\xe8tres WAV avant "
              "d'enregistrer.";
        break;
    case SVS_ERR_BITRATE: why = "la vitesse choisie n'est pas une vitesse MP3 valable."; break;
    case SVS_ERR_OUTPUT_OPEN: why = "le fichier MP3 ne peut pas \xeatre cr\xe9\xe9."; break;
    case SVS_ERR_WRITE: why = "l'\xe9" "criture du fichier MP3 a \xe9" "chou\xe9 (disque plein ?)."; break;
    case SVS_ERR_TOO_LONG: why = "le nom du fichier est trop long."; break;
    case SVS_ERR_SAME_FILE: why = "le fichier MP3 serait le fichier WAV lui-m\xeame."; break;
    case SVS_ERR_ENCODER: why = "l'encodeur a \xe9" "chou\xe9 (m\xe9moire insuffisante ou trame d\xe9" "fectueuse)."; break;
    default: why = "erreur inconnue."; break;
    }
    std::snprintf(buffer, size,
                  "Le fichier MP3 n'a pas pu \xeatre cr\xe9\xe9 : %s\n\n"
                  "L'enregistrement reste dans le fichier WAV %s.",
                  why, wav_path);
}

void build_replace_question(char *buffer, size_t size, const char *path) {
    std::snprintf(buffer, size, "Le fichier %s existe d\xe9j\xe0.\nVoulez-vous le remplacer ?",
                  path);
}

namespace {

// Low byte first on any host, as WAV fields require: 44100 (0xAC44) is stored as 44 AC.
void put16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t *at, uint32_t value) {
    put16(at, value & 0xffffu);
    put16(at + 2, value >> 16);
}

} // namespace

void build_wav_format(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                      uint8_t format[WAV_FORMAT_SIZE]) {
    // Channels and sample size are 16-bit fields; the byte rate is the unsigned 32-bit
    // product over eight, the block alignment the 16-bit product over eight.
    const uint16_t ch = static_cast<uint16_t>(channels);
    const uint16_t bits = static_cast<uint16_t>(bits_per_sample);
    put16(format + 0, 1); // PCM
    put16(format + 2, ch);
    put32(format + 4, sample_rate);
    // For 16-bit stereo at 44100 Hz: 16 * 2 * 44100 / 8 = 176400 bytes per second, and a block of
    // 4 bytes below.
    put32(format + 8, (bits_per_sample * channels * sample_rate) >> 3);
    put16(format + 12, static_cast<uint16_t>((ch * bits) / 8));
    put16(format + 14, bits);
}

void build_empty_wav(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                     uint8_t file[EMPTY_WAV_SIZE]) {
    std::memcpy(file, "RIFF", 4);
    // The RIFF size counts what follows its own field: 44 - 8 = 36 while there is no sound. The
    // take session later rewrites the sizes at offsets 4 and 40, so this layout must not shift.
    put32(file + 4, 36);
    std::memcpy(file + 8, "WAVEfmt ", 8);
    put32(file + 16, WAV_FORMAT_SIZE);
    build_wav_format(channels, sample_rate, bits_per_sample, file + 20);
    std::memcpy(file + 36, "data", 4);
    put32(file + 40, 0);
}

} // namespace svs
