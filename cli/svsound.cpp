// svsound: converts WAV files to MP3 through the library's public entry, like any host.
//
//   svsound IN.wav [OUT.mp3] [OPTION|WORD...]           one file; IN or OUT may be -
//   svsound -o OUTDIR [-j N] [--force] FILE_OR_FOLDER... [-- WORD...]     many (batch.cpp)
//
// The words are the option words of WAVtoMP3, checked by args.cpp and passed on canonical.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "cli.h"
#include "messages.h"
#include "record.h"
#include "svsound.h"

#ifndef SVSOUND_VERSION
#define SVSOUND_VERSION "unknown"
#endif

namespace cli {

const char USAGE[] =
    "usage: svsound IN.wav [OUT.mp3] [OPTION|WORD...]\n"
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
    "One file: svsound IN.wav [OUT.mp3] [OPTION|WORD...]\n"
    "  Without OUT, IN becomes IN with its extension replaced by .mp3 (refused when that file\n"
    "  exists, unless --force). A named OUT is replaced when it exists. IN may be - for the\n"
    "  standard input, OUT - for the standard output (the MP3 stream alone goes there, never\n"
    "  onto a terminal unless --force; the summary goes to the error stream).\n"
    "\n"
    "Many files: svsound -o OUTDIR [-j N] [--force] FILE_OR_FOLDER... [-- WORD...]\n"
    "  -o, --output-dir DIR  where the MP3 files go; created when missing. A file becomes\n"
    "                       DIR/NAME.mp3; a folder's .wav files (any case, in its subfolders\n"
    "                       too) become the same tree under DIR.\n"
    "  -j, --jobs N         conversions side by side, one process each (default: the number\n"
    "                       of processors)\n"
    "  --force, -y          replace existing MP3 files; without it they are skipped, so an\n"
    "                       interrupted batch can simply be run again\n"
    "  --                   the words for every file follow (options of the program are\n"
    "                       still read there)\n"
    "  Each file gets one line (done, skipped, or error and why); on a terminal a progress\n"
    "  line runs below them; a summary ends the batch. Ctrl-C stops the workers and removes\n"
    "  the partial files of this run; inputs are never touched.\n"
    "\n"
    "Words of the library (case does not matter):\n"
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
    "Any other word is refused (exit 64) before a file is touched, with the nearest known\n"
    "one when there is one; so are a missing value and a bitrate not in the list above.\n"
    "\n"
    "Options of this program (the same as words above, in other tools' spellings):\n"
    "  -b, --bitrate RATE   as -BR RATE\n"
    "  -m, --mode MODE      stereo, mono (-MONO), left (-LM) or right (-RM)\n"
    "  --crc                as -CRC\n"
    "  -y, --force          replace an existing default output; write onto a terminal\n"
    "  -q, --quiet          no progress and no summary\n"
    "  -h, --help, --version\n";

const char HELP_END[] =
    "\n"
    "Exit status: 0 done; 1 the input is not a usable WAV file (missing, unreadable, empty,\n"
    "not WAV, a format not converted); 2 sample rate; 5 output cannot be created; 6 a write\n"
    "failed (a full disk, a closed pipe: nothing is left of a file); 7 path too long; 8 output\n"
    "is the input; 9 out of memory; 10 converted, but -DELETE could not remove the input;\n"
    "11 a batch in which a file failed (skipped files count as done); 12 the default output\n"
    "exists (--force replaces it); 64 bad command line (unknown option, missing value,\n"
    "bitrate not in the list, binary output onto a terminal); 130 interrupted (Ctrl-C),\n"
    "143 terminated (SIGTERM), with no partial output left. (3 and 4, a bitrate or priority\n"
    "the library refuses, cannot happen: the command line checks them first.)\n"
    "\n"
    "Examples:\n"
    "  svsound take.wav                    # take.mp3 beside it\n"
    "  svsound take.wav take.mp3 -BR 192 -CRC\n"
    "  svsound take.wav - | mpg123 -\n"
    "  svsound -o mp3 -j 8 music -- -BR 256\n";

void print_help() {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    bool heading = false;
    for (size_t i = 0; i < EXTRA_OPTION_COUNT; i++) {
        const ExtraOption &o = EXTRA_OPTIONS[i];
        if (!o.help) continue;
        if (!heading) std::fputs("Tags and samples:\n", stdout);
        heading = true;
        const std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::printf("  %-19s  %s\n", left.c_str(), o.help);
    }
    std::fputs(HELP_END, stdout);
}

// --- the program's failure lines -----------------------------------------------------------

// A batch's worker leaves out the program's name and the input's: the batch's line gives
// them ("error    a.wav: it is empty").
struct Say {
    bool worker;
    std::string input; // 'a.wav' or the standard input
    void line(const std::string &text) const {
        std::fprintf(stderr, "%s%s\n", worker ? "" : "svsound: ", text.c_str());
    }
    // What is wrong with the input: "svsound: cannot convert 'a.wav': it is empty".
    void input_failure(const std::string &why) const {
        if (worker) line(why);
        else line("cannot convert " + input + ": " + why);
    }
};

// The library's line for hosts, in the program's words, when nothing better is known.
std::string library_reason(const std::string &text) {
    if (text.find("is not a WAV file") != std::string::npos) return "not a WAV file";
    if (text.find("Couldn't open") != std::string::npos) return "it cannot be opened or is shorter than a WAV header";
    if (text.find("Unexpected end of file") != std::string::npos) return "it ends before its data begins";
    if (text.find("Necessary chunk missing") != std::string::npos) return "it has no format chunk";
    if (text.find("unknown subtype") != std::string::npos)
        return "its samples are not 8 or 16-bit PCM with one or two channels";
    return "it cannot be read as a WAV file";
}

// --- progress ------------------------------------------------------------------------------

struct ProgressBar {
    int fd = -1;            // where it is drawn (the terminal, while the library's lines are kept)
    int shown_tenths = -1;  // the last percentage drawn, in tenths; -1 before the first
    std::string last;       // the last text of a stream's progress
    InputRelay *stream = nullptr; // a stream of unknown length: seconds and speed instead
    double started = 0;
    bool drawn = false;
};

void put(ProgressBar &bar, const char *text) {
    const size_t n = std::strlen(text);
    size_t done = 0;
    while (done < n) {
        const long w = static_cast<long>(fwrite_fd(bar.fd, text + done, n - done));
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    if (!bar.drawn) guard_newline(bar.fd);
    bar.drawn = true;
}

void draw_bar(ProgressBar &bar, double percent) {
    const int tenths = static_cast<int>(percent * 10.0);
    if (tenths == bar.shown_tenths) return;
    bar.shown_tenths = tenths;
    const int width = 40;
    const int filled = tenths * width / 1000;
    char cells[width + 1];
    for (int i = 0; i < width; i++) cells[i] = i < filled ? '#' : '-';
    cells[width] = '\0';
    char text[80];
    std::snprintf(text, sizeof text, "\r[%s] %5.1f %%", cells, tenths / 10.0);
    put(bar, text);
}

// A stream's length is not known before its end: the seconds of audio read so far, and how
// much faster than real time they came.
void draw_stream(ProgressBar &bar) {
    unsigned char head[4096];
    size_t n = sizeof head;
    bool ended = false;
    const uint64_t bytes = input_relay_seen(bar.stream, head, n, ended);
    const WavInfo wav = parse_wav_head(head, n, bytes);
    if (!wav.known) return;
    const double elapsed = now_seconds() - bar.started;
    char text[96];
    if (elapsed > 0.05)
        std::snprintf(text, sizeof text, "\r%9.1f s of audio read, %.1fx real time   ", wav.seconds,
                      wav.seconds / elapsed);
    else
        std::snprintf(text, sizeof text, "\r%9.1f s of audio read   ", wav.seconds);
    if (bar.last == text) return;
    bar.last = text;
    put(bar, text);
}

#ifndef _WIN32
// The library sets "%f %%" as the text of its progress control.
void on_item_text(void *context, int id, const char *text) {
    if (id != SVS_PROGRESS_CONTROL) return;
    ProgressBar &bar = *static_cast<ProgressBar *>(context);
    if (bar.stream) draw_stream(bar);
    else draw_bar(bar, std::strtod(text, nullptr));
}
#endif

void print_summary(FILE *to, const std::string &in, const WavInfo &wav, const std::string &out,
                   const FrameWalker &mp3, bool to_null) {
    if (wav.known)
        std::fprintf(to, "%s: %.2f s, %d Hz, %s, %d bit", in.c_str(), wav.seconds, wav.sample_rate,
                     wav.channels == 1 ? "mono" : "stereo", wav.bits);
    else
        std::fprintf(to, "%s", in.c_str());
    if (to_null) {
        // Nothing is kept, so the count of what was made is all there is to tell.
        std::fprintf(to, " -> %s (discarded): %llu bytes, %ld frames", out.c_str(),
                     static_cast<unsigned long long>(mp3.bytes), mp3.frames);
    } else {
        std::fprintf(to, " -> %s: %llu bytes, %ld frames", out.c_str(), static_cast<unsigned long long>(mp3.bytes),
                     mp3.frames);
    }
    if (mp3.frames > 0) std::fprintf(to, ", %d kbit/s", mp3.kbps);
    std::fprintf(to, "\n");
}

int convert_one(const CommandLine &line, const char *argv0) {
    const std::string in_arg = line.files[0];
    const bool from_stdin = in_arg == "-";
    const bool named_out = line.files.size() > 1;
    const std::string out_arg = named_out ? line.files[1] : default_output_name(in_arg);
    const bool to_stdout = out_arg == "-";
    const Say say{line.worker, from_stdin ? "the standard input" : "'" + printable(in_arg) + "'"};
    const std::string in_shown = from_stdin ? "standard input" : printable(in_arg);
    const std::string out_shown = to_stdout ? "standard output" : printable(out_arg);

    // --- what can be refused before anything is read or written ---
    if (!named_out && file_exists(out_arg.c_str()) && !line.force) {
        say.line("'" + out_shown + "' exists; --force replaces it (or name the output: svsound IN OUT)");
        return EXIT_OUTPUT_EXISTS;
    }
    if (to_stdout && stdout_is_terminal() && !line.force) {
        say.line("the standard output is a terminal, and an MP3 stream is binary: redirect it "
                 "(svsound IN - > OUT.mp3, or | mpg123 -), or --force");
        return EXIT_USAGE;
    }
    if (from_stdin && stdin_is_terminal()) {
        say.line("the standard input is a terminal: pipe a WAV file in (svsound - OUT.mp3 < IN.wav)");
        return EXIT_USAGE;
    }

    // --- the input: a file is looked at first, a stream is read through a relay ---
#ifdef _WIN32
    const bool stdin_regular = false;
#else
    const bool stdin_regular = from_stdin && is_regular_file("/dev/stdin");
#endif
    const bool input_stream = from_stdin ? !stdin_regular : file_exists(in_arg.c_str()) &&
                                                                !is_regular_file(in_arg.c_str()) &&
                                                                !is_directory(in_arg.c_str());
    if (!input_stream) {
        int status = 1;
        const std::string why = input_problem(from_stdin ? "/dev/stdin" : in_arg.c_str(),
                                              from_stdin ? "the standard input" : in_arg, status);
        if (!why.empty()) {
            say.input_failure(why);
            return status;
        }
    }
    std::string input_path = in_arg;
    InputRelay *stream = nullptr;
    if (input_stream) stream = input_relay_start(from_stdin ? nullptr : in_arg.c_str(), input_path);
    const char *in = stream ? input_path.c_str() : from_stdin ? nullptr : in_arg.c_str();
    const bool can_delete = line.delete_source && !from_stdin && !input_stream;

    // The output goes through a relay when it is the standard output, a device or a pipe.
    const bool out_special = !to_stdout && file_exists(out_arg.c_str()) && !is_regular_file(out_arg.c_str()) &&
                             !is_directory(out_arg.c_str());
    // The words after the two paths, behind the program name the library never examines. A
    // stream has nothing to remove for -DELETE; behind a relay the library would remove the
    // input once it has handed its bytes on, before the relay knows that they arrived, so the
    // program removes it itself once the relay has closed its output without an error.
    const bool library_deletes = can_delete && !to_stdout && !out_special;
    std::vector<std::string> word_text = line.words;
    if (!library_deletes)
        for (auto it = word_text.begin(); it != word_text.end();)
            it = *it == "-DELETE" ? word_text.erase(it) : it + 1;
    std::vector<char *> words;
    words.push_back(const_cast<char *>(argv0));
    for (std::string &w : word_text) words.push_back(&w[0]);

    WavInfo wav{};
    if (!input_stream) wav = peek_wav(from_stdin ? "/dev/stdin" : in_arg.c_str()); // before -DELETE

    // --- the output: the standard output, a device or a pipe through the relay ---
    std::string out_path = out_arg;
    StdoutRelay *relay = nullptr;
    if (to_stdout || out_special) {
        relay = relay_start(out_path, to_stdout ? nullptr : out_arg.c_str());
        if (!relay && to_stdout) {
            say.line("cannot write to the standard output: " + error_text());
            if (stream) input_relay_finish(stream);
            return SVS_ERR_OUTPUT_OPEN;
        }
        if (!relay) out_path = out_arg; // written directly, as the library does with devices
        guard_single_output(nullptr, false, nullptr);
    } else {
        // Only a file this run creates is removed on an interruption; the temporary file
        // beside it always is.
        guard_single_output(out_path.c_str(), !file_exists(out_path.c_str()), can_delete ? in : nullptr);
    }

    ProgressBar bar;
    bar.stream = stream;
    bar.started = now_seconds();
    SvsProgressWindow window = nullptr;
    const bool show_progress = !line.quiet && stderr_is_terminal();
    const int screen = capture_library_messages();
    bar.fd = screen;
#ifndef _WIN32
    // On Windows the progress window is a real window handle; this console program has none.
    SvsProgressHost host{on_item_text, &bar};
    if (show_progress) window = &host;
#endif

    const int result = WAVtoMP3(window, in, out_path.c_str(), static_cast<int>(words.size()), words.data());

    if (bar.drawn) {
        if (result == SVS_OK && !stream) draw_bar(bar, 100.0);
        if (result == SVS_OK && stream) draw_stream(bar);
        put(bar, "\n");
    }
    guard_newline(-1);
    const std::string library_text = release_library_messages();
    FrameWalker mp3;
    std::string relay_why;
    const bool relayed = relay ? relay_finish(relay, mp3, relay_why) : true;

    unsigned char head[4096];
    size_t head_size = sizeof head;
    uint64_t stream_bytes = 0;
    if (stream) {
        bool ended = false;
        stream_bytes = input_relay_seen(stream, head, head_size, ended);
        wav = parse_wav_head(head, head_size, stream_bytes);
        input_relay_finish(stream);
    }

    if (result != SVS_OK) {
        switch (result) {
        case SVS_ERR_INPUT:
        case SVS_ERR_SAMPLE_RATE: {
            int status = result;
            std::string why;
            if (stream) why = content_problem(head, head_size, -1, in_shown, status);
            if (why.empty() && result == SVS_ERR_SAMPLE_RATE)
                why = "its sample rate is not 32000, 44100 or 48000 Hz";
            if (why.empty()) why = library_text.empty() ? "reading it failed" : library_reason(library_text);
            say.input_failure(why);
            return result;
        }
        case SVS_ERR_OUTPUT_OPEN: {
            const std::string why = create_problem(out_arg);
            say.line("cannot create '" + out_shown + "'" + (why.empty() ? "" : ": " + why));
            break;
        }
        case SVS_ERR_WRITE: {
            const std::string why = write_problem(out_arg);
            // A regular output is written under a temporary name and removed on failure: an
            // earlier file of that name stays as it was. A device takes what it took.
            say.line("writing '" + out_shown + "' failed" + (why.empty() ? "" : ": " + why) +
                     (out_special || !is_regular_file(out_arg.c_str()) ? "" : "; nothing was kept of it"));
            break;
        }
        case SVS_ERR_TOO_LONG: say.line("a path is longer than 259 characters"); break;
        case SVS_ERR_SAME_FILE: say.line("'" + out_shown + "' is the input file itself; nothing written"); break;
        case SVS_ERR_ENCODER: say.line("out of memory"); break;
        case SVS_ERR_BITRATE: say.line("the bitrate is not one the encoder takes"); break;
        case SVS_ERR_PRIORITY: say.line("-PRIO= names no priority"); break;
        default: say.line("the conversion failed (result " + std::to_string(result) + ")"); break;
        }
        return result;
    }
    if (!relayed) {
        say.line(std::string("writing ") + (to_stdout ? "to the standard output" : "'" + out_shown + "'") +
                 " failed: " + relay_why + "; the stream is incomplete");
        return SVS_ERR_WRITE;
    }
    if (!line.quiet) {
        if (!relay) mp3 = walk_mp3_file(out_path.c_str());
        print_summary(to_stdout ? stderr : stdout, in_shown, wav, out_shown, mp3, out_arg == "/dev/null");
    }
    // The library removes the input for -DELETE without a word when it cannot; a second try
    // gives the reason (and removes it when the first failure has passed).
    if (can_delete && file_exists(in) && std::remove(in) != 0) {
        // (Behind a relay this is the only removal: the library was not given -DELETE.)
        say.line("'" + in_shown + "' was converted but could not be removed (-DELETE): " + error_text());
        return EXIT_NOT_DELETED;
    }
    return 0;
}

} // namespace

} // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    // A reader that goes away (svsound IN - | head -c 100) is a failed write with a message
    // and exit 6, not a silent death by SIGPIPE.
    ignore_broken_pipe();
    std::vector<std::string> args(argv + 1, argv + argc);
    // svsound record ...: the recorder (record.cpp); ./record still names a file to convert.
    if (!args.empty() && args[0] == "record") {
        std::vector<char *> rest(argv + 2, argv + argc);
        return run_record(rest);
    }
    CommandLine line;
    std::string error;
    if (!parse_command_line(args, line, error)) {
        std::fprintf(stderr, "svsound: %s\n", error.c_str());
        if (line.files.empty() && error.rfind("no input", 0) == 0) std::fputs(USAGE, stderr);
        else std::fputs("Try 'svsound --help' for the options and words.\n", stderr);
        return EXIT_USAGE;
    }
    switch (line.mode) {
    case CommandLine::HELP: print_help(); return 0;
    case CommandLine::VERSION: std::printf("svsound %s\n", SVSOUND_VERSION); return 0;
    case CommandLine::BATCH: return run_batch(self_path(argv[0]).c_str(), line);
    default: return convert_one(line, argv[0]);
    }
}
