// The front end's questions about files, on POSIX systems.
#include "frontend/files/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frontend/files/output.h"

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

std::FILE *open_for_reading(const char *path) { return std::fopen(path, "rb"); }

bool set_conversion_priority(const char *name) {
    struct Level {
        const char *name;
        int nice;
    };
    // The nice values the library gives its priority names where there is no Windows.
    static const Level levels[] = {{"HIGHEST", -10}, {"HIGHER", -5}, {"NORMAL", 0},
                                   {"LOWER", 5},     {"LOWEST", 10}, {"IDLE", 19}};
    if (!name) name = "LOWEST";
    for (const Level &l : levels) {
        if (std::strcmp(l.name, name) != 0) continue;
        // Linux keeps a nice value per thread; without the right to raise it, it stays.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), l.nice);
        return true;
    }
    return false;
}

bool remove_file(const char *path, std::string &why) {
    if (unlink(path) == 0) return true;
    why = std::strerror(errno);
    return false;
}

} // namespace svs::files
