/*
 * Guards each Layer III frame on both sides of the write, comparing what its header and side
 * information declare with the bits actually held and then emitted. The before step validates
 * fields in dependency order, so values later used as table indexes are range-checked first, and
 * it advances only the block-type history. The after step compares the writer's totals with the
 * same side information and then advances the reservoir size and frame count. Both steps share one
 * FrameCheck, so they must run in turn for each frame after a reset. The first failure is kept and
 * makes every later call return 0.
 */
#include "bitstream/frame_check.h"

#include <cstdio>

#include "common/layer3.h"

namespace svs {

namespace {

// Indexed by the header's sampling_frequency, which must already be known to lie in 0 to 2.
constexpr int SAMPLE_RATES[3] = {44100, 48000, 32000};
constexpr int LARGEST_MAIN_DATA_BEGIN = (1 << MAIN_DATA_BEGIN_BITS) - 1; // 511 bytes
constexpr int LARGEST_BIG_VALUES = LINES_PER_GRANULE / 2;                // 288 pairs

// A width of 0 admits only the value 0, since 1 << 0 is 1. The scalefactor check relies on this
// for bands whose length is 0.
inline bool fits(int value, int bits) { return value >= 0 && value < (1 << bits); }
inline bool is_flag(int value) { return value == 0 || value == 1; }

// Tables 4 and 14 do not exist: a decoder has no code for them.
inline bool is_table(int table) { return fits(table, TABLE_SELECT_BITS) && table != 4 && table != 14; }

// The block types the block switching may give a channel's granule after the one before:
// a start block always leads into short blocks, and short blocks end with a stop block.
bool follows(int previous, int type) {
    // A stop block (3) leaves the channel where a normal block (0) does, so both allow the same
    // successors. Any other previous value allows none.
    switch (previous) {
    case 0:
    case 3: return type == 0 || type == 1;
    case 1: return type == 2;
    case 2: return type == 2 || type == 3;
    default: return false;
    }
}

int holder_bits(const BitHolder &holder) {
    int bits = 0;
    for (int i = 0; i < holder.used; i++) bits += holder.entries[i].bits;
    return bits;
}

// Returns 0 so that callers can report and leave in one statement. Only the first violation is
// stored. With SVS_FRAME_CHECK_TRAPS defined the process stops here instead, and the printed
// number is the count of frames that passed, so the first frame is frame 0.
int fail(FrameCheck &check, const char *what) {
#ifdef SVS_FRAME_CHECK_TRAPS
    std::fprintf(stderr, "frame check: %s (frame %d)\n", what, check.frames);
    __builtin_trap();
#endif
    if (!check.failed) check.violation = what;
    check.failed = 1;
    return 0;
}

const char *header_violation(const FrameHeader &h, int channels, int frame_bits) {
    if (h.version != 1 || h.layer != 3) return "not an MPEG-1 Layer III header";
    if (!is_flag(h.error_protection) || !is_flag(h.padding_bit) || !is_flag(h.private_bit) ||
        !is_flag(h.copyright) || !is_flag(h.original))
        return "a one-bit header field out of range";
    // Must come before the frame length is computed below, where the index goes into BITRATE_KBPS.
    if (h.bitrate_index < 1 || h.bitrate_index > 14) return "bitrate_index out of range";
    if (h.sampling_frequency < 0 || h.sampling_frequency > 2) return "sampling_frequency out of range";
    if (!fits(h.mode, HEADER_MODE_BITS) || !fits(h.mode_extension, HEADER_MODE_EXTENSION_BITS) ||
        !fits(h.emphasis, HEADER_EMPHASIS_BITS))
        return "mode, mode_extension or emphasis out of range";
    // Mode 3 is single channel, so it has to occur exactly when there is one channel.
    if ((h.mode == 3) != (channels == 1) || (channels != 1 && channels != 2)) return "mode and channel count disagree";
    // The division truncates before the padding byte is added: 128 kbit/s at 44100 Hz gives
    // 18432000 / 44100 = 417 bytes, or 418 with padding, so frame_bits must be 3336 or 3344.
    const int bytes = 144000 * BITRATE_KBPS[h.bitrate_index] / SAMPLE_RATES[h.sampling_frequency] + h.padding_bit;
    if (frame_bits != 8 * bytes) return "the frame is not the length its bitrate and padding give";
    return nullptr;
}

const char *granule_violation(const GranuleInfo &g) {
    if (!fits(g.part2_3_length, PART2_3_LENGTH_BITS)) return "part2_3_length out of range";
    if (g.big_values < 0 || g.big_values > LARGEST_BIG_VALUES) return "big_values above 288";
    if (g.count1 < 0 || 2 * g.big_values + 4 * g.count1 > LINES_PER_GRANULE) return "count1 beyond line 576";
    if (!fits(g.global_gain, GLOBAL_GAIN_BITS)) return "global_gain beyond 8 bits";
    if (!fits(g.scalefac_compress, SCALEFAC_COMPRESS_BITS)) return "scalefac_compress out of range";
    if (!is_flag(g.window_switching_flag) || !fits(g.block_type, BLOCK_TYPE_BITS) ||
        g.window_switching_flag != (g.block_type != 0 ? 1 : 0))
        return "block_type and window_switching_flag disagree";
    if (!is_flag(g.mixed_block_flag) || (g.mixed_block_flag && !g.window_switching_flag))
        return "mixed_block_flag out of range";
    if (!is_flag(g.preflag) || !is_flag(g.scalefac_scale) || !is_flag(g.count1table_select))
        return "a one-bit granule field out of range";
    // A window-switched granule is checked for two table selects and its subblock gains; the other
    // kind has three table selects and explicit region counts.
    if (g.window_switching_flag) {
        if (!is_table(g.table_select[0]) || !is_table(g.table_select[1])) return "table_select names no table";
        for (int w = 0; w < SHORT_WINDOWS; w++)
            if (!fits(g.subblock_gain[w], SUBBLOCK_GAIN_BITS)) return "subblock_gain out of range";
    } else {
        for (int r = 0; r < 3; r++)
            if (!is_table(g.table_select[r])) return "table_select names no table";
        if (!fits(g.region0_count, REGION0_COUNT_BITS) || !fits(g.region1_count, REGION1_COUNT_BITS))
            return "region counts out of range";
    }
    return nullptr;
}

// Every scalefactor the granule sends within its length, and none lost where the length is 0.
const char *scalefactor_violation(const ScaleFactors &sf, const SideInfo &side, int gr, int ch) {
    // granule_violation must have passed for this granule, because scalefac_compress indexes
    // slen_table here without a check of its own.
    const GranuleInfo &g = side.granule[gr][ch];
    const int slen1 = slen_table[g.scalefac_compress][0], slen2 = slen_table[g.scalefac_compress][1];
    if (is_short_block(g)) {
        for (int b = 0; b < SHORT_BANDS; b++)
            for (int w = 0; w < SHORT_WINDOWS; w++)
                if (!fits(sf.s[gr][ch][b][w], b < 6 ? slen1 : slen2)) return "a scalefactor beyond its length";
        return nullptr;
    }
    for (int group = 0; group < SCFSI_BANDS; group++) {
        // With scfsi set, the second granule reuses the first one's scalefactors for this group
        // and sends none, so its own values are not held to the length.
        if (gr == 1 && side.scfsi[ch][group] == 1) continue;
        for (int b = scfsi_band_bounds[group]; b < scfsi_band_bounds[group + 1]; b++)
            if (!fits(sf.l[gr][ch][b], group < 2 ? slen1 : slen2)) return "a scalefactor beyond its length";
    }
    return nullptr;
}

int side_bytes_of(const FrameHeader &h, int channels) {
    return HEADER_BYTES + (h.error_protection ? CRC_BYTES : 0) +
           (channels == 1 ? SIDE_INFO_BYTES_MONO : SIDE_INFO_BYTES_STEREO);
}

} // namespace

void frame_check_reset(FrameCheck &check) { check = FrameCheck{0, nullptr, 0, 0, {0, 0}}; }

int frame_check_before(FrameCheck &check, const FrameHeader &header, int channels, int frame_bits,
                       const SideInfo &coded, const ScaleFactors &sf, const FrameHolders &holders) {
    // Nothing follows a broken frame.
    if (check.failed) return 0;
    if (const char *what = header_violation(header, channels, frame_bits)) return fail(check, what);
    if (!fits(coded.main_data_begin, MAIN_DATA_BEGIN_BITS) || coded.main_data_begin > LARGEST_MAIN_DATA_BEGIN)
        return fail(check, "main_data_begin beyond 511 bytes");
    // After a reset nothing is free behind, so the first frame passes only with main_data_begin 0.
    if (coded.main_data_begin > check.bytes_free_behind)
        return fail(check, "main_data_begin reaches behind the bytes the earlier frames left free");
    if (!fits(coded.private_bits, channels == 2 ? PRIVATE_BITS_STEREO : PRIVATE_BITS_MONO))
        return fail(check, "private_bits out of range");
    for (int ch = 0; ch < channels; ch++)
        for (int group = 0; group < SCFSI_BANDS; group++)
            if (!is_flag(coded.scfsi[ch][group])) return fail(check, "scfsi out of range");
    if (coded.stuffing_bits < 0 || holder_bits(holders.ancillary_holder) != coded.stuffing_bits)
        return fail(check, "the stuffing written is not stuffing_bits");

    // Worked on as a copy, so that granule 1 is compared with granule 0 of the same frame while a
    // refused frame leaves the stored history untouched. From a stored 0, block types 1 then 2
    // pass and leave 2 for the next frame.
    int previous[2] = {check.previous_block_type[0], check.previous_block_type[1]};
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) {
            const GranuleInfo &g = coded.granule[gr][ch];
            if (const char *what = granule_violation(g)) return fail(check, what);
            if (!follows(previous[ch], g.block_type)) return fail(check, "a block type the block switching cannot give");
            previous[ch] = g.block_type;
            if (const char *what = scalefactor_violation(sf, coded, gr, ch)) return fail(check, what);
            // part2_3_length covers scalefactors and Huffman data together, so the two holders are
            // summed before comparing.
            const int bits = holder_bits(holders.scalefactor_holder[gr][ch]) + holder_bits(holders.huffman_holder[gr][ch]);
            if (bits != g.part2_3_length) return fail(check, "the bits of a granule are not its part2_3_length");
        }
    check.previous_block_type[0] = previous[0];
    check.previous_block_type[1] = previous[1];
    return 1;
}

int frame_check_after(FrameCheck &check, const FrameHeader &header, int channels, int frame_bits,
                      const SideInfo &coded, const FrameHolders &holders, const FrameWriteResult &result) {
    if (check.failed) return 0;
    const int side_bytes = side_bytes_of(header, channels);
    if (result.side_bits != 8 * side_bytes) return fail(check, "the header and side information are not their length");
    // The expected total is the stuffing plus each granule's declared length, which
    // frame_check_before has already matched to the holders.
    int main_bits = holder_bits(holders.ancillary_holder);
    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) main_bits += coded.granule[gr][ch].part2_3_length;
    if (result.main_bits != main_bits) return fail(check, "main data bits were lost on the way to the stream");
    // Has to precede the division by 8 below, which would otherwise drop the odd bits unnoticed.
    if (main_bits % 8 != 0) return fail(check, "the main data does not end on a byte boundary");
    const int area_bytes = frame_bits / 8 - side_bytes;
    // Bytes already free plus this frame's main-data area, less what was used. A 417-byte stereo
    // frame without CRC has 417 - 36 = 381 area bytes; with main_data_begin 100 and 400 bytes of
    // main data, 81 remain free.
    const int free_after = coded.main_data_begin + area_bytes - main_bits / 8;
    if (free_after < 0) return fail(check, "the main data runs past the end of its frame");
    if (result.next_main_data_begin != free_after)
        return fail(check, "the next main_data_begin is not the room this frame left");
    // Becomes the limit on the next frame's main_data_begin. It is stored only once everything has
    // passed, together with the frame count.
    check.bytes_free_behind = free_after;
    check.frames++;
    return 1;
}

} // namespace svs
