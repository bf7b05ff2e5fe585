// Tables of the psychoacoustic model: the analysis windows, and for the sample rate of the
// encoder context the partition tables, line-to-partition maps, spreading matrices and maps
// from partitions to scalefactor bands. Built once per context, read-only afterwards.
#pragma once

#include "analysis/psy_partitions.h"
#include "common/layer3.h"

namespace svs {

constexpr int PSY_LONG_MAX = 63;   // partitions of the 1024-point transform, at most
constexpr int PSY_SHORT_MAX = 42;  // partitions of the 256-point transform, at most
constexpr int PSY_LONG_LINES = 513;
constexpr int PSY_SHORT_LINES = 129;
constexpr int PSY_SPREAD_GROUP = 4;   // maskees whose spread sums run side by side
constexpr int PSY_SPREAD_ROWS = 64;   // PSY_LONG_MAX rounded up to whole groups

// A spreading matrix by column, for spread sums taken four maskee partitions at a time over
// the columns that any of the four reaches. The extra terms are products with exact zeros, and
// adding a zero product to a sum of non-negative terms leaves every bit of it unchanged.
struct SpreadColumns {
    int groups;                                        // groups of four maskees in use
    int first[PSY_SPREAD_ROWS / PSY_SPREAD_GROUP];     // first column any row of the group reaches
    int last[PSY_SPREAD_ROWS / PSY_SPREAD_GROUP];      // last such column
    alignas(64) double by_column[PSY_LONG_MAX][PSY_SPREAD_ROWS]; // [masker][maskee]; padding maskees zero
};

struct PsyTables {
    // Long side (1024-point transform).
    int long_count;
    int numlines[PSY_LONG_MAX];
    double min_snr_db[PSY_LONG_MAX];
    double quiet_threshold[PSY_LONG_MAX];
    double spread_norm[PSY_LONG_MAX];
    double bark[PSY_LONG_MAX];
    int line_partition[PSY_LONG_LINES];            // -1: the line belongs to no partition
    double spreading[PSY_LONG_MAX][PSY_LONG_MAX];  // [maskee][masker]

    // Short side (256-point transform).
    int short_count;
    int numlines_short[PSY_SHORT_MAX];
    double quiet_threshold_short[PSY_SHORT_MAX];
    double spread_norm_short[PSY_SHORT_MAX];
    double snr_offset_db[PSY_SHORT_MAX];
    double bark_short[PSY_SHORT_MAX];
    int line_partition_short[PSY_SHORT_LINES];
    double spreading_short[PSY_LONG_MAX][PSY_LONG_MAX];

    BandMapEntry long_map[LONG_BANDS];
    BandMapEntry short_map[SHORT_BANDS];

    // Derived once so that the model's sums can skip what is exactly zero: the columns of each
    // spreading row outside [first, last] hold 0.
    int spread_first[PSY_LONG_MAX], spread_last[PSY_LONG_MAX];
    int spread_first_short[PSY_SHORT_MAX], spread_last_short[PSY_SHORT_MAX];
    // The lines of each partition, [line_first, line_end): the line maps give every partition
    // one run of consecutive lines, so the model sums a partition's lines in one run.
    int line_first[PSY_LONG_MAX], line_end[PSY_LONG_MAX];
    int line_first_short[PSY_SHORT_MAX], line_end_short[PSY_SHORT_MAX];

    SpreadColumns spreading_columns;
    SpreadColumns spreading_short_columns;
};

// window[i] = 0.5 (1 - cos(2 pi (i - 0.5) / 1024)), and the same over 256 points.
void psy_make_windows(float window[1024], float window_short[256]);

// Entry of a spreading matrix for maskee partition i at rate bark_i and masker k at bark_k.
double psy_spreading_entry(double bark_i, double bark_k, int i, int k);

// Fills tables for 32000, 44100 or 48000 Hz. Any other rate leaves empty tables (no partitions).
void psy_load_tables(PsyTables &tables, double sample_rate);

} // namespace svs
