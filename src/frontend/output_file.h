// The MP3 output of a conversion. A regular file is written under a temporary name in the same
// folder and put in place only once it is complete and closed, so a failed or interrupted
// conversion never leaves a cut stream at the output path and never damages a file already
// there. Devices and pipes are written directly.
//
// The temporary name is the output path followed by ".part" (take.mp3.part). When that name is
// taken, by another conversion to the same path for instance, the name is the output path
// followed by ".part.", the process id, "." and a counter (take.mp3.part.4711.1). Where no file
// can be created beside the output, a file already at the path is never written over: the
// conversion fails. A new output whose temporary name cannot be made (too long, say) is created
// at its own name.
#pragma once

#include <cstdio>

#include "frontend/convert.h"

namespace svs {

constexpr char TEMP_SUFFIX[] = ".part";

struct OutputFile {
    FILE *file;
    int direct;                       // written at its own path
    int own_name;                     // created new at its own path, which is its temporary name
    char path[PATH_BUFFER];           // where the stream belongs
    char temp_path[PATH_BUFFER + 48]; // where it is written meanwhile, when not direct
};

// Opens the output for writing. Returns 1, or 0 when no file could be created.
int output_open(OutputFile &out, const char *path);

// Closes the output and puts it in place. Returns 1 when the whole stream is at its path; 0
// when the close or the rename failed, and then the temporary file is gone and any file that
// was at the path is as it was.
int output_commit(OutputFile &out);

// Closes the output after a failure and removes the temporary file. A direct output is left as
// far as it was written.
void output_discard(OutputFile &out);

} // namespace svs
