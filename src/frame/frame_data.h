// The Layer III frame data: the records through which the stages of one frame hand their
// results to each other, indexed [granule][channel]. One set lives in every encoder context
// (FrameRecords), zero when the context opens. Only channel 0 is used for a one-channel stream.
#pragma once

#include <cstdint>

#include "common/layer3.h"

namespace svs {

// One granule and channel. The first fifteen fields are the standard's syntax elements, the
// rest are the encoder's working fields.
struct GranuleInfo {
    int part2_3_length;        // scalefactor plus Huffman bits, at most 4095
    int big_values;            // pairs in the big-values region (288 for short blocks)
    int count1;                // quadruples in the count1 region (0 for short blocks)
    int global_gain;           // nint(quant_step + 210)
    int scalefac_compress;     // 0..15, index into slen_table
    int window_switching_flag; // 1 when block_type is not 0
    int block_type;            // 0 normal, 1 start, 2 short, 3 stop
    int mixed_block_flag;      // always 0 in this encoder
    int table_select[BIG_VALUE_REGIONS]; // Huffman table of big-values regions 0, 1, 2
    int subblock_gain[SHORT_WINDOWS];    // never raised
    int region0_count;
    int region1_count;
    int preflag;               // 1 when the pre-emphasis table was applied
    int scalefac_scale;        // never raised
    int count1table_select;    // 0 = count1 table A (32), 1 = table B (33)
    int scalefac_bits;         // bits the scalefactors take (part 2)
    int long_sfb_count;        // long bands quantized: 21, or 0 for short blocks
    int first_short_sfb;       // first short band quantized: 12 (none), or 0 for short blocks
    int region1_start;         // first line of big-values region 1
    int region2_start;         // first line of big-values region 2
    int region2_end;           // end of region 2: 2 * big_values for block type 0, else 0
    double quant_step;         // the quantizer divides by 2^(quant_step / 4); integral values
};

// A granule of three short windows. Mixed blocks are never made, so the block type alone
// decides, but the flag is checked as a decoder reads it.
inline bool is_short_block(const GranuleInfo &info) {
    return info.window_switching_flag == 1 && info.block_type == 2;
}

// One frame's side information.
struct SideInfo {
    int main_data_begin;                                   // bytes before the header where the main data starts
    int private_bits;                                      // always 0
    int stuffing_bits;                                     // zero bits written after the main data
    int scfsi[MAX_CHANNELS][SCFSI_BANDS];                  // [channel][scfsi band group]
    GranuleInfo granule[GRANULES_PER_FRAME][MAX_CHANNELS]; // [granule][channel]
};

// Scalefactors: the number of times the quantization loop amplified each band.
struct ScaleFactors {
    int l[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS_ALL];                 // long bands 0..20 (21 stays 0)
    int s[GRANULES_PER_FRAME][MAX_CHANNELS][SHORT_BANDS_ALL][SHORT_WINDOWS]; // short bands 0..12 (12 stays 0)
};

// Masking ratios (allowed noise energy over signal energy) per scalefactor band.
struct PsyRatio {
    double l[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS];
    double s[GRANULES_PER_FRAME][MAX_CHANNELS][SHORT_BANDS][SHORT_WINDOWS];
};

// Allowed noise energy per spectral line of each band; same layout as PsyRatio.
struct AllowedDistortion {
    double l[GRANULES_PER_FRAME][MAX_CHANNELS][LONG_BANDS];
    double s[GRANULES_PER_FRAME][MAX_CHANNELS][SHORT_BANDS][SHORT_WINDOWS];
};

// Scalefactor band boundaries of one sample rate: 23 long (0..576), 14 short (0..192, lines of
// one window). Band b covers lines [l[b], l[b+1]).
struct SfbBounds {
    int l[LONG_BAND_EDGES];
    int s[SHORT_BAND_EDGES];
};

// A frame's lines, [granule][channel][line]: the spectrum and the quantized values.
using FrameLines = double[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE];
using FrameValues = int[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE];

// The frame records of one encoder context.
struct FrameRecords {
    SideInfo side_info;
    ScaleFactors scalefactors;
    PsyRatio psy_ratio;
    alignas(64) FrameLines spectrum; // MDCT output; short blocks interleave windows: 3j + w
    alignas(64) FrameValues quantized; // magnitudes from the quantizer; signed by the formatter
    double perceptual_entropy[GRANULES_PER_FRAME][MAX_CHANNELS];
};

// The band table, rows in the order of the header's sampling_frequency code
// (0 = 44100 Hz, 1 = 48000 Hz, 2 = 32000 Hz). It is the one source of the band boundaries: a
// context takes the row of its header's sampling_frequency when it opens, and every stage that
// works by bands (quantizer, counting, formatter) reads that row.
extern const SfbBounds sfb_table[SAMPLING_FREQUENCIES];

// Constant tables of the standard kept beside the records.
extern const int pretab[LONG_BANDS];                      // pre-emphasis of long bands 0..20
extern const int scfsi_band_bounds[SCFSI_BANDS + 1];      // 0, 6, 11, 16, 21
extern const int slen_table[SCALEFAC_COMPRESS_VALUES][2]; // (slen1, slen2) of scalefac_compress 0..15

} // namespace svs

namespace svs {

// What the front end asks of an encoder context. A conversion job holds this record as its first
// member and fills it from the option words, so the job's settings are handed over whole.
struct CodecConfig {
    int sample_rate;      // 32000, 44100, 48000
    int mode;             // 0 stereo, 2 dual channel, 3 single channel (1, joint stereo, refused)
    int bitrate_kbps;     // 32 .. 320, one of the Layer III bitrates
    int emphasis;         // 0..3, copied into the header
    int private_bit;
    int error_protection; // 1: every frame carries a CRC
    int copyright;
    int original;
};

// The header fields of the frame in progress.
struct FrameHeader {
    int version;            // 1 (MPEG-1)
    int layer;              // 3
    int error_protection;
    int bitrate_index;      // 1..14
    int sampling_frequency; // 0 = 44100, 1 = 48000, 2 = 32000 Hz
    int padding_bit;        // decided per frame
    int private_bit;
    int mode;
    int mode_extension;     // 0
    int copyright;
    int original;
    int emphasis;
};

// What the iteration loop, the reservoir and the formatter share about the stream.
struct FrameSettings {
    FrameHeader *header;
    int mode;
    int channels; // 1 when mode is 3, else 2
};

} // namespace svs
