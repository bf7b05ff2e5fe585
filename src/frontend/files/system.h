// The few questions about files that the front end asks the system, by UTF-8 names (wide names
// on Windows).
#pragma once

#include <string>

namespace svs::files {

bool file_exists(const char *path); // anything at the name, a dangling link included
bool is_regular_file(const char *path);
bool is_directory(const char *path);

#ifdef _WIN32
// A name as Windows takes it: UTF-8 when it is valid UTF-8, else text of the ANSI code page.
std::wstring wide(const char *text);
// Text of Windows (a name, a system message) as UTF-8.
std::string utf8(const wchar_t *text);
// The system's message for an error code, as a sentence without its full stop.
std::string system_message(unsigned long code);
#endif

} // namespace svs::files
