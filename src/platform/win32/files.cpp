// File services on Windows: identity and the same-file check, names in UTF-8, binary standard
// input and output, the temporary folder, file removal, exclusive creation, replacement in one
// step, the registry of temporary files for the console handler, and the system's messages.
#include "platform/files.h"
#include "platform/names.h"
#include "platform/temporaries.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace svs {

namespace {

std::wstring native_wide(const char *text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::wstring wide_of(const char *path, PathText text) {
    return text == PATH_UTF8 ? platform_wide(path) : native_wide(path);
}

HANDLE open_for_identity(const char *path, PathText text) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (text == PATH_UTF8)
        return CreateFileW(platform_wide(path).c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    return CreateFileA(path, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

int platform_file_identity(const char *path, PathText text, FileIdentity &id) {
    // A file is known by its volume and its file index, whatever path or link names it.
    HANDLE h = path ? open_for_identity(path, text) : GetStdHandle(STD_INPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    id.regular = GetFileType(h) == FILE_TYPE_DISK ? 1 : 0;
    if (path) CloseHandle(h);
    if (!known) return 0;
    id.volume = info.dwVolumeSerialNumber;
    id.index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return 1;
}

std::wstring platform_wide(const char *text) {
    UINT page = CP_UTF8;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) {
        page = CP_ACP;
        n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    }
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::string platform_utf8(const wchar_t *text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string r(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &r[0], n, nullptr, nullptr);
    r.resize(static_cast<size_t>(n - 1));
    return r;
}

void platform_binary_stdin() {
    _setmode(_fileno(stdin), _O_BINARY);
}

int platform_temp_folder(char *folder, size_t size) {
    if (size == 0) return 0;
    folder[0] = '\0';
    // The answer counts the characters without the terminator when they fit, and the room
    // needed otherwise; a path of exactly size characters would leave no room for it.
    const DWORD length = GetTempPathA(static_cast<DWORD>(size), folder);
    if (length == 0 || length >= size) {
        folder[0] = '\0';
        return 0;
    }
    return 1;
}

int platform_file_exists(const char *path, PathText text) {
    if (text == PATH_UTF8) return GetFileAttributesW(platform_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int platform_delete_file(const char *path, PathText text) {
    const BOOL gone = text == PATH_UTF8 ? DeleteFileW(platform_wide(path).c_str()) : DeleteFileA(path);
    return gone || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Links on Windows are reparse points, which the output writes through as it does other
// outputs that are no plain file.
int platform_link_target(const char *, char *, size_t) { return 0; }

OutputKind platform_output_kind(const char *path, PathText text) {
    const std::wstring name = wide_of(path, text);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return OUTPUT_FOLDER;
    // Opening what is there tells devices (NUL, CON, COM1, which need no folder and ignore any
    // extension) and pipes from disk files; only a name that is plainly free is a new file.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(name.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? OUTPUT_FILE : OUTPUT_DIRECT;
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk_file = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(h);
    return disk_file ? OUTPUT_FILE : OUTPUT_DIRECT;
}

namespace {

// A C stream over a handle opened for writing; null (the handle closed) when none can be made.
FILE *stream_of(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE *file = _fdopen(fd, "wb");
    if (!file) _close(fd);
    return file;
}

} // namespace

FILE *platform_open_direct(const char *path, PathText text) {
    if (text == PATH_NATIVE) return std::fopen(path, "wb");
    // Devices and pipes take the stream as it comes: opened as they are, never created.
    HANDLE h = CreateFileW(platform_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : stream_of(h);
}

int platform_create_new(const char *path, const char * /*like*/, FILE **file, PathText text) {
    HANDLE h = CreateFileW(wide_of(path, text).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return 0;
        // A path that the suffix takes past the 260 characters of a Windows path is refused like
        // a folder without rights: the output's own path may still fit.
        return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
                       error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PATH_NOT_FOUND
                   ? -1
                   : -2;
    }
    *file = stream_of(h);
    if (*file) return 1;
    platform_delete_file(path, text);
    return -2;
}

// Windows has unnamed files only as files deleted on close, which cannot be named afterwards.
int platform_create_unnamed(const char *, const char *, FILE **) { return 0; }
int platform_name_unnamed(FILE *, const char *) { return 0; }

int platform_replace(const char *from, const char *to, PathText text, int keep_attributes) {
    const std::wstring source = wide_of(from, text), target = wide_of(to, text);
    // ReplaceFileW keeps the replaced file's attributes and security; a new file is moved.
    if (keep_attributes &&
        ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return 1;
    // A target that another writer is replacing at this very moment (or that a virus scanner or
    // indexer holds for an instant) refuses the move for a short while: try again for up to
    // about half a second before the conversion is called failed.
    for (int attempt = 0;; attempt++) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
        const DWORD error = GetLastError();
        if (attempt == 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return 0;
        Sleep(10);
    }
}

// Stale temporary files are left for the user: a killed process's id may already be another's.
void platform_remove_stale_temporaries(const char *) {}

namespace {
TemporaryRegistry<wchar_t, 2100> temporaries;
} // namespace

int platform_register_temporary(const char *name, PathText text) { return temporaries.add(wide_of(name, text)); }
void platform_unregister_temporary(int slot) { temporaries.remove(slot); }
void platform_remove_registered() {
    temporaries.erase_all([](const wchar_t *name) { DeleteFileW(name); });
}

namespace {

bool write_handle(HANDLE h, const unsigned char *p, size_t n) {
    while (n > 0) {
        const DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(h, p, piece, &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

HANDLE handle_of(FILE *file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

} // namespace

int platform_write_all(FILE *file, const void *data, size_t n) {
    return write_handle(handle_of(file), static_cast<const unsigned char *>(data), n);
}

int platform_write_at(FILE *file, uint64_t written, uint64_t offset, const void *data, size_t n, int &rewritten) {
    rewritten = 0;
    if (std::fflush(file) != 0) return 0;
    const HANDLE h = handle_of(file);
    if (GetFileType(h) != FILE_TYPE_DISK) return 1;
    LARGE_INTEGER zero, end;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(h, zero, &end, FILE_CURRENT) || static_cast<uint64_t>(end.QuadPart) < written) return 1;
    // The stream began where the handle stood when it was opened: its end now, less what was
    // written since.
    LARGE_INTEGER at;
    at.QuadPart = end.QuadPart - static_cast<LONGLONG>(written) + static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return 1;
    const bool ok = write_handle(h, static_cast<const unsigned char *>(data), n);
    const DWORD error = GetLastError();
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    SetLastError(error);
    rewritten = ok ? 1 : 0;
    return ok ? 1 : 0;
}

void platform_stdout_for_binary() { _setmode(_fileno(stdout), _O_BINARY); }

int platform_close_stdout() { return 1; } // the console or pipe takes what was written

std::string platform_system_message(unsigned long code) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' || text[n - 1] == L' ')) n--;
    text[n] = L'\0';
    return n > 0 ? platform_utf8(text) : "system error " + std::to_string(code);
}

std::string platform_error_text() { return platform_system_message(GetLastError()); }

unsigned long platform_process_id() { return GetCurrentProcessId(); }

int platform_is_seekable(FILE *file) {
    const intptr_t h = _get_osfhandle(_fileno(file));
    return h != -1 && GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_DISK;
}

int platform_regular_size(FILE *file, uint64_t &size) {
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
    size = static_cast<uint64_t>(st.st_size);
    return 1;
}

int platform_seek_forward(FILE *file, uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX)) return 0;
    return _fseeki64(file, static_cast<__int64>(n), SEEK_CUR) == 0;
}


} // namespace svs
