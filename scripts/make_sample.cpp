// Writes the sample of make run: four seconds of 16-bit stereo at 44100 Hz, four plucked chords
// (C, A minor, F, G) a second each, with a sharp noise hit on the third, so that a
// conversion meets tones, sudden attacks and decays.
//
//   svs_make_sample OUT.wav [SECONDS [RATE [CHANNELS]]]
//
// Longer pieces repeat the progression, each round in another key, so that a benchmark of many
// seconds does not meet the same four seconds over and over; the first round, and so the
// sample of make run, stays as it is. One channel is the mean of the two.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mathfn.h"

namespace {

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
    const char *usage = "usage: svs_make_sample OUT.wav [SECONDS [RATE [CHANNELS]]]\n"
                        "  writes SECONDS (default 4) of plucked chords at RATE Hz (32000, 44100 or\n"
                        "  48000; default 44100) with CHANNELS channels (1 or 2; default 2)\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // An output name that starts with a dash is an option misspelt, not a file to write.
    if (argc < 2 || argc > 5 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 4;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 44100;
    const int channels = argc > 4 ? std::atoi(argv[4]) : 2;
    if (seconds < 1 || seconds > 3600 || (rate != 32000 && rate != 44100 && rate != 48000) ||
        (channels != 1 && channels != 2)) {
        std::fprintf(stderr, "svs_make_sample: 1..3600 seconds, 32000, 44100 or 48000 Hz, 1 or 2 channels\n");
        return 2;
    }
    const int frames = rate * seconds;
    // The key of each round of the progression, in semitones.
    const int shifts[5] = {0, 2, -3, 5, -1};
    // C major, A minor, F major, G major, each in four voices (MIDI note numbers).
    const int chords[4][4] = {{60, 64, 67, 72}, {57, 60, 64, 69}, {53, 57, 60, 65}, {55, 59, 62, 67}};
    // Where each voice sits between left (0) and right (1).
    const double pan[4] = {0.2, 0.4, 0.6, 0.8};

    std::vector<unsigned char> wav;
    const uint32_t data_bytes = uint32_t(frames) * 2 * channels;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put32(wav, 36 + data_bytes);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(wav, 16);
    put16(wav, 1);            // PCM
    put16(wav, channels);
    put32(wav, rate);
    put32(wav, rate * 2 * channels); // bytes per second
    put16(wav, 2 * channels);        // block alignment
    put16(wav, 16);           // bits per sample
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put32(wav, data_bytes);

    uint32_t noise = 12345;
    for (int i = 0; i < frames; i++) {
        const double t = double(i) / rate;
        const int second = i / rate;
        const int chord = second % 4, round = second / 4;
        const double since = t - second;
        double left = 0, right = 0;
        for (int v = 0; v < 4; v++) {
            // The voices of a chord are strummed a few milliseconds apart.
            const double s = 0.22 * pluck(note_hz(chords[chord][v] + shifts[round % 5]), since - 0.012 * v);
            left += s * (1 - pan[v]);
            right += s * pan[v];
        }
        // A short burst of noise at the third chord: a hit no filterbank sees coming.
        const double hit = t - 2.0 - 4.0 * round;
        if (hit >= 0 && hit < 0.1) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * svs::m_exp(-hit * 60);
            left += 0.5 * n;
            right += 0.45 * n;
        }
        if (channels == 2) {
            put16(wav, to16(left));
            put16(wav, to16(right));
        } else {
            put16(wav, to16(0.5 * (left + right)));
        }
    }

    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "svs_make_sample: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
