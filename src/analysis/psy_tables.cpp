/*
 * Expands the stored partition data of one sample rate into the tables the model reads, and
 * computes the analysis windows separately. Loading clears the whole structure, derives
 * per-partition values by rule, overwrites a few with stored ones, and then builds line maps,
 * spreading matrices and normalisations. The order matters: column groups need the nonzero ranges
 * found while the matrices are filled, and the stored corrections must come after the rules they
 * replace.
 */
#include "analysis/psy_tables.h"

#include <cstring>

#include "common/layer3.h"
#include "common/mathfn.h"

namespace svs {
namespace {

// Threshold in quiet per line, by critical-band rate: below 1, 1 to 2, ..., 23 to 24, 24 and up.
constexpr double quiet_level_limit[9] = {1, 2, 3, 4, 20, 21, 22, 23, 24};
// There is one level more than there are limits; the last applies when every limit is passed. The
// range from 4 to 20 is a single flat step.
constexpr double quiet_level[10] = {4.53213,   0.904279,  0.0904279, 0.0285955, 0.00904279,
                                    0.0180430, 0.0285955, 0.0904279, 0.904279,  9.04279};

// A rate equal to a limit belongs to the step above it: 1.0 gives 0.904279, not 4.53213.
double quiet_per_line(double bark) {
    int i = 0;
    while (i < 9 && bark >= quiet_level_limit[i]) i++;
    return quiet_level[i];
}

// The model was tuned with tables printed to three decimals, so the values the rules give are
// rounded the same way: the thresholds and normalisations then match the tuned ones exactly,
// where the unrounded rule would move every threshold by a little and change the output.
double three_decimals(double x) { return static_cast<double>(static_cast<long long>(x * 1000.0 + 0.5)) / 1000.0; }

// Used for long partitions only. The first matching test wins and a limit itself falls in the next
// step, so 5.057 gives 18 and 10 or more gives 0.
double min_snr_for(double bark) {
    if (bark < 2) return 24.5;
    if (bark < 5) return 20;
    if (bark < 6) return 18;
    if (bark < 7) return 12;
    if (bark < 8) return 6;
    if (bark < 10) return 3;
    return 0;
}

// Goes by partition index, not by rate, so the same index gets the same offset at each sample
// rate. The final value is reached only at 32 kHz, by short partitions 40 and 41.
double snr_offset_for(int partition) {
    if (partition < 10) return -8.24;
    if (partition < 20) return -7.447;
    if (partition < 30) return -6.99;
    if (partition < 34) return -6.02;
    if (partition < 38) return -5.229;
    if (partition < 40) return -4.559;
    return -3.98;
}

void build_spreading(double m[PSY_LONG_MAX][PSY_LONG_MAX], const double *bark, int count, int *first,
                     int *last) {
    for (int i = 0; i < count; i++) {
        // These starting values mark an empty range, first above last, until a nonzero entry is
        // found.
        first[i] = count;
        last[i] = -1;
        for (int k = 0; k < count; k++) {
            m[i][k] = psy_spreading_entry(bark[i], bark[k], i, k);
            // The exact comparison works because the spreading rule returns a literal 0.0 below
            // its cutoff.
            if (m[i][k] != 0.0) {
                if (first[i] == count) first[i] = k;
                last[i] = k;
            }
        }
    }
}

void build_columns(SpreadColumns &c, const double m[PSY_LONG_MAX][PSY_LONG_MAX], int count, const int *first,
                   const int *last) {
    // Rounds up to whole groups: 59 partitions give 15 groups, the last with three maskees. Its
    // padding column stays zero from the loader's clearing, since only real maskees are written
    // below.
    c.groups = (count + PSY_SPREAD_GROUP - 1) / PSY_SPREAD_GROUP;
    for (int g = 0; g < c.groups; g++) {
        c.first[g] = count;
        c.last[g] = -1;
        for (int b = PSY_SPREAD_GROUP * g; b < PSY_SPREAD_GROUP * (g + 1) && b < count; b++) {
            // Widens the group's range to the union of its rows, so no nonzero term of any maskee
            // is skipped.
            if (first[b] < c.first[g]) c.first[g] = first[b];
            if (last[b] > c.last[g]) c.last[g] = last[b];
        }
    }
    for (int k = 0; k < count; k++)
        for (int b = 0; b < count; b++) c.by_column[k][b] = m[b][k];
}

// 1 / (sum of the partition's spreading row), in column order.
double row_norm(const double row[PSY_LONG_MAX], int count) {
    // The sum cannot be zero, because a partition's entry for itself is about 1.
    double sum = 0.0;
    for (int k = 0; k < count; k++) sum += row[k];
    return three_decimals(1.0 / sum);
}

// Lines beyond the sum of the counts keep -1. With a count of 0 that holds for the whole map.
void fill_line_map(int *map, int lines, const int *numlines, int count) {
    for (int j = 0; j < lines; j++) map[j] = -1;
    int j = 0;
    for (int b = 0; b < count; b++)
        for (int n = 0; n < numlines[b] && j < lines; n++) map[j++] = b;
}

// Cuts the same consecutive runs as the line map, with an exclusive end. At 44.1 kHz partition 62
// gets [447, 465).
void fill_line_runs(int *first, int *end, int lines, const int *numlines, int count) {
    int j = 0;
    for (int b = 0; b < count; b++) {
        first[b] = j < lines ? j : lines;
        j += numlines[b];
        end[b] = j < lines ? j : lines;
    }
}

void apply_fixed(double *values, const PartitionValue *fixed, int n) {
    for (int i = 0; i < n; i++) values[fixed[i].partition] = fixed[i].value;
}

} // namespace

// The half-sample shift makes entries 0 and 1 equal and puts the peak between the two middle
// entries.
void psy_make_windows(float window[1024], float window_short[256]) {
    for (int i = 0; i < 1024; i++)
        window[i] = static_cast<float>(0.5 * (1.0 - m_cos(2.0 * PI * (i - 0.5) / 1024.0)));
    for (int i = 0; i < 256; i++)
        window_short[i] = static_cast<float>(0.5 * (1.0 - m_cos(2.0 * PI * (i - 0.5) / 256.0)));
}

double psy_spreading_entry(double bark_i, double bark_k, int i, int k) {
    // A masker below the maskee spreads upward with the gentler slope.
    double dz = (bark_i - bark_k) * (k < i ? 1.5 : 3.0);
    double x = 0.0;
    // Adds a dip of up to 8 dB, deepest at a scaled distance of 1.5 and zero at both ends. With
    // rising rates only maskers below the maskee reach it.
    if (dz >= 0.5 && dz <= 2.5) {
        double t = dz - 0.5;
        x = 8.0 * (t * t - 2.0 * t);
    }
    double s = dz + 0.474;
    double y = 15.811389 + 7.5 * s - 17.5 * m_sqrt(1.0 + s * s);
    // Cuts to an exact zero, which the nonzero ranges rely on. A masker one unit of rate below
    // gives about -16.1 dB, or 0.0245; one unit above gives about -50.7 dB.
    if (y <= -60.0) return 0.0;
    return m_exp((x + y) * LN10_OVER_10);
}

void psy_load_tables(PsyTables &t, double sample_rate) {
    std::memset(&t, 0, sizeof t);
    const PartitionSet *set = psy_partition_set(sample_rate);
    if (!set) {
        // The cleared maps hold 0, which would put each line in partition 0; a count of 0 turns
        // them into -1.
        fill_line_map(t.line_partition, PSY_LONG_LINES, t.numlines, 0);
        fill_line_map(t.line_partition_short, PSY_SHORT_LINES, t.numlines_short, 0);
        return;
    }

    t.long_count = set->long_count;
    for (int b = 0; b < t.long_count; b++) {
        t.numlines[b] = set->long_numlines[b];
        t.bark[b] = set->long_bark[b];
        t.min_snr_db[b] = min_snr_for(t.bark[b]);
        t.quiet_threshold[b] = three_decimals(t.numlines[b] * quiet_per_line(t.bark[b]));
    }
    // At 32 kHz the rule gives partition 0 two lines times 4.53213, rounded to 9.064; this
    // replaces it with 4.532.
    apply_fixed(t.quiet_threshold, set->long_quiet_fixed, set->long_quiet_fixed_count);
    fill_line_map(t.line_partition, PSY_LONG_LINES, t.numlines, t.long_count);
    fill_line_runs(t.line_first, t.line_end, PSY_LONG_LINES, t.numlines, t.long_count);

    t.short_count = set->short_count;
    for (int b = 0; b < t.short_count; b++) {
        t.numlines_short[b] = set->short_numlines[b];
        t.bark_short[b] = set->short_bark[b];
        t.snr_offset_db[b] = snr_offset_for(b);
        t.quiet_threshold_short[b] = three_decimals(t.numlines_short[b] * quiet_per_line(t.bark_short[b]));
    }
    fill_line_map(t.line_partition_short, PSY_SHORT_LINES, t.numlines_short, t.short_count);
    fill_line_runs(t.line_first_short, t.line_end_short, PSY_SHORT_LINES, t.numlines_short, t.short_count);

    // The long matrix first, then the short one.
    build_spreading(t.spreading, t.bark, t.long_count, t.spread_first, t.spread_last);
    build_spreading(t.spreading_short, t.bark_short, t.short_count, t.spread_first_short, t.spread_last_short);
    build_columns(t.spreading_columns, t.spreading, t.long_count, t.spread_first, t.spread_last);
    build_columns(t.spreading_short_columns, t.spreading_short, t.short_count, t.spread_first_short,
                  t.spread_last_short);
    for (int b = 0; b < t.long_count; b++) t.spread_norm[b] = row_norm(t.spreading[b], t.long_count);
    for (int b = 0; b < t.short_count; b++)
        t.spread_norm_short[b] = row_norm(t.spreading_short[b], t.short_count);
    // Must follow the row sums, which would otherwise overwrite the stored values.
    apply_fixed(t.spread_norm, set->long_norm_fixed, set->long_norm_fixed_count);
    apply_fixed(t.spread_norm_short, set->short_norm_fixed, set->short_norm_fixed_count);

    for (int m = 0; m < 21; m++) t.long_map[m] = set->long_map[m];
    for (int m = 0; m < 12; m++) t.short_map[m] = set->short_map[m];
}

} // namespace svs
