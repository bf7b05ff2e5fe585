// The recorder's pieces that need no window and no sound device: the texts it shows, the file
// names of a saved take, the words it hands the converter and the header of an empty WAV file.
// Texts shown to the user are French, in the Windows ANSI code page (Latin-1 for the letters
// used), as the dialogs take them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs {

// Room of every path the recorder builds, the terminator included.
constexpr size_t TAKE_PATH_SIZE = 260;
// Room of the answer of a status query of the sound device, and of a device error text.
constexpr size_t STATUS_ANSWER_SIZE = 150;
constexpr size_t ERROR_TEXT_SIZE = 300;

// The device's modes as its mode query gives them.
constexpr int DEVICE_MODE_PLAYING = 526;
constexpr int DEVICE_MODE_RECORDING = 527;

// The name under which the recorder opens its take on the sound device.
extern const char RECORDER_ALIAS[];
// The caption of the recorder and of most of its message boxes.
extern const char RECORDER_CAPTION[];

// Appends text to the NUL-terminated text in buffer (of size bytes) as far as it fits; the
// last byte of the buffer always stays a terminator.
void append_text(char *buffer, size_t size, const char *text);

// The format description of a take from the answers of the three status queries (rate,
// bits, channels; null for a query that failed), for example
// "44100 kHz, 16 Bits,  st\xe9r\xe9o": the rate in hertz under a kHz label, as users of the
// recorder know it.
void build_format_description(char *buffer, size_t size, const char *samples_per_second,
                              const char *bits_per_sample, const char *channels);

// The files of a take saved under the name chosen in the save dialog. As a WAV file the take
// goes to the chosen path; as an MP3 file, MCI writes NAME.wav and the converter NAME.mp3,
// NAME being the chosen path without its extension.
struct TakePaths {
    char wav[TAKE_PATH_SIZE];
    char mp3[TAKE_PATH_SIZE]; // empty when saving as WAV
};

// Builds the paths of a take saved under chosen. Returns 1, or 0 when a path would not fit
// its buffer (nothing is then to be saved: a shortened name would name another file).
int build_take_paths(const char *chosen, int as_mp3, TakePaths &paths);

// What the MP3 setup chose. The recorder starts with the setup's own defaults (128 kbit/s,
// stereo, no flags), so a take saved as MP3 before the setup was ever opened is converted.
struct Mp3Settings {
    int mono;
    int left_mono;
    int right_mono;
    int private_flag;
    int copyright_flag;
    int swap;
    int bitrate_kbps;
};

constexpr Mp3Settings MP3_SETTINGS_DEFAULT = {0, 0, 0, 0, 0, 0, 128};

// The word array of a conversion: the program name "Sorvel 32", "-BR", the bitrate, then each
// chosen word in a fixed order (-mono, -rm, -lm, -p, -c, -swap). The converter takes the last
// channel word, so -lm with -swap gives a stereo file with its channels exchanged.
struct Mp3Words {
    char bitrate[16];
    const char *words[10];
    int count;
};

void build_mp3_words(const Mp3Settings &settings, Mp3Words &words);

// The message shown when the converter refused or failed on a saved take: why, in French, and
// that the WAV file stays. code is the converter's result (one of the SVS_ERR_ codes).
void build_mp3_failure_text(char *buffer, size_t size, int code, const char *wav_path);

// The message asking whether to replace an existing file.
void build_replace_question(char *buffer, size_t size, const char *path);

// The 44 bytes of an empty PCM WAV file of the given format, and its 16-byte format record
// alone (the bytes 20 to 35 of the file).
constexpr size_t EMPTY_WAV_SIZE = 44;
constexpr size_t WAV_FORMAT_SIZE = 16;
void build_wav_format(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                      uint8_t format[WAV_FORMAT_SIZE]);
void build_empty_wav(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                     uint8_t file[EMPTY_WAV_SIZE]);

} // namespace svs
