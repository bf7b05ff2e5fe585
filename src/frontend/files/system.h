// The few questions about files that the front end asks the system, by UTF-8 names (wide names
// on Windows).
#pragma once

#include <string>

#include "platform/names.h"

namespace svs::files {

bool file_exists(const char *path); // anything at the name, a dangling link included
bool is_regular_file(const char *path);
bool is_directory(const char *path);

#ifdef _WIN32
inline std::wstring wide(const char *text) { return platform_wide(text); }
inline std::string utf8(const wchar_t *text) { return platform_utf8(text); }
inline std::string system_message(unsigned long code) { return platform_system_message(code); }
#endif

} // namespace svs::files
