// The output file on POSIX systems: unnamed until complete where Linux offers O_TMPFILE, else a
// temporary name of this process (OUT.part.PID.N) that it creates exclusively.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frontend/files/convert_file.h"
#include "frontend/files/messages.h"
#include "frontend/files/output_forms.h"
#include "platform/files.h"

namespace svs::files {

// --- the registry of this process's temporary files ---------------------------------------

namespace {

TemporaryRegistry<char, 4200> temporaries;

std::string reason() { return std::strerror(errno); }

// The file a chain of symbolic links ends at (which need not exist yet).
std::string link_target(const std::string &path) {
    std::vector<char> target(4096 + 1);
    return platform_link_target(path.c_str(), target.data(), target.size()) ? std::string(target.data()) : path;
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Distinguishes the temporary names of one process.
std::atomic<unsigned long> name_sequence{0};

// Removes the temporary files beside path that a conversion killed outright left:
// path.part.PID.N whose process is gone. Names without a process id may belong to a
// conversion still running in another host of the library, and are left alone.
void remove_stale_beside(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".part.";
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    while (const dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        char *end = nullptr;
        const long pid = std::strtol(name + prefix.size(), &end, 10);
        if (pid <= 0 || *end != '.' || pid == static_cast<long>(getpid())) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // alive, or not ours to ask
        unlinkat(dirfd(d), name, 0);
    }
    closedir(d);
}

// Creates a temporary file beside path that no one else has: path.part.PID.N, the name of
// this process. Returns the descriptor, or -1 with errno set.
int create_beside(const std::string &path, uint32_t mode, std::string &name) {
    remove_stale_beside(path);
    for (int tries = 0; tries < 100; tries++) {
        name = path + ".part." + std::to_string(static_cast<unsigned long>(getpid())) + "." +
               std::to_string(++name_sequence);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

#ifdef O_TMPFILE
// Gives an unnamed file the name `name`; false with errno set (EEXIST when it is taken).
bool link_unnamed(int fd, const std::string &name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    const int first = errno;
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) errno = first;
    return false;
}
#endif

} // namespace

bool output_send(Output &out, const unsigned char *p, size_t n, std::string &why) {
    if (write_all(out.fd, p, n)) return true;
    why = reason();
    return false;
}

void remove_own_temporaries() {
    temporaries.erase_all([](const char *name) { unlink(name); });
}

// --- the output ---------------------------------------------------------------------------

bool output_open(Output &out, const char *path, std::string &why) {
    out = Output();
    out.pending.reserve(1 << 16);
    if (std::strcmp(path, "-") == 0) {
        // A closed pipe must come back as a failed write (the input is then kept), not as a
        // signal that ends the process before it can say so.
        std::signal(SIGPIPE, SIG_IGN);
        out.fd = STDOUT_FILENO;
        out.direct = out.is_stdout = true;
        out.final_path = "-";
        return true;
    }
    out.final_path = link_target(path);
    struct stat st;
    if (stat(out.final_path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Devices and pipes take the stream as it comes.
            out.fd = open(out.final_path.c_str(), O_WRONLY | O_CLOEXEC);
            if (out.fd < 0) {
                why = reason();
                return false;
            }
            out.direct = true;
            return true;
        }
        out.replaces = true;
        out.mode = st.st_mode & 07777;
    } else {
        out.mode = 0666; // less the umask, as for any new file
    }
    const std::string folder = folder_of(out.final_path);
#ifdef O_TMPFILE
    // SVSOUND_NAMED_TEMPORARY=1 takes the way of systems without unnamed files, so that the
    // tests see it work here too.
    static const bool named_only = std::getenv("SVSOUND_NAMED_TEMPORARY") != nullptr;
    out.fd = named_only ? -1 : open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, out.replaces ? out.mode : 0666);
    if (named_only) errno = EOPNOTSUPP;
    if (out.fd >= 0) {
        out.unnamed = true;
        if (out.replaces) {
            fchmod(out.fd, out.mode);
            if (fchown(out.fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
                // Another group is not ours to give: the file keeps the folder's.
            }
        }
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        why = reason();
        return false;
    }
#endif
    std::string name;
    out.fd = create_beside(out.final_path, out.replaces ? out.mode : 0666, name);
    if (out.fd >= 0) {
        out.temp_path = name;
        out.slot = temporaries.add(name);
        if (out.replaces) fchmod(out.fd, out.mode);
        return true;
    }
    const int err = errno;
    why = reason();
    // No file can be made in the folder. Writing over a file that is there would destroy it
    // if the conversion failed or were stopped: the stream goes elsewhere, or nowhere.
    if (err == EACCES || err == EPERM || err == EROFS)
        why += "; the folder '" + printable(folder) + "' is not writable (-o DIR writes the MP3 elsewhere)";
    return false;
}

bool output_overwrite(Output &out, uint64_t offset, const void *data, size_t n, bool &rewritten, std::string &why) {
    rewritten = false;
    if (!output_flush(out, why)) return false;
    struct stat st;
    if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const int flags = fcntl(out.fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND)) return true;
    // The stream began where the descriptor stood when it was opened (the standard output
    // may have been written before): its end now, less what this output wrote.
    const off_t end = lseek(out.fd, 0, SEEK_CUR);
    if (end < 0 || static_cast<uint64_t>(end) < out.written) return true;
    const uint64_t at = static_cast<uint64_t>(end) - out.written + offset;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(out.fd, p + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            why = reason();
            return false;
        }
        done += static_cast<size_t>(w);
    }
    rewritten = true;
    return true;
}

bool output_commit(Output &out, std::string &why) {
    if (!output_flush(out, why)) {
        output_discard(out);
        return false;
    }
    if (out.is_stdout) {
        // The standard output is closed here so that a failure of its close is seen before the
        // input may go; /dev/null takes its place for anything printed later.
        const int r = close(STDOUT_FILENO);
        const int err = errno;
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0 && null != STDOUT_FILENO) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        out.fd = -1;
        if (r != 0 && err != EINTR) {
            errno = err;
            why = reason();
            return false;
        }
        return true;
    }
    if (out.direct) {
        const int r = close(out.fd);
        out.fd = -1;
        if (r != 0) why = reason();
        return r == 0;
    }
#ifdef O_TMPFILE
    if (out.unnamed) {
        // A new output gets its name at once; one that replaces a file is linked under a
        // temporary name first and renamed over it, so the old file stays until the new one
        // is whole.
        if (!out.replaces) {
            if (link_unnamed(out.fd, out.final_path)) {
                const int r = close(out.fd);
                out.fd = -1;
                if (r == 0) return true;
                why = reason();
                unlink(out.final_path.c_str());
                return false;
            }
            if (errno != EEXIST) {
                why = reason();
                output_discard(out);
                return false;
            }
            // Made meanwhile by someone else: replaced, as an output named explicitly is.
        }
        for (int tries = 0; tries < 100; tries++) {
            out.temp_path = out.final_path + ".part." + std::to_string(static_cast<unsigned long>(getpid())) + "." +
                            std::to_string(++name_sequence);
            out.slot = temporaries.add(out.temp_path);
            if (link_unnamed(out.fd, out.temp_path)) break;
            const int err = errno;
            temporaries.remove(out.slot);
            out.slot = -1;
            out.temp_path.clear();
            if (err != EEXIST) {
                errno = err;
                why = reason();
                output_discard(out);
                return false;
            }
        }
        if (out.temp_path.empty()) {
            why = "no temporary name is free";
            output_discard(out);
            return false;
        }
    }
#endif
    const int r = close(out.fd);
    out.fd = -1;
    bool ok = r == 0;
    if (!ok) why = reason();
    if (ok && rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) {
        why = reason();
        ok = false;
    }
    if (!ok) unlink(out.temp_path.c_str());
    temporaries.remove(out.slot);
    out.slot = -1;
    return ok;
}

void output_discard(Output &out) {
    if (out.is_stdout) {
        out.fd = -1;
        return;
    }
    if (out.fd >= 0) close(out.fd); // an unnamed file vanishes with its last descriptor
    out.fd = -1;
    if (!out.direct && !out.temp_path.empty()) unlink(out.temp_path.c_str());
    temporaries.remove(out.slot);
    out.slot = -1;
    out.pending.clear();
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
    why = reason();
    return false;
}

} // namespace svs::files
