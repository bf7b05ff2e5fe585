// Writes the bundled sample: four seconds of 16-bit stereo at 44100 Hz, four plucked chords
// (C, A minor, F, G) a second each, with a sharp noise hit on the third, so that a
// conversion meets tones, sudden attacks and decays.
//
//   svs_make_sample OUT.wav
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/mathfn.h"

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 4;
constexpr int FRAMES = RATE * SECONDS;

double note_hz(int midi) { return 440.0 * svs::m_pow(2.0, (midi - 69) / 12.0); }

// One plucked note from onset on: a few harmonics that die away faster the higher they are.
double pluck(double hz, double t) {
    if (t < 0) return 0;
    const double attack = t < 0.004 ? t / 0.004 : 1.0;
    double v = 0;
    for (int k = 1; k <= 6; k++)
        v += svs::m_sin(2 * svs::PI * hz * k * t) * svs::m_exp(-t * (1.5 + 1.2 * k)) / (k * k);
    return attack * v;
}

void put16(std::vector<unsigned char> &out, int v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put32(std::vector<unsigned char> &out, uint32_t v) {
    put16(out, static_cast<int>(v & 0xffff));
    put16(out, static_cast<int>(v >> 16));
}

int to16(double v) {
    const double s = v * 32767.0;
    return s > 32767 ? 32767 : s < -32768 ? -32768 : static_cast<int>(s);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: svs_make_sample OUT.wav\n");
        return 2;
    }
    // C major, A minor, F major, G major, each in four voices (MIDI note numbers).
    const int chords[4][4] = {{60, 64, 67, 72}, {57, 60, 64, 69}, {53, 57, 60, 65}, {55, 59, 62, 67}};
    // Where each voice sits between left (0) and right (1).
    const double pan[4] = {0.2, 0.4, 0.6, 0.8};

    std::vector<unsigned char> wav;
    const uint32_t data_bytes = FRAMES * 4;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put32(wav, 36 + data_bytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(wav, 16);
    put16(wav, 1);            // PCM
    put16(wav, 2);            // channels
    put32(wav, RATE);
    put32(wav, RATE * 4);     // bytes per second
    put16(wav, 4);            // block alignment
    put16(wav, 16);           // bits per sample
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put32(wav, data_bytes);

    uint32_t noise = 12345;
    for (int i = 0; i < FRAMES; i++) {
        const double t = double(i) / RATE;
        const int chord = i / RATE;
        const double since = t - chord;
        double left = 0, right = 0;
        for (int v = 0; v < 4; v++) {
            // The voices of a chord are strummed a few milliseconds apart.
            const double s = 0.22 * pluck(note_hz(chords[chord][v]), since - 0.012 * v);
            left += s * (1 - pan[v]);
            right += s * pan[v];
        }
        // A short burst of noise at the third chord: a hit no filterbank sees coming.
        const double hit = t - 2.0;
        if (hit >= 0 && hit < 0.1) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * svs::m_exp(-hit * 60);
            left += 0.5 * n;
            right += 0.45 * n;
        }
        put16(wav, to16(left));
        put16(wav, to16(right));
    }

    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "svs_make_sample: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
