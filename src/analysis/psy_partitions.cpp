/*
 * Supplies the fixed partition data of one sample rate, which the table loader copies and expands
 * into its working tables. Entry b of a line-count array and entry b of the matching rate array
 * describe the same partition, and the band maps and stored corrections name partitions by that
 * index too. Inserting or removing a partition therefore means changing both arrays and
 * renumbering the map rows and corrections that refer to later ones. The data is constant with
 * static storage, so a pointer handed out stays valid for the whole run and is not freed by the
 * caller.
 */
#include "analysis/psy_partitions.h"

namespace svs {
namespace {

// Line counts follow from grouping the transform lines into runs no wider than a third of a
// critical band; the tables end where the covered range of each rate ends. The rates of the
// wider partitions lie between the mean rate of their lines and the rate of their last line.

const int long_numlines_32[] = {
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4,
    5, 5, 5, 5, 5, 6, 6, 6, 8, 8, 8, 10, 10, 10, 12,
    12, 13, 14, 14, 16, 20, 20, 23, 27, 27, 32, 37, 37, 12,
};

// Rates must rise with the index: the spreading rule compares indices to tell whether a masker
// lies below its maskee and takes the distance from these rates.
const double long_bark_32[] = {
    0.313, 0.938, 1.563, 2.188, 2.813, 3.438, 4.045, 4.625,
    5.173, 5.698, 6.185, 6.634, 7.07, 7.492, 7.905, 8.305,
    8.695, 9.064, 9.484, 9.966, 10.426, 10.866, 11.279, 11.669,
    12.042, 12.386, 12.721, 13.091, 13.488, 13.873, 14.268, 14.679,
    15.067, 15.424, 15.771, 16.12, 16.466, 16.807, 17.158, 17.518,
    17.869, 18.215, 18.563, 18.902, 19.239, 19.58, 19.925, 20.269,
    20.606, 20.944, 21.288, 21.635, 21.98, 22.319, 22.656, 22.993,
    23.326, 23.656, 23.937,
};

const int short_numlines_32[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3,
    3, 3, 4, 4, 4, 5, 5, 6, 7, 7, 8, 10,
};

const double short_bark_32[] = {
    0.0, 1.25, 2.5, 3.75, 4.909, 5.958, 6.857, 7.7,
    8.5, 9.237, 9.895, 10.5, 11.083, 11.604, 12.107, 12.554,
    13.0, 13.391, 13.781, 14.474, 15.096, 15.667, 16.177, 16.636,
    17.057, 17.429, 17.786, 18.177, 18.597, 18.994, 19.352, 19.693,
    20.066, 20.462, 20.841, 21.201, 21.549, 21.911, 22.275, 22.625,
    22.971, 23.321,
};

// Neighbouring rows split the partition they meet in, with shares that add up to 1 within the
// rounding. Row 0 takes partitions 0 and 1 whole and 0.528 of partition 2; row 1 takes the
// remaining 0.472 of it, partition 3 whole and 0.305 of partition 4.
const BandMapEntry long_map_32[] = {
    {0, 2, 1.000f, 0.528f},
    {2, 4, 0.472f, 0.305f},
    {4, 6, 0.694f, 0.083f},
    {6, 7, 0.917f, 0.861f},
    {7, 9, 0.139f, 0.639f},
    {9, 11, 0.361f, 0.417f},
    {11, 14, 0.583f, 0.083f},
    {14, 16, 0.917f, 0.750f},
    {16, 19, 0.250f, 0.870f},
    {19, 22, 0.130f, 0.833f},
    {22, 26, 0.167f, 0.389f},
    {26, 30, 0.611f, 0.478f},
    {30, 34, 0.522f, 0.033f},
    {34, 37, 0.967f, 0.917f},
    {37, 41, 0.083f, 0.617f},
    {41, 44, 0.383f, 0.995f},
    {44, 48, 0.005f, 0.274f},
    {48, 51, 0.726f, 0.480f},
    {51, 54, 0.519f, 0.261f},
    {54, 56, 0.739f, 0.884f},
    {56, 58, 0.116f, 1.000f},
};

// When the two ends are adjacent no partition counts whole: the last row takes 0.062 of partition
// 40 and all of partition 41, the top one.
const BandMapEntry short_map_32[] = {
    {0, 2, 1.000f, 0.167f},
    {3, 5, 0.833f, 0.833f},
    {5, 8, 0.167f, 0.500f},
    {8, 11, 0.500f, 0.167f},
    {11, 15, 0.833f, 0.167f},
    {15, 20, 0.833f, 0.250f},
    {20, 24, 0.750f, 0.250f},
    {24, 29, 0.750f, 0.055f},
    {29, 33, 0.944f, 0.375f},
    {33, 37, 0.625f, 0.472f},
    {37, 40, 0.528f, 0.937f},
    {40, 41, 0.062f, 1.000f},
};

const int long_numlines_44[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
    3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7,
    7, 9, 9, 9, 10, 10, 11, 14, 14, 15, 20, 20, 21, 27, 27,
    36, 73, 18,
};

// The last two rates lie above 24 and so get the highest threshold in quiet per line, a step that
// no 32 kHz partition reaches.
const double long_bark_44[] = {
    0.0, 0.431, 0.861, 1.292, 1.723, 2.153, 2.584, 3.015,
    3.445, 3.876, 4.279, 4.67, 5.057, 5.416, 5.774, 6.422,
    7.026, 7.609, 8.168, 8.71, 9.207, 9.662, 10.099, 10.515,
    10.917, 11.293, 11.652, 11.997, 12.394, 12.85, 13.277, 13.681,
    14.062, 14.411, 14.751, 15.119, 15.508, 15.883, 16.263, 16.654,
    17.02, 17.374, 17.744, 18.104, 18.447, 18.782, 19.13, 19.487,
    19.838, 20.179, 20.51, 20.852, 21.196, 21.531, 21.87, 22.214,
    22.558, 22.898, 23.232, 23.564, 23.897, 24.229, 24.442,
};

const int short_numlines_44[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3,
    4, 4, 5, 5, 5, 7, 7, 7, 19,
};

// One line of the 256-point transform spans four of the 1024-point one, so where partitions are
// one line wide the two tables agree: entries 1, 2 and 3 here equal entries 4, 8 and 12 of the
// long table. The same holds at 48 kHz.
const double short_bark_44[] = {
    0.0, 1.723, 3.445, 5.057, 6.422, 7.609, 8.71, 9.662,
    10.515, 11.293, 12.009, 12.625, 13.21, 13.748, 14.241, 14.695,
    15.125, 15.508, 15.891, 16.537, 17.112, 17.621, 18.073, 18.47,
    18.849, 19.271, 19.741, 20.177, 20.576, 20.95, 21.316, 21.699,
    22.078, 22.438, 22.782, 23.133, 23.484, 23.828, 24.173,
};

// The last row stops at 0.960 of partition 61, so partition 62 adds to no band, although it still
// has its own threshold data.
const BandMapEntry long_map_44[] = {
    {0, 4, 1.000f, 0.056f},
    {4, 7, 0.944f, 0.611f},
    {7, 11, 0.389f, 0.167f},
    {11, 14, 0.833f, 0.722f},
    {14, 17, 0.278f, 0.139f},
    {17, 18, 0.861f, 0.917f},
    {18, 21, 0.083f, 0.583f},
    {21, 24, 0.417f, 0.250f},
    {24, 27, 0.750f, 0.805f},
    {27, 30, 0.194f, 0.574f},
    {30, 33, 0.426f, 0.537f},
    {33, 36, 0.463f, 0.819f},
    {36, 40, 0.180f, 0.100f},
    {40, 43, 0.900f, 0.468f},
    {43, 46, 0.532f, 0.623f},
    {46, 49, 0.376f, 0.450f},
    {49, 52, 0.550f, 0.552f},
    {52, 55, 0.448f, 0.403f},
    {55, 57, 0.597f, 0.643f},
    {57, 59, 0.357f, 0.722f},
    {59, 61, 0.278f, 0.960f},
};

// The first six rows equal those at 32 kHz, which fits because partitions 0 to 24 have the same
// line counts at both rates. A change to those counts at one rate breaks this match.
const BandMapEntry short_map_44[] = {
    {0, 2, 1.000f, 0.167f},
    {3, 5, 0.833f, 0.833f},
    {5, 8, 0.167f, 0.500f},
    {8, 11, 0.500f, 0.167f},
    {11, 15, 0.833f, 0.167f},
    {15, 20, 0.833f, 0.250f},
    {20, 23, 0.750f, 0.583f},
    {23, 27, 0.417f, 0.055f},
    {27, 30, 0.944f, 0.375f},
    {30, 33, 0.625f, 0.300f},
    {33, 36, 0.700f, 0.167f},
    {36, 38, 0.833f, 1.000f},
};

const int long_numlines_48[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3,
    3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 6, 7, 7,
    8, 8, 8, 10, 10, 10, 13, 13, 14, 18, 18, 20, 25, 25, 35,
    67, 67,
};

const double long_bark_48[] = {
    0.0, 0.469, 0.938, 1.406, 1.875, 2.344, 2.813, 3.281,
    3.75, 4.199, 4.625, 5.047, 5.438, 5.828, 6.188, 6.522,
    7.174, 7.801, 8.402, 8.966, 9.484, 9.966, 10.426, 10.866,
    11.279, 11.669, 12.042, 12.386, 12.721, 13.115, 13.562, 13.984,
    14.371, 14.741, 15.14, 15.563, 15.962, 16.324, 16.665, 17.02,
    17.373, 17.708, 18.045, 18.398, 18.762, 19.12, 19.466, 19.807,
    20.159, 20.522, 20.874, 21.214, 21.553, 21.892, 22.231, 22.569,
    22.909, 23.248, 23.583, 23.915, 24.246, 24.576,
};

// 38 partitions cover 107 lines, the last of them 17 lines wide.
const int short_numlines_48[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4,
    4, 5, 5, 5, 7, 7, 11, 17,
};

const double short_bark_48[] = {
    0.0, 1.875, 3.75, 5.438, 6.857, 8.109, 9.237, 10.202,
    11.083, 11.865, 12.554, 13.195, 13.781, 14.309, 14.803, 15.25,
    15.667, 16.068, 16.409, 17.045, 17.607, 18.097, 18.528, 18.931,
    19.295, 19.636, 20.038, 20.486, 20.9, 21.306, 21.722, 22.128,
    22.513, 22.877, 23.241, 23.616, 23.974, 24.313,
};

// The map ends at 0.908 of partition 60, so partition 61 belongs to no band.
const BandMapEntry long_map_48[] = {
    {0, 4, 1.000f, 0.056f},
    {4, 7, 0.944f, 0.611f},
    {7, 11, 0.389f, 0.167f},
    {11, 14, 0.833f, 0.722f},
    {14, 17, 0.278f, 0.639f},
    {17, 19, 0.361f, 0.417f},
    {19, 22, 0.583f, 0.083f},
    {22, 24, 0.917f, 0.750f},
    {24, 27, 0.250f, 0.417f},
    {27, 30, 0.583f, 0.648f},
    {30, 33, 0.352f, 0.611f},
    {33, 36, 0.389f, 0.625f},
    {36, 40, 0.375f, 0.144f},
    {40, 43, 0.856f, 0.389f},
    {43, 46, 0.611f, 0.160f},
    {46, 49, 0.840f, 0.217f},
    {49, 52, 0.783f, 0.184f},
    {52, 54, 0.816f, 0.886f},
    {54, 57, 0.114f, 0.313f},
    {57, 59, 0.687f, 0.452f},
    {59, 60, 0.548f, 0.908f},
};

// Unlike the other two short maps, this one ends with only a part, 0.618, of the top partition.
const BandMapEntry short_map_48[] = {
    {0, 2, 1.000f, 0.167f},
    {3, 5, 0.833f, 0.833f},
    {5, 8, 0.167f, 0.500f},
    {8, 11, 0.500f, 0.167f},
    {11, 15, 0.833f, 0.167f},
    {15, 19, 0.833f, 0.583f},
    {19, 22, 0.417f, 0.917f},
    {22, 26, 0.083f, 0.944f},
    {26, 30, 0.055f, 0.042f},
    {30, 32, 0.958f, 0.567f},
    {32, 35, 0.433f, 0.167f},
    {35, 37, 0.833f, 0.618f},
};

// The top partitions take their normalisation from a wider set of partitions than the table
// holds, so their stored values are kept rather than derived from the spreading rows.
const PartitionValue long_norm_fixed_44[] = {{61, 0.475}, {62, 0.515}};
// Index 41 is the last short partition at this rate. The index has to move with the table if its
// length changes.
const PartitionValue short_norm_fixed_32[] = {{41, 0.518}};
const PartitionValue short_norm_fixed_44[] = {{38, 0.447}};
const PartitionValue short_norm_fixed_48[] = {{37, 0.479}};

// The two lowest partitions at 32 kHz hold two lines each, but keep the threshold of one line.
const PartitionValue long_quiet_fixed_32[] = {{0, 4.532}, {1, 4.532}};

// Takes the length from the array's type, so it works at compile time and does not accept a
// pointer, whose length would be lost.
template <typename T, int N> constexpr int count_of(const T (&)[N]) { return N; }

// The initialisers are positional and must follow the field order of PartitionSet. Partition
// counts come from the arrays, but the counts after the correction lists are written by hand and
// must change with those lists. A null list goes with a count of 0, so the loop that applies it
// never reads it.
const PartitionSet sets[3] = {
    {32000, count_of(long_numlines_32), long_numlines_32, long_bark_32, count_of(short_numlines_32),
     short_numlines_32, short_bark_32, long_map_32, short_map_32, long_quiet_fixed_32, 2, nullptr, 0,
     short_norm_fixed_32, 1},
    {44100, count_of(long_numlines_44), long_numlines_44, long_bark_44, count_of(short_numlines_44),
     short_numlines_44, short_bark_44, long_map_44, short_map_44, nullptr, 0, long_norm_fixed_44, 2,
     short_norm_fixed_44, 1},
    {48000, count_of(long_numlines_48), long_numlines_48, long_bark_48, count_of(short_numlines_48),
     short_numlines_48, short_bark_48, long_map_48, short_map_48, nullptr, 0, nullptr, 0,
     short_norm_fixed_48, 1},
};

// One partition count serves both arrays of a pair, so a length mismatch would make the loader
// read past the shorter one. These checks compare lengths only, not the values.
static_assert(sizeof long_bark_32 / sizeof(double) == sizeof long_numlines_32 / sizeof(int), "32 kHz long");
static_assert(sizeof long_bark_44 / sizeof(double) == sizeof long_numlines_44 / sizeof(int), "44.1 kHz long");
static_assert(sizeof long_bark_48 / sizeof(double) == sizeof long_numlines_48 / sizeof(int), "48 kHz long");
static_assert(sizeof short_bark_32 / sizeof(double) == sizeof short_numlines_32 / sizeof(int), "32 kHz short");
static_assert(sizeof short_bark_44 / sizeof(double) == sizeof short_numlines_44 / sizeof(int), "44.1 kHz short");
static_assert(sizeof short_bark_48 / sizeof(double) == sizeof short_numlines_48 / sizeof(int), "48 kHz short");
// The loader copies exactly 21 long and 12 short rows whatever the rate, so these sizes are part
// of the table format.
static_assert(sizeof long_map_44 / sizeof(BandMapEntry) == 21 && sizeof short_map_44 / sizeof(BandMapEntry) == 12,
              "band maps");

} // namespace

// The match is exact, which works because whole-number rates convert to double without rounding. A
// rate such as 44100.5 gets null, not the nearest set, and the caller has to test for that.
const PartitionSet *psy_partition_set(double sample_rate) {
    for (const PartitionSet &s : sets)
        if (sample_rate == s.sample_rate) return &s;
    return nullptr;
}

} // namespace svs
