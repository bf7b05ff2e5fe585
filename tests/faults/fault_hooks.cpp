/*
 * Stands between the library and the routines it calls, and makes chosen calls fail. Each __wrap_
 * function looks at the calling thread's Faults, then either returns a failure or hands over to
 * its __real_ counterpart. arm() copies in a fresh Faults, which restarts the counters, so a fault
 * number means the n-th call after arming. The last group lets the real Huffman bit count run and
 * then alters its result.
 */
#include "fault_hooks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>

#include "frame/frame_data.h"
#include "quantize/huffman.h"

namespace svs_test {
thread_local Faults faults;
// Starts false in every new thread, so worker threads of an encoder pass straight through the
// hooks even while their creator is armed.
thread_local bool faults_armed = false;
} // namespace svs_test

using svs_test::faults;
using svs_test::faults_armed;

extern "C" {
// The linker's --wrap option binds the __real_ names to the original routines; C linkage keeps the
// spelling it looks for.
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fdopen(int fd, const char *mode);
size_t __real_fwrite(const void *p, size_t size, size_t n, FILE *f);
size_t __real_fread(void *p, size_t size, size_t n, FILE *f);
int __real_fclose(FILE *f);
int __real_rename(const char *from, const char *to);
int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *), void *arg);

// One counter serves all five allocating hooks. With fail_allocation = 3 the third call fails and
// the fourth succeeds again; 0 never matches, because the count is raised to 1 before the first
// comparison. Calls made while disarmed aren't counted.
static bool allocation_fails() {
    return faults_armed && ++faults.allocations == faults.fail_allocation;
}

void *__wrap_malloc(size_t n) {
    if (allocation_fails()) return errno = ENOMEM, nullptr;
    return __real_malloc(n);
}
void *__wrap_calloc(size_t n, size_t size) {
    if (allocation_fails()) return errno = ENOMEM, nullptr;
    return __real_calloc(n, size);
}
void *__wrap_realloc(void *p, size_t n) {
    // As with a real failed realloc, the block at p is untouched and still belongs to the caller.
    if (allocation_fails()) return errno = ENOMEM, nullptr;
    return __real_realloc(p, n);
}
FILE *__wrap_fopen(const char *path, const char *mode) {
    // Failing before the real call means that no file is created or truncated.
    if (allocation_fails()) return errno = ENOMEM, nullptr;
    return __real_fopen(path, mode);
}
FILE *__wrap_fdopen(int fd, const char *mode) {
    // The descriptor stays open and is still the caller's to close.
    if (allocation_fails()) return errno = ENOMEM, nullptr;
    return __real_fdopen(fd, mode);
}

size_t __wrap_fwrite(const void *p, size_t size, size_t n, FILE *f) {
    if (faults_armed && ++faults.writes == faults.fail_write && size > 0) {
        // Half is counted in items: n = 5 really writes 2 of them, so partial data reaches the
        // stream, while n = 1 writes nothing and returns 0.
        const size_t half = n / 2;
        const size_t done = half ? __real_fwrite(p, size, half, f) : 0;
        errno = ENOSPC;
        return done;
    }
    return __real_fwrite(p, size, n, f);
}

size_t __wrap_fread(void *p, size_t size, size_t n, FILE *f) {
    if (faults_armed && size > 0) {
        faults.reads++;
        // The header and the first chunk headers are read in the first few calls; fail later.
        if (faults.fail_read && faults.reads > 4) return errno = EIO, 0;
        // Requests of 7 bytes or fewer pass unchanged; 4096 items of one byte come back as 7, so
        // the caller has to loop.
        if (faults.short_reads && n * size > 7) return __real_fread(p, 1, 7, f) / size;
    }
    return __real_fread(p, size, n, f);
}

int __wrap_fclose(FILE *f) {
    // The stream is really closed before any failure is reported, so nothing leaks and the caller
    // must not use f again.
    const int result = __real_fclose(f);
    if (faults_armed && faults.fail_close) return errno = EIO, EOF;
    return result;
}

int __wrap_rename(const char *from, const char *to) {
    if (faults_armed && faults.fail_rename) return errno = EACCES, -1;
    return __real_rename(from, to);
}
int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *), void *arg) {
    // Unlike the single failures above, >= refuses every start from that number on: with 3, two
    // threads start and the rest don't. The final test keeps 0 from refusing all. The error is the
    // return value, as pthread_create doesn't report through errno.
    if (faults_armed && ++faults.thread_starts >= faults.fail_thread_start && faults.fail_thread_start) return EAGAIN;
    return __real_pthread_create(thread, attr, run, arg);
}
}

// svs::granule_bits(const svs::HuffmanState &, const int *, svs::GranuleInfo &),
// svs::granule_bits_within(const svs::HuffmanState &, const int *, svs::GranuleInfo &, int) and
// svs::granule_bits_best_split(const svs::HuffmanState &, const int *, svs::GranuleInfo &),
// which the iteration loops call for the cost of a quantization: by their mangled names, since
// --wrap works on symbols.
namespace {
// Tables 16 and up carry escape bits for large values. The cut is one bit per count, however many
// regions use such a table: selections 5, 18 and 24 still lose a single bit and raise escape_costs
// once.
int short_of_escape(int bits, const svs::GranuleInfo &info) {
    if (faults_armed && faults.escape_cost_short)
        for (int table : info.table_select)
            if (table >= 16) {
                faults.escape_costs++;
                return bits - 1;
            }
    return bits;
}
} // namespace

extern "C" {
// The digits in a mangled name are the lengths of the parts (granule_bits has 12 letters) and the
// tail encodes the parameters. Changing a signature changes the symbol, so these declarations, the
// wrappers and the linker options must change with it.
int __real__ZN3svs12granule_bitsERKNS_12HuffmanStateEPKiRNS_11GranuleInfoE(const svs::HuffmanState &huff,
                                                                            const int *values, svs::GranuleInfo &info);
int __real__ZN3svs19granule_bits_withinERKNS_12HuffmanStateEPKiRNS_11GranuleInfoEi(const svs::HuffmanState &huff,
                                                                                   const int *values,
                                                                                   svs::GranuleInfo &info, int limit);

int __real__ZN3svs23granule_bits_best_splitERKNS_12HuffmanStateEPKiRNS_11GranuleInfoE(const svs::HuffmanState &huff,
                                                                                       const int *values,
                                                                                       svs::GranuleInfo &info);

int __wrap__ZN3svs23granule_bits_best_splitERKNS_12HuffmanStateEPKiRNS_11GranuleInfoE(const svs::HuffmanState &huff,
                                                                                       const int *values,
                                                                                       svs::GranuleInfo &info) {
    // The inner call finishes first, so short_of_escape sees the table_select values that go with
    // this count.
    return short_of_escape(
        __real__ZN3svs23granule_bits_best_splitERKNS_12HuffmanStateEPKiRNS_11GranuleInfoE(huff, values, info), info);
}

int __wrap__ZN3svs12granule_bitsERKNS_12HuffmanStateEPKiRNS_11GranuleInfoE(const svs::HuffmanState &huff,
                                                                            const int *values, svs::GranuleInfo &info) {
    return short_of_escape(__real__ZN3svs12granule_bitsERKNS_12HuffmanStateEPKiRNS_11GranuleInfoE(huff, values, info),
                           info);
}

// A count one bit short must be exact up to one bit past the limit.
int __wrap__ZN3svs19granule_bits_withinERKNS_12HuffmanStateEPKiRNS_11GranuleInfoEi(const svs::HuffmanState &huff,
                                                                                   const int *values,
                                                                                   svs::GranuleInfo &info, int limit) {
    // With limit 1000, a true cost of 1001 is reported as 1000 and fits, so the real count must
    // not stop at 1000. INT_MAX is passed as it is, since adding one would overflow.
    const int asked = limit < INT_MAX ? limit + 1 : limit;
    const int bits =
        __real__ZN3svs19granule_bits_withinERKNS_12HuffmanStateEPKiRNS_11GranuleInfoEi(huff, values, info, asked);
    return short_of_escape(bits, info);
}
}
