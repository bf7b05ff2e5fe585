// Names and texts of Windows as UTF-8, for the code that takes UTF-8 names (the program and its
// front end for files). Windows builds only.
#pragma once

#ifdef _WIN32
#include <string>

namespace svs {

// A name as Windows takes it: UTF-8 when it is valid UTF-8, else text of the ANSI code page.
std::wstring platform_wide(const char *text);
// Text of Windows (a name, a system message) as UTF-8.
std::string platform_utf8(const wchar_t *text);
// The system's message for an error code, as a sentence without its full stop.
std::string platform_system_message(unsigned long code);

} // namespace svs
#endif
