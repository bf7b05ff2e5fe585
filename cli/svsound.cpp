// svsound: converts a WAV file to MP3 through the library's public entry, like any host.
//
//   svsound IN.wav OUT.mp3 [WORD...]
//
// The words are the option words of WAVtoMP3, passed through as they are. IN may be "-" for
// the standard input. The exit status is 0 on success, the library's SVS_ERR_ code on a
// failed conversion, and 64 for a command line that cannot be used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define svs_isatty _isatty
#define svs_fileno _fileno
#else
#include <unistd.h>
#define svs_isatty isatty
#define svs_fileno fileno
#endif

#include "svsound.h"
#include "common/layer3.h"

#ifndef SVSOUND_VERSION
#define SVSOUND_VERSION "unknown"
#endif

namespace {

constexpr int EXIT_USAGE = 64;

const char USAGE[] =
    "usage: svsound IN.wav OUT.mp3 [WORD...]\n"
    "       svsound --help | --version\n";

const char HELP[] =
    "Converts a PCM WAV file (8 or 16 bit, mono or stereo, 32000, 44100 or 48000 Hz)\n"
    "into an MPEG-1 Layer III file at a constant bitrate. IN may be - for the standard input.\n"
    "\n"
    "Words (case does not matter, except in -PRIO=):\n"
    "  -BR RATE, -RATE      bitrate in kbit/s (or bit/s): 32 40 48 56 64 80 96 112 128\n"
    "                       160 192 224 256 320; default 128 stereo, 64 mono\n"
    "  -MONO, -DM           mix the two channels to one\n"
    "  -LEFTMONO, -LM       the left channel alone\n"
    "  -RIGHTMONO, -RM      the right channel alone\n"
    "  -SWAP                exchange left and right\n"
    "  -CRC                 a CRC in every frame\n"
    "  -PRIVATE, -P         set the private bit\n"
    "  -COPYRIGHT, -C       set the copyright bit\n"
    "  -ORIGINAL, -COPY     set or clear the original bit (set by default)\n"
    "  -DELETE, -DEL        remove IN once OUT is completely written\n"
    "  -PRIO=NAME           thread priority: HIGHEST HIGHER NORMAL LOWER LOWEST IDLE\n"
    "                       (default LOWEST)\n"
    "The first word that is not one of these ends the words; it and the rest are ignored.\n"
    "\n"
    "Options of this program (anywhere on the line):\n"
    "  --quiet              no progress bar and no summary\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done; 1 input not a usable WAV file; 2 sample rate; 3 bitrate;\n"
    "4 priority name; 5 output cannot be created; 6 write failed; 7 word or path too long;\n"
    "8 output is the input; 9 out of memory; 64 bad command line.\n";

// One-line explanations of the failures the library reports by its result alone.
void report_failure(int result, const char *in, const char *out) {
    const char *name = in ? in : "standard input";
    switch (result) {
    case SVS_ERR_INPUT: break; // the library has printed its own ERROR: line
    case SVS_ERR_SAMPLE_RATE:
        std::fprintf(stderr, "svsound: '%s' is not at 32000, 44100 or 48000 Hz\n", name);
        break;
    case SVS_ERR_BITRATE:
        std::fprintf(stderr, "svsound: the bitrate must be one of 32 40 48 56 64 80 96 112 128 160 "
                             "192 224 256 320 kbit/s\n");
        break;
    case SVS_ERR_PRIORITY:
        std::fprintf(stderr, "svsound: -PRIO= names no priority (HIGHEST HIGHER NORMAL LOWER "
                             "LOWEST IDLE)\n");
        break;
    case SVS_ERR_OUTPUT_OPEN: std::fprintf(stderr, "svsound: cannot create '%s'\n", out); break;
    case SVS_ERR_WRITE:
        std::fprintf(stderr, "svsound: writing '%s' failed; the file is incomplete\n", out);
        break;
    case SVS_ERR_TOO_LONG:
        std::fprintf(stderr, "svsound: a word is longer than 255 or a path longer than 259 "
                             "characters\n");
        break;
    case SVS_ERR_SAME_FILE:
        std::fprintf(stderr, "svsound: '%s' is the input file itself; nothing written\n", out);
        break;
    case SVS_ERR_ENCODER: std::fprintf(stderr, "svsound: out of memory\n"); break;
    default: std::fprintf(stderr, "svsound: conversion failed (result %d)\n", result); break;
    }
}

// --- progress bar ------------------------------------------------------------------------

struct ProgressBar {
    int shown_tenths; // the last percentage drawn, in tenths; -1 before the first
};

void draw_bar(ProgressBar &bar, double percent) {
    const int tenths = static_cast<int>(percent * 10.0);
    if (tenths == bar.shown_tenths) return;
    bar.shown_tenths = tenths;
    const int width = 40;
    const int filled = tenths * width / 1000;
    char cells[width + 1];
    for (int i = 0; i < width; i++) cells[i] = i < filled ? '#' : '-';
    cells[width] = '\0';
    std::fprintf(stderr, "\r[%s] %5.1f %%", cells, tenths / 10.0);
    std::fflush(stderr);
}

#ifndef _WIN32
// The library sets "%f %%" as the text of its progress control.
void on_item_text(void *context, int id, const char *text) {
    if (id != SVS_PROGRESS_CONTROL) return;
    draw_bar(*static_cast<ProgressBar *>(context), std::strtod(text, nullptr));
}
#endif

// --- summary -----------------------------------------------------------------------------

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct WavInfo {
    bool known;
    int channels, sample_rate, bits;
    double seconds;
};

// Reads the header of a regular WAV file for the summary (a pipe is never touched: its bytes
// belong to the conversion). The library has already accepted the file when this is used.
WavInfo peek_wav(const char *path) {
    WavInfo info{};
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return info;
    FILE *f = std::fopen(path, "rb");
    if (!f) return info;
    unsigned char head[12], chunk[8], fmt[16];
    bool have_fmt = false;
    if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0) {
        while (std::fread(chunk, 1, 8, f) == 8) {
            const uint32_t size = le32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                if (!have_fmt) break;
                info.channels = fmt[2] | fmt[3] << 8;
                info.sample_rate = static_cast<int>(le32(fmt + 4));
                info.bits = fmt[14] | fmt[15] << 8;
                const double frames = double(size) / (info.channels * (info.bits / 8));
                info.seconds = info.sample_rate > 0 ? frames / info.sample_rate : 0;
                info.known = info.channels > 0 && info.bits >= 8;
                break;
            }
            long skip = static_cast<long>(size) + (size & 1);
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                if (std::fread(fmt, 1, 16, f) != 16) break;
                have_fmt = true;
                skip -= 16;
            }
            if (std::fseek(f, skip, SEEK_CUR) != 0) break;
        }
    }
    std::fclose(f);
    return info;
}

struct Mp3Info {
    long bytes;
    long frames;
    int kbps; // of the first frame; 0 without frames
};

// Walks the MPEG-1 Layer III frames of the output from its first byte.
Mp3Info walk_mp3(const char *path) {
    static const int rate_of[4] = {44100, 48000, 32000, 0};
    Mp3Info info{};
    FILE *f = std::fopen(path, "rb");
    if (!f) return info;
    std::vector<unsigned char> data;
    unsigned char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) data.insert(data.end(), piece, piece + n);
    std::fclose(f);
    info.bytes = static_cast<long>(data.size());
    size_t at = 0;
    while (at + 4 <= data.size() && data[at] == 0xFF && (data[at + 1] & 0xFE) == 0xFA) {
        const int kbps = svs::BITRATE_KBPS[data[at + 2] >> 4];
        const int rate = rate_of[(data[at + 2] >> 2) & 3];
        if (kbps == 0 || rate == 0) break;
        if (info.frames == 0) info.kbps = kbps;
        info.frames++;
        at += static_cast<size_t>(144000 * kbps / rate + ((data[at + 2] >> 1) & 1));
    }
    return info;
}

void print_summary(const char *in, const WavInfo &wav, const char *out) {
    const Mp3Info mp3 = walk_mp3(out);
    if (wav.known)
        std::printf("%s: %.2f s, %d Hz, %s, %d bit", in, wav.seconds, wav.sample_rate,
                    wav.channels == 1 ? "mono" : "stereo", wav.bits);
    else
        std::printf("%s", in ? in : "standard input");
    std::printf(" -> %s: %ld bytes, %ld frames", out, mp3.bytes, mp3.frames);
    if (mp3.frames > 0) std::printf(", %d kbit/s", mp3.kbps);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    bool quiet = false;
    std::vector<char *> positional;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("svsound %s\n", SVSOUND_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--quiet") == 0) {
            quiet = true;
            continue;
        }
        positional.push_back(argv[i]);
    }
    if (positional.size() < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }

    // "-" reads the standard input, which the library takes from a null path.
    const char *in = std::strcmp(positional[0], "-") == 0 ? nullptr : positional[0];
    const char *out = positional[1];

    // The words after the two paths, behind the program name the library never examines.
    std::vector<char *> words;
    words.push_back(argv[0]);
    words.insert(words.end(), positional.begin() + 2, positional.end());

    const WavInfo wav = quiet ? WavInfo{} : peek_wav(in); // before -DELETE can remove it

    ProgressBar bar{-1};
    SvsProgressWindow window = nullptr;
#ifndef _WIN32
    // On Windows the progress window is a real window handle; this console program has none.
    SvsProgressHost host{on_item_text, &bar};
    if (!quiet && svs_isatty(svs_fileno(stderr))) window = &host;
#endif

    const int result = WAVtoMP3(window, in, out, static_cast<int>(words.size()), words.data());

    if (bar.shown_tenths >= 0) {
        if (result == SVS_OK) draw_bar(bar, 100.0);
        std::fputc('\n', stderr);
    }
    if (result != SVS_OK) {
        report_failure(result, in, out);
        return result;
    }
    if (!quiet) print_summary(in, wav, out);
    return 0;
}
