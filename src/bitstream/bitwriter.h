// Bit writer, bit holders and the frame queue: fields collected per frame, headers queued,
// main data written where it falls due in the stream.
#pragma once

#include <cstdint>

namespace svs {

// The writer's position: the byte being filled and the bits still free in it (8 to 1).
extern uint8_t *out_ptr;
extern int out_free_bits;

// No waiting headers, no free nodes, no main-data bits left (encoder start).
void writer_reset();

// Completes the stream at its end: fills the rest of the current main-data area and of every
// waiting frame with zero bits, so that every waiting header is written at out_ptr. Returns
// the bytes written.
int writer_finish();

// Frees every node of the header queue and the free list.
void writer_release_nodes();

// Releases every holder.
void holders_close();

} // namespace svs
