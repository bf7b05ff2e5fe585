#include "bitstream/bitwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace svs {

uint8_t *out_ptr;
int out_free_bits = 8;
int main_bits_left;
FrameHolders frame_holders;
bool holders_ready;

namespace {

HeaderNode *queue_head;  // oldest waiting header first
HeaderNode *queue_tail;
HeaderNode *free_nodes;  // spare nodes, last in first out
bool node_missing;       // a header found no node: the stream lost a frame

inline uint32_t low_bits(uint32_t value, int bits) {
    return bits >= 32 ? value : value & ((uint32_t(1) << bits) - 1);
}

HeaderNode *take_node() {
    HeaderNode *node = free_nodes;
    if (node)
        free_nodes = node->next;
    else
        node = static_cast<HeaderNode *>(std::malloc(sizeof(HeaderNode)));
    if (!node) {
        node_missing = true;
        return nullptr;
    }
    node->next = nullptr;
    if (queue_tail)
        queue_tail->next = node;
    else
        queue_head = node;
    queue_tail = node;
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
int main_bytes_ahead() {
    int bytes = main_bits_left / 8;
    for (const HeaderNode *n = queue_head; n; n = n->next) bytes += n->frame_bytes - n->side_bytes;
    return bytes;
}

// Fills the rest of the current main-data area with zero bits.
void fill_area_with_zeros() {
    while (main_bits_left > 0) {
        const int k = main_bits_left < 32 ? main_bits_left : 32;
        emit_bits(0, k);
        main_bits_left -= k;
    }
}

} // namespace

// ---- Bit holders ---------------------------------------------------------------------------

int holder_create(BitHolder &holder, int capacity) {
    holder.used = 0;
    holder.entries = capacity > 0 ? static_cast<BitEntry *>(std::malloc(sizeof(BitEntry) * capacity)) : nullptr;
    holder.capacity = holder.entries ? capacity : 0;
    return holder.entries != nullptr || capacity <= 0;
}

void holder_put(BitHolder &holder, uint32_t value, int bits) {
    if (bits <= 0) return;
    if (bits > 32) bits = 32;
    if (holder.used >= holder.capacity) {
        // The entry is dropped; the host process goes on.
        std::fputs("ERROR: BitHolder overflow!\n", stdout);
        return;
    }
    holder.entries[holder.used].value = low_bits(value, bits);
    holder.entries[holder.used].bits = bits;
    holder.used++;
}

void holder_release(BitHolder &holder) {
    std::free(holder.entries);
    holder.entries = nullptr;
    holder.capacity = 0;
    holder.used = 0;
}

namespace {

// Every holder of frame_holders with its capacity, in one list for opening and closing.
template <typename F> void for_each_holder(F f) {
    FrameHolders &h = frame_holders;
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

int holders_open() {
    if (holders_ready) return 1;
    bool ok = true;
    for_each_holder([&](BitHolder &holder, int capacity) { ok = holder_create(holder, capacity) && ok; });
    if (!ok) {
        for_each_holder([](BitHolder &holder, int) { holder_release(holder); });
        return 0;
    }
    holders_ready = true;
    return 1;
}

void holders_close() {
    if (!holders_ready) return;
    for_each_holder([](BitHolder &holder, int) { holder_release(holder); });
    holders_ready = false;
}

// ---- Writer --------------------------------------------------------------------------------

void writer_reset() {
    main_bits_left = 0;
    // Nodes left over from an earlier context are freed here rather than forgotten.
    free_list(queue_head);
    free_list(free_nodes);
    queue_head = queue_tail = free_nodes = nullptr;
    node_missing = false;
}

int writer_reserve_nodes(int count) {
    for (int i = 0; i < count; i++) {
        HeaderNode *node = static_cast<HeaderNode *>(std::malloc(sizeof(HeaderNode)));
        if (!node) return 0;
        node->next = free_nodes;
        free_nodes = node;
    }
    return 1;
}

int writer_failed() { return node_missing ? 1 : 0; }

void writer_release_nodes() {
    free_list(queue_head);
    free_list(free_nodes);
    queue_head = queue_tail = free_nodes = nullptr;
}

int queued_headers() {
    int n = 0;
    for (const HeaderNode *node = queue_head; node; node = node->next) n++;
    return n;
}

void emit_bits(uint32_t value, int bits) {
    while (bits > 0) {
        const int k = bits < out_free_bits ? bits : out_free_bits;
        out_free_bits -= k;
        bits -= k;
        const uint32_t field = low_bits(value >> bits, k);
        *out_ptr |= static_cast<uint8_t>(field << out_free_bits);
        if (out_free_bits == 0) {
            *++out_ptr = 0;
            out_free_bits = 8;
        }
    }
}

void emit_holder(const BitHolder &holder) {
    for (int i = 0; i < holder.used; i++) emit_bits(holder.entries[i].value, holder.entries[i].bits);
}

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

int queue_header(const FrameHolders &frames) {
    HeaderNode *node = take_node();
    if (!node) return -1;
    uint8_t *const saved_ptr = out_ptr;
    const int saved_free = out_free_bits;
    out_ptr = node->bytes;
    out_free_bits = 8;
    node->bytes[0] = 0;
    emit_holder(frames.header_holder);
    emit_holder(frames.frame_side_holder);
    for (int ch = 0; ch < frames.channels; ch++) emit_holder(frames.scfsi_holder[ch]);
    for (int gr = 0; gr < frames.granules; gr++)
        for (int ch = 0; ch < frames.channels; ch++) emit_holder(frames.granule_side_holder[gr][ch]);
    const int written = static_cast<int>(out_ptr - node->bytes);
    if ((node->bytes[1] & 1) == 0) {
        const uint16_t crc = frame_crc16(node->bytes, written);
        node->bytes[4] = static_cast<uint8_t>(crc >> 8);
        node->bytes[5] = static_cast<uint8_t>(crc & 0xFF);
    }
    node->side_bytes = written;
    node->frame_bytes = frames.frame_bits / 8;
    out_ptr = saved_ptr;
    out_free_bits = saved_free;
    return written * 8;
}

int flush_header() {
    HeaderNode *node = queue_head;
    if (!node) return 0; // no frame to continue into: the caller drops what it still holds
    if (out_free_bits == 8) {
        std::memcpy(out_ptr, node->bytes, node->side_bytes);
        out_ptr += node->side_bytes;
        *out_ptr = 0;
    } else {
        for (int i = 0; i < node->side_bytes; i++) emit_bits(node->bytes[i], 8);
    }
    queue_head = node->next;
    if (!queue_head) queue_tail = nullptr;
    node->next = free_nodes;
    free_nodes = node;
    return (node->frame_bytes - node->side_bytes) * 8;
}

int emit_main_holder(const BitHolder &holder) {
    int total = 0;
    for (int i = 0; i < holder.used; i++) {
        const uint32_t value = holder.entries[i].value;
        int remaining = holder.entries[i].bits;
        while (remaining > 0) {
            if (main_bits_left <= 0) {
                main_bits_left = flush_header();
                if (main_bits_left <= 0) {
                    // Only a broken queue gets here (a frame's main data never outruns the
                    // waiting frames): bits with no frame to hold them are not written.
                    main_bits_left = 0;
                    return total;
                }
            }
            // An entry that straddles the end of an area: its high bits end the area, the next
            // header follows and its low bits continue behind that header.
            const int k = remaining < main_bits_left ? remaining : main_bits_left;
            emit_bits(value >> (remaining - k), k);
            remaining -= k;
            main_bits_left -= k;
            total += k;
        }
    }
    return total;
}

void emit_frame(const FrameHolders &frames, FrameWriteResult &result) {
    result.side_bits = 0;
    result.main_bits = 0;
    const int side_bits = queue_header(frames);
    if (side_bits < 0) {
        // No node for this header: the frame is left out whole, so that the stream stays
        // consistent for the frames around it.
        result.next_main_data_begin = main_bytes_ahead();
        return;
    }
    result.side_bits = side_bits;
    int main_bits = 0;
    for (int gr = 0; gr < frames.granules; gr++)
        for (int ch = 0; ch < frames.channels; ch++) {
            main_bits += emit_main_holder(frames.scalefactor_holder[gr][ch]);
            main_bits += emit_main_holder(frames.huffman_holder[gr][ch]);
        }
    main_bits += emit_main_holder(frames.ancillary_holder);
    result.main_bits = main_bits;
    result.next_main_data_begin = main_bytes_ahead();
}

int writer_finish() {
    // What is left to write is the main-data space ahead (the next frame's main_data_begin,
    // at most 511 bytes because the reservoir never holds more than 4088 bits) plus the side
    // bytes of the waiting frames. Every waiting frame has a main-data area of at least 58
    // bytes, so at most 511 / 58 = 8 of them wait, each with at most 38 side bytes: at most
    // 511 + 8 * 38 = 815 bytes, well inside the buffer. emit_bits clears the byte after the
    // last one written, so the guard keeps the total one byte below the buffer's end; it stops
    // before a frame that would not fit whole, which only a broken queue could ask for.
    const int limit = WRITER_FINISH_LIMIT - 1;
    uint8_t *const start = out_ptr;
    auto written = [&] { return static_cast<int>(out_ptr - start); };
    if ((main_bits_left + 7) / 8 <= limit) fill_area_with_zeros();
    main_bits_left = 0;
    while (queue_head && written() + queue_head->frame_bytes <= limit) {
        main_bits_left = flush_header();
        fill_area_with_zeros();
    }
    main_bits_left = 0;
    return written();
}

} // namespace svs
