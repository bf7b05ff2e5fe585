// Huffman code tables and bit counting. The library carries the standard's Layer III code
// tables as text (fixed 36-byte line slots); parse_huffman_text builds the 34 tables from it at
// the first frame of every run. The counting routines tell the quantization loops how many
// bits the Huffman data of one granule and channel takes, and leave the region and table
// choices in its GranuleInfo for the formatter.
#pragma once

#include <cstdint>

#include "encoder/frame_data.h"

namespace svs {

struct HuffCodeTable {
    int number;
    int x_size;
    int y_size;
    int linbits;
    int escape_max;    // 2^linbits - 1
    int shared_from;   // -1, or the table whose codes this one uses
    uint32_t *hcod;    // x_size * y_size code words, right-aligned; entry x * y_size + y
    uint8_t *hlen;     // code lengths, same indexing
};

// The table store, numbers 0..33 (32: count1 table A, 33: count1 table B).
extern HuffCodeTable huff_tables[34];

// Parses the table text into huff_tables (replacing and releasing a previous parse). Returns
// the number of tables built (34), or -1 .. -5 for a malformed text.
int parse_huffman_text();

// Releases the arrays of the table store.
void huffman_release();

// Counting over the 576 quantized magnitudes of one granule and channel.
int count1_and_bounds(const int values[576], GranuleInfo &info);
int count1_bits(const int values[576], GranuleInfo &info);
void subdivide(GranuleInfo &info);
void select_tables(const int values[576], GranuleInfo &info);
int choose_region_table(const int values[576], int start, int end);
int table_for_max(int max);
int big_values_bits(const int values[576], const GranuleInfo &info);
int region_bits(const int values[576], int start, int end, int table);
int granule_bits(const int values[576], GranuleInfo &info);

} // namespace svs
