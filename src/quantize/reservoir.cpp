#include "quantize/reservoir.h"

namespace svs {

namespace {

constexpr int FRAME_BUFFER_BITS = 7680; // the largest frame a decoder must buffer
constexpr int MAX_RESERVOIR = 4088;     // 511 bytes, the largest main_data_begin
constexpr int MAX_GRANULE_BITS = 4095;  // the largest part2_3_length and grant

// size carries over from frame to frame for the whole run; max is set anew by every frame.

} // namespace

void reservoir_reset(ReservoirState &reservoir) { reservoir = ReservoirState{}; }

int reservoir_size(const ReservoirState &reservoir) { return reservoir.size; }
int reservoir_limit(const ReservoirState &reservoir) { return reservoir.max; }

void reservoir_frame_begin(ReservoirState &reservoir, int frame_bits) {
    if (frame_bits > FRAME_BUFFER_BITS) {
        reservoir.max = 0;
        return;
    }
    reservoir.max = FRAME_BUFFER_BITS - frame_bits;
    if (reservoir.max > MAX_RESERVOIR) reservoir.max = MAX_RESERVOIR;
}

int reservoir_max_bits(ReservoirState &reservoir, double pe, int mean_bits, int channels) {
    const int share = mean_bits / channels;
    int grant = share > MAX_GRANULE_BITS ? MAX_GRANULE_BITS : share;
    if (reservoir.max == 0) return grant;
    const int more = static_cast<int>(3.1 * pe - share);
    int extra = 0;
    if (more > 100) {
        extra = 6 * reservoir.size / 10;
        if (extra > more) extra = more;
    }
    // A reservoir fuller than 80 % of its limit gives away the surplus.
    const int excess = reservoir.size - 8 * reservoir.max / 10 - extra;
    if (excess > 0) extra += excess;
    grant += extra;
    return grant > MAX_GRANULE_BITS ? MAX_GRANULE_BITS : grant;
}

void reservoir_adjust(ReservoirState &reservoir, int part2_3_length, int mean_bits, int channels) {
    reservoir.size += mean_bits / channels - part2_3_length;
}

void reservoir_frame_end(ReservoirState &reservoir, SideInfo &side) {
    int size = reservoir.size;
    int drain = size - reservoir.max;
    if (drain < 0) drain = 0;
    size -= drain;
    // The reservoir holds whole bytes: main_data_begin counts bytes.
    const int r = size % 8;
    if (r != 0) {
        drain += r;
        size -= r;
    }
    reservoir.size = size;
    // The drained bits go after the frame's main data, never into a part2_3_length: a decoder
    // reads every bit of part2_3_length as Huffman data, so bits past the coded values would be
    // taken for count1 quadruples (a strict decoder drops the whole granule).
    side.stuffing_bits = drain;
}

} // namespace svs
