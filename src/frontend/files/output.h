// The output file of a conversion, owned by the program from creation to its final name.
//
// A regular file (new or replaced) is written where nobody sees it until it is complete: on
// Linux an unnamed file in the output's folder (O_TMPFILE), linked under the final name once
// closed without error; elsewhere, or where the file system has no unnamed files, a file this
// process creates exclusively beside the output (OUT.part.PID.N on POSIX, OUT.part or
// OUT.part.PID.N on Windows) and renames over the output; such files that a killed process left
// are removed by the next conversion to the same output. A replaced file keeps its permissions. An output that
// is a symbolic link is written beside the link's target and renamed over the target, so the
// link stays a link. Devices and pipes, and the standard output, are written directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace svs::files {

struct Output {
    int fd = -1;         // POSIX descriptor (Windows: unused)
    void *handle = nullptr; // Windows file handle
    bool direct = false; // written at its own path (or the standard output)
    bool is_stdout = false;
    bool unnamed = false; // an O_TMPFILE file, named only at the commit
    int slot = -1;       // its entry in the registry of this process's temporary files
    std::string final_path; // where the stream belongs (a link's target, resolved)
    std::string temp_path;  // the named temporary file, when there is one
    bool replaces = false;  // a file was at final_path when the output was opened
    uint32_t mode = 0;      // the permissions to give it
    std::vector<unsigned char> pending; // bytes not yet handed to the system
    uint64_t written = 0; // bytes given to output_write
};

// Opens path ("-": the standard output) for writing. false with why set when it cannot.
bool output_open(Output &out, const char *path, std::string &why);

// Writes all n bytes; false with why set on failure.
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

// Opens a file for reading by its UTF-8 name (wide names on Windows); null with errno set.
std::FILE *open_for_reading(const char *path);

// Removes a file by its UTF-8 name; false with the reason in why.
bool remove_file(const char *path, std::string &why);

// Sets the priority the conversion runs at on the calling thread, by the names of -PRIO=
// (HIGHEST HIGHER NORMAL LOWER LOWEST IDLE; null: LOWEST, as the library does). false for a name
// that is none of these.
bool set_conversion_priority(const char *name);

} // namespace svs::files
