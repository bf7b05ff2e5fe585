#include "platform/shared_library.h"

#include <windows.h>

namespace svs {

void *platform_library_open(const char *name) {
    // No dialog box for a library that is missing: the caller says what it cannot read.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryA(name);
    SetErrorMode(mode);
    return reinterpret_cast<void *>(m);
}

void *platform_library_symbol(void *library, const char *name) {
    if (!library) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

} // namespace svs
