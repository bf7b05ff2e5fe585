// The program's readers of sound files over any bytes: the plain WAV reader, and libsndfile's
// formats with the program's own checks of their length. Beyond crashes it holds the readers to
// their promise that a damaged input is never reported whole: bytes that read whole, to a
// length they declare, are read again cut short (or with a stretch overwritten) where the first
// byte says, and a copy that gives fewer sample frames than the whole file must not read whole.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "frontend/files/input.h"
#include "frontend/files/output.h"

namespace cli {
// The one service of the program's output module the readers call.
std::FILE *open_for_reading(const char *path) { return std::fopen(path, "rb"); }
} // namespace cli

namespace {

struct Reading {
    bool opened = false;
    bool whole = false;
    bool declared = false; // the program knows the length the file states: a cut can be told
    uint64_t frames = 0;
};

// Reads the file at path as convert_file does: the plain reader first, libsndfile for what
// it leaves.
Reading read_path(const char *path) {
    Reading r;
    svs::files::PlainWav w;
    if (svs::files::wav_open(w, path)) {
        r.opened = true;
        r.declared = !w.to_end;
        static int16_t pcm[2 * 1152];
        for (size_t n; (n = svs::files::wav_read(w, pcm, 1152, false)) > 0;) r.frames += n;
        r.whole = !w.ended_early && !w.read_failed;
        svs::files::wav_close(w);
        return r;
    }
    if (w.error == -3 || w.error == -5) return r;
    svs::files::SndInput s;
    std::string why;
    if (!svs::files::snd_open(s, path, {}, why)) return r;
    r.opened = true;
    // A container that counts its samples, as the program read it (a header too damaged to
    // walk counts nothing), a FLAC stream's STREAMINFO, or an Ogg stream's last page (of a
    // file of one logical stream: the program looks at the last page of the file, which in a
    // file of several may be another stream's).
    r.declared = s.exact >= 0 || (s.format == "FLAC" && s.declared > 0) ||
                 (s.format.compare(0, 3, "Ogg") == 0 && s.ogg_one_stream);
    if (s.channels > 0 && s.channels <= 64) {
        static float samples[64 * 1152];
        for (size_t n; (n = svs::files::snd_read_float(s, samples, 1152)) > 0 && r.frames < (1u << 22);) r.frames += n;
        r.whole = svs::files::snd_read_whole(s, r.frames, why);
    }
    // A file that gives more than it declares (an Ogg file whose last page is repeated, say)
    // says nothing a cut can be held against.
    r.declared = r.declared && s.declared > 0 && r.frames == static_cast<uint64_t>(s.declared);
    svs::files::snd_close(s);
    return r;
}

bool write_at(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t control = data[0];
    data++;
    size--;
    static const std::string path = "/tmp/svs-fuzz-sound-" + std::to_string(getpid());
    if (!write_at(path, data, size)) return 0;
    const Reading whole = read_path(path.c_str());
    if (!whole.opened || !whole.whole || !whole.declared || whole.frames == 0) return 0;

    // Cut at a point in the file, or 64 bytes overwritten there.
    const size_t at = 1 + static_cast<size_t>((uint64_t(control >> 1) * (size - 1)) / 128);
    if (at >= size) return 0;
    if (control & 1) {
        static uint8_t copy[1 << 20];
        if (size > sizeof copy) return 0;
        std::memcpy(copy, data, size);
        for (size_t i = at; i < at + 64 && i < size; i++) copy[i] = static_cast<uint8_t>(copy[i] ^ 0xA5);
        if (!write_at(path, copy, size)) return 0;
    } else if (!write_at(path, data, at)) {
        return 0;
    }
    const Reading damaged = read_path(path.c_str());
    if (damaged.opened && damaged.whole && damaged.frames < whole.frames) {
        std::fprintf(stderr, "%s at %zu of %zu: %llu of %llu frames read, reported whole\n",
                     control & 1 ? "overwritten" : "cut", at, size, static_cast<unsigned long long>(damaged.frames),
                     static_cast<unsigned long long>(whole.frames));
        __builtin_trap();
    }
    return 0;
}
