// The program's own failure lines: what failed, on which file and why, said once, so that a
// person reads the cause (an empty file, text named .wav, a format the program cannot take)
// rather than the library's terse line for hosts.
#pragma once

#include <cstdint>
#include <string>

namespace svs::files {

// A file name as it may be printed on one line: control characters (a newline in a name,
// an escape sequence) are shown as \n, \t or \xNN, and a backslash as \\ (except on Windows,
// where it separates folders).
std::string printable(const std::string &name);

// Why an existing file that no reader takes cannot be converted, given its first bytes (at most
// a few KiB) and its size when known (-1 for a stream): what they say the file is; "" for a
// RIFF WAVE file, whose reader's own reason stands.
std::string content_problem(const unsigned char *head, size_t n, long long size);

} // namespace svs::files
