#include "bitstream/formatter.h"

#include <initializer_list>

#include "common/layer3.h"
#include "quantize/huffman.h"

namespace svs {

namespace {

inline int magnitude(int v) { return v < 0 ? -v : v; }
inline uint32_t sign_bit(int v) { return v < 0 ? 1u : 0u; }

void put_header(FormatterState &formatter, const FrameHeader &h) {
    BitHolder &out = formatter.frame.header_holder;
    holder_put(out, HEADER_SYNCWORD, HEADER_SYNC_BITS);
    holder_put(out, 1, HEADER_ID_BITS); // ID: MPEG-1
    // The layer field counts down (3 is Layer I), and a set protection bit means no CRC.
    holder_put(out, uint32_t(4 - h.layer), HEADER_LAYER_BITS);
    holder_put(out, h.error_protection ? 0 : 1, HEADER_PROTECTION_BITS);
    holder_put(out, uint32_t(h.bitrate_index), HEADER_BITRATE_BITS);
    holder_put(out, uint32_t(h.sampling_frequency), HEADER_FREQUENCY_BITS);
    holder_put(out, uint32_t(h.padding_bit), HEADER_PADDING_BITS);
    holder_put(out, uint32_t(h.private_bit), HEADER_PRIVATE_BITS);
    holder_put(out, uint32_t(h.mode), HEADER_MODE_BITS);
    holder_put(out, uint32_t(h.mode_extension), HEADER_MODE_EXTENSION_BITS);
    holder_put(out, uint32_t(h.copyright), HEADER_COPYRIGHT_BITS);
    holder_put(out, uint32_t(h.original), HEADER_ORIGINAL_BITS);
    holder_put(out, uint32_t(h.emphasis), HEADER_EMPHASIS_BITS);
    // The CRC covers the side information, which is packed later: the writer fills this place.
    if (h.error_protection) holder_put(out, 0, CRC_BITS);
}

void put_granule_side(BitHolder &out, const GranuleInfo &g) {
    holder_put(out, uint32_t(g.part2_3_length), PART2_3_LENGTH_BITS);
    holder_put(out, uint32_t(g.big_values), BIG_VALUES_BITS);
    holder_put(out, uint32_t(g.global_gain), GLOBAL_GAIN_BITS);
    holder_put(out, uint32_t(g.scalefac_compress), SCALEFAC_COMPRESS_BITS);
    holder_put(out, uint32_t(g.window_switching_flag), WINDOW_SWITCHING_FLAG_BITS);
    if (g.window_switching_flag) {
        // The block type fixes the region boundaries, so only two tables are sent.
        holder_put(out, uint32_t(g.block_type), BLOCK_TYPE_BITS);
        holder_put(out, uint32_t(g.mixed_block_flag), MIXED_BLOCK_FLAG_BITS);
        for (int r = 0; r < 2; r++) holder_put(out, uint32_t(g.table_select[r]), TABLE_SELECT_BITS);
        for (int w = 0; w < SHORT_WINDOWS; w++) holder_put(out, uint32_t(g.subblock_gain[w]), SUBBLOCK_GAIN_BITS);
    } else {
        for (int r = 0; r < 3; r++) holder_put(out, uint32_t(g.table_select[r]), TABLE_SELECT_BITS);
        holder_put(out, uint32_t(g.region0_count), REGION0_COUNT_BITS);
        holder_put(out, uint32_t(g.region1_count), REGION1_COUNT_BITS);
    }
    holder_put(out, uint32_t(g.preflag), PREFLAG_BITS);
    holder_put(out, uint32_t(g.scalefac_scale), SCALEFAC_SCALE_BITS);
    holder_put(out, uint32_t(g.count1table_select), COUNT1TABLE_SELECT_BITS);
}

// Scalefactors of one granule and channel; returns the bits written.
int put_scalefactors(BitHolder &out, const ScaleFactors &sf, const SideInfo &side, int gr, int ch) {
    const GranuleInfo &g = side.granule[gr][ch];
    const int compress = g.scalefac_compress & 15;
    const int slen1 = slen_table[compress][0], slen2 = slen_table[compress][1];
    int bits = 0;
    if (is_short_block(g)) {
        for (int b = 0; b < 12; b++) {
            const int slen = b < 6 ? slen1 : slen2;
            if (slen == 0) continue;
            for (int w = 0; w < 3; w++) {
                holder_put(out, uint32_t(sf.s[gr][ch][b][w]), slen);
                bits += slen;
            }
        }
        return bits;
    }
    for (int group = 0; group < 4; group++) {
        // Granule 1 leaves out a group that the decoder takes over from granule 0.
        if (gr == 1 && side.scfsi[ch][group] == 1) continue;
        const int slen = group < 2 ? slen1 : slen2;
        if (slen == 0) continue;
        for (int b = scfsi_band_bounds[group]; b < scfsi_band_bounds[group + 1]; b++) {
            holder_put(out, uint32_t(sf.l[gr][ch][b]), slen);
            bits += slen;
        }
    }
    return bits;
}

// One-bits that decode as whole zero quadruples between the end of the coded values and line
// 576: none after a short block (all 576 lines are big values), one bit per quadruple with
// table A, four with table B. A decoder that reaches line 576 with bits left, or ends inside
// a code word, takes the granule as damaged.
int fill_room(const GranuleInfo &info) {
    if (is_short_block(info)) return 0;
    const int start = 2 * info.big_values + 4 * info.count1;
    const int quadruples = start < 576 ? (576 - start) / 4 : 0;
    return info.count1table_select ? 4 * quadruples : quadruples;
}

} // namespace

namespace {

// Appends a granule's code to a holder in one pass: the fields are joined in a word kept in a
// register and go into the holder as whole 32-bit entries (the last one shorter), so that the
// writer copies words rather than a field at a time. The holder's bits are the very sequence
// that one entry per field would give. finish() puts the last bits and hands the count back.
struct Appender {
    BitHolder &holder;
    BitEntry *entries;
    int used;
    int capacity;
    uint64_t word = 0; // the newest `pending` bits at the bottom (higher bits are stale)
    int pending = 0;   // 0..31

    explicit Appender(BitHolder &h) : holder(h), entries(h.entries), used(h.used), capacity(h.capacity) {}
    void entry(uint32_t value, int bits) {
        if (used >= capacity) {
            holder_overflow();
            return;
        }
        entries[used].value = value;
        entries[used].bits = bits;
        used++;
    }
    void finish() {
        if (pending > 0) entry(static_cast<uint32_t>(word) & ((uint32_t(1) << pending) - 1), pending);
        pending = 0;
        holder.used = used;
    }
};

inline void put(BitHolder &holder, uint32_t value, int bits) { holder_put(holder, value, bits); }

inline void put(Appender &out, uint32_t value, int bits) {
    if (bits <= 0) return;
    if (bits > 32) bits = 32;
    out.word = out.word << bits | (bits >= 32 ? value : value & ((uint32_t(1) << bits) - 1));
    out.pending += bits;
    if (out.pending >= 32) {
        out.pending -= 32;
        out.entry(static_cast<uint32_t>(out.word >> out.pending), 32);
    }
}

} // namespace

namespace {

// One pair with a table of the store; escape for tables 16..31.
template <typename Out> inline int pair_code(Out &holder, const HuffCodeTable &t, bool escape, int x, int y) {
    int ax = magnitude(x), ay = magnitude(y);
    if (!escape) {
        if (!t.hcod || ax >= t.x_size || ay >= t.y_size) return 0;
        const int index = ax * t.y_size + ay;
        // The sign bits of the values that are not 0 shifted in without a jump: the signs of
        // the spectrum follow no pattern a branch predictor could foresee.
        const uint32_t nx = ax != 0, ny = ay != 0;
        uint32_t code = t.hcod[index];
        code = code << nx | (sign_bit(x) & nx);
        code = code << ny | (sign_bit(y) & ny);
        const int bits = t.hlen[index] + static_cast<int>(nx + ny);
        put(holder, code, bits);
        return bits;
    }
    // Magnitudes of 15 and more are coded as 15, their excess follows in linbits bits.
    const int ex = ax >= 15 ? ax - 15 : -1, ey = ay >= 15 ? ay - 15 : -1;
    if (ex >= 0) ax = 15;
    if (ey >= 0) ay = 15;
    if (!t.hcod || ax >= t.x_size || ay >= t.y_size) return 0;
    const int index = ax * t.y_size + ay;
    const int code_bits = t.hlen[index];
    put(holder, t.hcod[index], code_bits);
    uint32_t tail = 0;
    int tail_bits = 0;
    if (ex >= 0) { tail = tail << t.linbits | uint32_t(ex); tail_bits += t.linbits; }
    if (ax) { tail = tail << 1 | sign_bit(x); tail_bits++; }
    if (ey >= 0) { tail = tail << t.linbits | uint32_t(ey); tail_bits += t.linbits; }
    if (ay) { tail = tail << 1 | sign_bit(y); tail_bits++; }
    put(holder, tail, tail_bits);
    return code_bits + tail_bits;
}

inline bool is_pair_table(int table) { return table > 0 && table < PAIR_TABLES; }

// Pairs (i, i + 1) of lines [i, end) from i on, all with one table; returns the bits. The
// table is looked up once for the run of pairs.
template <typename Out>
inline int code_run(const HuffmanState &codes, Out &holder, int table, const int values[576], int &i, int end) {
    int bits = 0;
    if (!is_pair_table(table)) {
        for (; i < end; i += 2) {}
        return 0;
    }
    const HuffCodeTable &t = huff_table(codes, table);
    const bool escape = table > 15;
    for (; i < end; i += 2) bits += pair_code(holder, t, escape, values[i], values[i + 1]);
    return bits;
}

// The appender's state in locals for a run of fields (the entries the words go to are never
// these locals, so they stay in registers): put() one field of 0..32 bits, store() hands the
// state back.
struct LocalAppender {
    Appender &out;
    uint64_t word;
    int pending, used;
    explicit LocalAppender(Appender &a) : out(a), word(a.word), pending(a.pending), used(a.used) {}
    inline void put(uint32_t value, int bits) {
        word = word << bits | (value & ((uint64_t(1) << bits) - 1));
        pending += bits;
        if (pending >= 32) {
            pending -= 32;
            if (used < out.capacity) {
                out.entries[used].value = static_cast<uint32_t>(word >> pending);
                out.entries[used].bits = 32;
                used++;
            } else {
                holder_overflow();
            }
        }
    }
    void store() {
        out.word = word;
        out.pending = pending;
        out.used = used;
    }
};

// False when the run [i, end) codes nothing: it is empty, or its table has no codes (its pairs
// are passed over, i left behind them as a run of pairs leaves it).
inline bool run_has_codes(const HuffCodeTable &t, int &i, int end) {
    if (i >= end) return false;
    if (t.hcod) return true;
    for (; i < end; i += 2) {}
    return false;
}

// The pairs of lines [i, end) with a table without escapes, into an appender: the same bits
// and entries as pair_code one pair at a time (a pair outside the table is left out; a value
// of 0 has a sign_bit of 0 and shifts in no bit).
inline int code_plain_run(const HuffCodeTable &t, Appender &out, const int values[576], int &i, int end) {
    if (!run_has_codes(t, i, end)) return 0;
    const uint32_t *const hcod = t.hcod;
    const uint8_t *const hlen = t.hlen;
    const int x_size = t.x_size, y_size = t.y_size;
    LocalAppender local(out);
    int total = 0;
    for (; i < end; i += 2) {
        const int x = values[i], y = values[i + 1];
        const int ax = magnitude(x), ay = magnitude(y);
        if (ax >= x_size || ay >= y_size) continue;
        const int index = ax * y_size + ay;
        const uint32_t nx = ax != 0, ny = ay != 0;
        uint32_t code = hcod[index];
        code = code << nx | sign_bit(x);
        code = code << ny | sign_bit(y);
        const int bits = hlen[index] + static_cast<int>(nx + ny);
        if (bits > 0) local.put(code, bits > 32 ? 32 : bits);
        total += bits;
    }
    local.store();
    return total;
}

// The pairs of lines [i, end) with an escape table (16..31), into an appender: pair_code's
// fields one pair at a time, the code and then its tail of excesses and signs.
inline int code_escape_run(const HuffCodeTable &t, Appender &out, const int values[576], int &i, int end) {
    if (!run_has_codes(t, i, end)) return 0;
    const uint32_t *const hcod = t.hcod;
    const uint8_t *const hlen = t.hlen;
    const int x_size = t.x_size, y_size = t.y_size, linbits = t.linbits;
    LocalAppender local(out);
    int total = 0;
    for (; i < end; i += 2) {
        const int x = values[i], y = values[i + 1];
        int ax = magnitude(x), ay = magnitude(y);
        const int ex = ax >= 15 ? ax - 15 : -1, ey = ay >= 15 ? ay - 15 : -1;
        if (ex >= 0) ax = 15;
        if (ey >= 0) ay = 15;
        if (ax >= x_size || ay >= y_size) continue;
        const int index = ax * y_size + ay;
        const int code_bits = hlen[index];
        if (code_bits > 0) local.put(hcod[index], code_bits > 32 ? 32 : code_bits);
        uint32_t tail = 0;
        int tail_bits = 0;
        if (ex >= 0) { tail = tail << linbits | uint32_t(ex); tail_bits += linbits; }
        if (ax) { tail = tail << 1 | sign_bit(x); tail_bits++; }
        if (ey >= 0) { tail = tail << linbits | uint32_t(ey); tail_bits += linbits; }
        if (ay) { tail = tail << 1 | sign_bit(y); tail_bits++; }
        if (tail_bits > 0) local.put(tail, tail_bits > 32 ? 32 : tail_bits);
        total += code_bits + tail_bits;
    }
    local.store();
    return total;
}

// code_run into an appender: a run of one table by the runs above.
inline int code_run(const HuffmanState &codes, Appender &out, int table, const int values[576], int &i, int end) {
    if (!is_pair_table(table)) return code_run<Appender>(codes, out, table, values, i, end);
    if (table <= 15) return code_plain_run(huff_table(codes, table), out, values, i, end);
    return code_escape_run(huff_table(codes, table), out, values, i, end);
}

} // namespace

int code_pair(const HuffmanState &codes, BitHolder &holder, int table, int x, int y) {
    if (!is_pair_table(table)) return 0;
    return pair_code(holder, huff_table(codes, table), table > 15, x, y);
}

namespace {

// One count1 quadruple with table A or B of the store.
template <typename Out> inline int quadruple_code(Out &holder, const HuffCodeTable &t, int v, int w, int x, int y) {
    const int index = (magnitude(v) & 1) * 8 + (magnitude(w) & 1) * 4 + (magnitude(x) & 1) * 2 + (magnitude(y) & 1);
    if (!t.hcod || index >= t.x_size * t.y_size) return 0;
    int bits = t.hlen[index];
    put(holder, t.hcod[index], bits);
    for (int value : {v, w, x, y})
        if (value) {
            put(holder, sign_bit(value), 1);
            bits++;
        }
    return bits;
}

// count quadruples of count1 from line i on (none past line 576) into an appender, with its
// state in locals: the code and the sign bits of each as one field, the signs of the values
// that are not 0 shifted in without a jump (the signs of the spectrum follow no pattern a
// branch predictor could foresee; a value of 0 has a sign_bit of 0).
inline int code_quadruples(const HuffCodeTable &t, Appender &out, const int values[576], int i, int count) {
    if (!t.hcod) return 0;
    const uint32_t *const hcod = t.hcod;
    const uint8_t *const hlen = t.hlen;
    const int entries = t.x_size * t.y_size;
    LocalAppender local(out);
    int total = 0;
    for (int q = 0; q < count && i + 3 < 576; q++, i += 4) {
        const int v = values[i], w = values[i + 1], x = values[i + 2], y = values[i + 3];
        const int index =
            (magnitude(v) & 1) * 8 + (magnitude(w) & 1) * 4 + (magnitude(x) & 1) * 2 + (magnitude(y) & 1);
        if (index >= entries) continue;
        uint32_t code = hcod[index];
        int bits = hlen[index];
        for (int value : {v, w, x, y}) {
            const int nonzero = value != 0;
            code = code << nonzero | sign_bit(value);
            bits += nonzero;
        }
        if (bits > 0) local.put(code, bits > 32 ? 32 : bits);
        total += bits;
    }
    local.store();
    return total;
}

} // namespace

int code_quadruple(const HuffmanState &codes, BitHolder &holder, int table, int v, int w, int x, int y) {
    if (table < 32 || table > 33) return 0;
    return quadruple_code(holder, huff_table(codes, table), v, w, x, y);
}

int code_spectrum(const HuffmanState &codes, BitHolder &holder, const int values[576], const GranuleInfo &info,
                  int sampling_frequency, int scalefactor_bits) {
    Appender out(holder);
    const SfbBounds &bounds = sfb_table[sampling_frequency >= 0 && sampling_frequency < 3 ? sampling_frequency : 0];
    int coded = 0;
    const int big_end = 2 * (info.big_values < 288 ? info.big_values : 288);
    if (big_end > 0) {
        if (is_short_block(info)) {
            // Band by band, window by window inside each band: the order the decoder reads.
            for (int b = 0; b < 13; b++) {
                const int first = bounds.s[b], end = bounds.s[b + 1];
                const int table = first < 12 ? info.table_select[0] : info.table_select[1];
                if (!is_pair_table(table)) continue;
                const HuffCodeTable &t = huff_table(codes, table);
                const bool escape = table > 15;
                for (int w = 0; w < 3; w++)
                    for (int j = first; j < end; j += 2)
                        coded += pair_code(out, t, escape, values[3 * j + w], values[3 * (j + 1) + w]);
            }
        } else {
            // Region by region: a pair below region0_end takes table 0's choice, one below
            // region1_end table 1's, every other table 2's.
            const int r0 = info.region0_count + 1, r1 = info.region0_count + info.region1_count + 2;
            const int region0_end = bounds.l[r0 < 22 ? r0 : 22];
            const int region1_end = bounds.l[r1 < 22 ? r1 : 22];
            int i = 0;
            coded +=
                code_run(codes, out, info.table_select[0], values, i, region0_end < big_end ? region0_end : big_end);
            coded +=
                code_run(codes, out, info.table_select[1], values, i, region1_end < big_end ? region1_end : big_end);
            coded += code_run(codes, out, info.table_select[2], values, i, big_end);
        }
    }
    const HuffCodeTable &count1_table = huff_table(codes, COUNT1_TABLE_A + (info.count1table_select ? 1 : 0));
    coded += code_quadruples(count1_table, out, values, big_end, info.count1);

    // The rate control may grant more than the code needs (stuffing it places in the
    // granule): the rest of part2_3_length is one-bits. A decoder reads them as count1
    // quadruples, so only as many go here as form whole zero quadruples ("1" in table A,
    // "1111" in table B) before line 576; the rest is left for the frame's stuffing.
    int fill = info.part2_3_length - scalefactor_bits - coded;
    if (fill > 0) {
        const int room = fill_room(info);
        if (fill > room) fill = room;
        if (info.count1table_select) fill -= fill % 4;
    }
    const int total = coded + (fill > 0 ? fill : 0);
    for (; fill >= 32; fill -= 32) put(out, 0xFFFFFFFFu, 32);
    if (fill > 0) put(out, (uint32_t(1) << fill) - 1, fill);
    out.finish();
    return total;
}

void put_stuffing(FormatterState &formatter, int bits) {
    BitHolder &out = formatter.frame.ancillary_holder;
    for (; bits >= 32; bits -= 32) holder_put(out, 0, 32);
    if (bits > 0) holder_put(out, 0, bits);
}

void build_side_info(FormatterState &formatter, const FrameSettings &settings, const SideInfo &side) {
    FrameHolders &h = formatter.frame;
    const int channels = settings.channels;
    h.header_holder.used = 0;
    put_header(formatter, *settings.header);

    // private_bits pads the frame's own fields to a whole number of bytes with either count
    // of scfsi fields behind them.
    h.frame_side_holder.used = 0;
    holder_put(h.frame_side_holder, uint32_t(side.main_data_begin), MAIN_DATA_BEGIN_BITS);
    holder_put(h.frame_side_holder, uint32_t(side.private_bits), channels == 2 ? PRIVATE_BITS_STEREO : PRIVATE_BITS_MONO);

    for (int ch = 0; ch < channels; ch++) {
        h.scfsi_holder[ch].used = 0;
        for (int group = 0; group < SCFSI_BANDS; group++)
            holder_put(h.scfsi_holder[ch], uint32_t(side.scfsi[ch][group]), SCFSI_BITS);
    }
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < channels; ch++) {
            h.granule_side_holder[gr][ch].used = 0;
            put_granule_side(h.granule_side_holder[gr][ch], side.granule[gr][ch]);
        }
}

void build_main_data(FormatterState &formatter, const HuffmanState &codes, const int quant[2][2][576], SideInfo &side,
                     const ScaleFactors &sf, int channels, int sampling_frequency) {
    FrameHolders &h = formatter.frame;
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < channels; ch++) {
            BitHolder &scale = h.scalefactor_holder[gr][ch];
            BitHolder &huff = h.huffman_holder[gr][ch];
            scale.used = 0;
            huff.used = 0;
            // The fill is measured against the scalefactor bits actually written, which the
            // loops' scalefac_bits equals; the granule then always spans part2_3_length.
            const int scale_bits = put_scalefactors(scale, sf, side, gr, ch);
            GranuleInfo &g = side.granule[gr][ch];
            const int huff_bits = code_spectrum(codes, huff, quant[gr][ch], g, sampling_frequency, scale_bits);
            // Fill that could not stay in the granule moves behind the last granule as stuffing:
            // the frame keeps its length, the granule's length shrinks to what it holds.
            const int moved = g.part2_3_length - scale_bits - huff_bits;
            if (moved > 0) {
                g.part2_3_length -= moved;
                side.stuffing_bits += moved;
            }
        }
}

const FrameHolders &formatted_frame(const FormatterState &formatter) { return formatter.frame; }

int formatter_open(FormatterState &formatter) {
    if (formatter.holders_ready) return 1;
    if (!holders_open(formatter.frame)) return 0;
    formatter.holders_ready = true;
    return 1;
}

void formatter_release(FormatterState &formatter) {
    if (!formatter.holders_ready) return;
    holders_close(formatter.frame);
    formatter.holders_ready = false;
}

void sign_values(int quant[2][2][576], const double spectrum[2][2][576], int channels) {
    // Written without a branch so the loop runs over whole vectors.
    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < (channels == 1 ? 1 : 2); ch++) {
            int *q = quant[gr][ch];
            const double *s = spectrum[gr][ch];
            for (int i = 0; i < 576; i++) q[i] = (s[i] < 0.0 && q[i] > 0) ? -q[i] : q[i];
        }
}

namespace {

// Bit i of a word, from a table: a loop that ORs or tests table entries runs over whole vectors
// where a shift by the line's index would go line by line.
struct SignBits {
    uint64_t of64[64];
    uint32_t of32[32];
};
constexpr SignBits make_sign_bits() {
    SignBits b{};
    for (int i = 0; i < 64; i++) b.of64[i] = uint64_t(1) << i;
    for (int i = 0; i < 32; i++) b.of32[i] = uint32_t(1) << i;
    return b;
}
constexpr SignBits SIGN_BITS = make_sign_bits();

} // namespace

void sign_mask(const double spectrum[576], uint64_t mask[9]) {
    for (int w = 0; w < 9; w++) {
        const double *s = spectrum + 64 * w;
        uint64_t bits = 0;
        for (int i = 0; i < 64; i++) bits |= s[i] < 0.0 ? SIGN_BITS.of64[i] : 0;
        mask[w] = bits;
    }
}

void apply_signs(int values[576], const uint64_t mask[9]) {
    // By halves of the words, in 32-bit lanes like the values.
    for (int h = 0; h < 18; h++) {
        const uint32_t bits = static_cast<uint32_t>(mask[h / 2] >> (32 * (h % 2)));
        if (bits == 0) continue;
        int *q = values + 32 * h;
        // Without a branch: (q ^ -1) + 1 is -q.
        for (int i = 0; i < 32; i++) {
            const int negate = (bits & SIGN_BITS.of32[i]) != 0 ? -1 : 0;
            q[i] = q[i] > 0 ? (q[i] ^ negate) - negate : q[i];
        }
    }
}

void format_frame(FormatterState &formatter, WriterState &writer, const HuffmanState &codes, int frame_bits,
                  const FrameSettings &settings, int quant[2][2][576], SideInfo &side, const ScaleFactors &sf,
                  const double spectrum[2][2][576], FrameCheck *check) {
    if (!formatter_open(formatter)) return;
    sign_values(quant, spectrum, settings.channels);
    format_signed_frame(formatter, writer, codes, frame_bits, settings, quant, side, sf, check);
}

void format_signed_frame(FormatterState &formatter, WriterState &writer, const HuffmanState &codes, int frame_bits,
                         const FrameSettings &settings, const int quant[2][2][576], SideInfo &side,
                         const ScaleFactors &sf, FrameCheck *check) {
    const int channels = settings.channels == 1 ? 1 : 2;
    if (!formatter_open(formatter)) return;

    // The stream's side information may differ from the loops' records where fill moves to
    // the stuffing; the records keep what the rate control decided.
    SideInfo coded = side;
    build_main_data(formatter, codes, quant, coded, sf, channels, settings.header->sampling_frequency);
    build_side_info(formatter, settings, coded);

    FrameHolders &frame = formatter.frame;
    frame.ancillary_holder.used = 0;
    if (coded.stuffing_bits != 0) put_stuffing(formatter, coded.stuffing_bits);

    frame.frame_bits = frame_bits;
    frame.granules = GRANULES_PER_FRAME;
    frame.channels = channels;
    // A frame that breaks an invariant is not written (the check fails the stream).
    if (check && !frame_check_before(*check, *settings.header, channels, frame_bits, coded, sf, frame)) return;
    FrameWriteResult result;
    emit_frame(writer, frame, result);
    if (check) frame_check_after(*check, *settings.header, channels, frame_bits, coded, frame, result);
    side.main_data_begin = result.next_main_data_begin;
}

} // namespace svs
