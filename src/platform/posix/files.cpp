// File services where there is no Windows: identity by device and inode, the temporary folder
// from TMPDIR, exclusive creation with open(2), unnamed files (O_TMPFILE) on Linux, replacement
// by rename, the registry of temporary files for the signal handlers.
#include "platform/files.h"
#include "platform/temporaries.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

int platform_file_exists(const char *path, PathText) {
    struct stat st;
    return stat(path, &st) == 0;
}

int platform_delete_file(const char *path, PathText) {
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

OutputKind platform_output_kind(const char *path, PathText) {
    struct stat info;
    // A name too long to look at is a new file whose creation will say so.
    if (lstat(path, &info) != 0) return errno == ENOENT || errno == ENAMETOOLONG ? OUTPUT_FILE : OUTPUT_DIRECT;
    if (S_ISDIR(info.st_mode)) return OUTPUT_FOLDER;
    // A link left here could not be resolved (platform_link_target): it is written through.
    return S_ISREG(info.st_mode) ? OUTPUT_FILE : OUTPUT_DIRECT;
}

FILE *platform_open_direct(const char *path, PathText text) {
    if (text == PATH_NATIVE) return std::fopen(path, "wb");
    // What is there (a device, a pipe) is opened as it is, never created or cut, and not
    // handed to programs this process starts.
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

int platform_create_new(const char *path, const char *like, FILE **file, PathText) {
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

int platform_create_unnamed(const char *folder, const char *like, FILE **file) {
#if defined(O_TMPFILE) && defined(__linux__)
    // SVSOUND_NAMED_TEMPORARY=1 takes the way of systems without unnamed files, so that the
    // tests see it work here too.
    static const bool named_only = std::getenv("SVSOUND_NAMED_TEMPORARY") != nullptr;
    if (named_only) return 0;
    struct stat info;
    const bool keep_mode = like && stat(like, &info) == 0;
    const int fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, keep_mode ? info.st_mode & 07777 : 0666);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? -1 : 0;
    if (keep_mode) {
        (void)!fchmod(fd, info.st_mode & 07777);
        // Another group is not ours to give: the file then keeps the folder's.
        (void)!fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    *file = fdopen(fd, "wb");
    if (*file) return 1;
    close(fd);
    return -1;
#else
    (void)folder, (void)like, (void)file;
    return 0;
#endif
}

int platform_name_unnamed(FILE *file, const char *name) {
#if defined(O_TMPFILE) && defined(__linux__)
    const int fd = fileno(file);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 1;
    if (errno == EEXIST) return 0;
    const int first = errno;
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 1;
    if (errno != EEXIST) errno = first;
    return 0;
#else
    (void)file, (void)name;
    errno = ENOTSUP;
    return 0;
#endif
}

int platform_replace(const char *from, const char *to, PathText, int) { return std::rename(from, to) == 0; }

void platform_remove_stale_temporaries(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
    const std::string prefix = std::string(slash ? slash + 1 : path) + ".part";
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    while (const dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const long pid = platform_temporary_owner(name + prefix.size());
        if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // alive, or not ours to ask
        unlinkat(dirfd(d), name, 0);
    }
    closedir(d);
}

namespace {
TemporaryRegistry<char, 4200> temporaries;
} // namespace

int platform_register_temporary(const char *name, PathText) { return temporaries.add(name); }
void platform_unregister_temporary(int slot) { temporaries.remove(slot); }
void platform_remove_registered() {
    temporaries.erase_all([](const char *name) { unlink(name); });
}

int platform_write_all(FILE *file, const void *data, size_t n) {
    const int fd = fileno(file);
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return 0;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

int platform_write_at(FILE *file, uint64_t written, uint64_t offset, const void *data, size_t n, int &rewritten) {
    rewritten = 0;
    if (std::fflush(file) != 0) return 0;
    const int fd = fileno(file);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND)) return 1;
    // The stream began where the descriptor stood when it was opened (the standard output
    // may have been written before): its end now, less what was written since.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || static_cast<uint64_t>(end) < written) return 1;
    const uint64_t at = static_cast<uint64_t>(end) - written + offset;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    rewritten = 1;
    return 1;
}

void platform_stdout_for_binary() {
    // A closed pipe must come back as a failed write (the input is then kept), not as a
    // signal that ends the process before it can say so.
    std::signal(SIGPIPE, SIG_IGN);
}

int platform_close_stdout() {
    // A failure of the close is seen before the input may go; /dev/null takes the standard
    // output's place for anything printed later.
    const int r = close(STDOUT_FILENO);
    const int err = errno;
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && null != STDOUT_FILENO) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    errno = err;
    return r == 0 || err == EINTR;
}

std::string platform_error_text() { return std::strerror(errno); }

unsigned long platform_process_id() { return static_cast<unsigned long>(getpid()); }

int platform_is_seekable(FILE *file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

int platform_regular_size(FILE *file, uint64_t &size) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    size = static_cast<uint64_t>(st.st_size);
    return 1;
}

int platform_seek_forward(FILE *file, uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX)) return 0;
    return fseeko(file, static_cast<off_t>(n), SEEK_CUR) == 0;
}


} // namespace svs
