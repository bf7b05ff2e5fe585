#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Eight different settings and files, each thread its own.
const Job jobs[] = {
    {2, 44100, {}},           {1, 48000, {"-CRC"}},     {2, 32000, {"-MONO", "-56"}},
    {2, 44100, {"-SWAP", "-320"}}, {1, 44100, {"-32"}}, {2, 48000, {"-LM", "-BR", "96"}},
    {2, 32000, {"-CRC", "-COPY", "-160"}}, {1, 32000, {"-P", "-C", "-48"}},
};
constexpr int JOBS = static_cast<int>(sizeof jobs / sizeof jobs[0]);

// N calls from N threads at once (N = 2, 4, 8), each in a context of its own: every file comes
// out with the very bytes of the same calls made one after another. Any state the calls shared
// would mix their streams (and ThreadSanitizer reports the race).
TEST(Concurrency, SimultaneousCallsGiveTheBytesOfSerialCalls) {
    TempDir dir;
    std::vector<std::string> inputs;
    std::vector<Bytes> serial;
    for (int i = 0; i < JOBS; i++) {
        const Job &j = jobs[i];
        inputs.push_back(dir.write("in" + std::to_string(i) + ".wav", wav16_tone(j.channels, j.rate, 1152 * j.channels * 12 + 7 * i)));
        const std::string out = dir.file("serial" + std::to_string(i) + ".mp3");
        ASSERT_EQ(convert(inputs[i], out, j.words), SVS_OK);
        serial.push_back(read_file(out));
    }

    for (int n : {2, 4, 8}) {
        std::vector<int> results(static_cast<size_t>(n), -1);
        std::vector<std::string> outputs;
        for (int i = 0; i < n; i++) outputs.push_back(dir.file("thread" + std::to_string(n) + "_" + std::to_string(i) + ".mp3"));
        std::vector<std::thread> threads;
        for (int i = 0; i < n; i++)
            threads.emplace_back([&, i] { results[i] = convert(inputs[i], outputs[i], jobs[i].words); });
        for (std::thread &t : threads) t.join();
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(results[i], SVS_OK) << "job " << i << " of " << n;
            EXPECT_EQ(read_file(outputs[i]), serial[i]) << "job " << i << " of " << n << " threads";
        }
    }
}

// Two conversions are under way at the same moment: each one's first progress report waits
// until the other has reported too. Calls that waited for each other would never both report
// (the wait gives up after a while, and the test fails instead of hanging).
TEST(Concurrency, CallsRunSideBySide) {
    TempDir dir;
    const std::string a = dir.write("a.wav", wav16_tone(2, 44100, 2304 * 6));
    const std::string b = dir.write("b.wav", wav16_tone(1, 48000, 1152 * 6));
    struct Meeting {
        std::mutex lock;
        std::condition_variable changed;
        int arrived = 0;
        bool met = false;
    } meeting;
    struct Party {
        Meeting *meeting;
        bool reported;
        bool met;
    } parties[2] = {{&meeting, false, false}, {&meeting, false, false}};
    auto report = [](void *context, int, const char *) {
        Party &p = *static_cast<Party *>(context);
        if (p.reported) return;
        p.reported = true;
        std::unique_lock<std::mutex> hold(p.meeting->lock);
        p.meeting->arrived++;
        p.meeting->changed.notify_all();
        p.met = p.meeting->changed.wait_for(hold, std::chrono::seconds(30), [&] { return p.meeting->arrived == 2; });
    };
    SvsProgressHost hosts[2] = {{report, &parties[0]}, {report, &parties[1]}};
    auto run = [&](int i, const std::string &in) {
        std::vector<std::string> words = {"concurrency test"};
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(&w[0]);
        const std::string out = dir.file("out" + std::to_string(i) + ".mp3");
        EXPECT_EQ(WAVtoMP3(&hosts[i], in.c_str(), out.c_str(), 1, argv.data()), SVS_OK);
    };
    std::thread first(run, 0, a), second(run, 1, b);
    first.join();
    second.join();
    EXPECT_TRUE(parties[0].met);
    EXPECT_TRUE(parties[1].met);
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

// A conversion started from the progress callback of another, on the same thread, runs in a
// context of its own: both files come out whole, with the bytes of a conversion made alone.
TEST(Concurrency, ACallFromInsideAConversionRuns) {
    TempDir dir;
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 6));
    ASSERT_EQ(convert(in, dir.file("alone.mp3"), {}), SVS_OK);
    const std::string inner_in = dir.write("inner.wav", wav16_tone(1, 32000, 1152 * 4));
    ASSERT_EQ(convert(inner_in, dir.file("inner_alone.mp3"), {"-CRC"}), SVS_OK);
    struct Inner {
        std::string in, out;
        std::vector<int> results;
    } inner{inner_in, dir.file("inner.mp3"), {}};
    SvsProgressHost host{[](void *context, int, const char *) {
                             Inner &i = *static_cast<Inner *>(context);
                             i.results.push_back(convert(i.in, i.out, {"-CRC"}));
                         },
                         &inner};
    std::vector<std::string> words = {"concurrency test"};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    EXPECT_EQ(WAVtoMP3(&host, in.c_str(), dir.file("outer.mp3").c_str(), 1, argv.data()), SVS_OK);
    ASSERT_FALSE(inner.results.empty());
    for (int r : inner.results) EXPECT_EQ(r, SVS_OK);
    EXPECT_EQ(read_file(inner.out), read_file(dir.file("inner_alone.mp3")));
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
