// Bit writer, bit holders and the frame queue. The formatter collects the fields of one frame
// in holders; emit_frame packs the header and side information into a node that waits in the
// header queue, and writes the main data at the current stream position. Whenever the main
// data fills the main-data area of the frame whose header went out last, the next waiting
// header is copied into the stream and the main data continues behind it, so a frame's main
// data may begin in earlier frames (main_data_begin).
#pragma once

#include <cstdint>

#include "common/layer3.h"

namespace svs {

// ---- Bit holders ---------------------------------------------------------------------------

struct BitEntry {
    uint32_t value; // only the low `bits` bits are kept
    int bits;       // 1..32
};

// A list of bit fields with a capacity fixed at creation.
struct BitHolder {
    int capacity;
    int used;
    BitEntry *entries;
};

// Gives the holder an array of `capacity` entries (used = 0). Returns 1, or 0 when the array
// cannot be had (the holder then has capacity 0).
int holder_create(BitHolder &holder, int capacity);

// Reports a full holder: prints "ERROR: BitHolder overflow!" (the entry is dropped).
void holder_overflow();

// Appends the low `bits` bits of value (1..32); nothing for 0 bits. A full holder prints
// "ERROR: BitHolder overflow!" and drops the entry. Inline: the formatter puts one entry per
// coded pair.
inline void holder_put(BitHolder &holder, uint32_t value, int bits) {
    if (bits <= 0) return;
    if (bits > 32) bits = 32;
    if (holder.used >= holder.capacity) {
        holder_overflow();
        return;
    }
    holder.entries[holder.used].value = bits >= 32 ? value : value & ((uint32_t(1) << bits) - 1);
    holder.entries[holder.used].bits = bits;
    holder.used++;
}

// Frees the entry array and forgets it.
void holder_release(BitHolder &holder);

// The whole content of one frame before it is written.
struct FrameHolders {
    int frame_bits;                                                  // padding slot included
    int granules;                                                    // 2
    int channels;                                                    // 1 or 2
    BitHolder header_holder;                                         // header, and the CRC placeholder with protection
    BitHolder frame_side_holder;                                     // main_data_begin, private_bits
    BitHolder scfsi_holder[MAX_CHANNELS];                            // per channel
    BitHolder granule_side_holder[GRANULES_PER_FRAME][MAX_CHANNELS]; // [granule][channel]
    BitHolder scalefactor_holder[GRANULES_PER_FRAME][MAX_CHANNELS];  // part 2
    BitHolder huffman_holder[GRANULES_PER_FRAME][MAX_CHANNELS];      // part 3, fill bits included
    BitHolder ancillary_holder;                                      // the frame's stuffing
};

// Capacities, in entries. The ancillary holder takes a whole main-data area of stuffing in
// 32-bit entries: the largest area (1440-byte frame, one channel, no CRC) is 11352 bits, 355
// entries.
constexpr int HEADER_HOLDER_SIZE = 32;
constexpr int FRAME_SIDE_HOLDER_SIZE = 8;
constexpr int SCFSI_HOLDER_SIZE = 16;
constexpr int GRANULE_SIDE_HOLDER_SIZE = 64;
constexpr int SCALEFACTOR_HOLDER_SIZE = 128;
constexpr int HUFFMAN_HOLDER_SIZE = 1152;
constexpr int ANCILLARY_HOLDER_SIZE = 384;

// Creates every holder of frames with the capacities above. Returns 1, or 0 (nothing kept)
// when an array cannot be had.
int holders_open(FrameHolders &frames);

// Releases every holder of frames.
void holders_close(FrameHolders &frames);

// ---- Writer and frame queue ----------------------------------------------------------------

// One frame's header and side information, waiting for its place in the stream.
struct HeaderNode {
    int side_bytes;  // header (4), CRC (2 with protection), side information (17 or 32)
    int frame_bytes; // frame_bits / 8
    uint8_t bytes[128];
    HeaderNode *next;
};

struct FrameWriteResult {
    int side_bits;            // header, CRC and side information
    int main_bits;            // main data written for the frame, stuffing included
    int next_main_data_begin; // bytes: the main_data_begin of the next frame
};

// A place in a byte array: the byte being filled (cleared before its first bit) and the bits
// still free in it, 8 down to 1.
struct BitCursor {
    uint8_t *ptr;
    int free_bits;
};

// The writer's record in an encoder context: the stream position and the frame queue.
struct WriterState {
    BitCursor out;          // the stream position in the caller's buffer
    uint8_t *out_start;     // that buffer, for the count of bytes written
    int main_bits_left;     // main-data bits still free in the area of the last header written
    HeaderNode *queue_head; // oldest waiting header first
    HeaderNode *queue_tail;
    HeaderNode *free_nodes; // spare nodes, last in first out
    bool node_missing;      // a header found no node since the reset: the stream lost a frame
};

// ---- Output position ---------------------------------------------------------------------
// The stream goes into the buffer its caller hands over for each call of the encoder; nothing
// outside this module sees the writer's cursor.

// Points the writer at buffer: the next bit goes to the top of buffer[0], which is cleared.
void writer_begin(WriterState &writer, uint8_t *buffer);

// Points the writer at buffer as if what it wrote since writer_begin had been taken out of
// the old buffer: the byte being filled moves along, and the count starts again from buffer.
// For a caller that copies the bytes of a frame written elsewhere into its own buffer and
// continues the stream behind them.
void writer_continue(WriterState &writer, uint8_t *buffer);

// Whole bytes written since writer_begin (the byte being filled is not counted).
int writer_bytes(const WriterState &writer);

// Bits still free in the byte being filled: 8 when the writer stands on a byte boundary.
int writer_free_bits(const WriterState &writer);

// Main-data bits still free in the area of the frame whose header was written last.
int writer_main_bits_left(const WriterState &writer);

// No waiting headers, no free nodes, no main-data bits left (encoder start).
void writer_reset(WriterState &writer);

// Frees every node of the header queue and the free list.
void writer_release_nodes(WriterState &writer);

// Puts count spare nodes on the free list, so that a context gets its nodes at its start rather
// than finding memory short in the middle of the stream. Returns 0 when they cannot be had.
int writer_reserve_nodes(WriterState &writer, int count);

// 1 once a header has found no node since writer_reset: a frame is missing from the stream.
int writer_failed(const WriterState &writer);

// Writes one formatted frame into the stream and fills result.
void emit_frame(WriterState &writer, const FrameHolders &frames, FrameWriteResult &result);

// Completes the stream at its end: fills the rest of the current main-data area and of every
// waiting frame with zero bits, so that every waiting header is written. The writer must stand
// at the start of a buffer of WRITER_FINISH_LIMIT bytes, or behind a whole frame written into
// one. Returns the bytes written by this call.
int writer_finish(WriterState &writer);
constexpr int WRITER_FINISH_LIMIT = 2048;

// Number of frames whose headers wait in the queue.
int queued_headers(const WriterState &writer);

// The pieces of emit_frame, callable on their own. emit_bits and emit_holder write at the
// stream position.
void emit_bits(WriterState &writer, uint32_t value, int bits);
void emit_holder(WriterState &writer, const BitHolder &holder);
int queue_header(WriterState &writer, const FrameHolders &frames);
uint16_t frame_crc16(const uint8_t *bytes, int length);
int flush_header(WriterState &writer);
int emit_main_holder(WriterState &writer, const BitHolder &holder);

} // namespace svs
