// The frame formatter: header, side information, scalefactors (part 2) and Huffman coded
// spectrum (part 3) of one frame into the holders of the frame in progress, then into the
// stream.
#pragma once

#include <cstdint>

#include "bitstream/bitwriter.h"
#include "bitstream/frame_check.h"
#include "common/layer3.h"
#include "frame/frame_data.h"
#include "quantize/huffman.h"

namespace svs {

// The 64-bit words of a granule's sign mask (sign_mask): one bit per line.
constexpr int SIGN_MASK_WORDS = LINES_PER_GRANULE / 64;

// The formatter's record in an encoder context: the holders of the frame in progress, opened
// when the context opens and reused for every frame. It codes with the Huffman tables of the
// context's quantization stage, which the callers hand over: the code words are those the bit
// counting chose the tables by.
struct FormatterState {
    FrameHolders frame;
    bool holders_ready;
};

// Formats and emits one frame: gives quant its signs from spectrum (in place), fills the
// holders and calls emit_frame. Afterwards side.main_data_begin holds the next frame's value.
// Needs the Huffman table store (parse_huffman_text) for any frame with coded values. The
// holders are opened at the first frame; when they cannot be had the frame is not written.
// With check, the frame's invariants are checked as it is formatted (frame_check.h): a broken
// frame is not written and check->failed is set.
void format_frame(FormatterState &formatter, WriterState &writer, const HuffmanState &codes, int frame_bits,
                  const FrameSettings &settings, FrameValues quant, SideInfo &side, const ScaleFactors &sf,
                  const FrameLines spectrum, FrameCheck *check = nullptr);

// format_frame in two steps, for a caller that formats on another thread than the one whose
// records the loops keep rewriting: sign_values gives quant its signs from spectrum in place
// (the first `channels` rows of each granule), and format_signed_frame does the rest with
// values that carry their signs already.
void sign_values(FrameValues quant, const FrameLines spectrum, int channels);
// The same in two steps, for a caller that keeps the signs apart from the lines: sign_mask sets
// bit i % 64 of mask[i / 64] where line i of a granule's spectrum is below 0, and apply_signs
// gives a granule's values the signs of such a mask.
void sign_mask(const double spectrum[LINES_PER_GRANULE], uint64_t mask[SIGN_MASK_WORDS]);
void apply_signs(int values[LINES_PER_GRANULE], const uint64_t mask[SIGN_MASK_WORDS]);
void format_signed_frame(FormatterState &formatter, WriterState &writer, const HuffmanState &codes, int frame_bits,
                         const FrameSettings &settings, const FrameValues quant, SideInfo &side,
                         const ScaleFactors &sf, FrameCheck *check = nullptr);

// The holders as the last formatted frame left them (for looking at its fields).
const FrameHolders &formatted_frame(const FormatterState &formatter);

// Opens the holders when they are not yet (format_frame does it at the first frame). Returns 1,
// or 0 when they cannot be had.
int formatter_open(FormatterState &formatter);

// Releases the holders at the end of a context; the next format_frame opens them again.
void formatter_release(FormatterState &formatter);

// The pieces of format_frame, callable on their own.

// Header (and CRC placeholder) and side information into their holders.
void build_side_info(FormatterState &formatter, const FrameSettings &settings, const SideInfo &side);

// Scalefactors and Huffman code bits of every granule and channel into their holders. Fill
// bits that cannot stay inside a granule (see code_spectrum) are taken off its
// part2_3_length and added to stuffing_bits, so side must be the copy the frame is written
// from.
void build_main_data(FormatterState &formatter, const HuffmanState &codes, const FrameValues quant, SideInfo &side,
                     const ScaleFactors &sf, int channels, int sampling_frequency);

// Codes one granule and channel's signed values into holder: big-values pairs, count1
// quadruples, then one-bits up to part2_3_length given the scalefactor bits already written,
// as far as they decode as whole zero quadruples before line 576 (none after a short block;
// with count1 table B, whole groups of four). Returns the bits put into the holder.
int code_spectrum(const HuffmanState &codes, BitHolder &holder, const int values[LINES_PER_GRANULE],
                  const GranuleInfo &info, int sampling_frequency, int scalefactor_bits);

// One pair with table 0..31 (codes, escapes, signs); returns the bits added.
int code_pair(const HuffmanState &codes, BitHolder &holder, int table, int x, int y);

// One count1 quadruple (magnitudes 0 or 1) with table 32 or 33; returns the bits added.
int code_quadruple(const HuffmanState &codes, BitHolder &holder, int table, int v, int w, int x, int y);

// n zero bits of stuffing into the ancillary holder.
void put_stuffing(FormatterState &formatter, int bits);

} // namespace svs
