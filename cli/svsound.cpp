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
#include <thread>
#include <vector>

#include "args.h"
#include "cli.h"
#include "frontend/files/convert_file.h"
#include "frontend/output.h"
#include "frontend/files/messages.h"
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
    return svs::output_temporary_name(out.c_str(), svs::WAVTOMP3_OUTPUT);
}

namespace {

const char HELP[] =
    "Converts sound files (WAV, and with libsndfile AIFF, FLAC and Ogg; see below) into\n"
    "MPEG-1 Layer III files at a constant or variable bitrate, with their tags.\n"
    "\n"
    "One file: svsound IN.wav [OUT.mp3] [OPTION|WORD...]\n"
    "  Without OUT, IN becomes IN with its extension replaced by .mp3 (refused when that file\n"
    "  exists, unless --force). A named OUT is replaced when it exists. IN may be - for the\n"
    "  standard input, OUT - for the standard output (the MP3 stream alone goes there, never\n"
    "  onto a terminal unless --force; the summary goes to the error stream).\n"
    "\n"
    "Many files: svsound -o OUTDIR [-j N] [--force] FILE_OR_FOLDER... [-- WORD...]\n";

const char AFTER_BATCH_OPTIONS[] =
    "  --                   the words for every file follow (options of the program are\n"
    "                       still read there)\n"
    "  Each file gets one line (done, skipped, or error and why); on a terminal a progress\n"
    "  line with the time left runs below them; a summary ends the batch. Ctrl-C stops the\n"
    "  conversions and removes the temporary files of this run; inputs and finished MP3\n"
    "  files are never touched.\n"
    "\n"
    "Words of the library (case does not matter):\n"
    "  -BR RATE, -RATE      bitrate in kbit/s (or bit/s): 32 40 48 56 64 80 96 112 128\n"
    "                       160 192 224 256 320; default 128 stereo, 64 mono\n";

const char AFTER_WORDS[] =
    "  -PRIO=NAME           thread priority: HIGHEST HIGHER NORMAL LOWER LOWEST IDLE\n"
    "                       (default LOWEST)\n"
    "Any other word is refused (exit 64) before a file is touched, with the nearest known\n"
    "one when there is one; so are a missing value and a bitrate not in the list above.\n"
    "\n"
    "Options of this program (the same as words above, in other tools' spellings):\n";

const char AFTER_PROGRAM_OPTIONS[] =
    "  -h, --help, --version\n"
    "\n"
    "For users of other MP3 tools: -b 192k, -m s|m|l|r, --tt --ta --tl --ty --tn --tg --tc\n"
    "(title, artist, album, year, track, genre, comment), -S, --silent, --resample 32|44.1|48\n"
    "and --cbr (a constant bitrate, the default), -V N and --abr KBPS are understood. Some short\n"
    "spellings mean something else here, since the words above are read in any case:\n"
    "  -p, -P               the private bit (-PRIVATE), not error checks: use --crc or -CRC\n"
    "  -q                   quiet, not a quality setting (-V N chooses a variable bitrate's)\n"
    "  -h                   this help, not a higher quality\n"
    "  -c, -C               the copyright bit (-COPYRIGHT), as elsewhere\n"
    "\n"
    "Variable bitrate and gapless playback:\n";

const char BEFORE_TAGS[] =
    "\nTags and samples (the input's own tags are carried over: the texts, album artist,\n"
    "disc, composer, BPM, ReplayGain values and its picture):\n";

const char HELP_END[] =
    "\n"
    "Exit status: 0 done; 1 the input cannot be converted (missing, unreadable, empty, not a\n"
    "sound file, a kind this build does not read); 2 a sample rate this build cannot convert\n"
    "(no libsoxr); 5 output cannot be created; 6 a write failed (a full disk, a closed pipe:\n"
    "nothing is left of a file); 7 path too long; 8 output is the input; 9 the encoder failed;\n"
    "10 converted, but -DELETE could not remove the input;\n"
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

// --help: the paragraphs of prose around the options, which are written from the tables the
// parser reads (args.cpp).
void print_help() {
    const struct {
        const char *before;
        HelpGroup group;
    } parts[] = {{HELP, HELP_BATCH}, {AFTER_BATCH_OPTIONS, HELP_WORDS}, {AFTER_WORDS, HELP_PROGRAM},
                 {AFTER_PROGRAM_OPTIONS, HELP_VBR}, {BEFORE_TAGS, HELP_TAGS}};
    std::fputs(USAGE, stdout);
    for (const auto &part : parts) {
        std::fputs(part.before, stdout);
        std::fputs(options_help(part.group).c_str(), stdout);
    }
    std::printf("Deeper samples are reduced to 16 bits with TPDF dither; other rates are converted to\n"
                "the nearest of 32000, 44100, 48000 Hz above (libsoxr); more than two channels are\n"
                "mixed to stereo (ITU-R BS.775: centre and surrounds at -3 dB, LFE left out).\n"
                "Inputs this build reads:\n");
    // The text of this build's inputs, wrapped as the rest of the help.
    std::string line = " ";
    const std::string text = std::string(inputs_supported_text()) + ".";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (line.size() + 1 + word.size() > 88) {
            std::printf("%s\n", line.c_str());
            line = " ";
        }
        line += " " + word;
        at = end + 1;
    }
    std::printf("%s\n", line.c_str());
    std::fputs(HELP_END, stdout);
}

// --- the program's failure lines -----------------------------------------------------------

// A batch's worker leaves out the program's name and the input's: the batch's line gives
// them ("error    a.wav: it is empty").
struct Say {
    bool worker;
    std::string input; // 'a.wav' or the standard input
    void line(const std::string &text) const { print_text(stderr, (worker ? "" : "svsound: ") + text + "\n"); }
    // What is wrong with the input: "svsound: cannot convert 'a.wav': it is empty".
    void input_failure(const std::string &why) const {
        if (worker) line(why);
        else line("cannot convert " + input + ": " + why);
    }
};

// --- progress ------------------------------------------------------------------------------

struct ProgressBar {
    int fd = -1;            // where it is drawn (the terminal, while the library's lines are kept)
    int shown_tenths = -1;  // the last percentage drawn, in tenths; -1 before the first
    std::string last;       // the last text of a stream's progress
    double seconds = 0;     // of audio read so far
    double started = 0;
    bool drawn = false;
};

void put(ProgressBar &bar, const char *text) {
    // From the first character on, an interruption ends the line (the bar may be seen at once).
    if (!bar.drawn) guard_newline(bar.fd);
    bar.drawn = true;
    const size_t n = std::strlen(text);
    size_t done = 0;
    while (done < n) {
        const long w = static_cast<long>(fwrite_fd(bar.fd, text + done, n - done));
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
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
void draw_stream(ProgressBar &bar, double seconds, bool last = false) {
    const double elapsed = now_seconds() - bar.started;
    char text[96];
    if (elapsed > 0.05 || (last && elapsed > 0))
        std::snprintf(text, sizeof text, "\r%9.1f s of audio read, %.1fx real time   ", seconds, seconds / elapsed);
    else
        std::snprintf(text, sizeof text, "\r%9.1f s of audio read   ", seconds);
    if (bar.last == text) return;
    bar.last = text;
    put(bar, text);
}

// convert_file's progress: a bar when the input's length is known, else seconds and speed.
void on_progress(void *context, double done, double total) {
    ProgressBar &bar = *static_cast<ProgressBar *>(context);
    bar.seconds = done;
    if (total > 0) draw_bar(bar, done < total ? 100.0 * done / total : 99.9);
    else draw_stream(bar, done);
}

// What the summary says of the input: "a.flac: 2.00 s, 96000 Hz, stereo, 24 bit FLAC".
std::string describe_input(const std::string &in, const ConvertResult &r) {
    const std::string channels = r.in_channels == 1 ? "mono" : r.in_channels == 2 ? "stereo"
                                                              : std::to_string(r.in_channels) + " channels";
    const std::string bits = r.in_bits == 0 ? "" : ", " + std::to_string(r.in_bits) + (r.in_float ? " bit float" : " bit");
    const std::string kind = r.format == "WAV" ? "" : " " + r.format;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s, %d Hz", r.seconds, r.in_rate);
    return in + ": " + text + ", " + channels + bits + kind;
}

// The program's options beyond the words, from the command line to the conversion; in_batch
// for a conversion of a batch (the folder's cover is a batch's).
void take_extra_options(const CommandLine &line, ConvertRequest &request, bool in_batch) {
    auto has = [&](const char *name) { return line.extra.count(name) > 0; };
    auto value = [&](const char *name) {
        const auto it = line.extra.find(name);
        return it == line.extra.end() ? std::string() : it->second;
    };
    request.tags.set.title = value("--title");
    request.tags.set.artist = value("--artist");
    request.tags.set.album = value("--album");
    request.tags.set.year = value("--year");
    request.tags.set.track = value("--track");
    request.tags.set.genre = value("--genre");
    request.tags.set.comment = value("--comment");
    request.tags.cover_path = value("--cover");
    request.tags.none = has("--no-tags");
    request.tags.id3v1 = has("--id3v1");
    request.tags.folder_cover = in_batch && !has("--no-folder-cover");
    request.dither = !has("--no-dither");
    request.keep_partial = has("--keep-partial");
    request.out_rate = resample_rate(value("--resample"));
    request.info = !has("--no-info");
    if (has("-V")) {
        request.vbr = SVS_VBR;
        request.vbr_level = std::atoi(value("-V").c_str());
    } else if (has("--abr")) {
        request.vbr = SVS_ABR;
        request.abr_kbps = std::atoi(value("--abr").c_str());
    }
}

// A batch's conversion on a thread of its own: the request a worker process would make of
// line, in and out, stopped through stop.
int convert_on_thread(const CommandLine &line, const std::string &in, const std::string &out,
                      const std::atomic<int> &stop, std::string &message, double &seconds) {
    ConvertRequest request;
    request.input = in.c_str();
    request.output = out.c_str();
    request.words = line.words;
    request.delete_input = line.delete_source;
    take_extra_options(line, request, true);
    request.threads = line.threads > 0 ? line.threads : 1; // the batch's files side by side already
    request.coding = line.coding;
    request.stereo = line.stereo;
    request.stop = &stop;
    ConvertResult result;
    const int status = convert_file(request, result);
    if (status != 0) message = result.message;
    seconds = result.seconds;
    return status;
}

// True when two streaming encoders can exist at once: then every conversion has its own, and
// the conversions of a batch run side by side on threads of one process.
bool encoders_side_by_side() {
    SvsSettings settings;
    svs_settings_init(&settings);
    int error = 0;
    SvsEncoder *first = svs_encoder_create(&settings, &error);
    SvsEncoder *second = first ? svs_encoder_create(&settings, &error) : nullptr;
    if (second) svs_encoder_free(second);
    if (first) svs_encoder_free(first);
    return second != nullptr;
}

// Threads of a single conversion without --threads: the processors, up to 4 (more gain
// nothing: the analysis has four lanes at most).
int default_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n < 4 ? static_cast<int>(n) : 4;
}

int convert_one(const CommandLine &line, const char *argv0) {
    (void)argv0;
    const std::string in_arg = line.files[0];
    const bool from_stdin = in_arg == "-";
    const bool named_out = line.files.size() > 1;
    const std::string out_arg = named_out ? line.files[1] : default_output_name(in_arg);
    const bool to_stdout = out_arg == "-";
    const Say say{line.worker, from_stdin ? "the standard input" : "'" + printable(in_arg) + "'"};
    const std::string in_shown = from_stdin ? "standard input" : printable(in_arg);
    const std::string out_shown = to_stdout ? "standard output" : printable(out_arg);

    // --- what can be refused before anything is read or written ---
    if (!named_out && out_arg == in_arg) {
        say.line("'" + out_shown + "' would be its own output: name the output (svsound IN OUT)");
        return EXIT_USAGE;
    }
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

    // --- the conversion: the program reads the input and writes the output itself
    // (convert_file.cpp), so the input goes for -DELETE only once the output is whole ---
    ConvertRequest request;
    request.input = in_arg.c_str();
    request.output = out_arg.c_str();
    request.words = line.words;
    request.delete_input = line.delete_source && !from_stdin;
    take_extra_options(line, request, line.worker);
    // A batch's worker process is one file of many side by side: one thread unless told.
    request.threads = line.threads > 0 ? line.threads : line.worker ? 1 : default_threads();
    request.coding = line.coding;
    request.stereo = line.stereo;
    // An interruption removes this process's temporary files, never a final name.
    guard_single_output();
    // What a killed conversion to the same output left behind goes first.
    if (!to_stdout) remove_abandoned_temporaries(out_arg);

    ProgressBar bar;
    bar.started = now_seconds();
    if (!line.quiet && stderr_is_terminal()) {
        bar.fd = 2;
        request.progress = on_progress;
        request.progress_context = &bar;
    }
    ConvertResult result;
    const int status = convert_file(request, result);
    if (bar.drawn) {
        if (status == 0 && bar.shown_tenths >= 0) draw_bar(bar, 100.0);
        else if (status == 0) draw_stream(bar, result.seconds, true);
        put(bar, "\n");
    }
    guard_newline(-1);

    if (status != 0 && status != EXIT_NOT_DELETED) {
        if (result.input_failed) say.input_failure(result.message);
        else say.line(result.message);
        return status;
    }
    if (!line.quiet) {
        std::string text = describe_input(in_shown, result) + " -> " + out_shown +
                           (out_arg == "/dev/null" ? " (discarded)" : "") + ": " + std::to_string(result.bytes) +
                           " bytes, " + std::to_string(result.frames) + " frames";
        if (result.frames > 0) text += ", " + bitrate_text(result);
        print_text(to_stdout ? stderr : stdout, text + describe_changes(result) + "\n");
    }
    if (status == EXIT_NOT_DELETED) say.line(result.message);
    return status;
}

} // namespace

// The conversions of a batch run on threads where every conversion has an encoder of its own,
// else in worker processes, one per file.
ThreadConversion batch_thread_conversion() { return encoders_side_by_side() ? convert_on_thread : nullptr; }

} // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    // A reader that goes away (svsound IN - | head -c 100) is a failed write with a message
    // and exit 6, not a silent death by SIGPIPE.
    ignore_broken_pipe();
    // Names and words in UTF-8 from here on, on Windows too (from its wide command line).
    std::vector<std::string> all = program_arguments(argc, argv);
    if (all.empty()) all.push_back("svsound");
    std::vector<char *> utf8_argv;
    for (std::string &a : all) utf8_argv.push_back(&a[0]);
    utf8_argv.push_back(nullptr);
    argc = static_cast<int>(all.size());
    argv = utf8_argv.data();
    std::vector<std::string> args(all.begin() + 1, all.end());
    // svsound record ...: the recorder (record.cpp); ./record still names a file to convert.
    if (!args.empty() && args[0] == "record") {
        std::vector<char *> rest(argv + 2, argv + argc);
        return run_record(rest);
    }
    CommandLine line;
    std::string error;
    if (!parse_command_line(args, line, error)) {
        print_text(stderr, "svsound: " + error + "\n");
        if (line.files.empty() && error.rfind("no input", 0) == 0) std::fputs(USAGE, stderr);
        else std::fputs("Try 'svsound --help' for the options and words.\n", stderr);
        return EXIT_USAGE;
    }
    switch (line.mode) {
    case CommandLine::HELP: print_help(); return 0;
    case CommandLine::VERSION: std::printf("svsound %s\n", SVSOUND_VERSION); return 0;
    case CommandLine::BATCH: return run_batch(self_path(argv[0]).c_str(), line, batch_thread_conversion());
    default: return convert_one(line, argv[0]);
    }
}
