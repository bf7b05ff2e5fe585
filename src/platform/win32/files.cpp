// File identity, binary standard input, the temporary folder and file removal on Windows.
#include "platform/files.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace svs {

int platform_same_file(const char *a, const char *b) {
    // A file is known by its volume and its file index, whatever path or link names it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE first = a ? CreateFileA(a, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                     : GetStdHandle(STD_INPUT_HANDLE);
    HANDLE second = b ? CreateFileA(b, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                      : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION fa, fb;
    const bool same = first != INVALID_HANDLE_VALUE && first != nullptr &&
                      second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(first, &fa) &&
                      GetFileInformationByHandle(second, &fb) &&
                      fa.dwVolumeSerialNumber == fb.dwVolumeSerialNumber &&
                      fa.nFileIndexHigh == fb.nFileIndexHigh && fa.nFileIndexLow == fb.nFileIndexLow;
    if (a && first != INVALID_HANDLE_VALUE) CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    return same ? 1 : 0;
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

} // namespace svs
