#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/encoder_context.h"
#include "bitstream/bitwriter.h"

namespace svs {
namespace {
using svs_test::C;
using svs_test::set_rate;
using svs_test::reopen;
using svs_test::encoder_init;

TEST(FrameCrc16, CheckValueOfTheNineDigits) {
    // The CRC covers byte 2 onwards and skips bytes 4 and 5 (its own place): lay the digits
    // around those.
    const uint8_t bytes[13] = {0xAA, 0xAA, '1', '2', 0x55, 0x55, '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(frame_crc16(bytes, 13), 0xAEE7);
    const uint8_t other[13] = {0x00, 0x13, '1', '2', 0xFF, 0x00, '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(frame_crc16(other, 13), 0xAEE7);
}

TEST(BitHolder, EntriesKeepTheirLowBitsAndZeroBitEntriesAreDropped) {
    BitHolder h{};
    ASSERT_EQ(holder_create(h, 4), 1);
    holder_put(h, 0xFFFFFFFFu, 32);
    holder_put(h, 0x1234, 0);
    holder_put(h, 0xFF, 3);
    ASSERT_EQ(h.used, 2);
    EXPECT_EQ(h.entries[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(h.entries[0].bits, 32);
    EXPECT_EQ(h.entries[1].value, 7u);
    holder_release(h);
    EXPECT_EQ(h.entries, nullptr);
}

TEST(BitHolder, OverflowIsReportedAndTheEntryDropped) {
    BitHolder h{};
    ASSERT_EQ(holder_create(h, 1), 1);
    holder_put(h, 1, 1);
    testing::internal::CaptureStdout();
    holder_put(h, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: BitHolder overflow!\n");
    EXPECT_EQ(h.used, 1);
    holder_release(h);
}

TEST(BitHolder, AncillaryHolderTakesTheLargestFrameStuffing) {
    FrameHolders frames{};
    ASSERT_EQ(holders_open(frames), 1);
    // 1440-byte frame, one channel, no CRC: 11352 main-data bits, all of them stuffing.
    EXPECT_GE(frames.ancillary_holder.capacity, (11352 + 31) / 32);
    holders_close(frames);
    EXPECT_EQ(frames.ancillary_holder.entries, nullptr);
}

TEST(BitWriter, FieldsPackMostSignificantBitFirstAcrossBytes) {
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    writer_begin(C().writer, buf);
    emit_bits(C().writer, 0x5, 3);     // 101
    emit_bits(C().writer, 0x1FFF, 13); // 1 1111 1111 1111
    emit_bits(C().writer, 0x0, 0);
    emit_bits(C().writer, 0xA5C3, 12); // 0101 1100 0011 (low 12 bits)
    EXPECT_EQ(writer_bytes(C().writer), 3);
    EXPECT_EQ(writer_free_bits(C().writer), 4);
    EXPECT_EQ(buf[0], 0xBF);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0x5C);
    EXPECT_EQ(buf[3], 0x30);
    EXPECT_EQ(buf[4], 0xEE); // nothing beyond the byte being filled
}

// A frame of the writer's own making: a header word, optional CRC place, a few side bytes, and
// main data in the first granule's Huffman holder.
class FrameQueue : public ::testing::Test {
protected:
    FrameHolders f{};
    uint8_t out[8192];

    void SetUp() override {
        holder_create(f.header_holder, HEADER_HOLDER_SIZE);
        holder_create(f.frame_side_holder, 64);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                holder_create(f.scalefactor_holder[gr][ch], 8);
                holder_create(f.huffman_holder[gr][ch], 4096);
            }
        holder_create(f.ancillary_holder, ANCILLARY_HOLDER_SIZE);
        f.granules = 2;
        f.channels = 1;
        writer_reset(C().writer);
        std::memset(out, 0xEE, sizeof out);
        writer_begin(C().writer, out);
    }
    void TearDown() override {
        writer_release_nodes(C().writer);
        writer_reset(C().writer);
        holder_release(f.header_holder);
        holder_release(f.frame_side_holder);
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                holder_release(f.scalefactor_holder[gr][ch]);
                holder_release(f.huffman_holder[gr][ch]);
            }
        holder_release(f.ancillary_holder);
    }

    // A frame of frame_bytes with 4 header bytes, the CRC place when crc, and side_extra side
    // bytes (each byte the value `tag`); main data: `main_bytes` bytes counting up from `first`.
    void set_frame(int frame_bytes, bool crc, int side_extra, uint8_t tag, int main_bytes, uint8_t first) {
        f.frame_bits = frame_bytes * 8;
        f.header_holder.used = 0;
        holder_put(f.header_holder, crc ? 0xFFFA9000u : 0xFFFB9000u, 32);
        if (crc) holder_put(f.header_holder, 0, 16);
        f.frame_side_holder.used = 0;
        for (int i = 0; i < side_extra; i++) holder_put(f.frame_side_holder, tag, 8);
        for (auto &row : f.huffman_holder)
            for (BitHolder &h : row) h.used = 0;
        for (int i = 0; i < main_bytes; i++) holder_put(f.huffman_holder[0][0], uint8_t(first + i), 8);
        f.ancillary_holder.used = 0;
    }
    int written() const { return writer_bytes(C().writer); }
};

TEST_F(FrameQueue, MainDataBeginZeroThroughout) {
    FrameWriteResult r{};
    for (int frame = 0; frame < 5; frame++) {
        set_frame(40, false, 17, 0x11, 40 - 21, uint8_t(frame * 50));
        emit_frame(C().writer, f, r);
        EXPECT_EQ(r.side_bits, 21 * 8);
        EXPECT_EQ(r.main_bits, 19 * 8);
        EXPECT_EQ(r.next_main_data_begin, 0);
        EXPECT_EQ(queued_headers(C().writer), 0);
        EXPECT_EQ(written(), 40 * (frame + 1));
        // Each frame's header comes first, then its own main data.
        EXPECT_EQ(out[40 * frame], 0xFF);
        EXPECT_EQ(out[40 * frame + 21], frame * 50);
    }
}

TEST_F(FrameQueue, EntryStraddlingTheEndOfAnArea) {
    FrameWriteResult r{};
    set_frame(30, false, 2, 0x22, 23, 1); // area 24 bytes, 23 used: one byte left
    emit_frame(C().writer, f, r);
    EXPECT_EQ(r.next_main_data_begin, 1);
    EXPECT_EQ(written(), 29);

    set_frame(30, false, 2, 0x33, 0, 0);
    holder_put(f.huffman_holder[0][0], 0xABCD, 16);
    emit_frame(C().writer, f, r);
    // High byte ends frame 1, frame 2's header and side bytes follow, then the low byte.
    EXPECT_EQ(out[29], 0xAB);
    const uint8_t header2[6] = {0xFF, 0xFB, 0x90, 0x00, 0x33, 0x33};
    EXPECT_EQ(std::memcmp(out + 30, header2, 6), 0);
    EXPECT_EQ(out[36], 0xCD);
    EXPECT_EQ(written(), 37);
    EXPECT_EQ(r.next_main_data_begin, 23);
    EXPECT_EQ(r.main_bits, 16);
}

TEST_F(FrameQueue, EmptyFrameStaysQueuedAndTheNextBeginGrows) {
    FrameWriteResult r{};
    set_frame(50, false, 6, 0x44, 30, 0); // area 40, 10 left
    emit_frame(C().writer, f, r);
    EXPECT_EQ(r.next_main_data_begin, 10);

    set_frame(60, false, 6, 0x55, 0, 0); // no main data at all
    emit_frame(C().writer, f, r);
    EXPECT_EQ(queued_headers(C().writer), 1);
    EXPECT_EQ(r.next_main_data_begin, 10 + 50);
    EXPECT_EQ(written(), 40);

    // The next frame's main data fills frame 1, runs through frame 2 and into its own area.
    set_frame(50, false, 6, 0x66, 10 + 50 + 5, 100);
    emit_frame(C().writer, f, r);
    EXPECT_EQ(queued_headers(C().writer), 0);
    EXPECT_EQ(r.next_main_data_begin, 35);
    EXPECT_EQ(out[50], 0xFF);
    EXPECT_EQ(out[50 + 4], 0x55);
    EXPECT_EQ(out[50 + 10], 110);
    EXPECT_EQ(out[110 + 10], 160);
    EXPECT_EQ(written(), 110 + 10 + 5);
}

TEST_F(FrameQueue, CrcIsWrittenOverItsPlaceHighByteFirst) {
    FrameWriteResult r{};
    set_frame(40, true, 17, 0x5A, 40 - 23, 0);
    emit_frame(C().writer, f, r);
    EXPECT_EQ(r.side_bits, 23 * 8);
    const uint16_t crc = frame_crc16(out, 23);
    EXPECT_EQ(out[4], crc >> 8);
    EXPECT_EQ(out[5], crc & 0xFF);
    EXPECT_NE(crc, 0);

    // Without protection there is no CRC: the side bytes follow the header at once.
    writer_reset(C().writer);
    writer_begin(C().writer, out);
    set_frame(40, false, 17, 0x5A, 40 - 21, 0);
    emit_frame(C().writer, f, r);
    EXPECT_EQ(out[1] & 1, 1);
    EXPECT_EQ(out[4], 0x5A);
}

TEST_F(FrameQueue, FinishCompletesEveryWaitingFrame) {
    FrameWriteResult r{};
    set_frame(100, false, 13, 0x77, 20, 1); // area 83, 63 left
    emit_frame(C().writer, f, r);
    for (int frame = 0; frame < 3; frame++) { // three frames wait with nothing written
        set_frame(100, false, 13, 0x77, 0, 0);
        emit_frame(C().writer, f, r);
    }
    EXPECT_EQ(queued_headers(C().writer), 3);
    EXPECT_EQ(r.next_main_data_begin, 63 + 3 * 83);
    const int before = written();
    const int finished = writer_finish(C().writer);
    EXPECT_EQ(finished, 63 + 3 * 100);
    EXPECT_EQ(before + finished, 400);
    EXPECT_EQ(queued_headers(C().writer), 0);
    for (int frame = 1; frame < 4; frame++) EXPECT_EQ(out[100 * frame], 0xFF) << frame;
    for (int i = 20 + 17; i < 100; i++) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(writer_finish(C().writer), 0); // nothing left
}

TEST_F(FrameQueue, FinishNeverWritesPastItsBuffer) {
    FrameWriteResult r{};
    set_frame(400, false, 13, 0x77, 1, 1);
    emit_frame(C().writer, f, r);
    for (int frame = 0; frame < 9; frame++) { // far more waiting than any real stream holds
        set_frame(400, false, 13, 0x77, 0, 0);
        emit_frame(C().writer, f, r);
    }
    uint8_t *start = out + writer_bytes(C().writer);
    const int n = writer_finish(C().writer);
    EXPECT_LT(n, WRITER_FINISH_LIMIT);
    EXPECT_EQ((n - (400 - 18)) % 400, 0); // the open area and whole frames only
    for (int i = n + 1; i < WRITER_FINISH_LIMIT + 64; i++) ASSERT_EQ(start[i], 0xEE) << i;
}

TEST_F(FrameQueue, NodesAreRecycled) {
    FrameWriteResult r{};
    set_frame(40, false, 17, 0x11, 19, 0);
    emit_frame(C().writer, f, r);
    set_frame(40, false, 17, 0x11, 19, 0);
    emit_frame(C().writer, f, r);
    // Both frames went out and only one node was ever needed: it sits on the free list and is
    // taken again.
    EXPECT_EQ(queued_headers(C().writer), 0);
    set_frame(40, false, 17, 0x11, 0, 0);
    emit_frame(C().writer, f, r);
    EXPECT_EQ(queued_headers(C().writer), 1);
    EXPECT_EQ(r.next_main_data_begin, 19);
}

} // namespace
} // namespace svs
