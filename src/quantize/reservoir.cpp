#include "quantize/reservoir.h"

namespace svs {

int reservoir_size;
int reservoir_max;

namespace {

int reservoir_channels = 2; // of the current frame, set by reservoir_frame_begin

constexpr int FRAME_BUFFER_BITS = 7680; // the largest frame a decoder must buffer
constexpr int MAX_RESERVOIR = 4088;     // 511 bytes, the largest main_data_begin
constexpr int MAX_GRANULE_BITS = 4095;  // the largest part2_3_length and grant

} // namespace

void reservoir_reset() { reservoir_size = reservoir_max = 0; }

void reservoir_frame_begin(int frame_bits, int channels) {
    reservoir_channels = channels == 1 ? 1 : 2;
    if (frame_bits > FRAME_BUFFER_BITS) {
        reservoir_max = 0;
        return;
    }
    reservoir_max = FRAME_BUFFER_BITS - frame_bits;
    if (reservoir_max > MAX_RESERVOIR) reservoir_max = MAX_RESERVOIR;
}

int reservoir_max_bits(double pe, int mean_bits) {
    const int share = mean_bits / reservoir_channels;
    int grant = share > MAX_GRANULE_BITS ? MAX_GRANULE_BITS : share;
    if (reservoir_max == 0) return grant;
    const int more = static_cast<int>(3.1 * pe - share);
    int extra = 0;
    if (more > 100) {
        extra = 6 * reservoir_size / 10;
        if (extra > more) extra = more;
    }
    const int excess = reservoir_size - 8 * reservoir_max / 10 - extra;
    if (excess > 0) extra += excess;
    grant += extra;
    return grant > MAX_GRANULE_BITS ? MAX_GRANULE_BITS : grant;
}

void reservoir_adjust(int part2_3_length, int mean_bits) {
    reservoir_size += mean_bits / reservoir_channels - part2_3_length;
}

void reservoir_frame_end(SideInfo &side) {
    int size = reservoir_size;
    int drain = size - reservoir_max;
    if (drain < 0) drain = 0;
    size -= drain;
    const int r = size % 8;
    if (r != 0) {
        drain += r;
        size -= r;
    }
    reservoir_size = size;
    // The drained bits go after the frame's main data, never into a part2_3_length: a decoder
    // reads every bit of part2_3_length as Huffman data, so bits past the coded values would be
    // taken for count1 quadruples (a strict decoder drops the whole granule).
    side.stuffing_bits = drain;
}

} // namespace svs
