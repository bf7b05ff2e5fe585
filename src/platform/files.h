// File services of the conversion beyond the standard streams: exclusive creation, replacing a
// file in one step, telling regular files from devices and pipes, and 64-bit skipping.
#pragma once

#include <cstdint>
#include <cstdio>

namespace svs {

// What an output path names.
enum OutputKind {
    OUTPUT_FILE,   // nothing yet, or a regular file: written aside and put in place when done
    OUTPUT_DIRECT, // a device, a pipe, a link, or what cannot be examined: written as it is
};
OutputKind platform_output_kind(const char *path);

// Creates path exclusively and opens it for binary writing; an existing file of that name is
// never opened. like, when not null, names an existing file whose permissions the new file
// takes (a replaced output keeps them). Returns 1 with file set, 0 when the name is taken,
// -1 when the folder refuses this new file (permissions, a read-only volume, a name too long),
// -2 on any other failure.
int platform_create_new(const char *path, const char *like, FILE **file);

// Puts from in the place of to, replacing any file there, in one step. Returns 1 on success.
int platform_replace(const char *from, const char *to);

// The process id, for names that must differ between processes.
unsigned long platform_process_id();

// 1 when the stream reads a regular file, whose position can be moved.
int platform_is_seekable(FILE *file);

// Moves the position of a seekable stream n bytes forward, for any n below 2^63. Returns 1
// on success.
int platform_seek_forward(FILE *file, uint64_t n);

} // namespace svs
