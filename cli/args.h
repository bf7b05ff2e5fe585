// The svsound command line: every word is one of the library's option words (in any case),
// an option of the program, or a file name; anything else is refused before a file is touched.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "svsound.h"

namespace cli {

// The paragraphs of --help that list options, each written from the table the parser reads:
// a batch's options, the library's words, the program's options, the bitrate modes, tags and
// samples.
enum HelpGroup { HELP_BATCH, HELP_WORDS, HELP_PROGRAM, HELP_VBR, HELP_TAGS };

// Options of the program that take part in a conversion beyond the library's words (the tags
// of the output and the treatment of deep samples). They are listed in one table so that the
// parser, --help and the batch's workers all know them; the conversion reads their values from
// CommandLine::extra by name.
struct ExtraOption {
    const char *name;    // "--title"
    const char *value;   // the value's name in --help ("TEXT"), or nullptr for a plain flag
    const char *help;    // one line for --help; nullptr leaves the option out of it
    // Checks a value; returns false and fills why to refuse it (64). nullptr takes any value.
    bool (*check)(const std::string &value, std::string &why);
    bool tag = false;    // a field or the picture of the output's tag, which --no-tags refuses
    int group = HELP_TAGS; // the paragraph of --help it stands in
};
extern const ExtraOption EXTRA_OPTIONS[];
extern const size_t EXTRA_OPTION_COUNT;

// The codings and stereo choices: the library's (SVS_CODING_, SVS_STEREO_) by shorter names.
constexpr int CODING_CLASSIC = SVS_CODING_CLASSIC, CODING_HIGH = SVS_CODING_HIGH;
constexpr int STEREO_AUTO = SVS_STEREO_AUTO, STEREO_LR = SVS_STEREO_LR, STEREO_JOINT = SVS_STEREO_JOINT;

// The coding of the program when --coding is not given.
constexpr int DEFAULT_CODING = CODING_HIGH;

struct CommandLine {
    enum Mode { CONVERT, BATCH, HELP, VERSION } mode = CONVERT;
    bool worker = false;            // a batch's worker process: IN OUT and the words
    std::vector<std::string> files; // in the order given; "-" is the standard input or output
    // The library's words, in their canonical spelling (-BR 192, -MONO, -CRC, -PRIO=IDLE...),
    // ready for WAVtoMP3. Program spellings (-b 192, -m mono, --crc) are translated into them.
    std::vector<std::string> words;
    bool quiet = false, force = false;
    bool delete_source = false; // -DELETE or -DEL among the words
    int bitrate_kbps = 0;       // 0: not given (the library's default: 128 stereo, 64 mono)
    bool single_channel = false; // a channel word that makes the stream mono (-MONO -LM -RM)
    std::string outdir;         // -o: a batch
    int jobs = 0;               // -j: 0 for the number of processors
    int threads = 0;            // --threads: of one conversion; 0 for the default
    int coding = DEFAULT_CODING; // --coding: CODING_CLASSIC or CODING_HIGH
    int stereo = STEREO_AUTO;   // -m joint (STEREO_JOINT), -m stereo (STEREO_LR)
    std::map<std::string, std::string> extra; // EXTRA_OPTIONS given: name -> value ("" for flags)
};

// Parses the arguments after the program's name. Returns true and fills line, or false with
// the first line of the message to print (after "svsound: "), e.g. "unknown option '-MONOO';
// did you mean -MONO?". The caller exits 64 then.
bool parse_command_line(const std::vector<std::string> &args, CommandLine &line, std::string &error);

// The words alone, as svsound record takes them for its MP3: the same words and spellings,
// and no file name among them. line.words gets them canonical.
bool parse_words(const std::vector<std::string> &words, CommandLine &line, std::string &error);

// The arguments that hand a batch's conversion to a worker process: --batch-worker IN OUT,
// the canonical words and the extra options, so that the worker converts as the batch was asked.
std::vector<std::string> worker_arguments(const CommandLine &line, const std::string &in,
                                          const std::string &out);

// IN with its extension replaced by .mp3 (or .mp3 added when it has none): the output of
// "svsound IN" alone.
std::string default_output_name(const std::string &in);

// The closest of the known spellings to word when one is near enough to be a slip, else "".
std::string closest_option(const std::string &word);

// Every spelling the parser knows (the library's words, the program's options, the extra
// options, the aliases), in the order closest_option weighs them: what --help and the manual
// page must show.
std::vector<std::string> known_spellings();

// The spellings of the table of the program's own options (-b, --bitrate, -o...).
std::vector<std::string> program_option_spellings();

// The lines of --help for the options of group: their spellings and value, and their text
// wrapped beside them.
std::string options_help(HelpGroup group);

// The rate in Hz that --resample asks for ("44.1", "48", "32000"...), 0 for none of the three
// rates an MPEG-1 stream has.
int resample_rate(const std::string &khz);

} // namespace cli
