// File identity and the same-file check, names in UTF-8, binary standard input, the temporary folder, file removal, exclusive creation
// and replacement in one step on Windows.
#include "platform/files.h"
#include "platform/names.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace svs {

namespace {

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

int platform_file_exists(const char *path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int platform_delete_file(const char *path) {
    return DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Links on Windows are reparse points, which the output writes through as it does other
// outputs that are no plain file.
int platform_link_target(const char *, char *, size_t) { return 0; }

OutputKind platform_output_kind(const char *path) {
    // Opening what is there tells devices (NUL, CON, COM1, which need no folder and ignore any
    // extension) and pipes from disk files; only a name that is plainly free is a new file.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(path, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? OUTPUT_FILE : OUTPUT_DIRECT;
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk_file = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(h);
    return disk_file ? OUTPUT_FILE : OUTPUT_DIRECT;
}

int platform_create_new(const char *path, const char * /*like*/, FILE **file) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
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
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        return -2;
    }
    *file = _fdopen(fd, "wb");
    if (!*file) {
        _close(fd);
        DeleteFileA(path);
        return -2;
    }
    return 1;
}

int platform_replace(const char *from, const char *to) {
    // A target that another writer is replacing at this very moment (or that a virus scanner or
    // indexer holds for an instant) refuses the move for a short while: try again for up to
    // about half a second before the conversion is called failed.
    for (int attempt = 0;; attempt++) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
        const DWORD error = GetLastError();
        if (attempt == 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return 0;
        Sleep(10);
    }
}

unsigned long platform_process_id() { return GetCurrentProcessId(); }

int platform_is_seekable(FILE *file) {
    const intptr_t h = _get_osfhandle(_fileno(file));
    return h != -1 && GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_DISK;
}

int platform_seek_forward(FILE *file, uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX)) return 0;
    return _fseeki64(file, static_cast<__int64>(n), SEEK_CUR) == 0;
}


} // namespace svs
