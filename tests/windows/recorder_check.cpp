// Checks an MP3 file the recorder made against the WAV take beside it: libmpg123 decodes every
// frame without an error, every frame has the bitrate asked for and the channel count, and the
// decoded sound is the take's (its channels exchanged when asked), after the codec's delay.
//
//   recorder_check FILE.mp3 FILE.wav KBPS CHANNELS same|swapped
//
// Prints what it measured; the exit status is 0 when every check passes.
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool read_wav(const char *path, std::vector<int16_t> &samples, int &channels, long &rate) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    auto le32 = [&b](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4)) return false;
    int bits = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(at + 4);
        if (at + 8 + size > b.size()) return false;
        if (!std::memcmp(&b[at], "fmt ", 4)) {
            channels = b[at + 10] | b[at + 11] << 8;
            rate = static_cast<long>(le32(at + 12));
            bits = b[at + 22] | b[at + 23] << 8;
        } else if (!std::memcmp(&b[at], "data", 4)) {
            if (bits != 16) return false;
            samples.resize(size / 2);
            for (size_t i = 0; i < samples.size(); i++)
                samples[i] = static_cast<int16_t>(b[at + 8 + 2 * i] | b[at + 9 + 2 * i] << 8);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// Signal-to-noise ratio in dB of decoded channel dc against take channel tc, the decoded
// sound lagging by lag frames.
double snr(const std::vector<int16_t> &decoded, int dch, const std::vector<int16_t> &take, int tch, int channels,
           int dc, int tc, long lag) {
    const long frames = static_cast<long>(take.size()) / tch;
    const long dframes = static_cast<long>(decoded.size()) / dch;
    double signal = 0, noise = 0;
    // Leave out the first and last tenth of a second, where the codec fades in and out.
    for (long i = 4410; i + lag < dframes && i < frames - 4410; i++) {
        const double x = take[static_cast<size_t>(i * tch + tc)];
        const double y = decoded[static_cast<size_t>((i + lag) * dch + dc)];
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    (void)channels;
    return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: recorder_check FILE.mp3 FILE.wav KBPS CHANNELS same|swapped\n");
        return 2;
    }
    const long kbps = std::atol(argv[3]);
    const int want_channels = std::atoi(argv[4]);
    const bool swapped = std::strcmp(argv[5], "swapped") == 0;
    int failures = 0;

    std::vector<int16_t> take;
    int take_channels = 0;
    long take_rate = 0;
    if (!read_wav(argv[2], take, take_channels, take_rate) || take_channels != 2) {
        std::printf("[FAIL] %s is not a 16-bit stereo WAV take\n", argv[2]);
        return 1;
    }

    mpg123_init();
    int error = 0;
    mpg123_handle *h = mpg123_new(nullptr, &error);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    mpg123_format(h, take_rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, argv[1]) != MPG123_OK) {
        std::printf("[FAIL] libmpg123 cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<int16_t> decoded;
    long frames = 0, wrong_bitrate = 0, wrong_mode = 0, rate = 0;
    int channels = 0, encoding = 0, decode_errors = 0;
    for (;;) {
        off_t number;
        unsigned char *audio;
        size_t bytes;
        const int r = mpg123_decode_frame(h, &number, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) {
            mpg123_getformat(h, &rate, &channels, &encoding);
            continue;
        }
        if (r == MPG123_DONE) break;
        if (r != MPG123_OK) {
            decode_errors++;
            break;
        }
        mpg123_frameinfo info;
        mpg123_info(h, &info);
        frames++;
        if (info.bitrate != kbps) wrong_bitrate++;
        if ((want_channels == 1) != (info.mode == MPG123_M_MONO)) wrong_mode++;
        const int16_t *s = reinterpret_cast<const int16_t *>(audio);
        decoded.insert(decoded.end(), s, s + bytes / 2);
    }
    mpg123_close(h);
    mpg123_delete(h);

    auto report = [&failures](bool ok, const std::string &what) {
        std::printf("[%s] %s\n", ok ? " OK " : "FAIL", what.c_str());
        if (!ok) failures++;
    };
    report(decode_errors == 0 && frames > 0, "libmpg123 decodes " + std::to_string(frames) + " frames without an error");
    report(wrong_bitrate == 0, "every frame at " + std::to_string(kbps) + " kbit/s (" + std::to_string(wrong_bitrate) + " not)");
    report(wrong_mode == 0 && channels == want_channels, std::to_string(channels) + " channel(s), " + std::to_string(want_channels) + " wanted");
    report(rate == take_rate, "sample rate " + std::to_string(rate));
    if (channels < 1 || frames == 0) return 1;

    // The codec's delay: the lag that fits the first channel best.
    long best_lag = 0;
    double best = -1e9;
    for (long lag = 0; lag < 4000; lag++) {
        const double s = snr(decoded, channels, take, 2, channels, 0, swapped ? 1 : 0, lag);
        if (s > best) {
            best = s;
            best_lag = lag;
        }
    }
    const double left = snr(decoded, channels, take, 2, channels, 0, swapped ? 1 : 0, best_lag);
    const double right = snr(decoded, channels, take, 2, channels, channels - 1, swapped ? 0 : 1, best_lag);
    // The two channels of the input are different sweeps: the other mapping must not fit.
    const double crossed = snr(decoded, channels, take, 2, channels, 0, swapped ? 0 : 1, best_lag);
    char line[200];
    std::snprintf(line, sizeof line, "the sound is the take's%s: %.1f dB and %.1f dB after %ld samples (other mapping %.1f dB)",
                  swapped ? " with its channels exchanged" : "", left, right, best_lag, crossed);
    // At 32 kbit/s a stereo take keeps its sound but little of its detail.
    const double needed = kbps <= 32 ? 3.0 : 12.0;
    report(left > needed && right > needed && crossed < 3.0, line);
    return failures ? 1 : 0;
}
