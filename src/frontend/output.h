// The output file of a conversion, for WAVtoMP3 and for the front end for files alike: what
// differs between them (how the temporary file is named, where bytes go, what a folder that
// refuses new files leads to, how names are read) is an OutputRules record.
//
// A regular file (new or replaced) is written where nobody sees it until it is complete: an
// unnamed file in the output's folder where the system has them and the rules take them
// (O_TMPFILE on Linux), linked under the final name once closed without error; else a file
// created exclusively beside the output and put in place over it in one step. A replaced file
// keeps its permissions. An output that is a symbolic link is written beside the link's target
// and put in place over the target, so the link stays a link. Devices and pipes, and the
// standard output, are written directly.
//
// Temporary names: OUT.part first when the rules say so (part_first), then OUT.part.PID.N, with
// N counting from 1 in each open or across the process (process_numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace svs {

struct OutputRules {
    PathText names;             // how the paths are read (WAVtoMP3's native names, UTF-8)
    bool part_first;            // OUT.part tried before the numbered names
    bool process_numbers;       // N counts across the process, not from 1 in each open
    bool unnamed;               // an unnamed file where the system has them
    bool own_name;              // when no file can be made beside the output, a new output is
                                // created at its own name (an existing one is never written over)
    bool dash_is_stdout;        // "-" names the standard output
    bool stdio;                 // the caller writes through the C stream (file) itself; else
                                // output_write gathers the bytes and hands them to the system
    bool remove_stale;          // temporary files of processes that are gone are removed first
    bool register_temporaries;  // for the signal handlers (platform_register_temporary)
    bool keep_attributes;       // a replaced file's attributes and security carry over (Windows)
    size_t path_limit;          // the final path must be shorter (0: any length)
};

// WAVtoMP3's output: OUT.part, else OUT.part.PID.N from 1; written through the C stream; its
// own name where the folder refuses new files and nothing is there yet.
constexpr OutputRules WAVTOMP3_OUTPUT = {PATH_NATIVE, true,  false, false, true, false,
                                         true,        false, false, false, 260};

struct Output {
    FILE *file = nullptr;   // the stream (the caller's to write when rules.stdio)
    bool direct = false;    // written at its own path (or the standard output)
    bool is_stdout = false;
    bool unnamed = false;   // an unnamed file, named only at the commit
    bool own_name = false;  // created new at its own path, which is its temporary name
    bool replaces = false;  // a file was at final_path when the output was opened
    bool folder_refused = false; // the open failed because the folder takes no new file
    int slot = -1;          // its entry in the registry of temporary files
    std::string final_path; // where the stream belongs (a link's target, resolved)
    std::string temp_path;  // the named temporary file, when there is one
    std::string folder;     // the folder of final_path
    std::vector<unsigned char> pending; // bytes not yet handed to the system
    uint64_t written = 0;   // bytes given to output_write
    OutputRules rules = WAVTOMP3_OUTPUT;
};

// Opens path for writing. false with why set when it cannot (folder_refused tells a folder
// that takes no new file); the system's error code is left as it was.
bool output_open(Output &out, const char *path, const OutputRules &rules, std::string &why);

// Writes all n bytes (rules without stdio); false with why set on failure.
bool output_write(Output &out, const void *data, size_t n, std::string &why);

// Writes n bytes over what was written at offset (from the start of this output's stream)
// when the output can seek; the bytes still waiting are written first. rewritten is false,
// with nothing changed, for an output that cannot (a pipe, a device, an output opened for
// appending). false with why set when a write failed.
bool output_overwrite(Output &out, uint64_t offset, const void *data, size_t n, bool &rewritten, std::string &why);

// Closes the output and puts it in place. true when the whole stream is at its path; false
// with why set, and then no temporary file is left and a file that was at the path is as it
// was.
bool output_commit(Output &out, std::string &why);

// Closes after a failure: the temporary file goes, a direct output stays as far as written.
void output_discard(Output &out);

// The temporary file an open of path with rules (which number per open, as WAVtoMP3's do)
// would write now: the first of its names that is free, beside the link's target when path is
// a link; "" when none is.
std::string output_temporary_name(const char *path, const OutputRules &rules);

} // namespace svs
