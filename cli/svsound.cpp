// svsound: converts WAV files to MP3 through the library's public entry, like any host.
//
//   svsound IN.wav OUT.mp3 [WORD...]                    one file; IN or OUT may be -
//   svsound -o OUTDIR [-j N] [--force] FILE_OR_FOLDER... [-- WORD...]     many (batch.cpp)
//
// The words are the option words of WAVtoMP3, passed through as they are.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "record.h"
#include "svsound.h"

#ifndef SVSOUND_VERSION
#define SVSOUND_VERSION "unknown"
#endif

namespace cli {

const char USAGE[] =
    "usage: svsound IN.wav OUT.mp3 [WORD...]\n"
    "       svsound -o OUTDIR [-j N] [--force] FILE_OR_FOLDER... [-- WORD...]\n"
    "       svsound record OUT.wav|OUT.mp3 [OPTION...] [WORD...]   (svsound record --help)\n"
    "       svsound --help | --version\n";

std::string own_part_name(const std::string &out) {
    const std::string plain = out + ".part";
    if (!file_exists(plain.c_str())) return plain;
    return plain + "." + std::to_string(process_id()) + ".1";
}

namespace {

const char HELP[] =
    "Converts PCM WAV files (8 or 16 bit, mono or stereo, 32000, 44100 or 48000 Hz) into\n"
    "MPEG-1 Layer III files at a constant bitrate.\n"
    "\n"
    "One file: svsound IN.wav OUT.mp3 [WORD...]\n"
    "  IN may be - for the standard input, OUT - for the standard output (the MP3 stream\n"
    "  alone goes there; the summary goes to the error stream).\n"
    "\n"
    "Many files: svsound -o OUTDIR [-j N] [--force] FILE_OR_FOLDER... [-- WORD...]\n"
    "  -o, --output-dir DIR  where the MP3 files go; created when missing. A file becomes\n"
    "                       DIR/NAME.mp3; a folder's .wav files (any case, in its subfolders\n"
    "                       too) become the same tree under DIR.\n"
    "  -j, --jobs N         conversions side by side, one process each (default: the number\n"
    "                       of processors)\n"
    "  --force              replace existing MP3 files; without it they are skipped, so an\n"
    "                       interrupted batch can simply be run again\n"
    "  --                   the words for every file follow\n"
    "  Each file gets one line (done, skipped, or error and why); on a terminal a progress\n"
    "  line runs below them; a summary ends the batch. Ctrl-C stops the workers and removes\n"
    "  the partial files of this run; inputs are never touched.\n"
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
    "Options of this program:\n"
    "  --quiet              no progress and no summary\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done; 1 input not a usable WAV file; 2 sample rate; 3 bitrate;\n"
    "4 priority name; 5 output cannot be created; 6 write failed; 7 word or path too long;\n"
    "8 output is the input; 9 encoder failed; 10 converted, but -DELETE could not remove the\n"
    "input; 11 a batch in which a file failed (skipped files count as done); 64 bad command\n"
    "line; 130 interrupted (Ctrl-C), 143 terminated (SIGTERM), with no partial output left.\n"
    "\n"
    "Examples:\n"
    "  svsound take.wav take.mp3 -BR 192 -CRC\n"
    "  svsound take.wav - | mpg123 -\n"
    "  svsound -o mp3 -j 8 music -- -BR 256\n";

// One-line explanations of the failures the library reports by its result alone.
void report_failure(int result, const char *in, const char *out, const WavInfo &wav) {
    const char *name = in ? in : "standard input";
    switch (result) {
    case SVS_ERR_INPUT:
        // The library has printed its own ERROR: line; say what would be taken instead.
        if (wav.format_seen && !format_accepted(wav))
            std::fprintf(stderr,
                         "svsound: only PCM WAV files of 8 or 16 bits with one or two channels are "
                         "converted; convert it first, e.g. sox '%s' -b 16 out.wav, or ffmpeg -i '%s' "
                         "-c:a pcm_s16le -ac 2 out.wav\n",
                         name, name);
        break;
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
    case SVS_ERR_ENCODER:
        std::fprintf(stderr, "svsound: the encoder failed (out of memory, or a frame that broke the stream's "
                             "rules); nothing written\n");
        break;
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

void print_summary(FILE *to, const char *in, const WavInfo &wav, const char *out, const FrameWalker &mp3) {
    if (wav.known)
        std::fprintf(to, "%s: %.2f s, %d Hz, %s, %d bit", in, wav.seconds, wav.sample_rate,
                     wav.channels == 1 ? "mono" : "stereo", wav.bits);
    else
        std::fprintf(to, "%s", in ? in : "standard input");
    std::fprintf(to, " -> %s: %llu bytes, %ld frames", out, static_cast<unsigned long long>(mp3.bytes),
                 mp3.frames);
    if (mp3.frames > 0) std::fprintf(to, ", %d kbit/s", mp3.kbps);
    std::fprintf(to, "\n");
}

int convert_one(const std::vector<char *> &positional, const char *argv0, bool quiet) {
    // "-" reads the standard input, which the library takes from a null path.
    const char *in = std::strcmp(positional[0], "-") == 0 ? nullptr : positional[0];
    const bool to_stdout = std::strcmp(positional[1], "-") == 0;
    std::string out_path = positional[1];
    const char *out_name = to_stdout ? "standard output" : positional[1];

    // The words after the two paths, behind the program name the library never examines.
    std::vector<char *> words;
    words.push_back(const_cast<char *>(argv0));
    words.insert(words.end(), positional.begin() + 2, positional.end());
    const bool ask_delete = in && words_ask_delete(words);

    const WavInfo wav = peek_wav(in); // before -DELETE can remove it

    StdoutRelay *relay = nullptr;
    if (to_stdout) {
        relay = relay_start(out_path);
        if (!relay) {
            std::fprintf(stderr, "svsound: cannot write to the standard output: %s\n", error_text().c_str());
            return SVS_ERR_OUTPUT_OPEN;
        }
        guard_single_output(nullptr, false, nullptr);
    } else {
        // Only a file this run creates is removed on an interruption; the temporary file
        // beside it always is.
        guard_single_output(out_path.c_str(), !file_exists(out_path.c_str()), ask_delete ? in : nullptr);
    }

    ProgressBar bar{-1};
    SvsProgressWindow window = nullptr;
#ifndef _WIN32
    // On Windows the progress window is a real window handle; this console program has none.
    SvsProgressHost host{on_item_text, &bar};
    if (!quiet && stderr_is_terminal()) window = &host;
#endif

    const int result = WAVtoMP3(window, in, out_path.c_str(), static_cast<int>(words.size()), words.data());

    FrameWalker mp3;
    const bool relayed = relay ? relay_finish(relay, mp3) : true;
    if (bar.shown_tenths >= 0) {
        if (result == SVS_OK) draw_bar(bar, 100.0);
        std::fputc('\n', stderr);
    }
    if (result != SVS_OK) {
        report_failure(result, in, out_name, wav);
        return result;
    }
    if (!relayed) {
        std::fprintf(stderr, "svsound: writing to the standard output failed\n");
        return SVS_ERR_WRITE;
    }
    if (!quiet) {
        if (!to_stdout) mp3 = walk_mp3_file(out_path.c_str());
        print_summary(to_stdout ? stderr : stdout, in, wav, out_name, mp3);
    }
    // The library removes the input for -DELETE without a word when it cannot; a second try
    // gives the reason (and removes it when the first failure has passed).
    if (ask_delete && file_exists(in) && std::remove(in) != 0) {
        std::fprintf(stderr, "svsound: '%s' was converted but could not be removed (-DELETE): %s\n", in,
                     error_text().c_str());
        return EXIT_NOT_DELETED;
    }
    return 0;
}

} // namespace

} // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    std::vector<char *> args(argv + 1, argv + argc);
    // svsound record ...: the recorder (record.cpp); ./record still names a file to convert.
    if (!args.empty() && std::strcmp(args[0], "record") == 0)
        return run_record(std::vector<char *>(args.begin() + 1, args.end()));
    const bool worker = !args.empty() && std::strcmp(args[0], WORKER_OPTION) == 0;
    for (char *a : worker ? std::vector<char *>() : args) {
        if (std::strcmp(a, "--") == 0 && is_batch_command(args)) break; // words follow
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("svsound %s\n", SVSOUND_VERSION);
            return 0;
        }
    }
    if (is_batch_command(args)) return run_batch(self_path(argv[0]).c_str(), args);
    // A batch's worker: exactly IN OUT WORDS..., quiet, whatever the words hold.
    if (!args.empty() && std::strcmp(args[0], WORKER_OPTION) == 0) {
        if (args.size() < 3) return EXIT_USAGE;
        return convert_one(std::vector<char *>(args.begin() + 1, args.end()), argv[0], true);
    }

    bool quiet = false;
    std::vector<char *> positional;
    for (char *a : args) {
        if (std::strcmp(a, "--quiet") == 0) quiet = true;
        else positional.push_back(a);
    }
    if (positional.size() < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    return convert_one(positional, argv[0], quiet);
}
