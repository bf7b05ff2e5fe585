#include "frontend/output.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace svs {

namespace {

// Numbered names are tried this many times: each is taken only by a conversion that is still
// running or was killed, so a handful is plenty.
constexpr int NUMBERED_TRIES = 100;

// Distinguishes the temporary names of one process (rules.process_numbers).
std::atomic<unsigned long> name_sequence{0};

// The file a chain of symbolic links ends at (which need not exist yet).
std::string link_target(const char *path) {
    std::vector<char> target(4096 + 1);
    return platform_link_target(path, target.data(), target.size()) ? std::string(target.data()) : path;
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The temporary name of try k (from 0) beside the output.
std::string temporary_name(const Output &out, int k) {
    if (out.rules.part_first && k == 0) return out.final_path + ".part";
    const unsigned long n = out.rules.process_numbers ? ++name_sequence
                                                      : static_cast<unsigned long>(out.rules.part_first ? k : k + 1);
    return out.final_path + ".part." + std::to_string(platform_process_id()) + "." + std::to_string(n);
}

// A failure with the system's words for it, its error code kept for the caller.
bool failed(std::string &why) {
    const int err = errno;
    why = platform_error_text();
    errno = err;
    return false;
}

bool open_stdout(Output &out) {
    platform_stdout_for_binary();
    out.file = stdout;
    out.direct = out.is_stdout = true;
    out.final_path = "-";
    return true;
}

// Where no file can be made beside the output: writing over a file that is there would destroy
// it if the conversion failed or were stopped, so only a new output is created at its own name,
// exclusively, and it is the conversion's own from then on (it goes if the conversion fails).
bool open_own_name(Output &out, std::string &why) {
    const char *path = out.final_path.c_str();
    if (platform_file_exists(path, out.rules.names) ||
        platform_create_new(path, nullptr, &out.file, out.rules.names) != 1) {
        out.file = nullptr;
        return failed(why);
    }
    out.temp_path = out.final_path;
    out.own_name = true;
    return true;
}

// A file of this conversion's own beside the output, under a name no one else has.
bool open_beside(Output &out, std::string &why) {
    const char *like = out.replaces ? out.final_path.c_str() : nullptr;
    if (out.rules.remove_stale) platform_remove_stale_temporaries(out.final_path.c_str());
    const int tries = NUMBERED_TRIES + (out.rules.part_first ? 1 : 0);
    int created = 0;
    for (int k = 0; created == 0 && k < tries; k++) {
        out.temp_path = temporary_name(out, k);
        created = platform_create_new(out.temp_path.c_str(), like, &out.file, out.rules.names);
    }
    if (created == 1) {
        if (out.rules.register_temporaries)
            out.slot = platform_register_temporary(out.temp_path.c_str(), out.rules.names);
        return true;
    }
    const int err = created == 0 ? EEXIST : errno;
    out.file = nullptr;
    out.temp_path.clear();
    if (created == -1 && out.rules.own_name) return open_own_name(out, why);
    // A name too long for the folder is no sign that the folder refuses new files.
    out.folder_refused = created == -1 && err != ENAMETOOLONG;
    errno = err;
    return failed(why);
}

// Bytes handed to the system past the C stream, or through it (rules.stdio).
bool send(Output &out, const unsigned char *p, size_t n, std::string &why) {
    const bool ok = out.rules.stdio ? std::fwrite(p, 1, n, out.file) == n : platform_write_all(out.file, p, n) != 0;
    return ok || failed(why);
}

bool flush(Output &out, std::string &why) {
    if (out.pending.empty()) return true;
    const bool ok = send(out, out.pending.data(), out.pending.size(), why);
    out.pending.clear();
    return ok;
}

bool close_stream(Output &out, std::string &why) {
    const bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    return closed || failed(why);
}

// An unnamed file gets its name: a new output at once; one that replaces a file under a
// temporary name first, renamed over it afterwards, so the old file stays until the new one is
// whole. 1 named at its final name and closed, 0 named at temp_path, -1 failed (discarded).
int name_unnamed(Output &out, std::string &why) {
    if (!out.replaces) {
        if (platform_name_unnamed(out.file, out.final_path.c_str())) {
            if (close_stream(out, why)) return 1;
            platform_delete_file(out.final_path.c_str(), out.rules.names);
            return -1;
        }
        // Made meanwhile by someone else: replaced, as an output named explicitly is.
        if (errno != EEXIST) {
            failed(why);
            output_discard(out);
            return -1;
        }
    }
    for (int tries = 0; tries < NUMBERED_TRIES; tries++) {
        out.temp_path = temporary_name(out, tries + 1);
        if (out.rules.register_temporaries)
            out.slot = platform_register_temporary(out.temp_path.c_str(), out.rules.names);
        if (platform_name_unnamed(out.file, out.temp_path.c_str())) return 0;
        const int err = errno;
        platform_unregister_temporary(out.slot);
        out.slot = -1;
        out.temp_path.clear();
        if (err != EEXIST) {
            errno = err;
            failed(why);
            output_discard(out);
            return -1;
        }
    }
    why = "no temporary name is free";
    output_discard(out);
    return -1;
}

} // namespace

bool output_open(Output &out, const char *path, const OutputRules &rules, std::string &why) {
    out = Output();
    out.rules = rules;
    if (rules.dash_is_stdout && std::strcmp(path, "-") == 0) return open_stdout(out);
    out.final_path = link_target(path);
    if (rules.path_limit && out.final_path.size() >= rules.path_limit) {
        errno = ENAMETOOLONG;
        return failed(why);
    }
    out.folder = folder_of(out.final_path);
    const OutputKind kind = platform_output_kind(out.final_path.c_str(), rules.names);
    if (kind == OUTPUT_FOLDER) {
        errno = EISDIR;
#ifdef _WIN32
        why = "it is a folder";
#else
        why = std::strerror(EISDIR);
#endif
        return false;
    }
    if (!rules.stdio) out.pending.reserve(1 << 16);
    if (kind == OUTPUT_DIRECT) {
        // Devices and pipes take the stream as it comes.
        out.direct = true;
        out.file = platform_open_direct(out.final_path.c_str(), rules.names);
        return out.file || failed(why);
    }
    out.replaces = platform_file_exists(out.final_path.c_str(), rules.names) != 0;
    if (rules.unnamed) {
        const int made = platform_create_unnamed(out.folder.c_str(), out.replaces ? out.final_path.c_str() : nullptr,
                                                 &out.file);
        if (made == 1) out.unnamed = true;
        if (made != 0) return made == 1 || failed(why);
    }
    return open_beside(out, why);
}

bool output_write(Output &out, const void *data, size_t n, std::string &why) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    out.written += n;
    if (out.pending.size() + n > out.pending.capacity() && !flush(out, why)) return false;
    if (n >= out.pending.capacity()) return send(out, p, n, why);
    out.pending.insert(out.pending.end(), p, p + n);
    return true;
}

bool output_overwrite(Output &out, uint64_t offset, const void *data, size_t n, bool &rewritten, std::string &why) {
    rewritten = false;
    if (!flush(out, why)) return false;
    int done = 0;
    const bool ok = platform_write_at(out.file, out.written, offset, data, n, done) != 0;
    rewritten = done != 0;
    return ok || failed(why);
}

bool output_commit(Output &out, std::string &why) {
    if (!flush(out, why)) {
        output_discard(out);
        return false;
    }
    if (out.is_stdout) {
        // Closed here so that a failure of its close is seen before the input may go.
        out.file = nullptr;
        return platform_close_stdout() || failed(why);
    }
    if (out.direct) return close_stream(out, why);
    if (out.unnamed) {
        const int named = name_unnamed(out, why);
        if (named != 0) return named == 1;
    }
    // Buffered bytes reach the file at the close: a failed close is a failed write.
    bool ok = close_stream(out, why);
    if (ok && out.own_name) return true;
    if (ok && !platform_replace(out.temp_path.c_str(), out.final_path.c_str(), out.rules.names,
                                out.rules.keep_attributes && out.replaces))
        ok = failed(why);
    if (!ok) platform_delete_file(out.temp_path.c_str(), out.rules.names);
    platform_unregister_temporary(out.slot);
    out.slot = -1;
    return ok;
}

std::string output_temporary_name(const char *path, const OutputRules &rules) {
    Output out;
    out.rules = rules;
    out.final_path = link_target(path);
    const int tries = NUMBERED_TRIES + (rules.part_first ? 1 : 0);
    for (int k = 0; k < tries; k++) {
        const std::string name = temporary_name(out, k);
        if (!platform_file_exists(name.c_str(), rules.names)) return name;
    }
    return "";
}

void output_discard(Output &out) {
    if (out.is_stdout) {
        out.file = nullptr;
        return;
    }
    if (out.file) std::fclose(out.file); // an unnamed file vanishes with its last descriptor
    out.file = nullptr;
    if (!out.direct && !out.temp_path.empty()) platform_delete_file(out.temp_path.c_str(), out.rules.names);
    platform_unregister_temporary(out.slot);
    out.slot = -1;
    out.pending.clear();
}

} // namespace svs
