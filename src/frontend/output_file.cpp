#include "frontend/output_file.h"

#include <cstring>

#include "platform/files.h"

namespace svs {

namespace {

// Tries a number of fallback names before giving up: each is taken only by a conversion that
// is still running or was killed, so a handful is plenty.
constexpr int FALLBACK_TRIES = 100;

} // namespace

int output_open(OutputFile &out, const char *output_path) {
    out.file = nullptr;
    out.direct = 0;
    out.own_name = 0;
    out.temp_path[0] = 0;
    // A link's target is the file that is written and replaced; the link stays.
    char target[PATH_BUFFER];
    const char *path = platform_link_target(output_path, target, sizeof target) ? target : output_path;
    const size_t length = std::strlen(path);
    if (length >= sizeof out.path) return 0;
    std::memcpy(out.path, path, length + 1);

    if (platform_output_kind(path) == OUTPUT_DIRECT) {
        out.direct = 1;
        out.file = std::fopen(path, "wb");
        return out.file != nullptr;
    }

    // Permissions of a file that is replaced carry over to its successor.
    std::snprintf(out.temp_path, sizeof out.temp_path, "%s%s", path, TEMP_SUFFIX);
    // The fallback names are numbered per call: a name that another conversion of this process
    // holds at the moment is refused by the exclusive creation, and the next number is tried.
    int created = platform_create_new(out.temp_path, path, &out.file);
    for (int i = 0; created == 0 && i < FALLBACK_TRIES; i++) {
        std::snprintf(out.temp_path, sizeof out.temp_path, "%s%s.%lu.%d", path, TEMP_SUFFIX,
                      platform_process_id(), i + 1);
        created = platform_create_new(out.temp_path, path, &out.file);
    }
    if (created == 1) return 1;
    out.file = nullptr;
    out.temp_path[0] = 0;
    if (created != -1) return 0;
    // No file can be made beside the output. Writing over a file that is there would destroy it
    // if the conversion failed or were stopped, so the conversion is refused; only a new output
    // whose temporary name would be too long is written at its own name, created exclusively.
    if (platform_file_exists(path) || platform_create_new(path, nullptr, &out.file) != 1) {
        out.file = nullptr;
        return 0;
    }
    // The file is this conversion's own from its creation: it goes if the conversion fails.
    std::memcpy(out.temp_path, path, length + 1);
    out.own_name = 1;
    return 1;
}

int output_commit(OutputFile &out) {
    // Buffered bytes reach the file at the close: a failed close is a failed write.
    const bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    if (out.direct) return closed;
    if (closed && out.own_name) return 1;
    if (closed && platform_replace(out.temp_path, out.path)) return 1;
    std::remove(out.temp_path);
    return 0;
}

void output_discard(OutputFile &out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    if (!out.direct) std::remove(out.temp_path);
}

} // namespace svs
