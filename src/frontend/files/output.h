// The program's side of the output (frontend/output.h, with the program's rules), and the few
// other file services of the front end for files: reading and removing by UTF-8 names, the
// conversion's priority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/output.h"
#include "frontend/priority.h"

namespace svs::files {

using svs::Output;
using svs::output_commit;
using svs::output_discard;
using svs::output_overwrite;
using svs::output_write;

// The program's output rules: UTF-8 names, the standard output as "-", an unnamed file where
// the system has one, else OUT.part.PID.N with N across the process (on Windows OUT.part
// first), stale ones removed and every temporary file registered for the signal handlers.
constexpr svs::OutputRules PROGRAM_OUTPUT = {svs::PATH_UTF8,
#ifdef _WIN32
                                             true,
#else
                                             false,
#endif
                                             true, true, false, true, false, true, true, true, 0};

// Opens path ("-": the standard output) for the program. false with why set when it cannot.
inline bool output_open(Output &out, const char *path, std::string &why) {
    return svs::output_open(out, path, PROGRAM_OUTPUT, why);
}

// Opens a file for reading by its UTF-8 name (wide names on Windows); null with errno set.
std::FILE *open_for_reading(const char *path);

// Removes a file by its UTF-8 name; false with the reason in why.
bool remove_file(const char *path, std::string &why);

// Sets the priority the conversion runs at on the calling thread, by the names of -PRIO=
// (HIGHEST HIGHER NORMAL LOWER LOWEST IDLE; null: LOWEST, as the library does). false for a name
// that is none of these.
// Raising it without the privilege goes as high as the system allows.
inline bool set_conversion_priority(const char *name) {
    if (!svs::priority_known(name)) return false;
    svs::set_priority(name);
    return true;
}

} // namespace svs::files
