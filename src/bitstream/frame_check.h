// The invariants of every frame, checked as it is formatted. A stream whose side information
// says one thing and whose main data holds another decodes as noise or not at all, and nothing
// downstream could tell: the holders keep only the low bits of a field too wide for it, and a
// granule's length is taken on trust by every decoder. A frame that breaks one of these is not
// written, and the failure stays until the next context, so the conversion ends with no output.
//
// Checked before the frame is written: the header's fields and the frame length its bitrate
// and padding give; every side-information field within its width and range (global_gain 8
// bits, big_values at most 288, part2_3_length below 4096, table selects naming a table that
// exists, region counts, scalefac_compress, subblock gains, the one-bit flags); the block
// types in the order the block switching makes them (normal or stop, then normal or start;
// start, then short; short, then short or stop); the scalefactors within their lengths; the
// bits in each granule's holders equal to its part2_3_length; main_data_begin at most 511 and
// within the main-data bytes the earlier frames left free. Checked after it is written: every
// main-data bit reached the stream, the main data ends on a byte boundary inside its own frame,
// and the writer's next main_data_begin is the room that frame left.
#pragma once

#include "bitstream/bitwriter.h"
#include "common/layer3.h"
#include "frame/frame_data.h"

namespace svs {

// What the check carries from frame to frame of one stream.
struct FrameCheck {
    int failed;                 // a frame broke an invariant since the reset
    const char *violation;      // the first one, in words (for tests and tools)
    int frames;                 // frames checked since the reset
    int bytes_free_behind;      // main-data bytes the frames so far left free: the reservoir
    int previous_block_type[MAX_CHANNELS]; // per channel, of the last granule checked
};

// A new stream: nothing behind it, the block switching at a normal block.
void frame_check_reset(FrameCheck &check);

// The frame about to be written: its header, its side information as the stream will carry it,
// its scalefactors and the holders the formatter filled. Returns 1, or 0 (and check.failed)
// for a broken frame, which must not be written.
int frame_check_before(FrameCheck &check, const FrameHeader &header, int channels, int frame_bits,
                       const SideInfo &coded, const ScaleFactors &sf, const FrameHolders &holders);

// The same frame as the writer wrote it. Returns 1, or 0 (and check.failed).
int frame_check_after(FrameCheck &check, const FrameHeader &header, int channels, int frame_bits,
                      const SideInfo &coded, const FrameHolders &holders, const FrameWriteResult &result);

} // namespace svs
