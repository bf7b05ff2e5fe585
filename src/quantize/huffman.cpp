#include "quantize/huffman.h"

// Placeholder until the tables land: nothing counts.
namespace svs {
HuffCodeTable huff_tables[34];
int parse_huffman_text() { return 0; }
void huffman_release() {}
int count1_and_bounds(const int *, GranuleInfo &) { return 0; }
int count1_bits(const int *, GranuleInfo &) { return 0; }
void subdivide(GranuleInfo &) {}
void select_tables(const int *, GranuleInfo &) {}
int choose_region_table(const int *, int, int) { return 0; }
int table_for_max(int) { return 0; }
int big_values_bits(const int *, const GranuleInfo &) { return 0; }
int region_bits(const int *, int, int, int) { return 0; }
int granule_bits(const int *, GranuleInfo &) { return 0; }
} // namespace svs
