#include "quantize/loop.h"

#include <cstring>

#include "quantize/huffman.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"

namespace svs {

int first_frame_done;
int tables_parsed;

namespace {

// The spectrum the loops amplify; the formatter still needs the signs of the original.
double working[2][2][576];
AllowedDistortion allowed;

// The Huffman part of a granule: the bounds, subdivision, table choice and count in one call,
// which lets the counting reuse the sums of its table choice.
inline int huffman_bits(const int values[576], GranuleInfo &info) { return granule_bits(values, info); }

void clear_granule(GranuleInfo &info, ScaleFactors &sf, int gr, int ch) {
    for (int b = 0; b < 21; b++) sf.l[gr][ch][b] = 0;
    std::memset(sf.s[gr][ch], 0, sizeof sf.s[gr][ch]);
    info.part2_3_length = 0;
    info.big_values = 0;
    info.count1 = 0;
    info.scalefac_compress = 0;
    for (int k = 0; k < 3; k++) {
        info.table_select[k] = 0;
        info.subblock_gain[k] = 0;
    }
    info.region0_count = 0;
    info.region1_count = 0;
    info.preflag = 0;
    info.scalefac_scale = 0;
    info.count1table_select = 0;
    info.scalefac_bits = 0;
    info.quant_step = 0.0;
}

} // namespace

void loop_reset() {
    first_frame_done = 0;
    tables_parsed = 0;
}

void step_search(int desired, double start, int values[576], double xr[576], GranuleInfo &info) {
    double top = 200.0, bottom = start, previous = start;
    for (;;) {
        const double e = static_cast<double>(static_cast<int>((top + bottom) / 2));
        info.quant_step = e;
        count_overflow = 0;
        quantize_granule(xr, values, info);
        const int bits = count_overflow ? 100000 : granule_bits(values, info);
        if (bits > desired)
            bottom = e;
        else
            top = e;
        const double moved = previous - e;
        if (bits == desired || (moved < 0 ? -moved : moved) <= 1) return;
        previous = e;
    }
}

int inner_loop(double xr[576], int values[576], int target, GranuleInfo &info) {
    info.quant_step -= 1.0;
    for (;;) {
        info.quant_step += 1.0;
        table_overflow = 0;
        quantize_granule(xr, values, info);
        if (table_overflow) continue;
        const int bits = huffman_bits(values, info);
        if (bits <= target) return bits;
    }
}

int outer_loop(double xr[2][2][576], int max_bits, AllowedDistortion &xmin, int quant[2][2][576],
               FrameSettings & /*settings*/, ScaleFactors &sf, int gr, int ch, SideInfo &side) {
    GranuleInfo &info = side.granule[gr][ch];
    double noise[4][21] = {};
    int saved_l[21];
    int saved_s[12][3];
    int saved_preflag = 0, saved_compress = 0;
    int huffman = 0;

    for (int iteration = 1;; iteration++) {
        info.scalefac_bits = scalefac_bit_count(gr, ch, side);
        if (iteration == 1) step_search(max_bits, info.quant_step, quant[gr][ch], xr[gr][ch], info);
        huffman = inner_loop(xr[gr][ch], quant[gr][ch], max_bits - info.scalefac_bits, info);
        band_noise(xr[gr][ch], quant[gr][ch], info, noise);

        // The state this quantization belongs to.
        std::memcpy(saved_l, sf.l[gr][ch], sizeof saved_l);
        std::memcpy(saved_s, sf.s[gr][ch], sizeof saved_s);
        saved_preflag = info.preflag;
        saved_compress = info.scalefac_compress;

        decide_preemphasis(xr[gr][ch], noise, xmin, gr, ch, side);
        const int count = amplify_bands(xr[gr][ch], noise, xmin, side, sf, gr, ch, iteration);
        if (all_bands_amplified(sf, info, gr, ch)) break;
        if (choose_scalefac_compress(sf, info, gr, ch) == 2) break;
        if (count <= 0) break;
        // Scalefactors that take more than the granted bits would leave the inner loop no
        // reachable target: keep the quantization that fit.
        if (scalefac_bit_count(gr, ch, side) > max_bits) break;
    }

    std::memcpy(sf.l[gr][ch], saved_l, sizeof saved_l);
    std::memcpy(sf.s[gr][ch], saved_s, sizeof saved_s);
    info.preflag = saved_preflag;
    info.scalefac_compress = saved_compress;
    info.scalefac_bits = scalefac_bit_count(gr, ch, side);
    return info.scalefac_bits + huffman;
}

void iteration_loop(double pe[2][2], double spec[2][2][576], PsyRatio &ratio, SideInfo &side,
                    int quant[2][2][576], int mean_bits, int channels, ScaleFactors &sf,
                    FrameSettings &settings, int frame_bits) {
    side.stuffing_bits = 0;
    if (!first_frame_done) {
        side.main_data_begin = 0;
        first_frame_done = 1;
    }
    const SfbBounds &row = sfb_table[settings.header->sampling_frequency];
    sfb_long = row.l;
    sfb_short = row.s;
    if (tables_parsed == 0) {
        parse_huffman_text();
        tables_parsed += 1;
    }
    std::memcpy(working, spec, sizeof working);
    reservoir_frame_begin(frame_bits, channels);

    for (int gr = 0; gr < 2; gr++)
        for (int ch = 0; ch < channels; ch++) {
            GranuleInfo &info = side.granule[gr][ch];
            double *xr = working[gr][ch];
            const bool short_block = info.window_switching_flag == 1 && info.block_type == 2;
            info.long_sfb_count = short_block ? 0 : 21;
            info.first_short_sfb = short_block ? 0 : 12;

            allowed_distortion(xr, ratio, info, allowed, gr, ch);
            decide_scfsi(xr, side, allowed, ch, gr);
            const int max_bits = reservoir_max_bits(pe[gr][ch], mean_bits);
            clear_granule(info, sf, gr, ch);
            if (gr == 1) take_over_scalefactors(xr, allowed, side, sf, ch);

            if (max_magnitude(xr) != 0.0) {
                info.quant_step = initial_step(xr);
                info.part2_3_length = outer_loop(working, max_bits, allowed, quant, settings, sf, gr, ch, side);
            } else {
                // Nothing is coded; the row must not keep the values of an earlier frame.
                std::memset(quant[gr][ch], 0, sizeof quant[gr][ch]);
            }
            reservoir_adjust(info.part2_3_length, mean_bits);
            info.global_gain = nint(info.quant_step + 210);
        }
    reservoir_frame_end(side);
}

} // namespace svs
