// The front end's questions about files, and the names and texts of Windows in UTF-8.
#include "frontend/files/system.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "frontend/files/output.h"

namespace svs::files {

bool file_exists(const char *path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_regular_file(const char *path) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out before
    // the bit is tested; otherwise is_directory would take a missing name for a directory.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const char *path) {
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The b matters here: text mode would turn CR LF into LF and stop at a Ctrl-Z.
std::FILE *open_for_reading(const char *path) { return _wfopen(wide(path).c_str(), L"rb"); }

bool remove_file(const char *path, std::string &why) {
    if (DeleteFileW(wide(path).c_str())) return true;
    why = system_message(GetLastError());
    return false;
}


} // namespace svs::files
