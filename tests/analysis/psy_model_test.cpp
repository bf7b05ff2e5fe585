#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/encoder_context.h"
#include "analysis/fft.h"
#include "analysis/psy_model.h"
#include "analysis/psy_tables.h"
#include "encoder/encoder.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

constexpr int G = 576;

struct Call {
    double pe;
    int block_type, window_switching_flag, mixed_block_flag;
    double ratio_l[21];
    double ratio_s[12][3];
};

// A fresh model, as at encoder start.
class PsyModel : public testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { psy_release(C().psy); }
    static void start() {
        psy_reset(C().psy);
        psy_clear_history(C().psy);
    }
    static Call call(const int16_t *samples, int ch, double rate = 44100) {
        Call c{};
        GranuleInfo gi{};
        gi.block_type = -1;
        gi.window_switching_flag = gi.mixed_block_flag = -1;
        psy_model(C().psy, samples, psy_history(C().psy, ch), ch, rate, c.ratio_l, c.ratio_s, c.pe, gi);
        c.block_type = gi.block_type;
        c.window_switching_flag = gi.window_switching_flag;
        c.mixed_block_flag = gi.mixed_block_flag;
        return c;
    }
    // A single-channel signal, granule by granule.
    static std::vector<Call> run(const std::vector<int16_t> &signal, double rate = 44100) {
        std::vector<Call> calls;
        for (size_t g = 0; g + G <= signal.size(); g += G) calls.push_back(call(&signal[g], 0, rate));
        return calls;
    }
    static std::vector<int> types(const std::vector<Call> &calls) {
        std::vector<int> t;
        for (const Call &c : calls) t.push_back(c.block_type);
        return t;
    }
};

std::vector<int16_t> silence(int granules) { return std::vector<int16_t>(size_t(granules) * G, 0); }

std::vector<int16_t> click_train(int granules, int period) {
    std::vector<int16_t> s = silence(granules);
    for (size_t i = 0; i < s.size(); i += period) s[i] = 20000;
    return s;
}

std::vector<int16_t> sine(int granules, double freq, double rate) {
    std::vector<int16_t> s = silence(granules);
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(std::lround(10000 * std::sin(2 * M_PI * freq * i / rate)));
    return s;
}

// Digital silence: the prediction of lines 0..5 starts from zero magnitudes (u = 1, then 1/3,
// then 0), the short transforms agree exactly (u = 0), and every partition sits at its threshold
// in quiet, so nothing counts towards the entropy.
TEST_F(PsyModel, SilenceStaysLongWithZeroEntropy) {
    std::vector<int16_t> zeros(G, 0);
    PsyTables t;
    psy_load_tables(t, 44100);
    const double expected_u[3] = {1.0, 1.0 / 3.0, 0.0};
    for (int n = 0; n < 6; n++) {
        SCOPED_TRACE(testing::Message() << "call " << n);
        Call c = call(zeros.data(), 0);
        const PsyCallValues &v = psy_last_call(C().psy, 0);
        for (int j = 0; j < 6; j++) EXPECT_DOUBLE_EQ(v.u[j], expected_u[n < 3 ? n : 2]) << "line " << j;
        for (int j = 6; j < 206; j++) ASSERT_EQ(v.u[j], 0.0) << "line " << j;
        for (int j = 206; j < 513; j++) ASSERT_EQ(v.u[j], 0.4) << "line " << j;
        for (int b = 0; b < t.long_count; b++) {
            EXPECT_EQ(v.threshold[b], t.quiet_threshold[b]) << "partition " << b;
            EXPECT_LT(v.energy[b], t.quiet_threshold[b]) << "partition " << b;
        }
        EXPECT_EQ(c.pe, 0.0);
        EXPECT_EQ(c.block_type, 0);
        EXPECT_EQ(c.window_switching_flag, 0);
        EXPECT_EQ(c.mixed_block_flag, 0);
        for (int m = 0; m < 21; m++) {
            if (n == 0) {
                EXPECT_EQ(c.ratio_l[m], 0.0) << "band " << m;
            } else {
                EXPECT_GT(c.ratio_l[m], 0.0) << "band " << m;
            }
        }
    }
}

struct Sequence {
    const char *name;
    std::vector<int16_t> signal;
    double rate;
    int first;                 // first call compared
    std::vector<int> expected; // handed-out block types from that call on
};

// Block types handed out around attacks, from real signals: a lone click, two clicks two
// granules apart (the pending stop is revised to short), a click per granule (steady at pe of
// 1800 and more), and a tone from the first call (quiet thresholds alone at the first two calls).
TEST_F(PsyModel, BlockTypeSequences) {
    auto click_at = [](std::vector<int> positions) {
        std::vector<int16_t> s = silence(12);
        for (int p : positions) s[p] = 20000;
        return s;
    };
    const Sequence cases[] = {
        {"lone click 44.1", click_at({6 * G + 300}), 44100, 6, {0, 1, 2, 3, 0, 0}},
        {"lone click 32", click_at({6 * G + 300}), 32000, 6, {0, 1, 2, 3, 0, 0}},
        {"lone click 48", click_at({6 * G + 300}), 48000, 6, {0, 1, 2, 3, 0, 0}},
        {"two clicks", click_at({6 * G + 300, 8 * G + 300}), 44100, 6, {0, 1, 2, 2, 2, 3}},
        {"click per granule", click_train(12, G), 44100, 0, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"tone from the start", sine(8, 440, 44100), 44100, 0, {1, 2, 2, 3, 0, 0, 0, 0}},
    };
    for (const Sequence &s : cases) {
        SCOPED_TRACE(s.name);
        start();
        std::vector<Call> calls = run(s.signal, s.rate);
        std::vector<int> got = types(calls);
        ASSERT_GE(got.size(), s.first + s.expected.size());
        EXPECT_EQ(std::vector<int>(got.begin() + s.first, got.begin() + s.first + s.expected.size()), s.expected);
        for (size_t n = 0; n < calls.size(); n++) {
            EXPECT_EQ(calls[n].window_switching_flag, calls[n].block_type != 0 ? 1 : 0) << "call " << n;
            EXPECT_EQ(calls[n].mixed_block_flag, 0) << "call " << n;
            // The type handed out at the next call is the one this call decided, unless the
            // next call finds an attack of its own and revises it.
            if (n + 1 < calls.size()) {
                if (calls[n].pe >= 1800) {
                    EXPECT_EQ(calls[n + 1].block_type, 2) << "call " << n;
                } else if (calls[n + 1].pe < 1800) {
                    EXPECT_TRUE(calls[n + 1].block_type == 0 || calls[n + 1].block_type == 3) << "call " << n;
                }
            }
        }
    }
}

// The ratios handed out are those of the previous call; a short-path call leaves the long ratios
// as they were, and the granule after an attack carries short ratios.
TEST_F(PsyModel, RatiosLagOneCall) {
    std::vector<int16_t> s = silence(10);
    s[6 * G + 300] = 20000;
    std::vector<Call> calls;
    for (int n = 0; n < 10; n++) {
        PsyState before = psy_state(C().psy);
        calls.push_back(call(&s[size_t(n) * G], 0));
        if (n == 0) {
            // Nothing was computed before the first call of the context.
            for (int m = 0; m < 21; m++) EXPECT_EQ(calls[0].ratio_l[m], 0.0);
            for (int m = 0; m < 12; m++) EXPECT_EQ(calls[0].ratio_s[m][2], 0.0);
            continue;
        }
        EXPECT_EQ(std::memcmp(calls[n].ratio_l, before.saved_ratio[0].l, sizeof calls[n].ratio_l), 0) << n;
        EXPECT_EQ(std::memcmp(calls[n].ratio_s, before.saved_ratio[0].s, sizeof calls[n].ratio_s), 0) << n;
    }
    ASSERT_GE(calls[7].pe, 1800.0);
    // Call 7 took the short path: call 8 hands out its short ratios, the long ones of call 6.
    EXPECT_EQ(std::memcmp(calls[8].ratio_l, calls[7].ratio_l, sizeof calls[8].ratio_l), 0);
    for (int m = 0; m < 12; m++)
        for (int w = 0; w < 3; w++) EXPECT_GT(calls[8].ratio_s[m][w], 0.0) << m << "," << w;
    for (int m = 0; m < 12; m++) EXPECT_EQ(calls[7].ratio_s[m][0], 0.0);
}

// Each channel turns its own prediction slots over at each of its calls, so a channel fed the
// same samples as a single-channel stream gives the same results, whichever channel's call
// comes first; the channels decide on their own.
TEST_F(PsyModel, ChannelsAreIndependentAndSlotsSwitchPerGranule) {
    std::vector<int16_t> music = sine(10, 1000, 44100);
    for (size_t i = 4 * G; i < 5 * G; i++) music[i] = int16_t(music[i] * 3);
    std::vector<int16_t> quiet = silence(10);

    std::vector<Call> mono = run(music);
    int slot = psy_state(C().psy).slot_new[0];
    call(quiet.data(), 0);
    EXPECT_NE(psy_state(C().psy).slot_new[0], slot);

    start();
    for (int n = 0; n < 10; n++) {
        const int slot_before = psy_state(C().psy).slot_new[0];
        // The right channel's call first on odd granules: the order makes no difference.
        Call left, right;
        if (n % 2) right = call(&music[size_t(n) * G], 1);
        left = call(&quiet[size_t(n) * G], 0);
        const int slot_after_left = psy_state(C().psy).slot_new[0];
        if (n % 2 == 0) right = call(&music[size_t(n) * G], 1);
        SCOPED_TRACE(testing::Message() << "granule " << n);
        if (n > 0) {
            EXPECT_NE(slot_after_left, slot_before);
        }
        EXPECT_EQ(psy_state(C().psy).slot_new[0], slot_after_left);
        EXPECT_EQ(psy_state(C().psy).slot_new[1], slot_after_left);
        EXPECT_EQ(left.block_type, 0);
        EXPECT_EQ(left.pe, 0.0);
        EXPECT_EQ(right.pe, mono[n].pe);
        EXPECT_EQ(right.block_type, mono[n].block_type);
        EXPECT_EQ(std::memcmp(right.ratio_l, mono[n].ratio_l, sizeof right.ratio_l), 0);
        EXPECT_EQ(std::memcmp(right.ratio_s, mono[n].ratio_s, sizeof right.ratio_s), 0);
    }
}

// Each encoder context rebuilds its tables for its own rate: a 48 kHz context after a 44.1 kHz
// one gives exactly what a first 48 kHz context gives.
TEST_F(PsyModel, NewContextRebuildsForItsRate) {
    std::vector<int16_t> s = sine(6, 3000, 48000);
    s[3 * G + 100] = 30000;
    std::vector<Call> fresh = run(s, 48000);
    psy_release(C().psy);
    start();
    run(sine(4, 440, 44100), 44100);
    start();  // next context, without a release in between
    std::vector<Call> again = run(s, 48000);
    for (size_t n = 0; n < fresh.size(); n++) {
        EXPECT_EQ(again[n].pe, fresh[n].pe) << n;
        EXPECT_EQ(again[n].block_type, fresh[n].block_type) << n;
        EXPECT_EQ(std::memcmp(again[n].ratio_l, fresh[n].ratio_l, sizeof fresh[n].ratio_l), 0) << n;
    }
}

// The first two calls of a context that starts with sound have no pre-echo history: the
// thresholds are the thresholds in quiet alone.
TEST_F(PsyModel, FirstTwoCallsUseQuietThresholds) {
    PsyTables t;
    psy_load_tables(t, 44100);
    std::vector<int16_t> s = sine(3, 440, 44100);
    for (int n = 0; n < 3; n++) {
        call(&s[size_t(n) * G], 0);
        const PsyCallValues &v = psy_last_call(C().psy, 0);
        int above_quiet = 0;
        for (int b = 0; b < t.long_count; b++) {
            if (n < 2) {
                EXPECT_EQ(v.threshold[b], t.quiet_threshold[b]) << "call " << n << " partition " << b;
            }
            above_quiet += v.threshold[b] > t.quiet_threshold[b];
        }
        if (n == 2) {
            EXPECT_GT(above_quiet, 0);
        }
    }
}

// Pre-echo control: a partition's threshold is its spread energy's, but at most twice the last
// call's and 16 times the one's before (never below the threshold in quiet). A tone that grows
// 16-fold in energy every granule makes the 16-times limit the binding one in some partitions.
// The first two calls of a model have no calls before them and take the thresholds in quiet.
TEST_F(PsyModel, PreEchoControlHoldsAnAttackToTheCallsBefore) {
    PsyTables t;
    psy_load_tables(t, 44100);
    std::vector<int16_t> s = silence(10);
    for (size_t i = 0; i < s.size(); i++) {
        const double amplitude = 2.0 * std::pow(4.0, static_cast<double>(i) / G);
        s[i] = int16_t(std::lround(std::min(amplitude, 30000.0) * std::sin(2 * M_PI * 1000.0 * i / 44100)));
    }
    int bound_by_two_before = 0;
    for (int n = 0; n < 10; n++) {
        double p1[63], p2[63];
        std::memcpy(p1, psy_state(C().psy).prev_threshold[0], sizeof p1);
        std::memcpy(p2, psy_state(C().psy).prev_threshold2[0], sizeof p2);
        call(&s[size_t(n) * G], 0);
        if (n < 2) continue;
        const PsyCallValues &v = psy_last_call(C().psy, 0);
        for (int b = 0; b < t.long_count; b++) {
            const double spread = psy_state(C().psy).prev_threshold[0][b]; // this call's, kept for the next
            double limit = spread;
            if (2.0 * p1[b] < limit) limit = 2.0 * p1[b];
            if (16.0 * p2[b] < limit) limit = 16.0 * p2[b];
            const double expected = limit < t.quiet_threshold[b] ? t.quiet_threshold[b] : limit;
            ASSERT_EQ(v.threshold[b], expected) << "call " << n << " partition " << b;
            if (16.0 * p2[b] < spread && 16.0 * p2[b] < 2.0 * p1[b] && 16.0 * p2[b] > t.quiet_threshold[b])
                bound_by_two_before++;
        }
    }
    EXPECT_GT(bound_by_two_before, 0) << "the crescendo never met the limit of the call two before";
}

// Through the frame driver, with two channels: clicks bring start, short and stop blocks around
// them on both channels, a steady chord stays long once the start-up granules are out, and
// digital silence never leaves long blocks. Every sequence moves only along the legal steps.
TEST(PsyInEncoder, AttacksSwitchAndSteadySoundStaysLong) {
    struct Case {
        const char *name;
        int signal;  // 0 silence, 1 chord, 2 clicks over silence
    } cases[] = {{"silence", 0}, {"chord", 1}, {"clicks", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CodecConfig config{};
        config.sample_rate = 44100;
        config.mode = 0;
        config.bitrate_kbps = 128;
        const EncoderSizes *sizes = encoder_init(config);
        ASSERT_NE(sizes, nullptr);
        std::vector<int16_t> block(sizes->values_per_block);
        std::vector<uint8_t> out(sizes->buffer_size);
        std::string types[2];
        long n = 0;
        for (int frame = 0; frame < 40; frame++) {
            for (int i = 0; i < 1152; i++, n++) {
                double t = n / 44100.0;
                double v = 0;
                if (c.signal == 1)
                    v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 330 * t) +
                        3000 * std::sin(2 * M_PI * 440 * t);
                if (c.signal == 2 && n % 11025 == 5000) v = 20000;
                block[2 * i] = block[2 * i + 1] = int16_t(std::lround(v));
            }
            encoder_encode(C(), sizes->values_per_block, block.data(), out.data());
            for (int gr = 0; gr < 2; gr++)
                for (int ch = 0; ch < 2; ch++) types[ch] += char('0' + C().frame.side_info.granule[gr][ch].block_type);
        }
        encoder_exit(C(), out.data());
        for (int ch = 0; ch < 2; ch++) {
            SCOPED_TRACE(types[ch]);
            const std::string &t = types[ch];
            for (size_t i = 1; i < t.size(); i++) {
                const char *next = t[i - 1] == '0' || t[i - 1] == '3' ? "01" : t[i - 1] == '1' ? "2" : "23";
                EXPECT_NE(std::strchr(next, t[i]), nullptr) << "granule " << i;
            }
            if (c.signal == 0) {
                EXPECT_EQ(t, std::string(t.size(), '0'));
            } else if (c.signal == 1) {
                EXPECT_EQ(t.substr(6), std::string(t.size() - 6, '0'));
            } else {
                // A click every quarter second: four of them in 40 frames.
                int starts = 0;
                for (char x : t) starts += x == '1';
                EXPECT_EQ(starts, 4);
            }
        }
        EXPECT_EQ(types[0], types[1]);
    }
}

} // namespace
} // namespace svs
