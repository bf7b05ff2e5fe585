// The svsound command line. The library reads its words until the first one it does not know
// and ignores the rest, which makes a slip such as -MONOO or -b 192 silently give a default
// file; the program therefore knows every word itself, refuses what it does not know, and hands
// the library only words it has checked, in their canonical spelling.
#include "args.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "cli.h"
#include "common/layer3.h"
#include "frontend/options.h"

namespace cli {

namespace {

// --- the extra options (tags, dither) ------------------------------------------------------

bool check_year(const std::string &v, std::string &why) {
    const bool digits = !v.empty() && v.size() <= 4 &&
                        std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) why = "--year takes a year of up to four digits, not '" + v + "'";
    return digits;
}

bool check_track(const std::string &v, std::string &why) {
    // N or N/TOTAL, as ID3 keeps it.
    size_t slash = v.find('/');
    const std::string n = v.substr(0, slash), total = slash == std::string::npos ? "1" : v.substr(slash + 1);
    auto number = [](const std::string &s) {
        return !s.empty() && s.size() <= 4 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (number(n) && number(total)) return true;
    why = "--track takes N or N/TOTAL, not '" + v + "'";
    return false;
}

bool check_level(const std::string &v, std::string &why) {
    if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') return true;
    why = "-V takes a level from 0 (best) to 9 (smallest), not '" + v + "'";
    return false;
}

bool check_abr(const std::string &v, std::string &why) {
    const bool digits = !v.empty() && v.size() <= 3 &&
                        std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    const long n = digits ? std::strtol(v.c_str(), nullptr, 10) : 0;
    if (n >= 32 && n <= 320) return true;
    why = "--abr takes a mean bitrate from 32 to 320 kbit/s, not '" + v + "'";
    return false;
}

bool check_resample(const std::string &v, std::string &why) {
    if (resample_rate(v)) return true;
    why = "--resample takes 32, 44.1 or 48 (kHz, the rates of MPEG-1), not '" + v + "'";
    return false;
}

} // namespace

int resample_rate(const std::string &v) {
    static const struct {
        const char *spelling;
        int hz;
    } RATES[] = {{"32", 32000},    {"32000", 32000}, {"44.1", 44100}, {"44100", 44100},
                 {"48", 48000},    {"48000", 48000}, {"32.0", 32000}, {"48.0", 48000}};
    for (const auto &r : RATES)
        if (v == r.spelling) return r.hz;
    return 0;
}

// The conversion's own options beyond the words: reserved here, read by the conversion by name.
const ExtraOption EXTRA_OPTIONS[] = {
    {"--title", "TEXT", "the title of the output's tag", nullptr, true},
    {"--artist", "TEXT", "its artist", nullptr, true},
    {"--album", "TEXT", "its album", nullptr, true},
    {"--year", "YEAR", "its year", check_year, true},
    {"--track", "N[/TOTAL]", "its track number", check_track, true},
    {"--genre", "TEXT", "its genre", nullptr, true},
    {"--comment", "TEXT", "its comment", nullptr, true},
    {"--cover", "IMAGE", "a JPEG or PNG picture for the tag (over the input's own)", nullptr, true},
    {"--no-folder-cover", nullptr, "in a batch, no cover.jpg or folder.jpg beside an input", nullptr},
    {"--id3v1", nullptr, "an ID3v1 tag at the end as well, for old players", nullptr, true},
    {"--no-tags", nullptr, "the frames alone, with no tag", nullptr},
    {"--no-dither", nullptr, "round deep samples to 16 bits instead of dithering", nullptr},
    {"--keep-partial", nullptr, "keep the MP3 of what could be read of an input cut short or damaged", nullptr},
    {"--resample", "KHZ", "the output's rate, 32, 44.1 or 48 kHz (default: the input's or the next above)",
     check_resample},
    // The bitrate modes and the Info frame: --help tells them in a paragraph of their own.
    {"-V", "N",
     "each frame at the least bitrate that gives its granules the bits their masks ask at level N: 0 best to 9 smallest "
     "(also -VN; -V alone: 4). On typical 44.1 kHz stereo music about 245 225 190 175 165 130 115 100 85 65 "
     "kbit/s on average for V0 to V9",
     check_level, false, HELP_VBR},
    {"--abr", "KBPS", "frames of varying size, KBPS (32 to 320) kbit/s on average", check_abr, false, HELP_VBR},
    {"--no-info", nullptr,
     "no Info frame first (the frame count, seek table and the delay and padding that gapless players trim): the "
     "frames alone",
     nullptr, false, HELP_VBR},
};
const size_t EXTRA_OPTION_COUNT = sizeof EXTRA_OPTIONS / sizeof EXTRA_OPTIONS[0];

namespace {

// True when a word of the command line is the name of something on disk.
bool names_a_file(const std::string &word) {
#ifdef _WIN32
    return file_exists(word.c_str()); // by its wide name: the word is UTF-8 (os_win32.cpp)
#else
    struct stat st;
    return stat(word.c_str(), &st) == 0;
#endif
}

// The bitrates of Layer III (its table), as a list to show: "32 40 ... 320".
std::string bitrate_list() {
    std::string list;
    for (int i = 1; i < 15; i++) list += (list.empty() ? "" : " ") + std::to_string(svs::BITRATE_KBPS[i]);
    return list;
}
const char *const PRIORITIES[] = {"HIGHEST", "HIGHER", "NORMAL", "LOWER", "LOWEST", "IDLE"};

// The channel modes are the library's.
using svs::KEEP;
using svs::LEFTMONO;
using svs::MONO;
using svs::RIGHTMONO;
using svs::SWAP;

// The library's keywords (svs::OPTION_WORDS) by what they set, with their lines of --help, which
// list every spelling of each.
using svs::OPTION_WORDS;
using svs::OptionWord;
struct KeywordHelp {
    svs::OptionWordKind kind;
    int value;
    const char *help;
};
const KeywordHelp KEYWORD_HELP[] = {
    {svs::WORD_CHANNELS, MONO, "mix the two channels to one"},
    {svs::WORD_CHANNELS, LEFTMONO, "the left channel alone"},
    {svs::WORD_CHANNELS, RIGHTMONO, "the right channel alone"},
    {svs::WORD_CHANNELS, SWAP, "exchange left and right"},
    {svs::WORD_CRC, 1, "error checks (a CRC) in every frame"},
    {svs::WORD_PRIVATE, 1, "set the private bit"},
    {svs::WORD_COPYRIGHT, 1, "set the copyright bit"},
    {svs::WORD_ORIGINAL, 1, "set the original bit (set by default)"},
    {svs::WORD_ORIGINAL, 0, "clear the original bit"},
    {svs::WORD_DELETE, 1, "remove IN once OUT is completely written"},
};

// Spellings of other MP3 tools that mean what one of ours means. Each row is read as the
// option it stands for (a value after '=' kept) before anything else looks at the word; a row
// that stands for "" is taken and does nothing.
struct Alias {
    const char *spelling;
    const char *means;
};
const Alias ALIASES[] = {
    {"--tt", "--title"}, {"--ta", "--artist"}, {"--tl", "--album"},  {"--ty", "--year"},
    {"--tn", "--track"}, {"--tg", "--genre"},  {"--tc", "--comment"}, {"-S", "--quiet"},
    {"--silent", "--quiet"},
    {"--cbr", ""}, // a constant bitrate, the default
};

// The values of -m/--mode, in any case: our names and the letters of other tools.
const struct {
    const char *name;
    int channels;
} MODES[] = {
    {"STEREO", KEEP}, {"S", KEEP},         {"MONO", MONO},       {"M", MONO},
    {"LEFT", LEFTMONO}, {"L", LEFTMONO},   {"RIGHT", RIGHTMONO}, {"R", RIGHTMONO},
    {"JOINT", KEEP},    {"J", KEEP}, // the channels as they are, in joint stereo
};

// The commands that stand first on the line (svsound.cpp runs them), for a slip such as recrod.
const char *const COMMANDS[] = {"record"};

// The spellings read outside the table of the program's options (OPTIONS below), for the
// suggestion of a near one: --help and --version, and the library's words that take a value.
const char *const OTHER_SPELLINGS[] = {"--help", "-h", "--version", "-BR", "-PRIO="};

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool all_digits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A bitrate as the library reads it (kbit/s, or bit/s above 1000), checked against the table;
// with k behind it (192k, as other tools write it), kbit/s only.
bool read_bitrate(const std::string &given, int &kbps) {
    const bool k = !given.empty() && (given.back() == 'k' || given.back() == 'K');
    const std::string text = k ? given.substr(0, given.size() - 1) : given;
    if (!all_digits(text) || text.size() > 9) return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    const int given_kbps = k ? static_cast<int>(v) : svs::option_kbps(v);
    if (svs::bitrate_index_of(given_kbps) == 0) return false;
    kbps = given_kbps;
    return true;
}

std::string bitrate_error(const std::string &option, const std::string &value) {
    return "bitrate '" + value + "' (" + option + ") is not one of " + bitrate_list() + " kbit/s";
}

size_t distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

struct State {
    int channels = KEEP;
    bool crc = false, private_bit = false, copyright = false, copy = false, del = false;
    std::string priority;
    int bitrate = 0;
};

} // namespace

std::vector<std::string> known_spellings() {
    std::vector<std::string> known;
    for (const OptionWord &k : OPTION_WORDS) known.push_back(std::string("-") + k.word);
    for (const std::string &o : program_option_spellings()) known.push_back(o);
    for (const char *o : OTHER_SPELLINGS) known.push_back(o);
    for (size_t i = 0; i < EXTRA_OPTION_COUNT; i++) known.push_back(EXTRA_OPTIONS[i].name);
    for (const Alias &a : ALIASES) known.push_back(a.spelling);
    return known;
}

std::string closest_option(const std::string &word) {
    const std::vector<std::string> known = known_spellings();
    // Compared without their dashes and case: --mono and -force are slips of -MONO and --force.
    auto bare = [](const std::string &s) {
        std::string t = s.substr(s.find_first_not_of('-') == std::string::npos ? s.size() : s.find_first_not_of('-'));
        const size_t eq = t.find('=');
        if (eq != std::string::npos && eq + 1 < t.size()) t = t.substr(0, eq + 1);
        return upper(t);
    };
    const std::string w = bare(word);
    if (w.empty()) return "";
    std::string best;
    size_t best_d = std::string::npos;
    for (const std::string &k : known) {
        const std::string b = bare(k);
        const size_t d = distance(w, b);
        if (d < best_d) {
            best_d = d;
            best = k;
        }
    }
    // One slip in a short word, two in a longer one; never a word that shares nothing.
    const size_t allowed = w.size() <= 4 ? 1 : 2;
    if (best_d > allowed || best_d >= w.size()) return "";
    return best;
}

std::string default_output_name(const std::string &in) {
    const size_t slash = in.find_last_of("/\\");
    const size_t dot = in.find_last_of('.');
    // A dot that begins the name (.hidden) starts no extension.
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const bool has_extension = dot != std::string::npos && dot > base;
    return (has_extension ? in.substr(0, dot) : in) + ".mp3";
}

namespace {

// --- the parse, step by step -------------------------------------------------------------
// the worker's IN OUT, --help and --version, a slip in a command, then each argument: an alias,
// --, a file name, an option of the program (the table below), an extra option, a word of the
// library, a file whose name begins with a dash; then the canonical words, and what the files
// make of the line.

// The parse of one command line.
struct Parse {
    const std::vector<std::string> &args;
    CommandLine &line;
    std::string &error;
    size_t i = 0;            // the argument being read
    std::string a;           // it, an alias read as what it stands for
    std::string value;       // the value of its option
    State st;
    bool words_only = false; // after --: a word that begins with a dash is never a file name
    bool batch = false;
    Parse(const std::vector<std::string> &arguments, CommandLine &l, std::string &e) : args(arguments), line(l), error(e) {}
};

// The value of an option: the rest after '=' for --name=value, else the next argument; false
// with error set when there is none.
bool take_value(Parse &p, const std::string &name) {
    if (p.a.size() > name.size() && p.a.compare(0, name.size(), name) == 0 && p.a[name.size()] == '=') {
        p.value = p.a.substr(name.size() + 1);
        return true;
    }
    if (p.i + 1 >= p.args.size()) {
        p.error = "option '" + name + "' needs a value";
        return false;
    }
    p.value = p.args[++p.i];
    return true;
}

// --name or --name=value.
bool is_option(const std::string &a, const char *name) {
    const size_t n = std::strlen(name);
    return a.compare(0, n, name) == 0 && (a.size() == n || a[n] == '=');
}

// The handlers of the program's options: the value (when the option takes one) is in
// p.value, the spelling used in name. false with p.error set refuses the line.
bool set_quiet(Parse &p, const char *) { return p.line.quiet = true; }
bool set_force(Parse &p, const char *) { return p.line.force = true; }
bool set_crc(Parse &p, const char *) { return p.st.crc = true; }

bool set_bitrate(Parse &p, const char *name) {
    if (read_bitrate(p.value, p.st.bitrate)) return true;
    p.error = bitrate_error(name, p.value);
    return false;
}

bool set_mode(Parse &p, const char *) {
    const std::string m = upper(p.value);
    bool known = false;
    for (const auto &mode : MODES)
        if (m == mode.name) {
            p.st.channels = mode.channels;
            known = true;
        }
    // Stereo keeps left and right in either coding; joint is the high coding's.
    if (m == "STEREO" || m == "S") p.line.stereo = STEREO_LR;
    if (m == "JOINT" || m == "J") p.line.stereo = STEREO_JOINT;
    if (known) return true;
    p.error = "the mode is joint, stereo, mono, left or right (j, s, m, l, r), not '" + p.value + "'";
    return false;
}

bool set_coding(Parse &p, const char *) {
    const std::string c = upper(p.value);
    if (c == "CLASSIC") p.line.coding = CODING_CLASSIC;
    else if (c == "HIGH") p.line.coding = CODING_HIGH;
    else {
        p.error = "--coding is classic or high, not '" + p.value + "'";
        return false;
    }
    return true;
}

bool set_outdir(Parse &p, const char *) {
    p.line.outdir = p.value;
    p.batch = true;
    if (!p.line.outdir.empty() && p.line.outdir != "-") return true;
    p.error = "-o needs a folder (a batch writes files, not the standard output)";
    return false;
}

// A count from 1 to most in p.value (a leading zero allowed) into count; false with p.error
// set, naming the option as shown, for anything else.
bool read_count(Parse &p, const char *shown, long most, int &count) {
    const size_t digits = std::to_string(most).size() + 1;
    const long n = all_digits(p.value) && p.value.size() <= digits ? std::strtol(p.value.c_str(), nullptr, 10) : 0;
    if (n < 1 || n > most) {
        p.error = std::string(shown) + " needs a count from 1 to " + std::to_string(most) + ", not '" + p.value + "'";
        return false;
    }
    count = static_cast<int>(n);
    return true;
}

bool set_jobs(Parse &p, const char *) {
    if (!read_count(p, "-j", 1024, p.line.jobs)) return false;
    p.batch = true;
    return true;
}

bool set_threads(Parse &p, const char *) { return read_count(p, "--threads", 64, p.line.threads); }

// The program's own options: a short spelling (exact), a long one (also as --long=VALUE when
// the option takes a value), the value's name in --help when it takes one, whether the value
// may stand glued to the short spelling (-j4), its handler, and its lines of --help: among the
// options of the program, and among those of a batch (nullptr: not there).
struct ProgramOption {
    const char *short_name; // or nullptr
    const char *long_name;  // or nullptr
    const char *value;      // or nullptr for a plain flag
    bool glued;
    bool (*handle)(Parse &p, const char *name);
    const char *help;
    const char *batch_help;
};
const ProgramOption OPTIONS[] = {
    {"-o", "--output-dir", "DIR", false, set_outdir, nullptr,
     "where the MP3 files go; created when missing. A file becomes DIR/NAME.mp3; a folder's sound files (any "
     "case, in its subfolders too) become the same tree under DIR."},
    {"-j", "--jobs", "N", true, set_jobs, nullptr,
     "conversions side by side (default: the number of processors; never more than the open-file limit allows)"},
    {nullptr, "--threads", "N", false, set_threads, nullptr,
     "threads of each conversion (default: 1 in a batch; for a single file the number of processors, up to 4); "
     "the bytes are the same (the classic coding's: the high coding runs on one)"},
    {"-b", "--bitrate", "RATE", false, set_bitrate, "as -BR RATE (192 or 192k)", nullptr},
    {"-m", "--mode", "MODE", false, set_mode,
     "joint (joint stereo, the high coding's default for two channels), stereo (plain left/right), mono "
     "(-MONO), left (-LM) or right (-RM); or j, s, m, l, r",
     nullptr},
    {nullptr, "--coding", "CODING", false, set_coding,
     "high (the default: noise held under the masking threshold band by band, joint stereo; it sounds better at "
     "every bitrate) or classic (the bytes of WAVtoMP3)",
     nullptr},
    {nullptr, "--crc", nullptr, false, set_crc, "as -CRC", nullptr},
    {"-y", "--force", nullptr, false, set_force, "replace an existing default output; write onto a terminal",
     "replace existing MP3 files; without it they are skipped, so an interrupted batch can simply be run again"},
    {"-q", "--quiet", nullptr, false, set_quiet, "no progress and no summary", nullptr},
};

// Reads the argument as one of the program's options: 1 taken, 0 not one of them, -1 refused.
int read_program_option(Parse &p) {
    const std::string &a = p.a;
    for (const ProgramOption &o : OPTIONS) {
        const bool as_short = o.short_name && a == o.short_name;
        const bool as_long = o.long_name && (o.value ? is_option(a, o.long_name) : a == o.long_name);
        const bool as_glued = o.glued && a.size() > 2 && a.compare(0, 2, o.short_name) == 0 && all_digits(a.substr(2));
        if (!as_short && !as_long && !as_glued) continue;
        const char *name = as_long ? o.long_name : o.short_name;
        if (as_glued) p.value = a.substr(2);
        else if (o.value && !take_value(p, name)) return -1;
        return o.handle(p, name) ? 1 : -1;
    }
    return 0;
}

// -V alone is level 4; -V N and -VN give the level. 1 taken, 0 not -V.
int read_level(Parse &p) {
    const std::string &a = p.a;
    if (a != "-V" && !(a.size() == 3 && a[1] == 'V' && a[2] >= '0' && a[2] <= '9')) return 0;
    const std::vector<std::string> &args = p.args;
    if (a.size() == 3) p.value = a.substr(2);
    else if (p.i + 1 < args.size() && args[p.i + 1].size() == 1 && args[p.i + 1][0] >= '0' && args[p.i + 1][0] <= '9')
        p.value = args[++p.i];
    else p.value = "4";
    p.line.extra["-V"] = p.value;
    return 1;
}

// Reads the argument as an option of EXTRA_OPTIONS: 1 taken, 0 not one of them, -1 refused.
int read_extra_option(Parse &p) {
    for (size_t k = 0; k < EXTRA_OPTION_COUNT; k++) {
        const ExtraOption &o = EXTRA_OPTIONS[k];
        if (!is_option(p.a, o.name)) continue;
        if (o.value) {
            if (!take_value(p, o.name)) return -1;
            if (o.check && !o.check(p.value, p.error)) return -1;
        } else if (p.a != o.name) {
            p.error = "option '" + std::string(o.name) + "' takes no value";
            return -1;
        }
        p.line.extra[o.name] = p.value;
        return 1;
    }
    return 0;
}

// Reads the argument as a word of the library (any case): 1 taken, 0 not one, -1 refused.
int read_library_word(Parse &p) {
    const std::string &a = p.a;
    const std::string rest = upper(a.substr(1));
    State &st = p.st;
    for (const OptionWord &k : OPTION_WORDS) {
        if (rest != k.word) continue;
        switch (k.kind) {
        case svs::WORD_CRC: st.crc = true; break;
        case svs::WORD_PRIVATE: st.private_bit = true; break;
        case svs::WORD_COPYRIGHT: st.copyright = true; break;
        case svs::WORD_ORIGINAL: st.copy = k.value == 0; break;
        case svs::WORD_DELETE: st.del = true; break;
        case svs::WORD_CHANNELS: st.channels = k.value; break;
        }
        return 1;
    }
    if (rest.compare(0, 5, "PRIO=") == 0) {
        const std::string name = upper(a.substr(6));
        for (const char *known : PRIORITIES)
            if (name == known) {
                st.priority = name;
                return 1;
            }
        p.error = "-PRIO= takes HIGHEST, HIGHER, NORMAL, LOWER, LOWEST or IDLE, not '" + a.substr(6) + "'";
        return -1;
    }
    if (rest == "BR") {
        if (p.i + 1 >= p.args.size()) {
            p.error = "option '" + a + "' needs a bitrate (" + bitrate_list() + ")";
            return -1;
        }
        p.value = p.args[++p.i];
        if (read_bitrate(p.value, st.bitrate)) return 1;
        p.error = bitrate_error(a, p.value);
        return -1;
    }
    if (all_digits(rest)) {
        if (read_bitrate(rest, st.bitrate)) return 1;
        p.error = bitrate_error(a, rest);
        return -1;
    }
    return 0;
}

// An argument that is nothing the program knows: the line is refused, with a near spelling.
bool refuse_unknown(Parse &p) {
    const std::string &a = p.a;
    const std::string rest = upper(a.substr(1));
    p.error = "unknown option '" + a + "'";
    // -128k, -192K: a bitrate in the spelling of other tools.
    if (rest.size() > 1 && rest.back() == 'K' && all_digits(rest.substr(0, rest.size() - 1))) {
        p.error += "; did you mean -BR " + rest.substr(0, rest.size() - 1) + "?";
        return false;
    }
    const std::string near = closest_option(a);
    if (!near.empty()) p.error += "; did you mean " + near + "?";
    return false;
}

// An alias is read as the option it stands for; true when it stands for nothing and is taken.
bool read_alias(Parse &p) {
    for (const Alias &al : ALIASES) {
        const size_t n = std::strlen(al.spelling);
        if (p.a.compare(0, n, al.spelling) != 0 || (p.a.size() != n && p.a[n] != '=')) continue;
        if (!*al.means) return p.a.size() == n;
        p.a = al.means + p.a.substr(n);
        return false;
    }
    return false;
}

// One argument of the line; false with p.error set refuses it.
bool read_argument(Parse &p) {
    p.a = p.args[p.i];
    p.value.clear();
    if (read_alias(p)) return true;
    const std::string &a = p.a;
    if (a == "--") {
        p.words_only = true;
        return true;
    }
    // A file name may stand anywhere, after -- too (svsound -o mp3 -- -BR 256 a.wav b.wav).
    if (a == "-" || a.empty() || a[0] != '-') {
        p.line.files.push_back(a);
        return true;
    }
    for (int (*read)(Parse &) : {read_program_option, read_level, read_extra_option, read_library_word}) {
        const int got = read(p);
        if (got != 0) return got > 0;
    }
    // A file whose name begins with a dash (-jazz.wav) is still a file where one may stand.
    if (!p.words_only && names_a_file(a)) {
        p.line.files.push_back(a);
        return true;
    }
    return refuse_unknown(p);
}

// The bitrate is one of a constant rate, a level and a mean; joint stereo is the high coding's.
bool check_modes(Parse &p) {
    const CommandLine &line = p.line;
    const bool level = line.extra.count("-V") > 0, mean = line.extra.count("--abr") > 0;
    if ((level && mean) || ((level || mean) && p.st.bitrate)) {
        p.error = "a constant bitrate (-b, -BR), a level (-V) and an average (--abr) exclude each other";
        return false;
    }
    if (p.line.stereo == STEREO_JOINT && p.line.coding != CODING_HIGH) {
        p.error = "joint stereo (-m joint) is a mode of the high coding: add --coding high";
        return false;
    }
    return true;
}

// The words for the library, canonical, and what the line's words say for the program.
bool canonical_words(Parse &p) {
    CommandLine &line = p.line;
    const State &st = p.st;
    static const char *const CHANNEL_WORDS[] = {nullptr, "-SWAP", "-MONO", "-LM", "-RM"};
    if (CHANNEL_WORDS[st.channels]) line.words.push_back(CHANNEL_WORDS[st.channels]);
    if (st.crc) line.words.push_back("-CRC");
    if (st.private_bit) line.words.push_back("-PRIVATE");
    if (st.copyright) line.words.push_back("-COPYRIGHT");
    if (st.copy) line.words.push_back("-COPY");
    if (st.del) line.words.push_back("-DELETE");
    if (!st.priority.empty()) line.words.push_back("-PRIO=" + st.priority);
    if (st.bitrate) {
        line.words.push_back("-BR");
        line.words.push_back(std::to_string(st.bitrate));
    }
    // --no-tags with a field of the tag: one of them cannot be what was meant.
    if (line.extra.count("--no-tags"))
        for (size_t k = 0; k < EXTRA_OPTION_COUNT; k++)
            if (EXTRA_OPTIONS[k].tag && line.extra.count(EXTRA_OPTIONS[k].name)) {
                p.error = std::string("--no-tags and ") + EXTRA_OPTIONS[k].name +
                          " contradict each other (no tag, or a tag with that in it?)";
                return false;
            }
    line.delete_source = st.del;
    line.bitrate_kbps = st.bitrate;
    line.single_channel = st.channels == MONO || st.channels == LEFTMONO || st.channels == RIGHTMONO;
    return true;
}

// What the files make of the line: a batch, one conversion, or a line that cannot be run.
bool check_files(Parse &p) {
    CommandLine &line = p.line;
    const char *refusal = nullptr;
    if (p.batch && !line.worker) {
        line.mode = CommandLine::BATCH;
        if (line.outdir.empty()) refusal = "a batch needs -o OUTDIR";
        for (const std::string &f : line.files)
            if (!refusal && f == "-") refusal = "a batch reads files, not the standard input";
        if (!refusal && line.files.empty()) refusal = "no file or folder to convert";
    } else if (line.files.empty()) {
        refusal = "no input file";
    } else if (line.worker && line.files.size() != 2) {
        refusal = "a worker converts exactly IN OUT";
    } else if (line.files.size() > 2) {
        p.error = "too many file names ('" + line.files[2] + "'); many files go to a folder with -o OUTDIR";
        return false;
    } else if (line.files.size() == 1 && line.files[0] == "-") {
        refusal = "the standard input needs an output name: svsound - OUT.mp3 (or - for the standard output)";
    }
    if (refusal) p.error = refusal;
    return !refusal;
}

// --help and --version win over everything else on the line, as in most programs.
bool help_or_version(const std::vector<std::string> &args, size_t first, CommandLine &line) {
    for (size_t i = first; i < args.size(); i++) {
        if (args[i] == "--help" || args[i] == "-h") line.mode = CommandLine::HELP;
        else if (args[i] == "--version") line.mode = CommandLine::VERSION;
        else continue;
        return true;
    }
    return false;
}

// A slip in a command (svsound recrod) would otherwise be a file that cannot be found. A path
// (./record, recrod.wav) is a file name that says so.
bool command_slip(const std::vector<std::string> &args, std::string &error) {
    if (args.empty() || args[0].empty() || args[0][0] == '-' || args[0].find_first_of("./\\") != std::string::npos ||
        names_a_file(args[0]))
        return false;
    for (const char *c : COMMANDS)
        if (distance(upper(args[0]), upper(c)) <= 2 && args[0].size() > 2) {
            error = "no command or file '" + args[0] + "'; did you mean " + c + "?";
            return true;
        }
    return false;
}

} // namespace

std::vector<std::string> program_option_spellings() {
    std::vector<std::string> names;
    for (const ProgramOption &o : OPTIONS) {
        if (o.short_name) names.push_back(o.short_name);
        if (o.long_name) names.push_back(o.long_name);
    }
    return names;
}

namespace {

// One option's lines: its spellings and value in a column of their own, its text wrapped to the
// width of the rest of --help beside them (below them when they are wider than the column).
void help_row(std::string &out, const std::string &left, const std::string &text) {
    const size_t column = 23, width = 88;
    std::string line = "  " + left;
    line += left.size() <= column - 4 ? std::string(column - line.size(), ' ') : "  ";
    bool empty = true;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(column, ' ');
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
        at = end + 1;
    }
    out += line + "\n";
}

std::string program_option_left(const ProgramOption &o) {
    std::string left = o.short_name ? o.short_name : "";
    if (o.long_name) left += (left.empty() ? "" : ", ") + std::string(o.long_name);
    for (const Alias &a : ALIASES)
        if (o.long_name && std::strcmp(a.means, o.long_name) == 0) left += std::string(", ") + a.spelling;
    return o.value ? left + " " + o.value : left;
}

} // namespace

std::string options_help(HelpGroup group) {
    std::string out;
    if (group == HELP_WORDS)
        for (const KeywordHelp &h : KEYWORD_HELP) {
            std::string left;
            for (const OptionWord &k : OPTION_WORDS)
                if (k.kind == h.kind && k.value == h.value) left += (left.empty() ? "-" : ", -") + std::string(k.word);
            help_row(out, left, h.help);
        }
    if (group == HELP_BATCH || group == HELP_PROGRAM)
        for (const ProgramOption &o : OPTIONS) {
            const char *text = group == HELP_BATCH ? o.batch_help : o.help;
            if (text) help_row(out, program_option_left(o), text);
        }
    for (size_t i = 0; i < EXTRA_OPTION_COUNT; i++) {
        const ExtraOption &o = EXTRA_OPTIONS[i];
        if (o.help && o.group == group)
            help_row(out, std::string(o.name) + (o.value ? std::string(" ") + o.value : ""), o.help);
    }
    return out;
}

bool parse_command_line(const std::vector<std::string> &args, CommandLine &line, std::string &error) {
    line = CommandLine();
    size_t first = 0;
    if (!args.empty() && args[0] == "--batch-worker") {
        // IN and OUT come first and are names whatever they look like (a folder may hold
        // -x.wav); the words after them are checked as any others.
        if (args.size() < 3) {
            error = "a worker converts exactly IN OUT";
            return false;
        }
        line.worker = true;
        line.quiet = true;
        line.files = {args[1], args[2]};
        first = 3;
    }
    if (help_or_version(args, first, line)) return true;
    if (first == 0 && command_slip(args, error)) return false;
    Parse p(args, line, error);
    for (p.i = first; p.i < args.size(); p.i++)
        if (!read_argument(p)) return false;
    return check_modes(p) && canonical_words(p) && check_files(p);
}

bool parse_words(const std::vector<std::string> &words, CommandLine &line, std::string &error) {
    std::vector<std::string> args{"--batch-worker", "IN", "OUT"};
    args.insert(args.end(), words.begin(), words.end());
    if (!parse_command_line(args, line, error)) {
        if (line.files.size() > 2) error = "'" + line.files[2] + "' is no word (the words choose the MP3)";
        return false;
    }
    if (!line.outdir.empty() || line.jobs) {
        error = "-o and -j belong to a batch of conversions";
        return false;
    }
    line.files.clear();
    return true;
}

std::vector<std::string> worker_arguments(const CommandLine &line, const std::string &in,
                                          const std::string &out) {
    std::vector<std::string> a{"--batch-worker", in, out};
    // The words are canonical; each is one of the library's, so none can be read as a file.
    a.insert(a.end(), line.words.begin(), line.words.end());
    for (const auto &e : line.extra) {
        bool takes_value = false;
        for (size_t k = 0; k < EXTRA_OPTION_COUNT; k++)
            if (e.first == EXTRA_OPTIONS[k].name) takes_value = EXTRA_OPTIONS[k].value != nullptr;
        a.push_back(takes_value ? e.first + "=" + e.second : e.first);
    }
    if (line.threads > 0) a.push_back("--threads=" + std::to_string(line.threads));
    a.push_back(line.coding == CODING_HIGH ? "--coding=high" : "--coding=classic");
    if (line.stereo == STEREO_JOINT) a.push_back("--mode=joint");
    if (line.stereo == STEREO_LR) a.push_back("--mode=stereo");
    return a;
}

} // namespace cli
