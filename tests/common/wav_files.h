// Small WAV files made on disk, and the temporary folder they live in, for the front-end,
// whole-program and command-line tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace svs_test {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes &b, int v) {
    b.push_back(static_cast<unsigned char>(v & 0xff));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

inline void put32(Bytes &b, uint32_t v) {
    put16(b, static_cast<int>(v & 0xffff));
    put16(b, static_cast<int>(v >> 16));
}

inline void put_text(Bytes &b, const char *text) {
    for (; *text; text++) b.push_back(static_cast<unsigned char>(*text));
}

inline void put_chunk(Bytes &b, const char *id, const Bytes &body, bool pad = true) {
    put_text(b, id);
    put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) b.push_back(0);
}

// The 16-byte body of a format chunk.
inline Bytes format_body(int channels, int rate, int bits, int tag = 1) {
    Bytes f;
    put16(f, tag);
    put16(f, channels);
    put32(f, static_cast<uint32_t>(rate));
    put32(f, static_cast<uint32_t>(rate * channels * bits / 8));
    put16(f, channels * bits / 8);
    put16(f, bits);
    return f;
}

// "RIFF", a size, "WAVE" and the given chunks.
inline Bytes riff(const Bytes &chunks) {
    Bytes b;
    put_text(b, "RIFF");
    put32(b, static_cast<uint32_t>(4 + chunks.size()));
    put_text(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// A plain PCM file of 16-bit values (interleaved when stereo).
inline Bytes wav16(int channels, int rate, const std::vector<int16_t> &values) {
    Bytes data;
    for (int16_t v : values) put16(data, v);
    Bytes chunks;
    put_chunk(chunks, "fmt ", format_body(channels, rate, 16));
    put_chunk(chunks, "data", data);
    return riff(chunks);
}

// A plain PCM file of 8-bit values (unsigned, 128 is the zero line).
inline Bytes wav8(int channels, int rate, const std::vector<uint8_t> &values) {
    Bytes chunks;
    put_chunk(chunks, "fmt ", format_body(channels, rate, 8));
    put_chunk(chunks, "data", Bytes(values.begin(), values.end()));
    return riff(chunks);
}

// A 16-bit file of n values of a slow ramp, enough to carry a few frames of sound.
inline Bytes wav16_tone(int channels, int rate, int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    return wav16(channels, rate, v);
}

// A fresh folder under the temporary folder, removed with its files at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        const std::string pattern = (std::filesystem::temp_directory_path() / "svs-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path = name.data();
    }
    ~TempDir() {
        std::error_code ignored; // a test that fails half-way may leave anything behind
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string write(const std::string &name, const Bytes &bytes) const {
        const std::string p = file(name);
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }
};

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline Bytes read_file(const std::string &path) {
    Bytes b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
}

} // namespace svs_test
