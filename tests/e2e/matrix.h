// The material of the whole-file matrix and its cases, shared by the suites that encode them:
// through WAVtoMP3 (with the decoders and the golden checksums) and through the streaming
// encoder (which must give the same bytes).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "../common/wav_files.h"

namespace svs_test {

// ---------------------------------------------------------------------------------------------
// Material

enum Signal { TONE, LOUD_TONE, NOISE, CLICKS, SILENCE, SAMPLE };

const double TONE_HZ[2] = {997.0, 2489.0}; // left, right
const double TONE_AMP[2] = {0.5, 0.25};

// Interleaved 16-bit values of n sample frames.
inline std::vector<int16_t> make_signal(Signal s, int rate, int channels, int n) {
    std::vector<int16_t> v(static_cast<size_t>(n) * channels, 0);
    unsigned seed = 99;
    for (int i = 0; i < n; i++)
        for (int c = 0; c < channels; c++) {
            double x = 0;
            switch (s) {
            case TONE: x = TONE_AMP[c] * std::sin(2 * M_PI * TONE_HZ[c] * i / rate); break;
            case LOUD_TONE: x = 0.9 * std::sin(2 * M_PI * (c ? 441.0 : 330.0) * i / rate); break;
            case NOISE:
                seed = seed * 1103515245u + 12345u;
                x = 0.3 * (static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0);
                break;
            case CLICKS: x = (i % 2205) < 3 ? (c ? -0.7 : 0.8) : 0.0; break;
            case SILENCE:
            case SAMPLE: break;
            }
            v[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(x * 32767));
        }
    return v;
}

// The bundled sample's 16-bit stereo values, made by its generator; false when that fails.
inline bool load_sample(const TempDir &dir, std::vector<int16_t> &values) {
    const std::string tool = std::string(SVS_BINARY_DIR) + "/svs_make_sample";
    if (!exists(tool)) return false;
    const std::string path = dir.file("sample.wav");
    if (std::system(("'" + tool + "' '" + path + "' > /dev/null 2>&1").c_str()) != 0) return false;
    const Bytes b = read_file(path);
    // Find the data chunk.
    for (size_t p = 12; p + 8 <= b.size();) {
        const uint32_t size = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | static_cast<uint32_t>(b[p + 7]) << 24;
        if (std::memcmp(&b[p], "data", 4) == 0) {
            values.resize(size / 2);
            for (size_t i = 0; i < values.size(); i++)
                values[i] = static_cast<int16_t>(b[p + 8 + 2 * i] | b[p + 9 + 2 * i] << 8);
            return true;
        }
        p += 8 + size + (size & 1);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The matrix

struct Case {
    const char *name;
    Signal signal;
    int rate, channels, kbps, crc;
    double seconds;       // length of the material (the sample has its own)
    bool mono_option;     // stereo material encoded with -MONO
    double min_snr_db;    // checked when above 0: level within 2 dB, SNR above this, no lost block
    uint64_t golden;      // FNV-1a of the encoded bytes, 0 = not pinned: any change of the encoder's
                          // output shows here (under every SIMD form too), and whoever makes it on
                          // purpose updates the value
};

// A failing case is named by its name, not by the bytes of its record.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Eight checksums were pinned anew when the iteration loop began to keep global_gain within its
// 8 bits: tone_32k_mono_320_crc, tone_44k_stereo_256_crc, tone_44k_mono_32_crc,
// tone_32k_stereo_40, tone_44k_stereo_96_mono_option (the flush frame after the tone's abrupt
// end is a short block of nearly silent windows) and clicks_44k_stereo_160,
// clicks_48k_mono_48_crc, clicks_32k_stereo_224 (the silent short granules between the clicks).
// Their step search climbed past gain 255 and the stream carried the gain's low 8 bits, a
// plainly wrong field; those granules code only zeros, so they now take gain 255 and decode to
// the same samples. No other case holds such a granule, and no other checksum changed.
const Case CASES[] = {
    {"tone_44k_stereo_128", TONE, 44100, 2, 128, 0, 1.5, false, 15, 17534844495095764315ull},
    {"tone_44k_mono_128_crc", TONE, 44100, 1, 128, 1, 1.5, false, 15, 3508432860526865057ull},
    {"tone_48k_stereo_128_crc", TONE, 48000, 2, 128, 1, 1.5, false, 15, 15953260107723496315ull},
    {"tone_32k_stereo_128", TONE, 32000, 2, 128, 0, 1.5, false, 15, 13760744872873151304ull},
    {"tone_32k_mono_128", TONE, 32000, 1, 128, 0, 1.5, false, 15, 1269849039047317969ull},
    {"tone_48k_stereo_320", TONE, 48000, 2, 320, 0, 1.0, false, 15, 14470968641596390337ull},
    {"tone_32k_mono_320_crc", TONE, 32000, 1, 320, 1, 1.0, false, 15, 329271465641425495ull},
    {"tone_44k_stereo_256_crc", TONE, 44100, 2, 256, 1, 1.0, false, 15, 11709936817736914098ull},
    {"tone_48k_stereo_32", TONE, 48000, 2, 32, 0, 1.0, false, 10, 8984397453907037010ull},
    {"tone_44k_mono_32_crc", TONE, 44100, 1, 32, 1, 1.0, false, 10, 2838393648973980196ull},
    {"tone_32k_stereo_40", TONE, 32000, 2, 40, 0, 1.0, false, 10, 15136803272909402624ull},
    {"tone_44k_stereo_96_mono_option", TONE, 44100, 2, 96, 0, 1.0, true, 0, 13592569362255236095ull},
    {"noise_44k_stereo_64", NOISE, 44100, 2, 64, 0, 1.0, false, 0, 8675278954238744707ull},
    {"noise_48k_mono_256_crc", NOISE, 48000, 1, 256, 1, 1.0, false, 5, 16391904121607344735ull},
    {"noise_32k_stereo_96", NOISE, 32000, 2, 96, 0, 1.0, false, 0, 10895758595140280ull},
    {"noise_44k_stereo_192_crc", NOISE, 44100, 2, 192, 1, 1.0, false, 5, 5471665474927989026ull},
    {"noise_48k_stereo_320_crc", NOISE, 48000, 2, 320, 1, 1.0, false, 0, 4075439429631635549ull},
    {"clicks_44k_stereo_160", CLICKS, 44100, 2, 160, 0, 1.0, false, 0, 10489104681373275467ull},
    {"clicks_48k_mono_48_crc", CLICKS, 48000, 1, 48, 1, 1.0, false, 0, 2845989099279545579ull},
    {"clicks_32k_stereo_224", CLICKS, 32000, 2, 224, 0, 1.0, false, 0, 13547910448159653399ull},
    {"silence_44k_stereo_128", SILENCE, 44100, 2, 128, 0, 1.0, false, 0, 8195809337681231926ull},
    {"silence_32k_mono_32_crc", SILENCE, 32000, 1, 32, 1, 1.0, false, 0, 10449440810809200410ull},
    {"short_44k_stereo_128", TONE, 44100, 2, 128, 0, 700.0 / 44100, false, 0, 11376037838226005657ull},
    {"short_48k_mono_320_crc", NOISE, 48000, 1, 320, 1, 100.0 / 48000, false, 0, 3958121431760236139ull},
    {"short_32k_stereo_56", CLICKS, 32000, 2, 56, 0, 1151.0 / 32000, false, 0, 16022244110029469758ull},
    {"exact_frames_44k_stereo_80", NOISE, 44100, 2, 80, 0, 1152.0 * 9 / 44100, false, 0, 12878114630357987135ull},
    {"sample_44k_stereo_128", SAMPLE, 44100, 2, 128, 0, 0, false, 8, 18301490169234955547ull},
    {"sample_44k_stereo_112_crc", SAMPLE, 44100, 2, 112, 1, 0, false, 0, 17868752934122308885ull},
    {"sample_44k_mono_option_64", SAMPLE, 44100, 2, 64, 0, 0, true, 0, 17756743000170716160ull},
};

} // namespace svs_test
