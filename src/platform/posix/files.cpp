// File services where there is no Windows: identity by device and inode, the temporary folder
// from TMPDIR.
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace svs {

int platform_same_file(const char *a, const char *b) {
    struct stat first, second;
    const int got_first = a ? stat(a, &first) : fstat(STDIN_FILENO, &first);
    if (got_first != 0 || !b || stat(b, &second) != 0) return 0;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void platform_binary_stdin() {} // POSIX streams never translate

int platform_temp_folder(char *folder, size_t size) {
    if (size == 0) return 0;
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    const size_t length = std::strlen(dir);
    const bool has_separator = dir[length - 1] == '/';
    const int n = std::snprintf(folder, size, "%s%s", dir, has_separator ? "" : "/");
    if (n < 0 || static_cast<size_t>(n) >= size) {
        folder[0] = '\0';
        return 0;
    }
    return 1;
}

int platform_file_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int platform_delete_file(const char *path) {
    struct stat st;
    return unlink(path) == 0 || lstat(path, &st) != 0;
}

} // namespace svs
