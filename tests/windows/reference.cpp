// Makes the inputs of the cross-build comparison and converts them with this (Linux) build of
// the library, through its public entry as any host would.
//
//   svs_reference DIR   writes DIR/in/*.wav and DIR/linux/*.mp3
//
// The Windows host converts DIR/in with each DLL and compares its files with DIR/linux.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "svsound.h"
#include "cases.h"

namespace {

using svs_cases::Input;

// Shared by every call to noise(), and set back to 1 by write_wav before it generates a file.
uint32_t noise_state = 1;

// A small linear congruential generator: the same inputs on every run.
int noise() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The result takes the
    // upper 16 bits, because the low bits of such a generator repeat after short periods. From
    // state 1 the next state is 1015568748, whose upper half is 15496, so the first sample is
    // -17272.
    noise_state = noise_state * 1664525u + 1013904223u;
    return static_cast<int>(noise_state >> 16) - 32768;
}

int clamp16(double v) {
    long r = std::lround(v);
    return r > 32767 ? 32767 : r < -32768 ? -32768 : static_cast<int>(r);
}

// Signals that use noise() advance its state on each call, so a sample depends on the calls before
// it as well as on frame and channel.
int sample_of(const Input &in, int frame, int channel) {
    const double t = static_cast<double>(frame) / in.sample_rate;
    const double two_pi = 6.283185307179586;
    switch (in.signal) {
    case svs_cases::SIGNAL_MUSIC: {
        // This is a phase in cycles, so the frequency is its derivative, 200 + 3800 t: 4000 Hz
        // after one second.
        const double glide = 200.0 * t + 1900.0 * t * t; // instantaneous 200 Hz rising
        double v = 7000.0 * std::sin(two_pi * (channel ? 330.0 : 440.0) * t) +
                   5000.0 * std::sin(two_pi * 1250.0 * t + channel) +
                   4000.0 * std::sin(two_pi * glide) + 0.03 * noise();
        // The slow tremolo scales the level between 0.2 and 1.0. The parts add up to at most about
        // 16984, so this signal stays clear of the clamp.
        return clamp16(v * (0.6 + 0.4 * std::sin(two_pi * 1.5 * t)));
    }
    case svs_cases::SIGNAL_CLICKS: {
        const int period = in.sample_rate / 4;
        const int since = frame % period;
        // Four bursts a second: 40 frames at full level, then a decay to about 37% every 300
        // frames.
        const double envelope = since < 40 ? 1.0 : std::exp(-(since - 40) / 300.0);
        // The louder burst alternates between channels: channel 0 in even periods, channel 1 in
        // odd ones.
        return clamp16((frame / period % 2 == channel ? 0.9 : 0.5) * envelope * noise());
    }
    case svs_cases::SIGNAL_NOISE: return noise();
    case svs_cases::SIGNAL_SILENCE: return 0;
    }
    return 0;
}

// Low byte first, as WAV requires. Masking gives negative samples their two's complement bytes: -2
// becomes fe ff.
void put16(std::vector<uint8_t> &b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xff));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, static_cast<int>(v & 0xffff));
    put16(b, static_cast<int>(v >> 16));
}

bool write_wav(const std::string &path, const Input &in) {
    std::vector<uint8_t> data;
    // Makes each file's noise independent of which inputs were written before it.
    noise_state = 1;
    for (int f = 0; f < in.frames; f++)
        for (int c = 0; c < in.channels; c++) {
            const int s = sample_of(in, f, c);
            // 8-bit WAV samples are unsigned around 128, so -32768 becomes 0 and 32767 becomes
            // 255.
            if (in.bits == 8) data.push_back(static_cast<uint8_t>((s >> 8) + 128));
            else put16(data, s);
        }
    std::vector<uint8_t> file;
    const int block_align = in.channels * in.bits / 8;
    for (char ch : std::string("RIFF")) file.push_back(static_cast<uint8_t>(ch));
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and
    // 8 for the data chunk's header, plus the samples.
    put32(file, static_cast<uint32_t>(36 + data.size()));
    for (char ch : std::string("WAVEfmt ")) file.push_back(static_cast<uint8_t>(ch));
    put32(file, 16);
    // Format tag 1 is uncompressed PCM.
    put16(file, 1);
    put16(file, in.channels);
    put32(file, static_cast<uint32_t>(in.sample_rate));
    put32(file, static_cast<uint32_t>(in.sample_rate * block_align));
    put16(file, block_align);
    put16(file, in.bits);
    for (char ch : std::string("data")) file.push_back(static_cast<uint8_t>(ch));
    put32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first so that the file is closed even after a short write; it can also report
    // errors from flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: svs_reference DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The results are ignored since the directories may already exist; a directory that can't be
    // used shows up when write_wav fails to open its file.
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/in").c_str(), 0777);
    mkdir((dir + "/linux").c_str(), 0777);

    int failures = 0;
    for (const Input &in : svs_cases::inputs) {
        if (!write_wav(dir + "/in/" + in.name, in)) {
            std::fprintf(stderr, "cannot write %s\n", in.name);
            failures++;
        }
    }
    for (const svs_cases::Conversion &c : svs_cases::conversions) {
        std::vector<char *> words;
        words.push_back(const_cast<char *>(svs_cases::PROGRAM_NAME));
        // The word list ends with a null pointer, which is not copied, so the count passed on
        // covers the program name and the words only.
        for (const char *const *w = c.words; *w; w++) words.push_back(const_cast<char *>(*w));
        const std::string in = dir + "/in/" + c.input;
        const std::string out = dir + "/linux/" + c.output;
        // Without this, a failed conversion could leave an earlier run's MP3 in place to be
        // compared as if it were new.
        std::remove(out.c_str());
        const int result = WAVtoMP3(nullptr, in.c_str(), out.c_str(), static_cast<int>(words.size()),
                                    words.data());
        if (result != SVS_OK) {
            std::fprintf(stderr, "%s: WAVtoMP3 returned %d\n", c.output, result);
            failures++;
        }
    }
    std::printf("made %zu inputs and %zu Linux conversions in %s\n",
                sizeof svs_cases::inputs / sizeof svs_cases::inputs[0],
                sizeof svs_cases::conversions / sizeof svs_cases::conversions[0], dir.c_str());
    return failures ? 1 : 0;
}
