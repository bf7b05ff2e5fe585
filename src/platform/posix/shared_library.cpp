/*
 * Loads libraries at run time through the dynamic loader.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace svs {

// RTLD_NOW makes unresolved functions fail here, not mid-call.
void *platform_library_open(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// Passed on, null would mean RTLD_DEFAULT to glibc.
void *platform_library_symbol(void *library, const char *name) { return library ? dlsym(library, name) : nullptr; }

} // namespace svs
