// FNV-1a, 64 bits: the checksum under every pinned output in the tests (encoded files, stage
// outputs, math values). One definition, so that a value pinned in one suite can be recomputed
// by another and by the Windows builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace svs_test {

// The start value every pinned checksum of the project was made with. It is the published
// offset basis with its last decimal digit missing; as a start value it serves as well, and
// changing it would only re-pin every checksum for nothing.
constexpr uint64_t FNV_OFFSET = 1469598103934665603ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

// The hash of size bytes at data, continuing from h.
inline uint64_t fnv1a(const void *data, size_t size, uint64_t h = FNV_OFFSET) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * FNV_PRIME;
    return h;
}

inline uint64_t fnv1a(const std::vector<unsigned char> &bytes) { return fnv1a(bytes.data(), bytes.size()); }

// A running hash of values, each taken as its eight bytes from the least significant up, so
// that the result does not depend on the host's byte order.
struct Fnv1a {
    uint64_t value = FNV_OFFSET;
    void add(const void *data, size_t size) { value = fnv1a(data, size, value); }
    void add_le64(uint64_t v) {
        for (int i = 0; i < 8; i++) value = (value ^ ((v >> (8 * i)) & 0xff)) * FNV_PRIME;
    }
};

} // namespace svs_test
