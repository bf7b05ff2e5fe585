// Allocation failures and I/O faults injected into whole conversions: each run either gives
// the very bytes of an undisturbed run, or an error code with no output left behind, no damage
// to a file already at the output path, and the source in place.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../common/wav_files.h"
#include "fault_hooks.h"
#include "svsound.h"

namespace {

using namespace svs_test;

int convert(const std::string &in, const std::string &out, std::vector<std::string> words = {}) {
    std::vector<std::string> all = {"fault test"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : all) argv.push_back(&w[0]);
    return WAVtoMP3(nullptr, in.c_str(), out.c_str(), static_cast<int>(argv.size()), argv.data());
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct Setting {
    const char *what;
    int channels;
    int rate;
    std::vector<std::string> words;
};

const Setting settings[] = {
    {"stereo 44.1 kHz 128 kbit/s", 2, 44100, {}},
    {"mono 32 kHz 40 kbit/s CRC", 1, 32000, {"-40", "-CRC"}},
};

struct FaultTest : ::testing::Test {
    TempDir dir;
    Bytes source;
    std::string in, out;
    Bytes reference;

    void prepare(const Setting &s) {
        source = wav16_tone(s.channels, s.rate, 1152 * s.channels * 5 + 333);
        in = dir.write("in.wav", source);
        out = dir.file("out.mp3");
        ASSERT_EQ(convert(in, out, s.words), SVS_OK);
        reference = read_file(out);
        ASSERT_GT(reference.size(), 1000u);
        std::remove(out.c_str());
    }

    // After a failure: only the source, untouched, and whatever stood at the output before.
    void expect_clean_failure(const std::string &what, const Bytes *old_output) {
        EXPECT_EQ(read_file(in), source) << what;
        std::vector<std::string> expected = {"in.wav"};
        if (old_output) {
            expected.push_back("out.mp3");
            EXPECT_EQ(read_file(out), *old_output) << what;
        }
        std::vector<std::string> names = names_in(dir.path);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << what;
    }
};

// Every allocation of a conversion fails in turn, with and without a file at the output path.
TEST_F(FaultTest, EveryAllocationFailureIsReportedOrHarmless) {
    for (const Setting &s : settings) {
        prepare(s);
        std::vector<std::string> words = s.words;
        words.push_back("-DELETE");

        arm(Faults{});
        int result = convert(in, out, words);
        const long total = faults.allocations;
        disarm();
        ASSERT_EQ(result, SVS_OK);
        ASSERT_EQ(read_file(out), reference);
        ASSERT_GT(total, 40) << "the library's allocations are not seen";

        const Bytes old_output = {'o', 'l', 'd'};
        int failures = 0;
        for (long n = 1; n <= total + 1; n++) {
            for (const bool existing : {false, true}) {
                const std::string what = std::string(s.what) + ", allocation " + std::to_string(n) +
                                         (existing ? ", existing output" : "");
                in = dir.write("in.wav", source);
                std::remove(out.c_str());
                if (existing) dir.write("out.mp3", old_output);
                Faults f;
                f.fail_allocation = n;
                arm(f);
                result = convert(in, out, words);
                disarm();
                if (result == SVS_OK) {
                    EXPECT_EQ(read_file(out), reference) << what;
                    EXPECT_FALSE(exists(in)) << what;
                    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.mp3"}) << what;
                } else {
                    failures++;
                    EXPECT_TRUE(result == SVS_ERR_ENCODER || result == SVS_ERR_INPUT ||
                                result == SVS_ERR_OUTPUT_OPEN) << what << ": " << result;
                    expect_clean_failure(what, existing ? &old_output : nullptr);
                }
            }
        }
        // Every allocation the library makes is needed: none of them may fail unnoticed.
        EXPECT_EQ(failures, 2 * total) << s.what;

        // Nothing of the failed calls stays behind: the next call converts as before.
        in = dir.write("in.wav", source);
        std::remove(out.c_str());
        ASSERT_EQ(convert(in, out, s.words), SVS_OK);
        EXPECT_EQ(read_file(out), reference);
        std::remove(out.c_str());
    }
}

TEST_F(FaultTest, WriteFaultsGiveTheWriteErrorAndKeepTheOldOutput) {
    prepare(settings[0]);
    arm(Faults{});
    ASSERT_EQ(convert(in, out), SVS_OK);
    const long writes = faults.writes;
    disarm();
    ASSERT_GT(writes, 3);

    struct Case {
        std::string what;
        Faults faults;
    };
    std::vector<Case> cases;
    for (long n : {1L, 2L, writes}) {
        Case c{"short write " + std::to_string(n) + " of " + std::to_string(writes), {}};
        c.faults.fail_write = n;
        cases.push_back(c);
    }
    Case close{"EIO at the close", {}};
    close.faults.fail_close = true;
    cases.push_back(close);
    Case rename{"rename refused", {}};
    rename.faults.fail_rename = true;
    cases.push_back(rename);

    const Bytes old_output = {'k', 'e', 'e', 'p'};
    for (const Case &c : cases) {
        for (const bool existing : {false, true}) {
            std::remove(out.c_str());
            if (existing) dir.write("out.mp3", old_output);
            arm(c.faults);
            const int result = convert(in, out, {"-DELETE"});
            disarm();
            EXPECT_EQ(result, SVS_ERR_WRITE) << c.what;
            expect_clean_failure(c.what, existing ? &old_output : nullptr);
        }
    }
}

// A full device: the stream goes straight to it, and the error is seen at the latest when the
// last buffered bytes are flushed.
TEST_F(FaultTest, FullDeviceGivesTheWriteError) {
    prepare(settings[0]);
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(convert(in, "/dev/full", {"-DELETE"}), SVS_ERR_WRITE);
    EXPECT_EQ(read_file(in), source);
    // The device was written directly: no temporary name was made beside it or here.
    EXPECT_FALSE(exists("/dev/full.part"));
}

TEST_F(FaultTest, ReadFaults) {
    prepare(settings[0]);
    // A read error in the middle of the samples would pass for a shorter file.
    Faults broken;
    broken.fail_read = true;
    arm(broken);
    EXPECT_EQ(convert(in, out, {"-DELETE"}), SVS_ERR_INPUT);
    disarm();
    expect_clean_failure("read error", nullptr);

    // Reads that deliver a few bytes at a time lose nothing.
    Faults trickle;
    trickle.short_reads = true;
    arm(trickle);
    EXPECT_EQ(convert(in, out), SVS_OK);
    disarm();
    EXPECT_EQ(read_file(out), reference);
}

// A one-bit fault in the cost of the escape tables: every granule that uses one is written a
// bit longer than its part2_3_length says, which no decoder can follow. The frame check refuses
// the first such frame: the conversion fails with nothing at the output, an earlier file there
// is kept, and the next conversion is whole again.
TEST_F(FaultTest, AWrongEscapeTableCostEndsTheConversionWithNoOutput) {
    for (const Setting &s : settings) {
        prepare(s);
        // Loud low tones: their largest values need the escape tables at any bitrate.
        std::vector<int16_t> loud(static_cast<size_t>(1152) * 6 * s.channels);
        for (size_t i = 0; i < loud.size(); i++)
            loud[i] = static_cast<int16_t>(30000 * std::sin(0.02 * static_cast<double>(i / s.channels)));
        const Bytes loud_wav = wav16(s.channels, s.rate, loud);
        for (const bool existing : {false, true}) {
            const std::string what = std::string(s.what) + (existing ? ", existing output" : "");
            source = loud_wav;
            in = dir.write("in.wav", source);
            std::remove(out.c_str());
            const Bytes old_output = {'o', 'l', 'd'};
            if (existing) dir.write("out.mp3", old_output);
            Faults f;
            f.escape_cost_short = true;
            arm(f);
            const int result = convert(in, out, s.words);
            const long made_short = faults.escape_costs;
            disarm();
            ASSERT_GT(made_short, 0) << what << ": no escape table was chosen";
            EXPECT_EQ(result, SVS_ERR_ENCODER) << what;
            expect_clean_failure(what, existing ? &old_output : nullptr);
        }
        std::remove(out.c_str());
        ASSERT_EQ(convert(in, out, s.words), SVS_OK);
        EXPECT_GT(read_file(out).size(), 1000u);
        std::remove(out.c_str());
    }
}

// The same fault through the streaming encoder: a call fails with -SVS_ERR_ENCODER once the
// broken frame is met, and every call after it is refused.
TEST(StreamFault, AWrongEscapeTableCostFailsTheEncoder) {
    SvsSettings s;
    svs_settings_init(&s);
    s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
    SvsEncoder *e = svs_encoder_create(&s, nullptr);
    ASSERT_NE(e, nullptr);
    std::vector<short> loud(2 * 1152);
    for (size_t i = 0; i < loud.size(); i++) loud[i] = static_cast<short>(30000 * std::sin(0.02 * static_cast<double>(i / 2)));
    std::vector<unsigned char> out(SVS_FLUSH_BOUND);
    Faults f;
    f.escape_cost_short = true;
    arm(f);
    long result = 0;
    for (int frame = 0; frame < 8 && result >= 0; frame++) result = svs_encode(e, loud.data(), 1152, out.data(), out.size());
    if (result >= 0) result = svs_flush(e, out.data(), out.size());
    const long made_short = faults.escape_costs;
    disarm();
    EXPECT_GT(made_short, 0);
    EXPECT_EQ(result, -SVS_ERR_ENCODER);
    EXPECT_EQ(svs_encode(e, loud.data(), 1152, out.data(), out.size()), -SVS_ERR_STATE);
    svs_encoder_free(e);
}

// The frame check is the stream's own: while one encoder meets the fault on its thread and
// fails, another runs beside it on a second thread and gives the bytes of a clean run.
TEST(StreamFault, ABrokenStreamLeavesTheOneBesideItWhole) {
    std::vector<short> loud(2 * 1152);
    for (size_t i = 0; i < loud.size(); i++)
        loud[i] = static_cast<short>(30000 * std::sin(0.02 * static_cast<double>(i / 2)));
    // A whole stream of eight blocks, or the first failure as a negative code.
    auto encode = [&loud](std::vector<unsigned char> &stream) -> long {
        SvsSettings s;
        svs_settings_init(&s);
        s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        if (!e) return -1000;
        std::vector<unsigned char> out(SVS_FLUSH_BOUND);
        long result = 0;
        for (int frame = 0; frame < 8 && result >= 0; frame++) {
            result = svs_encode(e, loud.data(), 1152, out.data(), out.size());
            if (result > 0) stream.insert(stream.end(), out.begin(), out.begin() + result);
        }
        if (result >= 0) result = svs_flush(e, out.data(), out.size());
        if (result > 0) stream.insert(stream.end(), out.begin(), out.begin() + result);
        svs_encoder_free(e);
        return result;
    };
    std::vector<unsigned char> reference, broken, beside;
    ASSERT_GE(encode(reference), 0);
    long broken_result = 0, beside_result = 0, made_short = 0;
    std::atomic<int> ready{0};
    std::thread faulty([&] {
        Faults f;
        f.escape_cost_short = true;
        arm(f);
        ready++;
        while (ready < 2) std::this_thread::yield();
        broken_result = encode(broken);
        made_short = faults.escape_costs;
        disarm();
    });
    std::thread clean([&] {
        ready++;
        while (ready < 2) std::this_thread::yield();
        beside_result = encode(beside);
        EXPECT_EQ(faults.escape_costs, 0);
    });
    faulty.join();
    clean.join();
    EXPECT_GT(made_short, 0);
    EXPECT_EQ(broken_result, -SVS_ERR_ENCODER);
    EXPECT_GE(beside_result, 0);
    EXPECT_EQ(beside, reference);
}

// An encoder with threads of its own fails as one without: the broken frame fails the call that
// meets it (with the lag setting, the call or the flush that would give its bytes), its threads
// stop at the free (the sanitizers see what they leave); and an allocation that fails while the
// encoder and its ring are made fails the creation cleanly.
TEST(StreamFault, AnEncoderWithThreadsFailsAndStopsThem) {
    std::vector<short> loud(2 * 1152 * 40);
    for (size_t i = 0; i < loud.size(); i++)
        loud[i] = static_cast<short>(30000 * std::sin(0.02 * static_cast<double>(i / 2)));
    for (int threads : {2, 4, -4}) {
        SvsSettings s;
        svs_settings_init(&s);
        s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
        s.threads = threads < 0 ? -threads : threads;
        s.lag = threads < 0;
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        ASSERT_NE(e, nullptr);
        std::vector<unsigned char> out(svs_encode_bound(e, loud.size() / 2) + SVS_LAG_FLUSH_BOUND);
        Faults f;
        f.escape_cost_short = true;
        arm(f);
        long result = svs_encode(e, loud.data(), loud.size() / 2, out.data(), out.size());
        if (s.lag && result >= 0) result = svs_flush(e, out.data(), out.size());
        const long made_short = faults.escape_costs;
        disarm();
        EXPECT_GT(made_short, 0) << threads;
        EXPECT_EQ(result, -SVS_ERR_ENCODER) << threads;
        EXPECT_EQ(svs_flush(e, out.data(), out.size()), -SVS_ERR_STATE) << threads;
        svs_encoder_free(e);
    }
    for (long n = 1;; n++) {
        SvsSettings s;
        svs_settings_init(&s);
        s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
        s.threads = 4;
        int error = 0;
        Faults f;
        f.fail_allocation = n;
        arm(f);
        SvsEncoder *e = svs_encoder_create(&s, &error);
        const long made = faults.allocations;
        disarm();
        if (e) {
            std::vector<unsigned char> out(svs_encode_bound(e, loud.size() / 2) + SVS_FLUSH_BOUND);
            EXPECT_GT(svs_encode(e, loud.data(), loud.size() / 2, out.data(), out.size()), 0) << n;
            svs_encoder_free(e);
        } else {
            EXPECT_EQ(error, SVS_ERR_ENCODER) << n;
        }
        if (made < n) break; // the creation made fewer allocations: none failed
    }
}

// Threads the system refuses leave their lanes to the caller: an encoder whose workers could
// not all be started (none, or the first ones only) encodes on those it has and on the calling
// thread, with the bytes of one thread, and stops what it started at the free.
TEST(StreamFault, WorkersTheSystemRefusesLeaveTheirLanesToTheCaller) {
    struct Case {
        int channels, threads, refused_from;
        bool lag;
    };
    const Case cases[] = {{2, 2, 1, false}, {2, 4, 1, true}, {2, 4, 3, false}, {1, 4, 2, true}, {1, 3, 1, false}};
    for (const Case &c : cases) {
        std::vector<short> pcm(static_cast<size_t>(c.channels) * 1152 * 50);
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = static_cast<short>(20000 * std::sin(0.013 * static_cast<double>(i / c.channels)) +
                                        static_cast<double>((i * 7919) % 2001) - 1000.0);
        auto run = [&](int threads, bool refuse) {
            SvsSettings s;
            svs_settings_init(&s);
            s.coding = SVS_CODING_CLASSIC; // the bytes of WAVtoMP3
            s.channels = c.channels;
            s.threads = threads;
            s.lag = c.lag;
            Faults f;
            f.fail_thread_start = c.refused_from;
            if (refuse) arm(f);
            SvsEncoder *e = svs_encoder_create(&s, nullptr);
            const long starts = faults.thread_starts;
            disarm();
            std::vector<unsigned char> mp3;
            EXPECT_NE(e, nullptr);
            if (!e) return mp3;
            if (refuse) {
                EXPECT_EQ(starts, c.refused_from) << c.threads << " threads: the refusal ends the starts";
            }
            const size_t frames = pcm.size() / c.channels;
            std::vector<unsigned char> out(svs_encode_bound(e, frames) + SVS_LAG_FLUSH_BOUND);
            const long n = svs_encode(e, pcm.data(), frames, out.data(), out.size());
            EXPECT_GE(n, 0);
            const long m = svs_flush(e, out.data() + (n > 0 ? n : 0), out.size() - (n > 0 ? n : 0));
            EXPECT_GT(m, 0);
            if (n >= 0 && m > 0) mp3.assign(out.begin(), out.begin() + n + m);
            svs_encoder_free(e);
            return mp3;
        };
        const std::vector<unsigned char> one = run(1, false);
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(run(c.threads, true), one) << c.channels << " channels, " << c.threads << " threads, refused from "
                                             << c.refused_from << (c.lag ? ", lag" : "");
    }
}

// A reset brings a failed encoder back to a clean stream, and a reset that cannot have its
// memory leaves the encoder as it was: its stream goes on with the bytes it would have given.
TEST(StreamFault, AResetMendsAFailedEncoderAndAFailedResetChangesNothing) {
    std::vector<short> loud(2 * 1152 * 6);
    for (size_t i = 0; i < loud.size(); i++)
        loud[i] = static_cast<short>(30000 * std::sin(0.02 * static_cast<double>(i / 2)));
    const size_t half = loud.size() / 4; // sample frames of the first half
    for (int threads : {1, 3}) {
        SvsSettings s;
        svs_settings_init(&s);
        s.threads = threads;
        std::vector<unsigned char> out(7 * SVS_FRAME_BOUND + SVS_FLUSH_BOUND);
        // The stream in two calls and the flush, appended to mp3; the first failure's code.
        auto part = [&](SvsEncoder *e, const short *pcm, size_t frames, std::vector<unsigned char> &mp3) -> long {
            long n = svs_encode(e, pcm, frames, out.data(), out.size());
            if (n > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + n);
            return n;
        };
        auto finish = [&](SvsEncoder *e, std::vector<unsigned char> &mp3) -> long {
            long n = svs_flush(e, out.data(), out.size());
            if (n > 0) mp3.insert(mp3.end(), out.begin(), out.begin() + n);
            return n;
        };
        std::vector<unsigned char> reference;
        SvsEncoder *e = svs_encoder_create(&s, nullptr);
        ASSERT_NE(e, nullptr);
        ASSERT_GE(part(e, loud.data(), half, reference), 0);
        ASSERT_GE(part(e, loud.data() + 2 * half, half, reference), 0);
        ASSERT_GT(finish(e, reference), 0);

        // Failed by a broken frame, then reset.
        ASSERT_EQ(svs_encoder_reset(e), SVS_OK);
        Faults f;
        f.escape_cost_short = true;
        arm(f);
        std::vector<unsigned char> lost;
        long result = part(e, loud.data(), 2 * half, lost);
        if (result >= 0) result = finish(e, lost);
        disarm();
        EXPECT_EQ(result, -SVS_ERR_ENCODER) << threads;
        ASSERT_EQ(svs_encoder_reset(e), SVS_OK);
        std::vector<unsigned char> again;
        EXPECT_GE(part(e, loud.data(), half, again), 0);
        EXPECT_GE(part(e, loud.data() + 2 * half, half, again), 0);
        EXPECT_GT(finish(e, again), 0);
        EXPECT_EQ(again, reference) << threads << " threads, after a failure";
        svs_encoder_free(e);

        // Every allocation of a reset in the middle of the stream failed in turn.
        for (long n = 1;; n++) {
            e = svs_encoder_create(&s, nullptr);
            ASSERT_NE(e, nullptr);
            std::vector<unsigned char> mp3;
            ASSERT_GE(part(e, loud.data(), half, mp3), 0);
            Faults g;
            g.fail_allocation = n;
            arm(g);
            const int reset = svs_encoder_reset(e);
            const long made = faults.allocations;
            disarm();
            if (reset == SVS_OK) {
                mp3.clear(); // a new stream from here
                EXPECT_GE(part(e, loud.data(), half, mp3), 0);
            } else {
                EXPECT_EQ(reset, -SVS_ERR_ENCODER) << n;
            }
            EXPECT_GE(part(e, loud.data() + 2 * half, half, mp3), 0);
            EXPECT_GT(finish(e, mp3), 0);
            EXPECT_EQ(mp3, reference) << threads << " threads, allocation " << n << (reset ? " failed" : "");
            svs_encoder_free(e);
            if (made < n) break;
        }
    }
}

// A folder that refuses new files, holding an output the caller may write: no temporary file
// can be made beside it, and the file there is never written over in place (a failure or a
// kill on the way would destroy it): the conversion is refused and the file left as it was.
TEST(OutputFolder, RefusingNewFilesLeavesTheFileThere) {
    TempDir dir;
    const std::string in = dir.write("in.wav", wav16_tone(2, 44100, 2304 * 3));
    ASSERT_EQ(convert(in, dir.file("expected.mp3")), SVS_OK);
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string out = locked + "/out.mp3";
    dir.write("locked/out.mp3", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(in.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    // Root may create files anywhere: the call runs in a child without privileges.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        _exit(convert(in, out));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(locked.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SVS_ERR_OUTPUT_OPEN);
    EXPECT_EQ(read_file(out), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"out.mp3"});
    EXPECT_TRUE(exists(in));
}

} // namespace
