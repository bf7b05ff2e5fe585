// Streaming encoders on threads of their own share nothing: each gives the bytes it gives
// alone. ThreadSanitizer runs this too (make test-tsan), where any state two encoders touch
// without a lock is a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "svsound.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::vector<short> material(int t, int rate, int channels, int frames) {
    std::vector<short> v(static_cast<size_t>(frames) * channels);
    unsigned seed = 17u + static_cast<unsigned>(t);
    for (size_t i = 0; i < v.size(); i++) {
        seed = seed * 1103515245u + 12345u;
        const double noise = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        const double tone = std::sin(2 * M_PI * (300.0 + 100 * t) * static_cast<double>(i / channels) / rate);
        v[i] = static_cast<short>(std::lround(32767 * (0.4 * tone + 0.1 * noise)));
    }
    return v;
}

Bytes encode(int rate, int channels, int kbps, const std::vector<short> &pcm, size_t chunk) {
    SvsSettings s;
    svs_settings_init(&s);
    s.sample_rate = rate;
    s.channels = channels;
    s.bitrate_kbps = kbps;
    int error = 0;
    SvsEncoder *e = svs_encoder_create(&s, &error);
    EXPECT_NE(e, nullptr) << svs_strerror(error);
    if (!e) return {};
    Bytes mp3;
    std::vector<unsigned char> out(svs_encode_bound(e, chunk + 1152) + SVS_FLUSH_BOUND);
    const size_t frames = pcm.size() / channels;
    for (size_t at = 0; at < frames; at += chunk) {
        const size_t n = std::min(chunk, frames - at);
        const long got = svs_encode(e, &pcm[at * channels], n, out.data(), out.size());
        EXPECT_GE(got, 0);
        if (got < 0) break;
        mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    }
    const long got = svs_flush(e, out.data(), out.size());
    EXPECT_GE(got, 0);
    if (got > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    svs_encoder_free(e);
    return mp3;
}

TEST(StreamThreads, EncodersOnSeveralThreadsGiveTheirSerialBytes) {
    const int rates[] = {44100, 48000, 32000};
    struct Job {
        int rate, channels, kbps;
        size_t chunk;
        std::vector<short> pcm;
        Bytes serial;
    };
    std::vector<Job> jobs;
    for (int t = 0; t < 8; t++) {
        Job j{rates[t % 3], 1 + t % 2, t % 2 ? 160 : 96, static_cast<size_t>(997 + 300 * t), {}, {}};
        j.pcm = material(t, j.rate, j.channels, 1152 * 10 + 77 * t);
        j.serial = encode(j.rate, j.channels, j.kbps, j.pcm, j.chunk);
        ASSERT_FALSE(j.serial.empty());
        jobs.push_back(std::move(j));
    }
    for (int n : {2, 4, 8}) {
        std::vector<Bytes> got(static_cast<size_t>(n));
        std::vector<std::thread> threads;
        for (int t = 0; t < n; t++)
            threads.emplace_back([&, t] {
                const Job &j = jobs[static_cast<size_t>(t)];
                got[static_cast<size_t>(t)] = encode(j.rate, j.channels, j.kbps, j.pcm, j.chunk);
            });
        for (std::thread &th : threads) th.join();
        for (int t = 0; t < n; t++) EXPECT_EQ(got[static_cast<size_t>(t)], jobs[static_cast<size_t>(t)].serial) << n << " threads, stream " << t;
    }
}

} // namespace
