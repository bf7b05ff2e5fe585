// The front end's questions about files, on POSIX systems.
#include "frontend/files/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/files/output.h"

namespace svs::files {

bool file_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool is_regular_file(const char *path) {
    struct stat st;
    // stat follows links: a link to a regular file counts, a dangling one does not, though
    // file_exists reports it.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE *open_for_reading(const char *path) { return std::fopen(path, "rb"); }


bool remove_file(const char *path, std::string &why) {
    // Removes a link itself, not its target.
    if (unlink(path) == 0) return true;
    // errno is read at once, before another call can change it.
    why = std::strerror(errno);
    return false;
}

} // namespace svs::files
