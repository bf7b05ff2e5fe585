#include "quantize/loop.h"

#include <cstdint>
#include <cstring>

#include "quantize/global_gain.h"
#include "quantize/huffman.h"
#include "quantize/quantizer.h"
#include "quantize/reservoir.h"

namespace svs {

namespace {

void clear_granule(GranuleInfo &info, ScaleFactors &sf, int gr, int ch) {
    for (int b = 0; b < LONG_BANDS; b++) sf.l[gr][ch][b] = 0;
    std::memset(sf.s[gr][ch], 0, sizeof sf.s[gr][ch]);
    clear_coded_fields(info);
}

} // namespace

void clear_coded_fields(GranuleInfo &info) {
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

void loop_reset(QuantizeStage &stage, int sampling_frequency) {
    stage.loop.marks = LoopMarks{};
    quantizer_reset(stage.quantizer, sfb_table[sampling_frequency]);
    stage.huffman.rate = sampling_frequency;
    reservoir_reset(stage.reservoir);
}

const LoopMarks &loop_marks(const QuantizeStage &stage) { return stage.loop.marks; }

int loop_prepare(QuantizeStage &stage) {
    if (parse_huffman_text(stage.huffman) < 0) return 0;
    stage.loop.marks.tables_parsed = 1;
    return 1;
}

void loop_release(QuantizeStage &stage) { huffman_release(stage.huffman); }

namespace {

// The quantization that values holds when an inner loop starts: its step, its overflow flags
// and, when it was counted, its Huffman bits (the fields the count wrote are still in info).
// The outer loop hands it to the next inner loop, whose first trial is at that very step: only
// the lines the amplification changed need quantizing again, and nothing at all in the first
// pass, whose inner loop starts at the step search's last trial.
struct Trial {
    double step;
    int flags;
    int bits; // -1 when not counted
};

// The bands of xr that may differ from the spectrum values was quantized from (a band scaled
// while all its lines were 0 has not changed; quantizing it again finds that out): bit b for
// band b of the granule's partition (see Partition).
struct Changes {
    uint32_t bands; // 0: none changed
};

// The line ranges changes are tracked by: the long bands 0..21 of a long block (band 21, which
// has no scalefactor, runs to line 576), the short bands 0..12 with their three windows of a
// short block. Amplification and pre-emphasis scale whole bands, so a band is the unit in
// which the spectrum changes.
struct Partition {
    int count;
    int bounds[LONG_BANDS + 2];
};

Partition partition_of(const SfbBounds &bands, const GranuleInfo &info) {
    Partition p{};
    if (is_short_block(info)) {
        p.count = SHORT_BANDS + 1;
        for (int b = 0; b <= p.count; b++) p.bounds[b] = SHORT_WINDOWS * bands.s[b];
    } else {
        p.count = LONG_BANDS + 1;
        for (int b = 0; b <= p.count; b++) p.bounds[b] = bands.l[b];
    }
    return p;
}

// The overflow flags of a whole granule of values.
int flags_of(const int values[LINES_PER_GRANULE]) {
    int largest = 0;
    for (int i = 0; i < LINES_PER_GRANULE; i++)
        if (values[i] > largest) largest = values[i];
    return overflow_flags(largest);
}

// Quantizes the changed bands of xr again at the step of info. Returns the flags of the whole
// granule (those of the bands left alone were last_flags: when that is 0 they raised none) and
// sets any_value to whether a value moved.
int requantize_changed(const double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
                       const GranuleInfo &info, const Partition &p, uint32_t changed, int last_flags,
                       bool &any_value) {
    int before[LINES_PER_GRANULE];
    any_value = false;
    int flags = 0;
    for (int b = 0; b < p.count; b++) {
        if (!((changed >> b) & 1)) continue;
        // Neighbouring changed bands go through the quantizer as one run of lines.
        const int begin = p.bounds[b];
        while (b + 1 < p.count && ((changed >> (b + 1)) & 1)) b++;
        const int end = p.bounds[b + 1];
        const size_t bytes = (end - begin) * sizeof(int);
        std::memcpy(before + begin, values + begin, bytes);
        flags |= quantize_rooted(xr, roots, values, info, begin, end);
        if (std::memcmp(before + begin, values + begin, bytes) != 0) any_value = true;
    }
    return last_flags == 0 ? flags : flags_of(values);
}

Trial search(const HuffmanState &huff, int desired, double start, int values[LINES_PER_GRANULE],
             double xr[LINES_PER_GRANULE], const LineRoots &roots, GranuleInfo &info) {
    double top = 200.0, bottom = start, previous = start;
    for (;;) {
        const double e = static_cast<double>(static_cast<int>((top + bottom) / 2));
        info.quant_step = e;
        // A value too large to count makes the trial count as far too many bits.
        const int flags = quantize_rooted(xr, roots, values, info, 0, LINES_PER_GRANULE);
        // A trial this close to the last one ends the search and is kept with its count; any
        // other ends it only by meeting desired exactly, so its count may stop once it is past.
        const double moved = previous - e;
        const bool ends = (moved < 0 ? -moved : moved) <= 1;
        const int counted = (flags & COUNT_OVERFLOW) ? -1
                            : ends                   ? granule_bits(huff, values, info)
                                                     : granule_bits_within(huff, values, info, desired);
        const int bits = counted < 0 ? 100000 : counted;
        if (bits > desired)
            bottom = e;
        else
            top = e;
        if (bits == desired || ends) return Trial{e, flags, counted};
        previous = e;
    }
}

// The inner loop; with last, the quantization values already holds (of the spectrum xr except
// for the bands in changes) stands for the trial at its step. Leaves in accepted the trial it
// ends with.
int inner(const HuffmanState &huff, double xr[LINES_PER_GRANULE], const LineRoots &roots, int values[LINES_PER_GRANULE],
          int target, GranuleInfo &info, const Trial *last, Changes changes, const Partition &p, Trial &accepted) {
    info.quant_step -= 1.0;
    for (bool first = true;; first = false) {
        info.quant_step += 1.0;
        int flags, bits = -1;
        if (first && last != nullptr && last->step == info.quant_step) {
            bool any_value = false;
            flags = changes.bands
                        ? requantize_changed(xr, roots, values, info, p, changes.bands, last->flags, any_value)
                        : last->flags;
            if (!any_value) bits = last->bits;
        } else {
            flags = quantize_rooted(xr, roots, values, info, 0, LINES_PER_GRANULE);
        }
        if (flags & TABLE_OVERFLOW) continue;
        // Only a trial that fits is kept, and a count within the target is exact.
        if (bits < 0) bits = granule_bits_within(huff, values, info, target);
        if (bits <= target) {
            accepted = Trial{info.quant_step, flags, bits};
            return bits;
        }
    }
}

} // namespace

void step_search(QuantizeStage &stage, int desired, double start, int values[LINES_PER_GRANULE],
                 double xr[LINES_PER_GRANULE], GranuleInfo &info) {
    take_line_roots(xr, stage.loop.roots);
    search(stage.huffman, desired, start, values, xr, stage.loop.roots, info);
}

int inner_loop(QuantizeStage &stage, double xr[LINES_PER_GRANULE], int values[LINES_PER_GRANULE], int target,
               GranuleInfo &info) {
    Trial accepted;
    take_line_roots(xr, stage.loop.roots);
    return inner(stage.huffman, xr, stage.loop.roots, values, target, info, nullptr, Changes{0},
                 partition_of(*stage.quantizer.bands, info), accepted);
}

int outer_loop(QuantizeStage &stage, double xr[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], int max_bits,
               AllowedDistortion &xmin, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE],
               FrameSettings & /*settings*/, ScaleFactors &sf, int gr, int ch, SideInfo &side,
               const TakenRoots *taken) {
    GranuleInfo &info = side.granule[gr][ch];
    double *spectrum = xr[gr][ch];
    int *values = quant[gr][ch];
    double noise[4][LONG_BANDS] = {};
    int saved_l[LONG_BANDS];
    int saved_s[SHORT_BANDS][SHORT_WINDOWS];
    int saved_preflag = 0, saved_compress = 0;
    int huffman = 0;
    const Partition p = partition_of(*stage.quantizer.bands, info);
    // Mixed blocks (never made here) mix both partitions: they quantize afresh every pass.
    const bool track = !info.mixed_block_flag;
    Trial last{};
    LineRoots &roots = stage.loop.roots;

    for (int iteration = 1;; iteration++) {
        info.scalefac_bits = scalefac_bit_count(gr, ch, side);
        const int target = max_bits - info.scalefac_bits;
        if (iteration == 1 || !track) {
            if (iteration == 1) {
                if (taken)
                    restore_line_roots(*taken, roots);
                else
                    take_line_roots(spectrum, roots);
            }
            if (iteration == 1) last = search(stage.huffman, max_bits, info.quant_step, values, spectrum, roots, info);
            huffman = inner(stage.huffman, spectrum, roots, values, target, info, iteration == 1 ? &last : nullptr,
                            Changes{0}, p, last);
            band_noise(stage.quantizer, spectrum, values, info, noise);
        } else {
            const double step = last.step;
            // The bands of the spectrum that differ from those the last quantization was made
            // from are among those the last pass scaled.
            const uint32_t changed = roots.scaled_bands;
            roots.scaled_bands = 0;
            huffman = inner(stage.huffman, spectrum, roots, values, target, info, &last, Changes{changed}, p, last);
            if (info.quant_step != step)
                band_noise(stage.quantizer, spectrum, values, info, noise);
            else if (changed)
                band_noise_changed(stage.quantizer, spectrum, values, info, changed, noise);
        }

        // The state this quantization belongs to.
        std::memcpy(saved_l, sf.l[gr][ch], sizeof saved_l);
        std::memcpy(saved_s, sf.s[gr][ch], sizeof saved_s);
        saved_preflag = info.preflag;
        saved_compress = info.scalefac_compress;

        // The roots follow every scaling of the lines.
        decide_preemphasis(stage.quantizer, spectrum, noise, xmin, gr, ch, side, &roots);
        const int count = amplify_bands(stage.quantizer, spectrum, noise, xmin, side, sf, gr, ch, iteration, &roots);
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

void prepare_lines(const double xr[LINES_PER_GRANULE], PreparedLines &prepared) {
    take_line_roots(xr, prepared.roots);
    prepared.peak = max_magnitude(xr);
    prepared.step = prepared.peak != 0.0 ? initial_step(xr) : 0;
    prepared.allowed_ready = 0;
}

namespace {

// The scalefactor bands a granule's loops work on.
void set_band_counts(GranuleInfo &info) {
    const bool short_block = is_short_block(info);
    info.long_sfb_count = short_block ? 0 : LONG_BANDS;
    info.first_short_sfb = short_block ? 0 : SHORT_BANDS;
}

} // namespace

void prepare_allowed(const QuantizerState &q, const double xr[LINES_PER_GRANULE], const double ratio_l[LONG_BANDS],
                     const double ratio_s[SHORT_BANDS][SHORT_WINDOWS], const GranuleInfo &blocks,
                     PreparedLines &prepared) {
    GranuleInfo info = blocks;
    set_band_counts(info);
    // The band energies serve both.
    double energy[LONG_BANDS];
    allowed_granule(q, xr, ratio_l, ratio_s, info, prepared.xmin_l, prepared.xmin_s, energy);
    scfsi_figures(q, xr, info, prepared.xmin_l, info.long_sfb_count == LONG_BANDS ? energy : nullptr, &prepared.peak,
                  prepared.scfsi);
    prepared.allowed_ready = 1;
}

void iteration_loop(QuantizeStage &stage, double pe[GRANULES_PER_FRAME][MAX_CHANNELS],
                    double spectrum[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], const PsyRatio &ratio,
                    SideInfo &side, int quant[GRANULES_PER_FRAME][MAX_CHANNELS][LINES_PER_GRANULE], int mean_bits,
                    int channels, ScaleFactors &sf, FrameSettings &settings, int frame_bits,
                    const PreparedLines (*prepared)[MAX_CHANNELS]) {
    // stuffing_bits has one writer, the reservoir's frame end below, which sets it at every
    // frame. main_data_begin has two: the frame queue (through the formatter) gives every frame
    // the value the previous frame left, and the first frame of a run is given 0 here, so that
    // a run never starts from what the record held before it.
    if (!stage.loop.marks.first_frame_done) {
        side.main_data_begin = 0;
        stage.loop.marks.first_frame_done = 1;
    }
    // The band boundaries are the context's row, given by loop_reset from the header's
    // sampling_frequency: the same for every frame of the run.
    (void)settings;
    // The table text is the library's own and always parses, so the result is not looked at.
    if (!stage.loop.marks.tables_parsed) {
        parse_huffman_text(stage.huffman);
        stage.loop.marks.tables_parsed = 1;
    }
    // The amplification scales the lines of spectrum where they are: nothing reads them after
    // the loops but the formatter, for their signs, which scaling keeps.
    reservoir_frame_begin(stage.reservoir, frame_bits);

    for (int gr = 0; gr < GRANULES_PER_FRAME; gr++)
        for (int ch = 0; ch < channels; ch++) {
            GranuleInfo &info = side.granule[gr][ch];
            double *xr = spectrum[gr][ch];
            set_band_counts(info);

            // The largest line serves the scfsi figures and, unless granule 1 takes over
            // scalefactors (which scales lines), the test for silence below.
            const PreparedLines *ready = prepared ? &prepared[gr][ch] : nullptr;
            double peak = ready ? ready->peak : max_magnitude(xr);
            if (ready && ready->allowed_ready) {
                // The rows allowed_distortion writes, as it would write them.
                AllowedDistortion &allowed = stage.loop.allowed;
                std::memcpy(allowed.l[gr][ch], ready->xmin_l, sizeof(double) * info.long_sfb_count);
                for (int b = info.first_short_sfb; b < SHORT_BANDS; b++)
                    std::memcpy(allowed.s[gr][ch][b], ready->xmin_s[b], sizeof ready->xmin_s[b]);
                decide_scfsi_from(stage.quantizer, ready->scfsi, side, ch, gr);
            } else {
                // The band energies serve both.
                double energy[LONG_BANDS];
                allowed_distortion(stage.quantizer, xr, ratio, info, stage.loop.allowed, gr, ch, energy);
                decide_scfsi(stage.quantizer, xr, side, stage.loop.allowed, ch, gr,
                             info.long_sfb_count == LONG_BANDS ? energy : nullptr, &peak);
            }
            const int max_bits = reservoir_max_bits(stage.reservoir, pe[gr][ch], mean_bits, channels);
            clear_granule(info, sf, gr, ch);
            if (gr == 1 && (side.scfsi[ch][0] || side.scfsi[ch][1] || side.scfsi[ch][2] || side.scfsi[ch][3])) {
                take_over_scalefactors(stage.quantizer, xr, stage.loop.allowed, side, sf, ch);
                peak = max_magnitude(xr);
                ready = nullptr; // prepared from the lines before the scaling
            }

            if (peak != 0.0) {
                info.quant_step = ready ? ready->step : initial_step(xr);
                info.part2_3_length = outer_loop(stage, spectrum, max_bits, stage.loop.allowed, quant,
                                                 settings, sf, gr, ch, side, ready ? &ready->roots : nullptr);
            } else {
                // Nothing is coded; the row must not keep the values of an earlier frame.
                std::memset(quant[gr][ch], 0, sizeof quant[gr][ch]);
            }
            reservoir_adjust(stage.reservoir, info.part2_3_length, mean_bits, channels);
            // The step of a silent granule is kept within the 8 bits of global_gain.
            set_global_gain(info, quant[gr][ch]);
        }
    reservoir_frame_end(stage.reservoir, side);
}

} // namespace svs
