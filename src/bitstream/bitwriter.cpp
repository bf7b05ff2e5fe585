#include "bitstream/bitwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace svs {

namespace {

inline uint32_t low_bits(uint32_t value, int bits) {
    return bits >= 32 ? value : value & ((uint32_t(1) << bits) - 1);
}

HeaderNode *take_node(WriterState &writer) {
    HeaderNode *node = writer.free_nodes;
    if (node)
        writer.free_nodes = node->next;
    else
        node = static_cast<HeaderNode *>(std::malloc(sizeof(HeaderNode)));
    if (!node) {
        writer.node_missing = true;
        return nullptr;
    }
    node->next = nullptr;
    if (writer.queue_tail)
        writer.queue_tail->next = node;
    else
        writer.queue_head = node;
    writer.queue_tail = node;
    return node;
}

void free_list(HeaderNode *node) {
    while (node) {
        HeaderNode *next = node->next;
        std::free(node);
        node = next;
    }
}

// Main-data bytes between the stream position and the next header that has not been written.
int main_bytes_ahead(const WriterState &writer) {
    int bytes = writer.main_bits_left / 8;
    for (const HeaderNode *n = writer.queue_head; n; n = n->next) bytes += n->frame_bytes - n->side_bytes;
    return bytes;
}

// Fills the rest of the current main-data area with zero bits.
void fill_area_with_zeros(WriterState &writer) {
    while (writer.main_bits_left > 0) {
        const int k = writer.main_bits_left < 32 ? writer.main_bits_left : 32;
        emit_bits(writer, 0, k);
        writer.main_bits_left -= k;
    }
}

// Writes the low `bits` bits (up to 32) of value at the cursor, most significant first. The
// bits already in the byte being filled and the new ones are joined in one word and leave as
// whole bytes; the byte after the last whole one is cleared, as before its first bit.
inline void put_bits(BitCursor &c, uint32_t value, int bits) {
    if (bits <= 0) return;
    int total = 8 - c.free_bits + bits; // at most 39
    uint64_t word = uint64_t(*c.ptr >> c.free_bits) << bits | low_bits(value, bits);
    uint8_t *p = c.ptr;
    while (total >= 8) {
        total -= 8;
        *p++ = static_cast<uint8_t>(word >> total);
    }
    *p = static_cast<uint8_t>(total ? word << (8 - total) : 0);
    c.ptr = p;
    c.free_bits = 8 - total;
}

void put_holder(BitCursor &c, const BitHolder &holder) {
    for (int i = 0; i < holder.used; i++) put_bits(c, holder.entries[i].value, holder.entries[i].bits);
}

} // namespace

// ---- Bit holders ---------------------------------------------------------------------------

int holder_create(BitHolder &holder, int capacity) {
    holder.used = 0;
    holder.entries = capacity > 0 ? static_cast<BitEntry *>(std::malloc(sizeof(BitEntry) * capacity)) : nullptr;
    holder.capacity = holder.entries ? capacity : 0;
    return holder.entries != nullptr || capacity <= 0;
}

void holder_overflow() {
    // The entry is dropped; the host process goes on.
    std::fputs("ERROR: BitHolder overflow!\n", stdout);
}

void holder_release(BitHolder &holder) {
    std::free(holder.entries);
    holder.entries = nullptr;
    holder.capacity = 0;
    holder.used = 0;
}

namespace {

// Every holder of a frame with its capacity, in one list for opening and closing.
template <typename F> void for_each_holder(FrameHolders &h, F f) {
    f(h.header_holder, HEADER_HOLDER_SIZE);
    f(h.frame_side_holder, FRAME_SIDE_HOLDER_SIZE);
    for (int ch = 0; ch < 2; ch++) f(h.scfsi_holder[ch], SCFSI_HOLDER_SIZE);
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < 2; ch++) {
            f(h.granule_side_holder[gr][ch], GRANULE_SIDE_HOLDER_SIZE);
            f(h.scalefactor_holder[gr][ch], SCALEFACTOR_HOLDER_SIZE);
            f(h.huffman_holder[gr][ch], HUFFMAN_HOLDER_SIZE);
        }
    f(h.ancillary_holder, ANCILLARY_HOLDER_SIZE);
}

} // namespace

int holders_open(FrameHolders &frames) {
    bool ok = true;
    for_each_holder(frames, [&](BitHolder &holder, int capacity) { ok = holder_create(holder, capacity) && ok; });
    if (!ok) {
        for_each_holder(frames, [](BitHolder &holder, int) { holder_release(holder); });
        return 0;
    }
    return 1;
}

void holders_close(FrameHolders &frames) {
    for_each_holder(frames, [](BitHolder &holder, int) { holder_release(holder); });
}

// ---- Writer --------------------------------------------------------------------------------

void writer_reset(WriterState &writer) {
    writer.main_bits_left = 0;
    // Nodes left over from an earlier context are freed here rather than forgotten.
    writer_release_nodes(writer);
    writer.node_missing = false;
}

int writer_reserve_nodes(WriterState &writer, int count) {
    for (int i = 0; i < count; i++) {
        HeaderNode *node = static_cast<HeaderNode *>(std::malloc(sizeof(HeaderNode)));
        if (!node) return 0;
        node->next = writer.free_nodes;
        writer.free_nodes = node;
    }
    return 1;
}

int writer_failed(const WriterState &writer) { return writer.node_missing ? 1 : 0; }

void writer_release_nodes(WriterState &writer) {
    free_list(writer.queue_head);
    free_list(writer.free_nodes);
    writer.queue_head = writer.queue_tail = writer.free_nodes = nullptr;
}

void writer_begin(WriterState &writer, uint8_t *buffer) {
    writer.out = BitCursor{buffer, 8};
    writer.out_start = buffer;
    buffer[0] = 0;
}

void writer_continue(WriterState &writer, uint8_t *buffer) {
    buffer[0] = *writer.out.ptr;
    writer.out.ptr = buffer;
    writer.out_start = buffer;
}

int writer_bytes(const WriterState &writer) { return static_cast<int>(writer.out.ptr - writer.out_start); }

int writer_free_bits(const WriterState &writer) { return writer.out.free_bits; }

int writer_main_bits_left(const WriterState &writer) { return writer.main_bits_left; }

int queued_headers(const WriterState &writer) {
    int n = 0;
    for (const HeaderNode *node = writer.queue_head; node; node = node->next) n++;
    return n;
}

void emit_bits(WriterState &writer, uint32_t value, int bits) { put_bits(writer.out, value, bits); }

void emit_holder(WriterState &writer, const BitHolder &holder) { put_holder(writer.out, holder); }

uint16_t frame_crc16(const uint8_t *bytes, int length) {
    uint32_t crc = 0xFFFF;
    for (int i = 2; i < length; i++) {
        if (i == 4 || i == 5) continue; // the CRC's own place
        for (int bit = 7; bit >= 0; bit--) {
            const uint32_t in = bytes[i] >> bit & 1;
            const uint32_t top = crc >> 15 & 1;
            crc = (crc << 1 & 0xFFFF) ^ (in != top ? 0x8005 : 0);
        }
    }
    return static_cast<uint16_t>(crc);
}

int queue_header(WriterState &writer, const FrameHolders &frames) {
    HeaderNode *node = take_node(writer);
    if (!node) return -1;
    // Packed once into the node; the stream later takes the bytes whole.
    BitCursor c{node->bytes, 8};
    node->bytes[0] = 0;
    put_holder(c, frames.header_holder);
    put_holder(c, frames.frame_side_holder);
    for (int ch = 0; ch < frames.channels; ch++) put_holder(c, frames.scfsi_holder[ch]);
    for (int gr = 0; gr < frames.granules; gr++)
        for (int ch = 0; ch < frames.channels; ch++) put_holder(c, frames.granule_side_holder[gr][ch]);
    const int written = static_cast<int>(c.ptr - node->bytes);
    if ((node->bytes[1] & 1) == 0) {
        const uint16_t crc = frame_crc16(node->bytes, written);
        node->bytes[4] = static_cast<uint8_t>(crc >> 8);
        node->bytes[5] = static_cast<uint8_t>(crc & 0xFF);
    }
    node->side_bytes = written;
    node->frame_bytes = frames.frame_bits / 8;
    return written * 8;
}

int flush_header(WriterState &writer) {
    HeaderNode *node = writer.queue_head;
    if (!node) return 0; // no frame to continue into: the caller drops what it still holds
    BitCursor &out = writer.out;
    if (out.free_bits == 8) {
        std::memcpy(out.ptr, node->bytes, node->side_bytes);
        out.ptr += node->side_bytes;
        *out.ptr = 0;
    } else {
        for (int i = 0; i < node->side_bytes; i++) put_bits(out, node->bytes[i], 8);
    }
    writer.queue_head = node->next;
    if (!writer.queue_head) writer.queue_tail = nullptr;
    node->next = writer.free_nodes;
    writer.free_nodes = node;
    return (node->frame_bytes - node->side_bytes) * 8;
}

int emit_main_holder(WriterState &writer, const BitHolder &holder) {
    int total = 0;
    const BitEntry *entry = holder.entries;
    const BitEntry *const last = holder.entries + holder.used;
    while (entry < last) {
        // Entries that fit in the current area are joined in a word kept in a register and
        // stored four bytes at a time: the same bytes the bit-by-bit writer gives.
        BitCursor &out = writer.out;
        uint8_t *p = out.ptr;
        int pending = 8 - out.free_bits; // bits of the byte being filled, at the top of acc
        uint64_t acc = uint64_t(*p >> out.free_bits);
        int left = writer.main_bits_left;
        for (; entry < last && entry->bits <= left; entry++) {
            const int bits = entry->bits;
            acc = acc << bits | low_bits(entry->value, bits);
            pending += bits;
            left -= bits;
            total += bits;
            if (pending >= 32) {
                pending -= 32;
                const uint32_t word = static_cast<uint32_t>(acc >> pending);
                p[0] = static_cast<uint8_t>(word >> 24);
                p[1] = static_cast<uint8_t>(word >> 16);
                p[2] = static_cast<uint8_t>(word >> 8);
                p[3] = static_cast<uint8_t>(word);
                p += 4;
            }
        }
        while (pending >= 8) {
            pending -= 8;
            *p++ = static_cast<uint8_t>(acc >> pending);
        }
        *p = static_cast<uint8_t>(pending ? acc << (8 - pending) : 0);
        out.ptr = p;
        out.free_bits = 8 - pending;
        writer.main_bits_left = left;
        if (entry == last) break;

        // An entry that straddles the end of an area: its high bits end the area, the next
        // header follows and its low bits continue behind that header.
        const uint32_t value = entry->value;
        int remaining = entry->bits;
        while (remaining > 0) {
            if (writer.main_bits_left <= 0) {
                writer.main_bits_left = flush_header(writer);
                if (writer.main_bits_left <= 0) {
                    // Only a broken queue gets here (a frame's main data never outruns the
                    // waiting frames): bits with no frame to hold them are not written.
                    writer.main_bits_left = 0;
                    return total;
                }
            }
            const int k = remaining < writer.main_bits_left ? remaining : writer.main_bits_left;
            put_bits(writer.out, value >> (remaining - k), k);
            remaining -= k;
            writer.main_bits_left -= k;
            total += k;
        }
        entry++;
    }
    return total;
}

void emit_frame(WriterState &writer, const FrameHolders &frames, FrameWriteResult &result) {
    result.side_bits = 0;
    result.main_bits = 0;
    const int side_bits = queue_header(writer, frames);
    if (side_bits < 0) {
        // No node for this header: the frame is left out whole, so that the stream stays
        // consistent for the frames around it.
        result.next_main_data_begin = main_bytes_ahead(writer);
        return;
    }
    result.side_bits = side_bits;
    int main_bits = 0;
    for (int gr = 0; gr < frames.granules; gr++)
        for (int ch = 0; ch < frames.channels; ch++) {
            main_bits += emit_main_holder(writer, frames.scalefactor_holder[gr][ch]);
            main_bits += emit_main_holder(writer, frames.huffman_holder[gr][ch]);
        }
    main_bits += emit_main_holder(writer, frames.ancillary_holder);
    result.main_bits = main_bits;
    result.next_main_data_begin = main_bytes_ahead(writer);
}

int writer_finish(WriterState &writer) {
    // What is left to write is the main-data space ahead (the next frame's main_data_begin,
    // at most 511 bytes because the reservoir never holds more than 4088 bits) plus the side
    // bytes of the waiting frames. Every waiting frame has a main-data area of at least 58
    // bytes, so at most 511 / 58 = 8 of them wait, each with at most 38 side bytes: at most
    // 511 + 8 * 38 = 815 bytes, well inside the buffer. emit_bits clears the byte after the
    // last one written, so the guard keeps the total one byte below the buffer's end; it stops
    // before a frame that would not fit whole, which only a broken queue could ask for.
    const int limit = WRITER_FINISH_LIMIT - 1;
    uint8_t *const start = writer.out.ptr;
    auto written = [&] { return static_cast<int>(writer.out.ptr - start); };
    if ((writer.main_bits_left + 7) / 8 <= limit) fill_area_with_zeros(writer);
    writer.main_bits_left = 0;
    while (writer.queue_head && written() + writer.queue_head->frame_bytes <= limit) {
        writer.main_bits_left = flush_header(writer);
        fill_area_with_zeros(writer);
    }
    writer.main_bits_left = 0;
    return written();
}

} // namespace svs
