// The svsound program's command line: any arguments. What it accepts it hands the library as
// canonical words, and the library must read every one of them (a word it stops at would be
// ignored, the very fault the strict command line exists to prevent); the words read back the
// same, and a batch's worker gets the same conversion.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "frontend/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Arguments are separated by NUL bytes; at most 32 of them.
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() <= 32; i++) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    cli::CommandLine line;
    std::string error;
    if (!cli::parse_command_line(args, line, error)) {
        if (error.empty()) __builtin_trap(); // a refusal always says why
        return 0;
    }
    if (line.mode == cli::CommandLine::HELP || line.mode == cli::CommandLine::VERSION) return 0;

    // The library reads all of the words, and they give what the line asked for.
    std::vector<std::string> words = line.words;
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    svs::ConversionOptions o;
    svs::reset_options(o);
    const int used = svs::parse_options(o, static_cast<int>(argv.size()), argv.data());
    if (used != static_cast<int>(argv.size())) __builtin_trap();
    if ((o.delete_source == 1) != line.delete_source) __builtin_trap();
    if (line.bitrate_kbps ? o.bitrate_kbps != line.bitrate_kbps : o.bitrate_kbps != -1) __builtin_trap();
    const bool single = o.channel_mode == svs::MONO || o.channel_mode == svs::LEFTMONO ||
                        o.channel_mode == svs::RIGHTMONO;
    if (single != line.single_channel) __builtin_trap();

    // A worker reads back the same conversion.
    cli::CommandLine back;
    std::string why;
    const std::vector<std::string> worker = cli::worker_arguments(line, "in.wav", "out.mp3");
    if (!cli::parse_command_line(worker, back, why)) __builtin_trap();
    if (back.words != line.words || back.extra != line.extra || back.threads != line.threads || back.files.size() != 2)
        __builtin_trap();
    return 0;
}
