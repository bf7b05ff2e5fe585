// The fixed numbers of MPEG-1 Layer III that every stage, the command-line program and the tests
// share. Header only, so that a host such as the command-line program (which links only the
// library's two exports) can read the same bitrate table the encoder writes by.
#pragma once

namespace svs {

// Frame shape: a frame carries 1152 samples of each channel in two granules of 576 lines, and
// each granule comes out of the filterbank as 32 subbands of 18 samples.
constexpr int GRANULES_PER_FRAME = 2;
constexpr int LINES_PER_GRANULE = 576;
constexpr int SAMPLES_PER_FRAME = GRANULES_PER_FRAME * LINES_PER_GRANULE;
constexpr int SUBBANDS = 32;
constexpr int SAMPLES_PER_SUBBAND = LINES_PER_GRANULE / SUBBANDS;
constexpr int MAX_CHANNELS = 2;

// Scalefactor bands: 21 coded long bands (band 21 has no scalefactor), 12 coded short bands of
// three windows each, and the four scfsi groups of the long bands.
constexpr int LONG_BANDS = 21;
constexpr int SHORT_BANDS = 12;
constexpr int SHORT_WINDOWS = 3;
constexpr int SCFSI_BANDS = 4;

// All scalefactor bands of a granule, the top one (which has no scalefactor of its own)
// included, and the edges of a band table (one more than its bands).
constexpr int LONG_BANDS_ALL = LONG_BANDS + 1;
constexpr int SHORT_BANDS_ALL = SHORT_BANDS + 1;
constexpr int LONG_BAND_EDGES = LONG_BANDS_ALL + 1;
constexpr int SHORT_BAND_EDGES = SHORT_BANDS_ALL + 1;

// The lines of one short window, the big-values regions of a granule (each with its
// table_select), and the three sample rates (sampling_frequency 0..2).
constexpr int SHORT_WINDOW_LINES = LINES_PER_GRANULE / SHORT_WINDOWS;
constexpr int BIG_VALUE_REGIONS = 3;
constexpr int SAMPLING_FREQUENCIES = 3;

// Widths in bits of the frame header fields, in the order they are written.
constexpr int HEADER_SYNC_BITS = 12;
constexpr int HEADER_ID_BITS = 1;
constexpr int HEADER_LAYER_BITS = 2;
constexpr int HEADER_PROTECTION_BITS = 1;
constexpr int HEADER_BITRATE_BITS = 4;
constexpr int HEADER_FREQUENCY_BITS = 2;
constexpr int HEADER_PADDING_BITS = 1;
constexpr int HEADER_PRIVATE_BITS = 1;
constexpr int HEADER_MODE_BITS = 2;
constexpr int HEADER_MODE_EXTENSION_BITS = 2;
constexpr int HEADER_COPYRIGHT_BITS = 1;
constexpr int HEADER_ORIGINAL_BITS = 1;
constexpr int HEADER_EMPHASIS_BITS = 2;
constexpr int HEADER_BYTES = 4;
constexpr int CRC_BYTES = 2;

// Side information lengths in bytes, by channel count.
constexpr int SIDE_INFO_BYTES_MONO = 17;
constexpr int SIDE_INFO_BYTES_STEREO = 32;

// Bitrates in kbit/s by bitrate_index; index 0 (free format) and 15 (forbidden) are never
// written, and 0 stands for both.
constexpr int BITRATE_KBPS[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};

// The bitrate_index of a rate in kbit/s, or 0 when Layer III has no such rate.
constexpr int bitrate_index_of(int kbps) {
    for (int i = 1; i < 15; ++i) {
        if (BITRATE_KBPS[i] == kbps) return i;
    }
    return 0;
}

// ln(10) / 10, which turns decibels into a natural exponent: 10^(dB/10) = e^(dB * LN10_OVER_10).
// Kept to the ten places the psychoacoustic tables were tuned with; a closer value changes
// output bits.
constexpr double LN10_OVER_10 = 0.2302585093;

} // namespace svs

namespace svs {

// The frame header's syncword, twelve one-bits, and the CRC that follows the header of a
// protected frame.
constexpr int HEADER_SYNCWORD = 0xFFF;
constexpr int CRC_BITS = 16;

// Widths in bits of the side information fields, in the order they are written: the frame's
// own fields, the four scfsi bits of each channel, then the fields of each granule and channel
// (block_type to subblock_gain only with window switching, table_select[2] to region1_count
// only without).
constexpr int MAIN_DATA_BEGIN_BITS = 9;
constexpr int PRIVATE_BITS_MONO = 5;
constexpr int PRIVATE_BITS_STEREO = 3;
constexpr int SCFSI_BITS = 1;
constexpr int PART2_3_LENGTH_BITS = 12;
constexpr int BIG_VALUES_BITS = 9;
constexpr int GLOBAL_GAIN_BITS = 8;
constexpr int SCALEFAC_COMPRESS_BITS = 4;
constexpr int SCALEFAC_COMPRESS_VALUES = 1 << SCALEFAC_COMPRESS_BITS;
constexpr int WINDOW_SWITCHING_FLAG_BITS = 1;
constexpr int BLOCK_TYPE_BITS = 2;
constexpr int MIXED_BLOCK_FLAG_BITS = 1;
constexpr int TABLE_SELECT_BITS = 5;
constexpr int SUBBLOCK_GAIN_BITS = 3;
constexpr int REGION0_COUNT_BITS = 4;
constexpr int REGION1_COUNT_BITS = 3;
constexpr int PREFLAG_BITS = 1;
constexpr int SCALEFAC_SCALE_BITS = 1;
constexpr int COUNT1TABLE_SELECT_BITS = 1;

// Huffman tables: 0..31 code pairs (16..31 with an escape field for magnitudes of 15 and
// more), 32 and 33 are the count1 tables A and B for quadruples of magnitudes 0 and 1.
constexpr int HUFFMAN_TABLES = 34;
constexpr int PAIR_TABLES = 32;
constexpr int COUNT1_TABLE_A = 32;
constexpr int ESCAPE_MAGNITUDE = 15;

} // namespace svs
