// Failures injected into the library's own calls of the C library (and of the threads
// library), and one fault of the
// encoder's own bit count. The fault tests link the library with the linker's --wrap for these
// routines, so that every call the library makes passes through the hooks; nothing is injected
// while no fault is armed.
#pragma once

#include <cstddef>

namespace svs_test {

struct Faults {
    // Allocations (malloc, calloc, realloc, fopen, fdopen) counted from the arming; the one of
    // this number fails (0: none fails).
    long fail_allocation = 0;
    long allocations = 0;
    // fwrite calls counted from the arming; the one of this number writes half its bytes and
    // fails with ENOSPC (0: none).
    long fail_write = 0;
    long writes = 0;
    bool fail_close = false;   // fclose closes, then reports EIO
    bool fail_rename = false;  // rename fails with EACCES and moves nothing
    bool fail_read = false;    // fread reads nothing and reports EIO once the header is read
    bool short_reads = false;  // fread delivers at most 7 bytes a call
    long reads = 0;
    // Threads the library starts (pthread_create) counted from the arming; from the one of this
    // number on the system refuses each with EAGAIN (0: none is refused).
    long fail_thread_start = 0;
    long thread_starts = 0;
    // The rate control's count of a granule's Huffman bits (granule_bits) is one bit short
    // whenever an escape table is chosen: a wrong cost of the escape tables, which the
    // formatter then writes at its real length.
    bool escape_cost_short = false;
    long escape_costs = 0; // counts the counts made short
};

// The faults in force, for the calls of the thread that armed them (conversions on other
// threads run as they would); all cleared by disarm().
extern thread_local Faults faults;
extern thread_local bool faults_armed;

inline void arm(const Faults &f) {
    faults = f;
    faults_armed = true;
}
inline void disarm() {
    faults_armed = false;
}

} // namespace svs_test
