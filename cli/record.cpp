// svsound record OUT [options] [WORD...]: the recorder in a terminal.
//
// The take is written as it comes in, with a header that is kept complete (take_session), in
// the recorder's formats; OUT.mp3 is then made from it by WAVtoMP3 with the words given, or
// with the recorder's own MP3 words. The device is reached through the capture interface of
// src/platform (ALSA on Linux).
#include "record.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "cli.h"
#include "frontend/files/messages.h"
#include "svsound.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/pcm_capture.h"
#include "recorder/take.h"
#include "recorder/take_session.h"
#endif

namespace cli {

namespace {

// Printed to stdout for --help and to stderr behind the message of usage_error, which adds no
// newline of its own, so the text has to end with one.
const char RECORD_USAGE[] =
    "usage: svsound record OUT.wav|OUT.mp3 [--device NAME] [--rate HZ] [--channels 1|2]\n"
    "                      [--bits 8|16] [--seconds N] [--force] [--no-wav] [WORD...]\n";

const char RECORD_HELP[] =
    "Records from a sound capture device until Enter, Ctrl-C, SIGTERM or --seconds, then\n"
    "saves the take.\n"
    "\n"
    "  OUT.wav             the take as a PCM WAV file\n"
    "  OUT.mp3             OUT.wav and OUT.mp3 side by side; the WORDs (as for a conversion,\n"
    "                      e.g. -BR 192 -LM -SWAP) choose the MP3 (default -BR 128)\n"
    "  --device NAME       the ALSA capture device (default \"default\", which reaches\n"
    "                      PulseAudio or PipeWire on a desktop)\n"
    "  --rate HZ           11025, 22050, 44100 or 48000 (default 44100; MP3 takes the last\n"
    "                      two only)\n"
    "  --channels 1|2      mono or stereo (default 2)\n"
    "  --bits 8|16         sample size (default 16)\n"
    "  --seconds N         stop after N seconds of sound (counted in frames captured)\n"
    "  --force             replace existing files without asking\n"
    "  --no-wav            with OUT.mp3, keep the MP3 alone\n"
    "\n"
    "On a terminal the state, the format, the elapsed seconds and a level meter per channel are\n"
    "shown; existing files are asked about there in one question, and refused elsewhere. A\n"
    "second Ctrl-C while recording abandons the take and leaves no file; once the take is saved,\n"
    "a Ctrl-C while the MP3 is made ends the MP3 alone and keeps the take. A mono take's MP3 is\n"
    "made at 64 kbit/s unless the words give a bitrate; MP3 takes 32000, 44100 or 48000 Hz, so\n"
    "another --rate with OUT.mp3 is refused before recording. The words are checked as for a\n"
    "conversion (-b, -m and --crc too).\n"
    "\n"
    "Exit status: 0 saved; 20 no sound capture in this build; 21 no capture device; 22 device\n"
    "busy; 23 format refused by the device; 24 the device failed while recording (what came is\n"
    "kept); 25 the take could not be written in full, e.g. a full disk (what reached the disk is\n"
    "kept as a valid WAV file); 26 the MP3 could not be made (the WAV file stays); 27 an output\n"
    "file exists and was not replaced; 64 bad command line (an unknown word, a rate MP3 cannot\n"
    "take); 130 abandoned by a second Ctrl-C, or the MP3's making interrupted (the take stays).\n";

} // namespace

#ifdef _WIN32

// Looks for --help anywhere among the words and ignores the others; without it the answer is
// EXIT_REC_NOT_BUILT, whatever was asked for.
int run_record(const std::vector<char *> &args) {
    for (char *a : args)
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(RECORD_USAGE, stdout);
            std::fputs(RECORD_HELP, stdout);
            return 0;
        }
    std::fprintf(stderr, "svsound record: this build has no sound capture; on Windows, record "
                         "with the recorder dialog (WAVrec)\n");
    return EXIT_REC_NOT_BUILT;
}

#else

namespace {

// Compares the last characters of s with the suffix, folding only A-Z of s, so the suffix itself
// must be given in lower case. For "a.MP3" and ".mp3" the comparison starts at index 1.
bool ends_with_nocase(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

int usage_error(const char *what) {
    std::fprintf(stderr, "svsound record: %s\n%s", what, RECORD_USAGE);
    return EXIT_USAGE;
}

// Reads a whole decimal number; false for anything else.
bool read_number(const char *text, long &value) {
    // A null text is a normal case: it is what the option parser hands over when an option has no
    // value.
    if (!text || !*text) return false;
    char *end = nullptr;
    // strtol reports an out-of-range number only through errno and does not clear it on success,
    // so an old error must be wiped first.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // The end pointer must stand on the terminator, so "44100Hz" is refused. Signs and leading
    // blanks pass strtol, which is why callers check the range themselves. value may have been
    // changed even when the answer is false.
    return *end == '\0' && errno == 0;
}

// --- the program's texts ---------------------------------------------------------------------

// The program speaks English throughout; the Windows dialog keeps its own French texts.
const char STATE_RECORDING[] = "recording";
const char STATE_WAITING[] = "stopped";
const char STATE_SAVING[] = "making the MP3";

// "44100 Hz, 16 bits, stereo", as the summary says it.
std::string describe_format(uint32_t rate, uint32_t bits, uint32_t channels) {
    return std::to_string(rate) + " Hz, " + std::to_string(bits) + " bits, " + (channels == 1 ? "mono" : "stereo");
}

// --- signals and the terminal --------------------------------------------------------------

// What the handlers may touch: flags, and paths and texts filled before the phase they serve.
volatile sig_atomic_t interrupts = 0;  // Ctrl-C presses
volatile sig_atomic_t terminated = 0;  // SIGTERM came
volatile sig_atomic_t saving = 0;      // the take is stopped; the MP3 is being made
char abort_take[4200];                 // removed by an abandon (only a file this run wrote)
char abort_mp3[4200];                  // the MP3 being written
char abort_mp3_part[4200];             // where the library writes it until it is complete
char saving_note[600];                 // said when an interruption ends the MP3's making
char keep_take_as[4200];               // --no-wav: where an interrupted save leaves the take
bool terminal_changed = false;
termios terminal_before;

// Uses write() alone because a signal handler may interrupt stdio in the middle of its work. The
// loop continues after a partial write and gives up on an error, since there is nobody left to
// tell.
void say_safely(const char *text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = write(STDERR_FILENO, text, n);
        if (w <= 0) break;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Called from the normal path and from on_signal; tcsetattr is among the calls POSIX allows in a
// handler.
void restore_terminal() {
    if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before);
}

void on_signal(int sig) {
    if (sig == SIGINT) interrupts = interrupts + 1;
    else terminated = 1;
    if (saving) {
        // The take is on disk already and was reported saved; an interruption now ends only
        // the MP3's making, however many come: the take stays.
        if (abort_mp3[0]) unlink(abort_mp3);
        if (abort_mp3_part[0]) unlink(abort_mp3_part);
        if (keep_take_as[0] && abort_take[0]) rename(abort_take, keep_take_as);
        restore_terminal();
        say_safely(saving_note);
        _exit(sig == SIGINT ? EXIT_INTERRUPTED : EXIT_TERMINATED);
    }
    if (sig == SIGINT && interrupts >= 2) {
        if (abort_take[0]) unlink(abort_take);
        restore_terminal();
        say_safely("\nsvsound: abandoned; nothing saved\n");
        _exit(EXIT_INTERRUPTED);
    }
}

// run_record calls this only once the device is open. A Ctrl-C at the replace question therefore
// does not reach on_signal, and there is no file of this run to clean up yet.
void install_signals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a signal wakes the wait for frames at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void copy_for_handler(char (&to)[4200], const std::string &from) {
    to[0] = '\0';
    // A path that does not fit with its terminator leaves the buffer empty rather than cut short,
    // because a shortened path could name some other file to unlink.
    if (from.size() < sizeof to) std::memcpy(to, from.c_str(), from.size() + 1);
}

// Enter stops the take. The terminal stays line by line, so only Enter wakes us; other keys
// are not echoed, so that they do not break the display.
void quiet_terminal() {
    if (tcgetattr(STDIN_FILENO, &terminal_before) != 0) return;
    termios t = terminal_before;
    // Only ECHO is cleared. Line mode stays on, so input becomes readable at Enter, and signal
    // keys stay on, so Ctrl-C still raises SIGINT.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) terminal_changed = true;
}

// Polls with a zero timeout so that the recording loop is never held up. It consumes what it
// reads, and end of input (a read of 0 bytes) does not count as Enter.
bool enter_pressed() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    return n > 0 && std::memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr;
}

bool ask_replace(const std::string &names, const char *verb, int count) {
    std::fprintf(stderr, "svsound record: %s %s; replace %s? [y/N] ", names.c_str(), verb, count == 1 ? "it" : "them");
    std::fflush(stderr);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    return line[0] == 'y' || line[0] == 'Y' || line[0] == 'o' || line[0] == 'O';
}

// --- the display ---------------------------------------------------------------------------

struct Display {
    bool terminal;       // redraw in place; else plain lines
    std::string format;  // the recorder's format description, in UTF-8
    int channels;
    // Starts at 0, so the first draw does not move the cursor up over text that was there before.
    int lines_drawn;     // of the block drawn last, to go back over it
};

std::string meter(double peak) {
    // -60 dB to 0 dB over 30 cells; silence shows an empty bar.
    const int width = 30;
    // Stands for silence, whose logarithm would be minus infinity; any value at or below -60 has
    // the same effect.
    double db = -99.0;
    if (peak > 0.0) {
        db = 20.0 * std::log10(peak);
    }
    // Maps -60..0 dB linearly to 0..30 cells, with 0.5 added for rounding. A peak of 0.5 is -6.02
    // dB: 53.98 / 60 * 30 + 0.5 = 27.49, so 27 cells.
    int filled = db <= -60.0 ? 0 : static_cast<int>((db + 60.0) / 60.0 * width + 0.5);
    if (filled > width) filled = width;
    std::string bar = "[";
    for (int i = 0; i < width; i++) bar += i < filled ? '#' : '-';
    char tail[32];
    // The two spaces make this text as wide as the %5.1f form, so the meters do not change width
    // between silence and sound.
    if (db <= -60.0) std::snprintf(tail, sizeof tail, "]  -inf dB");
    else std::snprintf(tail, sizeof tail, "] %5.1f dB", db);
    return bar + tail;
}

void draw(Display &d, const char *state, long seconds, const double peaks[2], bool hint) {
    std::string block;
    if (d.lines_drawn > 0) block += "\r\x1b[" + std::to_string(d.lines_drawn) + "A";
    int lines = 0;
    auto line = [&](const std::string &text) {
        block += "\r\x1b[K" + text + "\n";
        lines++;
    };
    line(std::string("State: ") + state);
    line("Format: " + d.format);
    line("Elapsed: " + std::to_string(seconds) + " s");
    if (peaks) {
        if (d.channels == 1) {
            line("M " + meter(peaks[0]));
        } else {
            line("L " + meter(peaks[0]));
            line("R " + meter(peaks[1]));
        }
    }
    if (hint) line("press Enter or Ctrl-C to stop");
    else line("");
    std::fputs(block.c_str(), stderr);
    std::fflush(stderr);
    d.lines_drawn = lines;
}

// The peak of each channel of a block of frames, as a share of full scale.
void block_peaks(const uint8_t *data, long frames, int channels, int bits, double peaks[2]) {
    // Only ever raises the values in peaks, so several blocks can add up between two redraws; the
    // caller sets them back to 0. The samples of the channels alternate within a frame.
    for (long f = 0; f < frames; f++)
        for (int c = 0; c < channels; c++) {
            double v;
            if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128, so 0 gives 1.0 and 255 gives
                // 127 / 128.
                v = std::abs(int(data[f * channels + c]) - 128) / 128.0;
            } else {
                const size_t at = static_cast<size_t>(f * channels + c) * 2;
                // Samples are little-endian: the bytes 00 80 make 0x8000, that is -32768, which
                // comes out as exactly 1.0. Widening to int before abs keeps that value from
                // overflowing.
                const int16_t s = static_cast<int16_t>(data[at] | (data[at + 1] << 8));
                v = std::abs(int(s)) / 32768.0;
            }
            if (v > peaks[c]) peaks[c] = v;
        }
}

// --- the MP3's progress ----------------------------------------------------------------------

void on_progress(void *, int id, const char *text) {
    if (id != SVS_PROGRESS_CONTROL) return;
    std::fprintf(stderr, "\r\x1b[KState: %s, %.0f %%", STATE_SAVING,
                 std::strtod(text, nullptr));
    std::fflush(stderr);
}

const char *mp3_reason(int code, uint32_t rate) {
    static char text[200];
    switch (code) {
    case SVS_ERR_SAMPLE_RATE:
        std::snprintf(text, sizeof text, "MP3 takes 32000, 44100 or 48000 Hz, and the take is at %u Hz",
                      rate);
        return text;
    case SVS_ERR_BITRATE:
        return "the bitrate must be one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320 kbit/s";
    case SVS_ERR_PRIORITY: return "-PRIO= names no priority";
    case SVS_ERR_OUTPUT_OPEN: return "the MP3 file cannot be created";
    case SVS_ERR_WRITE: return "writing the MP3 file failed (disk full?)";
    case SVS_ERR_TOO_LONG: return "a word or a path is too long";
    case SVS_ERR_SAME_FILE: return "the MP3 would be the WAV file itself";
    case SVS_ERR_ENCODER: return "the encoder failed (out of memory, or a broken frame)";
    case SVS_ERR_INPUT: return "the recorded WAV file cannot be read";
    default: return "the conversion failed";
    }
}

bool removable(const std::string &path) { return is_regular_file(path.c_str()); }

} // namespace

int run_record(const std::vector<char *> &args) {
    // --- the command line ---
    std::string out, device = "default";
    long rate = 44100, channels = 2, bits = 16, seconds = 0;
    bool force = false, no_wav = false;
    std::vector<char *> words;
    for (size_t i = 0; i < args.size(); i++) {
        const char *a = args[i];
        auto value = [&](const char *name) -> const char * {
            const size_t n = std::strlen(name);
            if (std::strncmp(a, name, n) == 0 && a[n] == '=') return a + n + 1;
            if (std::strcmp(a, name) == 0 && i + 1 < args.size()) return args[++i];
            return nullptr;
        };
        auto is = [&](const char *name) {
            const size_t n = std::strlen(name);
            return std::strncmp(a, name, n) == 0 && (a[n] == '\0' || a[n] == '=');
        };
        if (std::strcmp(a, "--help") == 0) {
            std::fputs(RECORD_USAGE, stdout);
            std::fputs(RECORD_HELP, stdout);
            return 0;
        } else if (std::strcmp(a, "--force") == 0) {
            force = true;
        } else if (std::strcmp(a, "--no-wav") == 0) {
            no_wav = true;
        } else if (is("--device")) {
            const char *v = value("--device");
            if (!v || !*v) return usage_error("--device needs a device name");
            device = v;
        } else if (is("--rate")) {
            if (!read_number(value("--rate"), rate) ||
                (rate != 11025 && rate != 22050 && rate != 44100 && rate != 48000))
                return usage_error("--rate takes 11025, 22050, 44100 or 48000");
        } else if (is("--channels")) {
            if (!read_number(value("--channels"), channels) || (channels != 1 && channels != 2))
                return usage_error("--channels takes 1 or 2");
        } else if (is("--bits")) {
            if (!read_number(value("--bits"), bits) || (bits != 8 && bits != 16))
                return usage_error("--bits takes 8 or 16");
        } else if (is("--seconds")) {
            if (!read_number(value("--seconds"), seconds) || seconds < 1 || seconds > 24L * 3600)
                return usage_error("--seconds takes a whole number of seconds from 1 to 86400");
        } else if (out.empty() && std::strncmp(a, "-", 1) != 0) {
            out = a;
        } else {
            words.push_back(args[i]);
            // A word's value goes with it, wherever the word stands (-BR 192 take.mp3).
            const std::string w = a;
            std::string upper_w;
            for (char c : w) upper_w += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if ((upper_w == "-BR" || w == "-b" || w == "--bitrate" || w == "-m" || w == "--mode") &&
                i + 1 < args.size())
                words.push_back(args[++i]);
        }
    }
    if (out.empty()) return usage_error("the output file is missing");
    // The words are checked as a conversion's are (a slip is refused, not ignored) and handed on
    // in their canonical spelling.
    CommandLine mp3_line;
    std::string word_error;
    if (!parse_words(std::vector<std::string>(words.begin(), words.end()), mp3_line, word_error))
        return usage_error(word_error.c_str());
    if (mp3_line.force) force = true;
    const bool as_mp3 = ends_with_nocase(out, ".mp3");
    if (!as_mp3 && !ends_with_nocase(out, ".wav")) return usage_error("OUT must end in .wav or .mp3");
    if (!as_mp3 && !mp3_line.words.empty()) return usage_error("words choose an MP3; OUT.wav takes none");
    if (as_mp3 && rate != 32000 && rate != 44100 && rate != 48000) {
        std::fprintf(stderr, "svsound record: MP3 needs 32000, 44100 or 48000 Hz, and --rate is %ld: record at "
                             "44100 or 48000 Hz, or record OUT.wav\n", rate);
        return EXIT_USAGE;
    }
    if (!as_mp3 && no_wav) return usage_error("--no-wav goes with OUT.mp3");

    svs::TakePaths paths;
    if (!svs::build_take_paths(out.c_str(), as_mp3, paths)) {
        std::fprintf(stderr, "svsound record: '%s' is too long: the take's file names must fit in "
                             "259 characters\n", out.c_str());
        return EXIT_USAGE;
    }
    // With --no-wav the take is written beside the MP3 under a name of its own, so that a
    // NAME.wav already there is never touched.
    std::string take_path = paths.wav;
    if (no_wav) {
        take_path = std::string(paths.mp3) + ".part.wav";
        if (take_path.size() >= svs::TAKE_PATH_SIZE) {
            std::fprintf(stderr, "svsound record: '%s' is too long\n", out.c_str());
            return EXIT_USAGE;
        }
    }

    const bool interactive = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    std::vector<std::string> targets;
    if (!no_wav) targets.push_back(paths.wav);
    if (as_mp3) targets.push_back(paths.mp3);
    // Every existing file in one question, asked once.
    std::string existing;
    int existing_count = 0;
    for (const std::string &t : targets) {
        if (!file_exists(t.c_str()) || force) continue;
        existing += (existing.empty() ? "'" : "' and '") + printable(t);
        existing_count++;
    }
    if (existing_count > 0) {
        existing += "'";
        const char *verb = existing_count == 1 ? "exists" : "exist";
        if (!interactive) {
            std::fprintf(stderr, "svsound record: %s %s; not replaced (--force replaces %s)\n", existing.c_str(),
                         verb, existing_count == 1 ? "it" : "them");
            return EXIT_REC_EXISTS;
        }
        if (!ask_replace(existing, verb, existing_count)) {
            std::fprintf(stderr, "svsound record: not replaced; nothing recorded\n");
            return EXIT_REC_EXISTS;
        }
    }

    // --- the device, before any file is written ---
    const uint32_t r = static_cast<uint32_t>(rate), ch = static_cast<uint32_t>(channels),
                   b = static_cast<uint32_t>(bits);
    svs::PcmCapture *capture = nullptr;
    char detail[300];
    switch (svs::pcm_capture_open(device.c_str(), r, ch, b, &capture, detail, sizeof detail)) {
    case svs::PCM_OPENED: break;
    case svs::PCM_NOT_BUILT:
        std::fprintf(stderr, "svsound record: this build has no sound capture (it was built "
                             "without ALSA: install libasound2-dev and build again)\n");
        return EXIT_REC_NOT_BUILT;
    case svs::PCM_NO_DEVICE:
        std::fprintf(stderr, "svsound record: no capture device '%s' (%s)\n", device.c_str(), detail);
        return EXIT_REC_NO_DEVICE;
    case svs::PCM_BUSY:
        std::fprintf(stderr, "svsound record: the capture device '%s' is busy: another program is "
                             "using it (%s)\n", device.c_str(), detail);
        return EXIT_REC_BUSY;
    case svs::PCM_FORMAT_REFUSED:
        std::fprintf(stderr, "svsound record: the device '%s' does not record %ld-bit %s at %ld Hz "
                             "(%s)\n", device.c_str(), bits, channels == 1 ? "mono" : "stereo", rate,
                     detail);
        return EXIT_REC_FORMAT;
    default:
        std::fprintf(stderr, "svsound record: cannot record from '%s': %s\n", device.c_str(), detail);
        return EXIT_REC_DEVICE_FAILED;
    }

    // --- the take's file ---
    install_signals();
    // Only a regular file this run writes is ever removed (never /dev/null or a pipe).
    const bool existed = file_exists(take_path.c_str());
    const bool take_regular_before = !existed || removable(take_path);
    svs::TakeFile take;
    if (take_regular_before) copy_for_handler(abort_take, take_path);
    if (!svs::take_file_open(take, take_path.c_str(), ch, r, b)) {
        svs::pcm_capture_close(capture);
        std::fprintf(stderr, "svsound record: cannot write '%s': %s\n", take_path.c_str(),
                     std::strerror(take.error));
        if (take_regular_before && removable(take_path)) unlink(take_path.c_str());
        return EXIT_REC_WRITE;
    }

    Display display{isatty(STDERR_FILENO) == 1, describe_format(r, b, ch), static_cast<int>(ch), 0};
    const bool watch_enter = isatty(STDIN_FILENO) == 1;
    if (watch_enter) quiet_terminal();
    if (!display.terminal)
        std::fprintf(stderr, "State: %s, %s\n", STATE_RECORDING, display.format.c_str());

    // --- recording ---
    const uint64_t frame_limit = seconds > 0 ? uint64_t(seconds) * r : 0;
    // At most a twentieth of a second per append, so that with the header's sizes rewritten
    // as often a kill leaves the header within a tenth of a second of the data.
    const size_t block_frames = r / 20 > 64 ? r / 20 : 64;
    std::vector<uint8_t> block(block_frames * take.block_align);
    uint64_t frames = 0;
    double peaks[2] = {0, 0}, shown_peaks[2] = {0, 0};
    double next_draw = 0.0;
    enum { RUNNING, STOPPED, DEVICE_FAILED, WRITE_FAILED, FULL_SIZE } end = RUNNING;
    char device_failure[300] = "";
    while (end == RUNNING) {
        size_t want = block_frames;
        if (frame_limit && frame_limit - frames < want) want = static_cast<size_t>(frame_limit - frames);
        const long n = svs::pcm_capture_read(capture, block.data(), want, 50, device_failure,
                                             sizeof device_failure);
        if (n < 0) {
            end = DEVICE_FAILED;
            break;
        }
        if (n > 0) {
            block_peaks(block.data(), n, static_cast<int>(ch), static_cast<int>(b), peaks);
            if (!svs::take_file_append(take, block.data(), static_cast<size_t>(n) * take.block_align)) {
                end = take.error ? WRITE_FAILED : FULL_SIZE;
                break;
            }
            frames += static_cast<uint64_t>(n);
        }
        if (frame_limit && frames >= frame_limit) end = STOPPED;
        if (interrupts > 0 || terminated) end = STOPPED;
        if (watch_enter && enter_pressed()) end = STOPPED;
        const double now = now_seconds();
        if (display.terminal && (now >= next_draw || end != RUNNING)) {
            shown_peaks[0] = peaks[0];
            shown_peaks[1] = peaks[1];
            peaks[0] = peaks[1] = 0;
            draw(display, STATE_RECORDING, static_cast<long>(frames / r), shown_peaks, true);
            next_draw = now + 0.04;
        }
    }
    const unsigned long overruns = svs::pcm_capture_overruns(capture);
    svs::pcm_capture_close(capture);

    // --- keeping the take ---
    const bool complete = svs::take_file_finish(take) != 0;
    restore_terminal();
    terminal_changed = false;
    if (display.terminal) draw(display, STATE_WAITING, static_cast<long>(take.data_bytes / take.block_align / r),
                               shown_peaks, false);
    else std::fprintf(stderr, "State: %s\n", STATE_WAITING);

    int status = 0;
    if (overruns > 0)
        std::fprintf(stderr, "svsound record: %lu overrun%s: the device dropped sound that was not "
                             "read in time; the take has gaps\n", overruns, overruns == 1 ? "" : "s");
    if (end == FULL_SIZE)
        std::fprintf(stderr, "svsound record: a WAV file holds at most 4 GiB; the take stopped there\n");
    if (end == DEVICE_FAILED) {
        std::fprintf(stderr, "svsound record: the device failed (%s); what was recorded is kept\n",
                     device_failure);
        status = EXIT_REC_DEVICE_FAILED;
    }
    // With --no-wav the take's own name is never shown: what is kept is kept as NAME.wav.
    std::string take_shown = printable(take_path);
    if (no_wav && (status != 0 || end == WRITE_FAILED || !complete) && !file_exists(paths.wav) &&
        std::rename(take_path.c_str(), paths.wav) == 0) {
        take_path = paths.wav;
        take_shown = printable(take_path);
    }
    if (end == WRITE_FAILED || !complete) {
        std::fprintf(stderr, "svsound record: writing '%s' failed (%s); %.2f s of sound kept in it "
                             "as a valid WAV file\n", take_shown.c_str(),
                     take.error ? std::strerror(take.error) : "short write", svs::take_seconds(take));
        status = EXIT_REC_WRITE;
    }
    std::printf("%s: %.2f s, %u Hz, %s, %u bit%s\n", no_wav && take_path != paths.wav ? "recorded" : take_shown.c_str(),
                svs::take_seconds(take), r, ch == 1 ? "mono" : "stereo", b, overruns ? ", with overruns" : "");
    std::fflush(stdout);
    if (!as_mp3 || status != 0) return status;

    // --- the MP3 ---
    std::vector<char *> mp3_words;
    svs::Mp3Words recorder_words;
    if (mp3_line.words.empty() && ch == 2) {
        // The recorder's own words: its MP3 setup's defaults.
        svs::build_mp3_words(svs::MP3_SETTINGS_DEFAULT, recorder_words);
        for (int i = 0; i < recorder_words.count; i++)
            mp3_words.push_back(const_cast<char *>(recorder_words.words[i]));
    } else {
        // A mono take without a bitrate gets the conversion's mono default (64 kbit/s).
        mp3_words.push_back(const_cast<char *>(svs::RECORDER_CAPTION));
        for (std::string &w : mp3_line.words) mp3_words.push_back(&w[0]);
    }
    // The converter writes NAME.mp3.part (or, when another conversion holds that name, a name
    // with this process's id) and renames it into place when complete, so an earlier NAME.mp3
    // stays untouched by a failed or abandoned conversion: only what this run makes is removed.
    const bool mp3_existed = file_exists(paths.mp3);
    if (!mp3_existed) copy_for_handler(abort_mp3, paths.mp3);
    copy_for_handler(abort_mp3_part, own_part_name(paths.mp3));
    // --no-wav: an interrupted save keeps the take as NAME.wav when that name is free.
    std::string kept_on_interrupt = take_path;
    if (no_wav && !file_exists(paths.wav)) {
        copy_for_handler(keep_take_as, paths.wav);
        kept_on_interrupt = paths.wav;
    }
    copy_for_handler(abort_take, take_path);
    std::snprintf(saving_note, sizeof saving_note,
                  "\nsvsound: interrupted; no MP3 made, the take stays in %s\n", printable(kept_on_interrupt).c_str());
    saving = 1;
    SvsProgressHost host{on_progress, nullptr};
    const int result = WAVtoMP3(display.terminal ? &host : nullptr, take_path.c_str(), paths.mp3,
                                static_cast<int>(mp3_words.size()), mp3_words.data());
    saving = 0;
    if (display.terminal) std::fputs("\r\x1b[K", stderr);
    if (result != SVS_OK) {
        // A partial MP3 file is no MP3; the take itself stays, under NAME.wav when possible.
        if (abort_mp3[0] && removable(paths.mp3)) unlink(paths.mp3);
        std::string kept = take_path;
        if (no_wav && !file_exists(paths.wav) && std::rename(take_path.c_str(), paths.wav) == 0)
            kept = paths.wav;
        std::fprintf(stderr, "svsound record: the MP3 could not be made: %s; the take stays in %s\n",
                     mp3_reason(result, r), printable(kept).c_str());
        return EXIT_REC_MP3;
    }
    if (no_wav) unlink(take_path.c_str());
    const FrameWalker mp3 = walk_mp3_file(paths.mp3);
    std::printf("%s: %llu bytes, %ld frames", paths.mp3, static_cast<unsigned long long>(mp3.bytes),
                mp3.frames);
    if (mp3.frames > 0) std::printf(", %d kbit/s", mp3.kbps);
    std::printf("\n");
    return 0;
}

#endif

} // namespace cli
