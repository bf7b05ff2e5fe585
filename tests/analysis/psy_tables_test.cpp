/*
 * Checks the psychoacoustic tables that psy_load_tables fills for 32000, 44100 and 48000 Hz, and
 * the two analysis windows. Each test loads its own PsyTables and compares it with known values,
 * with a grouping rule recomputed here, or with another view of the same table. The long
 * (1024-point) and short (256-point) halves have the same shape, so several tests list both in a
 * local array and run one set of checks over them. The last test loads one object twice to see
 * that a reload clears it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "analysis/psy_tables.h"

namespace svs {
namespace {

// A fresh object per call, so no test sees what another loaded. It sits on the heap because the
// spreading matrices make it large.
std::unique_ptr<PsyTables> tables_for(double rate) {
    std::unique_ptr<PsyTables> t(new PsyTables);
    psy_load_tables(*t, rate);
    return t;
}

TEST(PsyWindows, ShiftedHalfSampleRaisedCosine) {
    float w[1024], ws[256];
    psy_make_windows(w, ws);
    // The values fit 0.5 * (1 - cos(2 pi (i - 0.5) / 1024)): index 0 gives (pi / 1024)^2 / 4 =
    // 0.00000235, and index 1023, three times as far from the zero point, gives nine times that.
    EXPECT_NEAR(w[0], 0.00000235, 5e-9);
    EXPECT_NEAR(w[1023], 0.0000212, 5e-8);
    EXPECT_NEAR(w[512], 0.9999976, 2e-7);
    EXPECT_EQ(w[512], w[513]);
    EXPECT_EQ(*std::max_element(w, w + 1024), w[512]);
    EXPECT_NEAR(ws[0], 0.0000376, 5e-8);
    // Symmetric about 512.5, not about the middle of the block.
    for (int i = 2; i < 1024; i++) EXPECT_NEAR(w[i], w[1025 - i], 1e-7) << i;
    // Starts at 2 because the mirror of index 1 would be 256, one past the end; index 2 pairs with
    // 255.
    for (int i = 2; i < 256; i++) EXPECT_NEAR(ws[i], ws[257 - i], 1e-7) << i;
}

// Critical-band rate as the partition layout defines it.
double rate_of(double f) {
    // Band edges in Hz; the rate is interpolated linearly between them, so 250 Hz gives 2 + 50 /
    // 100 = 2.5. The search has no end check: f must not exceed 30000. The callers stay at or
    // below half the sampling rate, 24000 at most.
    static const double e[] = {0,    100,  200,  300,  400,  510,  630,  770,   920,   1080,  1270,  1480,  1720, 2000,
                               2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};
    int n = 1;
    while (!(f <= e[n])) n++;
    return (n - 1) + (f - e[n - 1]) / (e[n] - e[n - 1]);
}

struct Layout {
    double rate;
    int long_count, long_lines, short_count, short_lines;
};
const Layout layouts[] = {{32000, 59, 488, 42, 110}, {44100, 63, 465, 39, 109}, {48000, 62, 481, 38, 107}};

// Partition counts, covered lines, the line maps, and line counts that follow the grouping of
// lines into runs no wider than 0.33 bark, cut at the covered range.
TEST(PsyTables, PartitionLayoutPerRate) {
    for (const Layout &l : layouts) {
        SCOPED_TRACE(testing::Message() << l.rate << " Hz");
        auto t = tables_for(l.rate);
        EXPECT_EQ(t->long_count, l.long_count);
        EXPECT_EQ(t->short_count, l.short_count);
        struct Side {
            int n, count, covered;
            const int *numlines, *map;
        } sides[] = {{1024, t->long_count, l.long_lines, t->numlines, t->line_partition},
                     {256, t->short_count, l.short_lines, t->numlines_short, t->line_partition_short}};
        for (const Side &s : sides) {
            SCOPED_TRACE(testing::Message() << s.n << " points");
            int lines = s.n / 2 + 1;
            int sum = 0;
            for (int b = 0; b < s.count; b++) sum += s.numlines[b];
            EXPECT_EQ(sum, s.covered);
            for (int j = 0; j < lines; j++) {
                if (j >= s.covered) {
                    EXPECT_EQ(s.map[j], -1) << "line " << j;
                    continue;
                }
                ASSERT_GE(s.map[j], 0) << "line " << j;
                if (j > 0) {
                    // A step of 0 or 1 keeps each partition one unbroken run and skips no index.
                    EXPECT_TRUE(s.map[j] == s.map[j - 1] || s.map[j] == s.map[j - 1] + 1) << j;
                }
            }
            EXPECT_EQ(s.map[s.covered - 1], s.count - 1);
            // The grouping rule.
            std::vector<int> grouped;
            int first = 0;
            for (int j = 1; j <= lines; j++) {
                bool opens = j == lines || float(rate_of(j * l.rate / s.n)) - float(rate_of(first * l.rate / s.n)) > 0.33f;
                if (!opens) continue;
                if (first < s.covered) grouped.push_back(std::min(j, s.covered) - first);
                first = j;
            }
            // Must stop the test on a mismatch, since the next loop indexes grouped by s.count.
            ASSERT_EQ(int(grouped.size()), s.count);
            for (int b = 0; b < s.count; b++) EXPECT_EQ(s.numlines[b], grouped[b]) << "partition " << b;
            for (int b = 0; b < 19; b++) EXPECT_EQ(t->numlines_short[b], 1);
        }
        // Nothing beyond the partition count.
        for (int b = t->long_count; b < PSY_LONG_MAX; b++) {
            EXPECT_EQ(t->numlines[b], 0);
            for (int k = 0; k < PSY_LONG_MAX; k++) EXPECT_EQ(t->spreading[b][k], 0.0);
        }
    }
}

// A norm of 0 marks a value that is not checked.
struct LongRow {
    double rate;
    int b, numlines;
    double min_snr, quiet, norm, bark;
};
// The quiet threshold grows with the line count: rows 61 and 62 at 44100 Hz hold 660.124 over 73
// lines and 162.77 over 18, both 9.043 per line.
const LongRow long_rows[] = {
    {44100, 0, 1, 24.5, 4.532, 0.951, 0},       {44100, 3, 1, 24.5, 0.904, 0.675, 1.292},
    {44100, 5, 1, 20, 0.09, 0.665, 2.153},      {44100, 10, 1, 20, 0.009, 0.616, 4.279},
    {44100, 15, 2, 12, 0.018, 0.856, 6.422},    {44100, 28, 3, 0, 0.027, 0.615, 12.394},
    {44100, 49, 10, 0, 0.18, 0.497, 20.179},    {44100, 55, 20, 0, 1.808, 0.504, 22.214},
    {44100, 58, 27, 0, 24.416, 0.486, 23.232},  {44100, 61, 73, 0, 660.124, 0.475, 24.229},
    {44100, 62, 18, 0, 162.77, 0.515, 24.442},  {32000, 0, 2, 24.5, 4.532, 0.997, 0.313},
    {32000, 1, 2, 24.5, 4.532, 0.0, 0.938},     {32000, 2, 2, 24.5, 1.809, 0.881, 1.563},
    {32000, 58, 12, 0, 10.851, 0.5, 23.937},
};

struct ShortRow {
    double rate;
    int b, numlines;
    double quiet, norm, offset, bark;
};
const ShortRow short_rows[] = {
    {44100, 0, 1, 4.532, 1.0, -8.24, 0},          {44100, 1, 1, 0.904, 0.983, -8.24, 1.723},
    {44100, 19, 2, 0.018, 0.86, -7.447, 16.537},  {44100, 35, 7, 6.33, 0.52, -5.229, 23.133},
    {44100, 38, 19, 171.813, 0.447, -4.559, 24.173}, {32000, 41, 10, 9.043, 0.518, -3.98, 23.321},
    {48000, 37, 17, 153.727, 0.479, -5.229, 24.313},
};

// The rows whose values are known reproduce within the tolerance of the derivation rules
// (0.001 for thresholds in quiet, 0.002 for the normalisation).
TEST(PsyTables, KnownRowsReproduce) {
    for (const LongRow &r : long_rows) {
        SCOPED_TRACE(testing::Message() << "long " << r.rate << " row " << r.b);
        auto t = tables_for(r.rate);
        EXPECT_EQ(t->numlines[r.b], r.numlines);
        EXPECT_EQ(t->min_snr_db[r.b], r.min_snr);
        // The extra 1e-9 keeps a difference of just 0.001 from failing through floating-point
        // rounding.
        EXPECT_NEAR(t->quiet_threshold[r.b], r.quiet, 0.001 + 1e-9);
        if (r.norm > 0) {
            EXPECT_NEAR(t->spread_norm[r.b], r.norm, 0.002 + 1e-9);
        }
        // Compared exactly, so the table must hold the value rounded to three decimals: partition
        // 3 at 44100 Hz lies at 129.2 Hz, 1.29199 bark, stored as 1.292.
        EXPECT_EQ(t->bark[r.b], r.bark);
    }
    for (const ShortRow &r : short_rows) {
        SCOPED_TRACE(testing::Message() << "short " << r.rate << " row " << r.b);
        auto t = tables_for(r.rate);
        EXPECT_EQ(t->numlines_short[r.b], r.numlines);
        EXPECT_NEAR(t->quiet_threshold_short[r.b], r.quiet, 0.001 + 1e-9);
        EXPECT_NEAR(t->spread_norm_short[r.b], r.norm, 0.002 + 1e-9);
        EXPECT_EQ(t->snr_offset_db[r.b], r.offset);
        EXPECT_EQ(t->bark_short[r.b], r.bark);
    }
}

TEST(PsySpreading, SlopesAndDiagonal) {
    // One bark below the maskee: dz = 1.5; one bark above: dz = -3; two above: nothing.
    EXPECT_NEAR(psy_spreading_entry(1.0, 0.0, 1, 0), 0.0245, 0.00005);
    // About -50.7 dB, against -16.1 dB for the entry above. The tolerance shrinks with the value;
    // the one used above would accept zero here.
    EXPECT_NEAR(psy_spreading_entry(0.0, 1.0, 0, 1), 0.0000086, 0.00000005);
    // Exactly zero, not merely small: such cut-offs let a row be limited to a first and last
    // column.
    EXPECT_EQ(psy_spreading_entry(0.0, 2.0, 0, 1), 0.0);
    for (const Layout &l : layouts) {
        auto t = tables_for(l.rate);
        for (int b = 0; b < t->long_count; b++) {
            EXPECT_NEAR(t->spreading[b][b], 1.0, 1e-7);
            EXPECT_LE(t->spread_first[b], b);
            EXPECT_GE(t->spread_last[b], b);
            // Anything nonzero outside the range would be lost to a sum that runs only from first
            // to last. Zeros inside the range are allowed.
            for (int k = 0; k < t->long_count; k++)
                if (k < t->spread_first[b] || k > t->spread_last[b]) {
                    EXPECT_EQ(t->spreading[b][k], 0.0);
                }
        }
        for (int b = 0; b < t->short_count; b++) {
            EXPECT_NEAR(t->spreading_short[b][b], 1.0, 1e-7);
            for (int k = 0; k < t->short_count; k++)
                if (k < t->spread_first_short[b] || k > t->spread_last_short[b]) {
                    EXPECT_EQ(t->spreading_short[b][k], 0.0);
                }
        }
        // The gentler slope runs upward: a masker below spreads further than one above.
        EXPECT_GT(t->spreading[20][19], t->spreading[19][20]);
    }
}

// The model sums partitions over line runs and spreads over column groups; both must say exactly
// what the line maps and the matrices say.
TEST(PsyTables, LineRunsAndColumnGroupsMatchTheMaps) {
    for (const Layout &l : layouts) {
        SCOPED_TRACE(testing::Message() << l.rate << " Hz");
        auto t = tables_for(l.rate);
        struct Side {
            int lines, count;
            const int *map, *first, *end;
            // Short rows are PSY_LONG_MAX wide too, so one pointer type serves both matrices.
            const double (*rows)[PSY_LONG_MAX];
            const SpreadColumns &columns;
        } sides[] = {{PSY_LONG_LINES, t->long_count, t->line_partition, t->line_first, t->line_end, t->spreading,
                      t->spreading_columns},
                     {PSY_SHORT_LINES, t->short_count, t->line_partition_short, t->line_first_short,
                      t->line_end_short, t->spreading_short, t->spreading_short_columns}};
        for (const Side &s : sides) {
            for (int j = 0; j < s.lines; j++)
                for (int b = 0; b < s.count; b++)
                    EXPECT_EQ(s.map[j] == b, j >= s.first[b] && j < s.end[b]) << "line " << j << ", partition " << b;
            // Four partitions to a group, rounded up: 63 partitions make 16 groups, the last one
            // partly filled.
            EXPECT_EQ(s.columns.groups, (s.count + 3) / 4);
            for (int b = 0; b < PSY_SPREAD_ROWS; b++)
                for (int k = 0; k < s.count; k++) {
                    // by_column is the matrix transposed. Rows past the partition count are
                    // padding and must read as zero, and the condition avoids reading the matrix
                    // there.
                    const double want = b < s.count ? s.rows[b][k] : 0.0;
                    EXPECT_EQ(s.columns.by_column[k][b], want) << b << ", " << k;
                    if (want != 0.0) {
                        // One column range serves all four rows of a group, so it must span the
                        // nonzero entries of each.
                        EXPECT_LE(s.columns.first[b / 4], k);
                        EXPECT_GE(s.columns.last[b / 4], k);
                    }
                }
        }
    }
}

TEST(PsyTables, BandMapsAreContinuous) {
    for (const Layout &l : layouts) {
        SCOPED_TRACE(testing::Message() << l.rate << " Hz");
        auto t = tables_for(l.rate);
        struct Map {
            const BandMapEntry *rows;
            int n, count;
        } maps[] = {{t->long_map, 21, t->long_count}, {t->short_map, 12, t->short_count}};
        for (const Map &m : maps) {
            EXPECT_EQ(m.rows[0].first_partition, 0);
            EXPECT_EQ(m.rows[0].first_share, 1.0f);
            EXPECT_LT(m.rows[m.n - 1].last_partition, m.count);
            for (int i = 0; i + 1 < m.n; i++) {
                // Neighbouring bands split the partition at their border, and the two shares must
                // make one whole: band 0 at 44100 Hz takes 0.056 of it, leaving about 0.944 to
                // band 1.
                EXPECT_NEAR(m.rows[i].last_share + m.rows[i + 1].first_share, 1.0, 0.001 + 1e-6) << "band " << i;
                int gap = (m.n == 12 && i == 0) ? 1 : 0;  // short band 0 ends at 2, band 1 starts at 3
                EXPECT_EQ(m.rows[i].last_partition + gap, m.rows[i + 1].first_partition) << "band " << i;
            }
        }
    }
    auto t = tables_for(44100);
    EXPECT_EQ(t->long_map[0].last_share, 0.056f);
    // The bands need not reach the last partition: 44100 Hz has partitions up to 62, and the top
    // long band ends in 61.
    EXPECT_EQ(t->long_map[20].last_partition, 61);
    EXPECT_EQ(t->long_map[20].last_share, 0.960f);
    EXPECT_EQ(t->short_map[11].first_share, 0.833f);
    t = tables_for(48000);
    EXPECT_EQ(t->long_map[20].last_partition, 60);
    EXPECT_EQ(t->short_map[11].last_share, 0.618f);
}

// A context at another rate rebuilds everything: nothing of a larger table stays behind.
TEST(PsyTables, ReloadAtAnotherRateLeavesNothingBehind) {
    // Not tables_for, because the same object has to be loaded twice. The larger layout goes
    // first: 63 long partitions, then 62, so index 62 would show leftovers.
    std::unique_ptr<PsyTables> t(new PsyTables);
    psy_load_tables(*t, 44100);
    psy_load_tables(*t, 48000);
    EXPECT_EQ(t->long_count, 62);
    EXPECT_EQ(t->numlines[62], 0);
    EXPECT_EQ(t->quiet_threshold[62], 0.0);
    // Row 61 is still in use at 48000 Hz, but its column 62 belonged to the larger table.
    EXPECT_EQ(t->spreading[61][62], 0.0);
    EXPECT_EQ(t->line_partition[481], -1);
    EXPECT_EQ(t->line_partition_short[107], -1);
}

} // namespace
} // namespace svs
