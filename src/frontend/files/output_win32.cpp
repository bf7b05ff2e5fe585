// The output file on Windows: files are opened and created by their wide names, so that names
// outside the ANSI code page work; a regular output is written under a temporary name this
// process creates exclusively and moved over the output once complete.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "frontend/files/media_info.h"
#include "frontend/files/system.h"
#include "frontend/files/convert_file.h"
#include "frontend/files/output_forms.h"

namespace svs::files {

namespace {

std::string reason() { return system_message(GetLastError()); }

// The registry of this process's temporary files, as on POSIX: fixed slots a console handler
// can walk.
TemporaryRegistry<wchar_t, 2100> temporaries;
std::atomic<unsigned long> name_sequence{0};

HANDLE handle_of(Output &out) { return static_cast<HANDLE>(out.handle); }

bool write_all(HANDLE h, const unsigned char *p, size_t n) {
    while (n > 0) {
        const DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(h, p, piece, &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

} // namespace

bool output_send(Output &out, const unsigned char *p, size_t n, std::string &why) {
    if (write_all(handle_of(out), p, n)) return true;
    why = reason();
    return false;
}

void remove_own_temporaries() {
    temporaries.erase_all([](const wchar_t *name) { DeleteFileW(name); });
}

bool output_open(Output &out, const char *path, std::string &why) {
    out = Output();
    out.pending.reserve(1 << 16);
    if (std::strcmp(path, "-") == 0) {
        _setmode(_fileno(stdout), _O_BINARY);
        out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
        out.direct = out.is_stdout = true;
        out.final_path = "-";
        return true;
    }
    out.final_path = path;
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "it is a folder";
        return false;
    }
    // Devices (NUL, CON, COM1) and pipes take the stream as it comes.
    HANDLE existing = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            out.handle = existing;
            out.direct = true;
            return true;
        }
        CloseHandle(existing);
        out.replaces = true;
    } else if (attributes != INVALID_FILE_ATTRIBUTES) {
        out.replaces = true; // there, though not writable now: the move will say
    }
    std::wstring temp = name + L".part";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    for (int tries = 0; h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && tries < 100; tries++) {
        temp = name + L".part." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++name_sequence);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        why = reason();
        return false;
    }
    out.handle = h;
    out.slot = temporaries.add(temp);
    out.temp_path = std::string(path) + ".part"; // for messages only; the wide name is registered
    return true;
}

bool output_overwrite(Output &out, uint64_t offset, const void *data, size_t n, bool &rewritten, std::string &why) {
    rewritten = false;
    if (!output_flush(out, why)) return false;
    const HANDLE h = handle_of(out);
    if (GetFileType(h) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER zero, end;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(h, zero, &end, FILE_CURRENT) || static_cast<uint64_t>(end.QuadPart) < out.written) return true;
    // The stream began where the handle stood when it was opened: its end now, less what this
    // output wrote.
    LARGE_INTEGER at;
    at.QuadPart = end.QuadPart - static_cast<LONGLONG>(out.written) + static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return true;
    const bool ok = write_all(h, static_cast<const unsigned char *>(data), n);
    if (!ok) why = reason();
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    rewritten = ok;
    return ok;
}

bool output_commit(Output &out, std::string &why) {
    if (!output_flush(out, why)) {
        output_discard(out);
        return false;
    }
    if (out.is_stdout) {
        out.handle = nullptr;
        return true;
    }
    const bool closed = CloseHandle(handle_of(out)) != 0;
    out.handle = nullptr;
    if (!closed) why = reason();
    if (out.direct) return closed;
    const int slot = out.slot;
    const std::wstring temp = slot >= 0 ? std::wstring(temporaries.names[slot]) : wide(out.temp_path.c_str());
    const std::wstring name = wide(out.final_path.c_str());
    bool ok = closed;
    if (ok) {
        // ReplaceFileW keeps the replaced file's attributes and security; a new output is moved.
        ok = (out.replaces && ReplaceFileW(name.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                           nullptr, nullptr)) ||
             MoveFileExW(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) why = reason();
    }
    if (!ok) DeleteFileW(temp.c_str());
    temporaries.remove(slot);
    out.slot = -1;
    return ok;
}

void output_discard(Output &out) {
    if (out.is_stdout) {
        out.handle = nullptr;
        return;
    }
    if (out.handle) CloseHandle(handle_of(out));
    out.handle = nullptr;
    if (!out.direct && out.slot >= 0) DeleteFileW(temporaries.names[out.slot]);
    temporaries.remove(out.slot);
    out.slot = -1;
    out.pending.clear();
}

std::FILE *open_for_reading(const char *path) { return _wfopen(wide(path).c_str(), L"rb"); }

bool remove_file(const char *path, std::string &why) {
    if (DeleteFileW(wide(path).c_str())) return true;
    why = reason();
    return false;
}

bool set_conversion_priority(const char *name) {
    struct Level {
        const char *name;
        int priority;
    };
    static const Level levels[] = {{"HIGHEST", THREAD_PRIORITY_HIGHEST}, {"HIGHER", THREAD_PRIORITY_ABOVE_NORMAL},
                                   {"NORMAL", THREAD_PRIORITY_NORMAL},   {"LOWER", THREAD_PRIORITY_BELOW_NORMAL},
                                   {"LOWEST", THREAD_PRIORITY_LOWEST},   {"IDLE", THREAD_PRIORITY_IDLE}};
    if (!name) name = "LOWEST";
    for (const Level &l : levels) {
        if (std::strcmp(l.name, name) != 0) continue;
        SetThreadPriority(GetCurrentThread(), l.priority);
        return true;
    }
    return false;
}

} // namespace svs::files
