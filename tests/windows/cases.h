// The conversions that every build makes from the same inputs: the Linux library, the x86 DLL
// and the x64 DLL must write the same bytes for each. The inputs cover the three sample rates,
// 8 and 16 bit, one and two channels, every channel word, CRC, the header bits, a range of
// bitrates, transients (short blocks), silence and an empty data chunk.
#pragma once

namespace svs_cases {

enum Signal {
    SIGNAL_MUSIC,     // tones, a glide and a little noise
    SIGNAL_CLICKS,    // sharp attacks after silence, for short blocks
    SIGNAL_NOISE,     // white noise at full scale
    SIGNAL_SILENCE,
};

struct Input {
    const char *name;
    int sample_rate;
    int channels;
    int bits;
    int frames;       // sample frames; 0 gives an empty data chunk
    Signal signal;
};

const Input inputs[] = {
    {"music44s16.wav", 44100, 2, 16, 44100 * 2, SIGNAL_MUSIC},
    {"music48m16.wav", 48000, 1, 16, 48000 * 2, SIGNAL_MUSIC},
    {"music32s8.wav", 32000, 2, 8, 32000 * 2, SIGNAL_MUSIC},
    {"clicks44s16.wav", 44100, 2, 16, 44100 * 2, SIGNAL_CLICKS},
    {"noise48s16.wav", 48000, 2, 16, 48000, SIGNAL_NOISE},
    {"silence32m8.wav", 32000, 1, 8, 32000, SIGNAL_SILENCE},
    {"empty44s16.wav", 44100, 2, 16, 0, SIGNAL_SILENCE},
    {"short44s16.wav", 44100, 2, 16, 1000, SIGNAL_MUSIC},
    {"long44s16.wav", 44100, 2, 16, 44100 * 8, SIGNAL_MUSIC},
    {"exact48m16.wav", 48000, 1, 16, 1152 * 10, SIGNAL_CLICKS}, // whole blocks only
};

constexpr int MAX_WORDS = 6;

struct Conversion {
    const char *input;
    const char *output;
    const char *words[MAX_WORDS]; // after the program name; null ends the list
};

const Conversion conversions[] = {
    {"music44s16.wav", "music44s16_default.mp3", {nullptr}},
    {"music44s16.wav", "music44s16_crc320.mp3", {"-CRC", "-320", "-PRIVATE", nullptr}},
    {"music44s16.wav", "music44s16_mono96.mp3", {"-MONO", "-BR", "96", "-COPY", nullptr}},
    {"music44s16.wav", "music44s16_swap32.mp3", {"-SWAP", "-32000", nullptr}},
    {"music48m16.wav", "music48m16_crc112.mp3", {"-CRC", "-112", "-C", nullptr}},
    {"music48m16.wav", "music48m16_default.mp3", {nullptr}},
    {"music32s8.wav", "music32s8_lm56.mp3", {"-LM", "-56", nullptr}},
    {"music32s8.wav", "music32s8_crc192.mp3", {"-CRC", "-192", "-ORIGINAL", nullptr}},
    {"clicks44s16.wav", "clicks44s16_crc128.mp3", {"-CRC", "-128", nullptr}},
    {"clicks44s16.wav", "clicks44s16_rm64.mp3", {"-RM", "-64", nullptr}},
    {"noise48s16.wav", "noise48s16_256.mp3", {"-256", nullptr}},
    {"noise48s16.wav", "noise48s16_crc40.mp3", {"-CRC", "-40", nullptr}},
    {"silence32m8.wav", "silence32m8_48.mp3", {"-48", nullptr}},
    {"empty44s16.wav", "empty44s16_default.mp3", {nullptr}},
    {"short44s16.wav", "short44s16_crc160.mp3", {"-CRC", "-160", nullptr}},
    {"long44s16.wav", "long44s16_default.mp3", {nullptr}},
    {"long44s16.wav", "long44s16_mono_crc224.mp3", {"-DM", "-CRC", "-224000", nullptr}},
    {"exact48m16.wav", "exact48m16_crc80.mp3", {"-CRC", "-80", nullptr}},
};

// The program name a host passes first; it is never examined.
constexpr const char *PROGRAM_NAME = "svs-host";

} // namespace svs_cases
