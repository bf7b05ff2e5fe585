// Streaming encoders on threads of their own share nothing: each gives the bytes it gives
// alone. ThreadSanitizer runs this too (make test-tsan), where any state two encoders touch
// without a lock is a failure.
// The misuse cases hand the library nulls on purpose.
#define SVS_ARG_NONNULL(index)
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../common/fnv.h"
#include "../e2e/matrix.h"
#include "encoder/context.h"
#include "encoder/encoder.h"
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

Bytes encode_with(SvsEncoder *e, int channels, const std::vector<short> &pcm, size_t chunk);

// Encodes pcm in calls of chunk sample frames, each into a buffer of exactly the room the
// encoder's bound asks for, so that a call writing past it is seen (AddressSanitizer).
Bytes encode(int rate, int channels, int kbps, const std::vector<short> &pcm, size_t chunk, int threads = 1,
             bool crc = false, int channel_mode = SVS_MODE_STEREO, bool lag = false) {
    SvsSettings s;
    svs_settings_init(&s);
    s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
    s.threads = threads;
    s.lag = lag;
    s.crc = crc;
    s.channel_mode = channel_mode;
    s.sample_rate = rate;
    s.channels = channels;
    s.bitrate_kbps = kbps;
    int error = 0;
    SvsEncoder *e = svs_encoder_create(&s, &error);
    EXPECT_NE(e, nullptr) << svs_strerror(error);
    if (!e) return {};
    const Bytes mp3 = encode_with(e, channels, pcm, chunk);
    svs_encoder_free(e);
    return mp3;
}

// The same with an encoder made already: the stream up to its flush.
Bytes encode_with(SvsEncoder *e, int channels, const std::vector<short> &pcm, size_t chunk) {
    Bytes mp3;
    const size_t frames = pcm.size() / channels;
    for (size_t at = 0; at < frames; at += chunk) {
        const size_t n = std::min(chunk, frames - at);
        std::vector<unsigned char> out(svs_encode_bound(e, n));
        const long got = svs_encode(e, &pcm[at * channels], n, out.data(), out.size());
        EXPECT_GE(got, 0);
        if (got < 0) break;
        mp3.insert(mp3.end(), out.begin(), out.begin() + got);
    }
    std::vector<unsigned char> out(svs_flush_bound(e));
    EXPECT_EQ(svs_flush(e, out.data(), out.size() - 1), -SVS_ERR_BUFFER);
    const long got = svs_flush(e, out.data(), out.size());
    EXPECT_GE(got, 0);
    if (got > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + got);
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

// One stream on several threads: the analysis of the coming frames runs on the encoder's own
// threads while the caller's thread takes them through the loops. Every thread count gives the
// matrix's golden bytes, however the samples are cut (pieces within one frame, pieces of many
// frames that fill the ring of frames, the whole at once). The tests run again with each SIMD
// level forced, and under ThreadSanitizer. With the lag setting the bytes of a call's frames
// may come with later calls, but the stream is the same.
TEST(StreamThreads, OneStreamOnEveryThreadCountGivesTheGoldenBytes) {
    using namespace svs_test;
    const char *names[] = {"tone_44k_stereo_128",        "noise_48k_mono_256_crc", "clicks_32k_stereo_224",
                           "tone_44k_stereo_96_mono_option", "short_44k_stereo_128",  "exact_frames_44k_stereo_80",
                           "silence_32k_mono_32_crc"};
    for (const char *name : names) {
        const Case *c = nullptr;
        for (const Case &k : CASES)
            if (std::string(k.name) == name) c = &k;
        ASSERT_NE(c, nullptr) << name;
        const std::vector<int16_t> v = make_signal(c->signal, c->rate, c->channels,
                                                   static_cast<int>(std::lround(c->seconds * c->rate)));
        const std::vector<short> pcm(v.begin(), v.end());
        const size_t whole = pcm.size() / c->channels + 1;
        for (int threads : {1, 2, 3, 4, 8}) {
            for (size_t chunk : {size_t(1000), size_t(1152 * 40), whole}) {
                for (bool lag : {false, true}) {
                    const Bytes mp3 = encode(c->rate, c->channels, c->kbps, pcm, chunk, threads, c->crc != 0,
                                             c->mono_option ? SVS_MODE_MONO : SVS_MODE_STEREO, lag);
                    EXPECT_EQ(fnv1a(mp3), c->golden)
                        << name << ", " << threads << " threads, chunks of " << chunk << (lag ? ", lag" : "");
                }
            }
        }
    }
}

// The lag setting lets the bytes of a call's frames wait in the encoder, never more than the
// bounds allow, and only with threads: on the caller's thread alone every call gives its
// frames at once.
TEST(StreamThreads, WithLagTheBytesWaitWithinTheBounds) {
    const std::vector<short> pcm = material(5, 44100, 2, 1152 * 120);
    for (int threads : {1, 4}) {
        SvsSettings s;
        svs_settings_init(&s);
        s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
        s.threads = threads;
        s.lag = 1;
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        ASSERT_NE(e, nullptr);
        std::vector<unsigned char> out(svs_encode_bound(e, 1152 * 100));
        const long first = svs_encode(e, pcm.data(), 1152 * 100, out.data(), out.size());
        if (threads == 1) {
            EXPECT_GT(first, 0);
            EXPECT_EQ(svs_flush_bound(e), size_t(SVS_FLUSH_BOUND));
        } else {
            EXPECT_GE(first, 0);
            EXPECT_GT(svs_flush_bound(e), size_t(SVS_FLUSH_BOUND));
            EXPECT_LE(svs_flush_bound(e), size_t(SVS_LAG_FLUSH_BOUND));
        }
        // Many small calls: the frames waiting never pass the bound.
        for (size_t at = 1152 * 100; at < pcm.size() / 2; at += 1152) {
            EXPECT_GE(svs_encode(e, &pcm[at * 2], 1152, out.data(), svs_encode_bound(e, 1152)), 0);
            EXPECT_LE(svs_flush_bound(e), size_t(SVS_LAG_FLUSH_BOUND));
        }
        std::vector<unsigned char> last(svs_flush_bound(e));
        EXPECT_GT(svs_flush(e, last.data(), last.size()), 0);
        EXPECT_EQ(svs_flush_bound(e), size_t(SVS_FLUSH_BOUND)); // nothing waits after the flush
        svs_encoder_free(e);
    }
    EXPECT_EQ(svs_flush_bound(nullptr), 0u);
}

// A stream left in the middle (freed without its flush, with frames in its ring and its
// threads at work or asleep) stops its threads and leaves nothing behind: AddressSanitizer's
// leak check and ThreadSanitizer see the rest.
TEST(StreamThreads, AStreamFreedInTheMiddleStopsItsThreads) {
    const std::vector<short> pcm = material(3, 44100, 2, 1152 * 30);
    for (int round = 0; round < 12; round++) {
        SvsSettings s;
        svs_settings_init(&s);
        s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
        s.threads = 2 + round % 4;
        s.lag = round % 2;
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        ASSERT_NE(e, nullptr);
        std::vector<unsigned char> out(svs_encode_bound(e, pcm.size() / 2));
        const size_t frames = round % 3 == 0 ? 0 : round % 3 == 1 ? 1152 * 5 + 3 : pcm.size() / 2;
        if (frames > 0) {
            // With the lag setting the frames may all wait in the ring.
            EXPECT_GE(svs_encode(e, pcm.data(), frames, out.data(), out.size()), s.lag ? 0 : 1);
        }
        svs_encoder_free(e);
    }
}

// The workers a context starts: one per channel (its model and its filterbank; one each for a
// single channel) and one for the formatter at most, none for one thread.
TEST(StreamThreads, AContextStartsAWorkerPerChannelAndOneForTheFormatterAtMost) {
    struct Want {
        int mode, threads, workers;
    };
    for (const Want &w : {Want{0, 1, -1}, Want{0, 2, 1}, Want{0, 3, 2}, Want{0, 4, 3}, Want{0, 8, 3}, Want{3, 3, 2}, Want{3, 4, 3}, Want{3, 8, 3}}) {
        svs::CodecConfig config{44100, w.mode, 128, 0, 0, 0, 0, 1};
        svs::EncoderContext *ctx = svs::encoder_open(config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(svs::encoder_set_threads(*ctx, w.threads), 1);
        EXPECT_EQ(ctx->crew ? svs::crew_workers(*ctx->crew) : -1, w.workers) << w.mode << " " << w.threads;
        svs::encoder_close(ctx);
    }
}

// A reset starts the stream anew at any point of the old one: in its middle (frames in the
// ring, bytes lagging, the threads at work), after its flush, or after a call it refused. What
// follows is the bytes of a new encoder of the same settings, on every thread count.
TEST(StreamThreads, AResetGivesTheBytesOfANewEncoder) {
    const std::vector<short> first = material(6, 48000, 2, 1152 * 45 + 300);
    const std::vector<short> second = material(7, 48000, 2, 1152 * 20 + 11);
    for (int threads : {1, 3}) {
        for (bool lag : {false, true}) {
            const Bytes fresh = encode(48000, 2, 160, second, 1000, threads, true, SVS_MODE_STEREO, lag);
            ASSERT_FALSE(fresh.empty());
            SvsSettings s;
            svs_settings_init(&s);
            s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
            s.sample_rate = 48000;
            s.bitrate_kbps = 160;
            s.crc = 1;
            s.threads = threads;
            s.lag = lag;
            SvsEncoder *e = svs_encoder_create(&s, nullptr);
            ASSERT_NE(e, nullptr);
            std::vector<unsigned char> out(svs_encode_bound(e, first.size() / 2));
            EXPECT_GE(svs_encode(e, first.data(), first.size() / 2, out.data(), out.size()), 0);
            ASSERT_EQ(svs_encoder_reset(e), SVS_OK);
            EXPECT_EQ(encode_with(e, 2, second, 1000), fresh) << threads << " threads" << (lag ? ", lag" : "") << ", in the middle";
            EXPECT_EQ(svs_encode(e, second.data(), 1, out.data(), out.size()), -SVS_ERR_STATE);
            ASSERT_EQ(svs_encoder_reset(e), SVS_OK);
            EXPECT_EQ(encode_with(e, 2, second, 1152 * 7), fresh) << threads << " threads" << (lag ? ", lag" : "") << ", after the flush";
            svs_encoder_free(e);
        }
    }
    EXPECT_EQ(svs_encoder_reset(nullptr), -SVS_ERR_ARGUMENT);
}

} // namespace

