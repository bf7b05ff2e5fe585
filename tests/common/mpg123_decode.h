// Decodes a whole MP3 file with libmpg123, frame by frame, into interleaved 16-bit samples: the
// independent decoder the whole-program tests hold our streams against. Only binaries that link
// libmpg123 include it.
#pragma once

#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace svs_test {

struct Decoded {
    bool ok = false;
    std::string error;
    std::string messages;     // what libmpg123 printed on the standard error stream
    long rate = 0;
    int channels = 0;
    int frames = 0;
    std::vector<int16_t> pcm; // interleaved
};

// Without a log path, libmpg123's own messages go where the test's error stream goes; with one,
// they are caught there and handed back in messages (a clean stream makes it print nothing).
// With gapless, libmpg123 trims what an Info frame says the encoder added before and after the
// source (its default for a player).
inline Decoded decode_mpg123(const std::string &path, const std::string &log = std::string(), bool gapless = false) {
    Decoded d;
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised) {
        d.error = "mpg123_init";
        return d;
    }
    int err = 0;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh) {
        d.error = "mpg123_new";
        return d;
    }
    // Gapless trimming would hide the delay the comparisons with the source allow for.
    mpg123_param(mh, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    for (long r : {32000L, 44100L, 48000L}) mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    int saved = -1;
    if (!log.empty()) {
        std::fflush(stderr);
        saved = dup(2);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }

    d.ok = mpg123_open(mh, path.c_str()) == MPG123_OK;
    if (!d.ok) d.error = mpg123_strerror(mh);
    while (d.ok) {
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int ret = mpg123_decode_frame(mh, &num, &audio, &bytes);
        if (ret == MPG123_DONE) break;
        if (ret == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh, &d.rate, &d.channels, &enc);
            continue;
        }
        if (ret != MPG123_OK) {
            d.ok = false;
            d.error = mpg123_strerror(mh);
            break;
        }
        d.frames++;
        const int16_t *s = reinterpret_cast<const int16_t *>(audio);
        d.pcm.insert(d.pcm.end(), s, s + bytes / 2);
    }
    mpg123_close(mh);
    mpg123_delete(mh);

    if (saved >= 0) {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::ifstream caught(log, std::ios::binary);
        d.messages.assign(std::istreambuf_iterator<char>(caught), std::istreambuf_iterator<char>());
    }
    return d;
}

} // namespace svs_test
