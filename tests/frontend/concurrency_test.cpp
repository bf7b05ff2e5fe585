#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "svsound.h"
#include "../common/wav_files.h"

namespace {

using namespace svs_test;

int convert(const std::string &in, const std::string &out, std::vector<std::string> words) {
    words.insert(words.begin(), "concurrency test");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    return WAVtoMP3(nullptr, in.c_str(), out.c_str(), static_cast<int>(argv.size()), argv.data());
}

struct Job {
    int channels;
    int rate;
    std::vector<std::string> words;
};

// Calls from several threads at once wait for each other: each file comes out with the very
// bytes of the same calls made one after another. Without the lock the encoder's module-wide
// state is shared between the calls and the host process aborts.
TEST(Concurrency, SimultaneousCallsGiveTheBytesOfSerialCalls) {
    const Job jobs[] = {
        {2, 44100, {}},           {1, 48000, {"-CRC"}},     {2, 32000, {"-MONO", "-56"}},
        {2, 44100, {"-SWAP", "-320"}}, {1, 44100, {"-32"}}, {2, 48000, {"-LM", "-BR", "96"}},
    };
    const int n = static_cast<int>(sizeof jobs / sizeof jobs[0]);
    TempDir dir;
    std::vector<std::string> inputs, serial;
    for (int i = 0; i < n; i++) {
        const Job &j = jobs[i];
        inputs.push_back(dir.write("in" + std::to_string(i) + ".wav", wav16_tone(j.channels, j.rate, 1152 * j.channels * 12 + 7 * i)));
        serial.push_back(dir.file("serial" + std::to_string(i) + ".mp3"));
        ASSERT_EQ(convert(inputs[i], serial[i], j.words), SVS_OK);
    }

    for (int round = 0; round < 3; round++) {
        std::vector<int> results(static_cast<size_t>(n), -1);
        std::vector<std::string> outputs;
        for (int i = 0; i < n; i++) outputs.push_back(dir.file("thread" + std::to_string(i) + ".mp3"));
        std::vector<std::thread> threads;
        for (int i = 0; i < n; i++)
            threads.emplace_back([&, i] { results[i] = convert(inputs[i], outputs[i], jobs[i].words); });
        for (std::thread &t : threads) t.join();
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(results[i], SVS_OK) << "job " << i;
            EXPECT_EQ(read_file(outputs[i]), read_file(serial[i])) << "job " << i << ", round " << round;
        }
    }
}

// Threads converting to one and the same path: the file at the end is one whole stream, never
// one stream written over another, and no temporary name stays behind.
TEST(Concurrency, CallsToTheSameOutputLeaveOneWholeStream) {
    TempDir dir;
    const std::string a = dir.write("a.wav", wav16_tone(2, 44100, 2304 * 20));
    const std::string b = dir.write("b.wav", wav16_tone(1, 32000, 1152 * 7));
    const std::string out = dir.file("out.mp3");
    ASSERT_EQ(convert(a, dir.file("a.mp3"), {}), SVS_OK);
    ASSERT_EQ(convert(b, dir.file("b.mp3"), {}), SVS_OK);
    const Bytes whole_a = read_file(dir.file("a.mp3")), whole_b = read_file(dir.file("b.mp3"));

    std::thread first([&] { EXPECT_EQ(convert(a, out, {}), SVS_OK); });
    std::thread second([&] { EXPECT_EQ(convert(b, out, {}), SVS_OK); });
    first.join();
    second.join();
    const Bytes got = read_file(out);
    EXPECT_TRUE(got == whole_a || got == whole_b);
    EXPECT_FALSE(exists(out + ".part"));
}

// A conversion started from the progress callback of another, on the same thread, would run
// on the first one's state: it is refused, and the first one goes on unharmed.
TEST(Concurrency, ACallFromInsideAConversionIsRefused) {
    TempDir dir;
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 6));
    ASSERT_EQ(convert(in, dir.file("alone.mp3"), {}), SVS_OK);
    struct Inner {
        std::string in, out;
        std::vector<int> results;
    } inner{in, dir.file("inner.mp3"), {}};
    SvsProgressHost host{[](void *context, int, const char *) {
                             Inner &i = *static_cast<Inner *>(context);
                             i.results.push_back(convert(i.in, i.out, {}));
                         },
                         &inner};
    std::vector<std::string> words = {"concurrency test"};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    EXPECT_EQ(WAVtoMP3(&host, in.c_str(), dir.file("outer.mp3").c_str(), 1, argv.data()), SVS_OK);
    ASSERT_FALSE(inner.results.empty());
    for (int r : inner.results) EXPECT_EQ(r, SVS_ERR_BUSY);
    EXPECT_FALSE(exists(inner.out));
    EXPECT_EQ(read_file(dir.file("outer.mp3")), read_file(dir.file("alone.mp3")));
}

// Another process writing the same output holds its temporary name: a second conversion
// takes a name of its own beside it and leaves the first one's file alone.
TEST(Concurrency, ATakenTemporaryNameIsLeftToItsOwner) {
    TempDir dir;
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 3));
    const std::string out = dir.file("out.mp3");
    ASSERT_EQ(convert(in, dir.file("alone.mp3"), {}), SVS_OK);
    const Bytes other = {'b', 'u', 's', 'y'};
    dir.write("out.mp3.part", other);
    ASSERT_EQ(convert(in, out, {}), SVS_OK);
    EXPECT_EQ(read_file(out), read_file(dir.file("alone.mp3")));
    EXPECT_EQ(read_file(out + ".part"), other);
    std::remove((out + ".part").c_str());
    std::remove((dir.file("alone.mp3")).c_str());
    std::remove(out.c_str());
    std::remove(in.c_str());
    // The fallback name was renamed into place too: the folder is empty now.
    EXPECT_EQ(std::remove(dir.path.c_str()), 0);
    dir.path = "/nonexistent-svs";
}

} // namespace
