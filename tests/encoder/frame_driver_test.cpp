/*
 * Drives the encoder through the one context that C() gives and checks the frame sizes it plans. A
 * test passes a configuration to encoder_init, which returns the block and buffer sizes or null
 * for a refusal, then encodes fixed blocks and reads header, frame length or PCM rows back from
 * that context. An accepted configuration is closed with encoder_exit before the next is opened.
 */
#include <gtest/gtest.h>

#include "../common/encoder_context.h"
#include "encoder/encoder.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

CodecConfig config_of(int rate, int mode, int kbps, int crc = 0) {
    CodecConfig c{};
    c.sample_rate = rate;
    c.mode = mode;
    c.bitrate_kbps = kbps;
    c.error_protection = crc;
    c.original = 1;
    return c;
}

TEST(EncoderInit, RefusesIllegalConfigs) {
    // Each case differs in one field from a configuration accepted elsewhere in these tests, so
    // the refusal comes from that field.
    EXPECT_EQ(encoder_init(config_of(44100, 1, 128)), nullptr);
    EXPECT_EQ(encoder_init(config_of(22050, 0, 128)), nullptr);
    EXPECT_EQ(encoder_init(config_of(44100, 0, 0)), nullptr);
    EXPECT_EQ(encoder_init(config_of(44100, 0, 130)), nullptr);
}

TEST(EncoderInit, MeanFrameLength) {
    const EncoderSizes *s = encoder_init(config_of(44100, 0, 128));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->values_per_block, 2304);
    EXPECT_EQ(s->buffer_size, 2048);
    // 144 * 128000 / 44100 = 417.959184 bytes: 417 whole slots and a remainder left to padding.
    EXPECT_EQ(encoder_frame_length(C()).whole_slots, 417);
    EXPECT_NEAR(encoder_frame_length(C()).slot_fraction, 0.959184, 1e-6);
    uint8_t buffer[2048];
    encoder_exit(C(), buffer);
}

// Frames 1..23 of 44.1 kHz at 128 kbit/s are padded, frame 24 is not, and so on.
TEST(EncoderEncode, PaddingPatternAndMeanBits) {
    struct Case { int mode, crc, padded_bits, unpadded_bits; };
    // Bits per granule, both channels together: (3344 - 32 header - 256 side information) / 2 =
    // 1528 for padded stereo; a 16-bit CRC takes 8 from each granule.
    const Case cases[] = {{0, 0, 1528, 1524}, {0, 1, 1520, 1516}, {3, 0, 1588, 1584}, {3, 1, 1580, 1576}};
    for (const Case &c : cases) {
        const EncoderSizes *s = encoder_init(config_of(44100, c.mode, 128, c.crc));
        ASSERT_NE(s, nullptr);
        static int16_t block[2304];
        static uint8_t buffer[2048];
        for (int frame = 1; frame <= 49; frame++) {
            encoder_encode(C(), s->values_per_block, block, buffer);
            // The remainder is 47/49 of a slot, so 49 frames hold 47 padded ones and two without.
            const bool padded = frame != 24 && frame != 49;
            ASSERT_EQ(encoder_header(C()).padding_bit, padded ? 1 : 0) << "frame " << frame;
            ASSERT_EQ(encoder_frame_length(C()).frame_bits, padded ? 3344 : 3336);
            ASSERT_EQ(encoder_frame_length(C()).mean_bits, padded ? c.padded_bits : c.unpadded_bits);
        }
        encoder_exit(C(), buffer);
    }
}

TEST(EncoderEncode, WholeFrameRatesAreNeverPadded) {
    struct Case { int rate, kbps, bytes; };
    const Case cases[] = {{48000, 128, 384}, {32000, 320, 1440}, {48000, 32, 96}, {32000, 32, 144}};
    for (const Case &c : cases) {
        const EncoderSizes *s = encoder_init(config_of(c.rate, 0, c.kbps));
        ASSERT_NE(s, nullptr);
        static int16_t block[2304];
        static uint8_t buffer[2048];
        for (int frame = 0; frame < 30; frame++) {
            encoder_encode(C(), s->values_per_block, block, buffer);
            ASSERT_EQ(encoder_header(C()).padding_bit, 0);
            ASSERT_EQ(encoder_frame_length(C()).frame_bits, c.bytes * 8);
        }
        encoder_exit(C(), buffer);
    }
}

TEST(EncoderEncode, OneChannelLeavesSecondRowSilent) {
    const EncoderSizes *s = encoder_init(config_of(44100, 3, 64));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->values_per_block, 1152);
    static int16_t block[2304];
    for (int i = 0; i < 2304; i++) block[i] = static_cast<int16_t>(i);
    static uint8_t buffer[2048];
    encoder_encode(C(), 1152, block, buffer);
    // The ramp makes each sample equal its index; taking every second value would give 2302 here.
    EXPECT_EQ(encoder_pcm(C())[0][1151], 1151);
    // The block is nonzero beyond the 1152 values passed in, so reading too far would show in this
    // row.
    for (int i = 0; i < 1152; i++) ASSERT_EQ(encoder_pcm(C())[1][i], 0);
    encoder_exit(C(), buffer);
}

} // namespace
} // namespace svs
