// File services where there is no Windows: identity by device and inode, the temporary folder
// from TMPDIR, exclusive creation with open(2), replacement by rename.
#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace svs {

int platform_file_identity(const char *path, PathText, FileIdentity &id) {
    struct stat st;
    if ((path ? stat(path, &st) : fstat(STDIN_FILENO, &st)) != 0) return 0;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    id.regular = S_ISREG(st.st_mode) ? 1 : 0;
    return 1;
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

int platform_link_target(const char *path, char *target, size_t size) {
    std::string p = path;
    bool resolved = false;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(p.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0) break;
        const std::string link(buffer.data(), static_cast<size_t>(n));
        if (link[0] == '/') {
            p = link;
        } else {
            const size_t slash = p.rfind('/');
            p = slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
        }
        resolved = true;
    }
    if (!resolved || p.size() >= size) return 0;
    std::memcpy(target, p.c_str(), p.size() + 1);
    return 1;
}

OutputKind platform_output_kind(const char *path) {
    struct stat info;
    if (lstat(path, &info) != 0) return errno == ENOENT ? OUTPUT_FILE : OUTPUT_DIRECT;
    // A link left here could not be resolved (platform_link_target): it is written through.
    return S_ISREG(info.st_mode) ? OUTPUT_FILE : OUTPUT_DIRECT;
}

int platform_create_new(const char *path, const char *like, FILE **file) {
    mode_t mode = 0666; // narrowed by the umask, as for any new file
    struct stat info;
    const bool keep_mode = like && stat(like, &info) == 0;
    if (keep_mode) mode = info.st_mode & 07777;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return 0;
        // A name too long for the folder is refused like the folder itself: the output's own
        // name may still fit.
        return errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG ? -1 : -2;
    }
    // The umask must not narrow the mode of the file being replaced.
    if (keep_mode) (void)!fchmod(fd, mode);
    *file = fdopen(fd, "wb");
    if (!*file) {
        close(fd);
        unlink(path);
        return -2;
    }
    return 1;
}

int platform_replace(const char *from, const char *to) { return std::rename(from, to) == 0; }

unsigned long platform_process_id() { return static_cast<unsigned long>(getpid()); }

int platform_is_seekable(FILE *file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

int platform_seek_forward(FILE *file, uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX)) return 0;
    return fseeko(file, static_cast<off_t>(n), SEEK_CUR) == 0;
}


} // namespace svs
