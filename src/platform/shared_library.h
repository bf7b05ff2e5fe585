// Libraries loaded when they are first needed (the readers of other sound formats and the rate
// converter), so that a host that never reads such a file never loads them.
#pragma once

namespace svs {

// Loads the library of that name (a soname such as "libsndfile.so.1"). Null when it is not
// there; never prints. The library stays loaded for the life of the process.
void *platform_library_open(const char *name);

// The address of a routine of a loaded library, or null.
void *platform_library_symbol(void *library, const char *name);

} // namespace svs
