#include "bitstream/bitwriter.h"

// Placeholder until the writer lands.
namespace svs {
uint8_t *out_ptr;
int out_free_bits;
void writer_reset() {}
int writer_finish() { return 0; }
void writer_release_nodes() {}
void holders_close() {}
} // namespace svs
