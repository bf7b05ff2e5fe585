// Constant partition data of the psychoacoustic model for the three sample rates: the line
// counts and critical-band rates of the long and short partitions, the values that do not follow
// the general rules, and the maps from partitions to scalefactor bands.
#pragma once

namespace svs {

// One row of a map from partitions to a scalefactor band. The partitions strictly between the
// first and the last count whole; the two ends count with their shares.
struct BandMapEntry {
    int first_partition;
    int last_partition;
    float first_share;
    float last_share;
};

// A stored value that replaces the one its rule would give (index into the partition table).
struct PartitionValue {
    int partition;
    double value;
};

// The stored data of one sample rate.
struct PartitionSet {
    int sample_rate;                     // Hz
    int long_count;                      // long partitions (at most 63)
    const int *long_numlines;            // lines of the 1024-point transform per partition
    const double *long_bark;             // critical-band rate per partition
    int short_count;                     // short partitions (at most 42)
    const int *short_numlines;           // lines of the 256-point transform per partition
    const double *short_bark;
    const BandMapEntry *long_map;        // 21 rows
    const BandMapEntry *short_map;       // 12 rows
    // The tuned tables hold a few values that the rules do not give (the 32 kHz low partitions'
    // thresholds in quiet, the top partitions' normalisations, which came from a wider set of
    // partitions). They are kept as the model was tuned with them, in place of the rule's value.
    const PartitionValue *long_quiet_fixed;  // thresholds in quiet that replace the rule's
    int long_quiet_fixed_count;
    const PartitionValue *long_norm_fixed;   // spreading normalisations that replace the rule's
    int long_norm_fixed_count;
    const PartitionValue *short_norm_fixed;
    int short_norm_fixed_count;
};

// The data of 32000, 44100 or 48000 Hz; null for any other rate.
const PartitionSet *psy_partition_set(double sample_rate);

} // namespace svs
