// The front end's questions about files, on POSIX systems.
#include "frontend/files/system.h"

#include <sys/stat.h>

namespace svs::files {

bool file_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool is_regular_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace svs::files
