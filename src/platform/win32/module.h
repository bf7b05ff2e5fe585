// The module that holds the library's resources (Windows only).
#pragma once

#include <windows.h>

namespace svs {

// The DLL itself, kept from its attach notification, or the program when the library is
// linked into it statically.
HINSTANCE platform_module_handle();

} // namespace svs
