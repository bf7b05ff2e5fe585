// The program's own failure lines: what failed, on which file and why, said once. The input is
// looked at before the library opens it, so that a person reads the cause (a missing file, an
// empty one, text named .wav) rather than the library's terse line for hosts.
#pragma once

#include <string>

namespace cli {

// A file name as it may be printed on one line: control characters (a newline in a name,
// an escape sequence) are shown as \n, \t or \xNN, and a backslash as \\ (except on Windows,
// where it separates folders).
std::string printable(const std::string &name);

// Why a regular file, a folder or a missing path cannot be converted by the library's reader,
// or "" when it looks convertible; name is how the messages call it (or is a stream, which only reading tells). status gets the
// exit status that goes with the reason: 1 (input) or 2 (sample rate).
std::string input_problem(const char *path, const std::string &name, int &status);

// Why an existing file cannot be converted, given its first bytes (at most a few KiB) and
// its size when known (-1 for a stream): "" when it is a WAV file the library takes.
std::string content_problem(const unsigned char *head, size_t n, long long size, const std::string &name,
                            int &status);

// The system's reason why the output cannot be created, found after the fact (the library
// reports the failure by its result alone).
std::string create_problem(const std::string &out);

// The system's reason why writing out failed, where it can be found ("" otherwise).
std::string write_problem(const std::string &out);

} // namespace cli
