// WAV input: opens a RIFF WAVE file of PCM samples, walks its chunks to the format and the
// data, and hands out blocks of 16-bit values with the channel handling applied.
#pragma once

#include <cstdint>
#include <cstdio>

#include "svsound.h"

namespace svs {

// What happens to the channels of the input: the streaming API's channel modes by the names
// the library's option words give them.
enum ChannelMode {
    KEEP = SVS_MODE_STEREO,     // as they are: stereo stays stereo, mono stays mono
    SWAP = SVS_MODE_SWAP,       // left and right exchanged
    MONO = SVS_MODE_MONO,       // mixed to one channel, the mean of the two
    LEFTMONO = SVS_MODE_LEFT,   // the left channel alone
    RIGHTMONO = SVS_MODE_RIGHT, // the right channel alone
};

// Failure codes left in PcmReader::error by wav_open.
enum WavError {
    WAV_NOT_WAV = -1,        // the first 12 bytes are not "RIFF", a size, "WAVE"
    WAV_CANNOT_OPEN = -2,    // the file cannot be opened, or holds fewer than 12 bytes
    WAV_UNEXPECTED_END = -3, // the file ends before the data chunk
    WAV_NO_FORMAT = -5,      // a data chunk comes before any format chunk
    WAV_UNKNOWN_SUBTYPE = -6 // not 8/16-bit PCM in one or two channels, or a chunk we cannot walk
};

// The most 16-bit values a block passed to wav_read may hold.
constexpr int WAV_BLOCK_VALUES = 2304;

// One open WAV input.
struct PcmReader {
    ChannelMode channel_mode;  // applied by wav_read; KEEP or MONO after wav_open
    int sample_rate;           // samples per second per channel
    uint32_t total_values;     // sample values in the data chunk, all channels together
    int error;                 // 0, or the WavError of the last wav_open
    FILE *file;                // the input, or stdin
    uint32_t remaining_values; // values of the data chunk not yet requested
    int stereo;                // channels minus one: 0 mono, 1 stereo
    int bits_per_sample;       // 8 or 16
    int is_signed;             // 0 for 8-bit (unsigned) samples, 1 for 16-bit
    int is_open;               // the file is open (standard input counts, but is never closed)
    int seekable;              // a regular file, whose position can be moved
    int to_end;                // the data size is unknown: read to the end of the stream
    int read_failed;           // a read failed for another reason than the end of the data
};

// A data chunk at least this long, on a stream that cannot seek, is a size written before the
// length was known (streaming writers put 0x7FFFF000 or 0xFFFFFFFF there): the data is read to
// the end of the stream instead. A file that can seek keeps the size it declares.
constexpr uint32_t WAV_UNKNOWN_DATA_SIZE = 0x7ffff000u;

// Opens path (null: the standard input) and walks to the first sample. Returns 1 when the
// samples are ready to be read, 0 with error set and the file closed. Prints nothing.
int wav_open(PcmReader &reader, const char *path);

// The same over a stream already open (the fuzzers read from memory); seekable tells whether
// it can seek. The reader owns the stream from here and closes it unless it is stdin.
int wav_open_stream(PcmReader &reader, FILE *file, int seekable);

// Walks the chunks of an open file from the first chunk header to the start of the samples.
// Returns 1 there, or 0 with error set. A format chunk of fewer than 16 bytes fails with
// WAV_UNKNOWN_SUBTYPE. Chunk sizes are counted in 64 bits, so a size near 2^32 skips forward,
// never back.
int find_format(PcmReader &reader);

// Moves n bytes forward in file: a seek on a seekable file, else reading and discarding up to
// the end of the stream. Read errors are left to show at the next read.
void skip_bytes(FILE *file, uint64_t n, int seekable);

// Fills block with count 16-bit values (count at most WAV_BLOCK_VALUES), completing a short
// last block with silence, and returns the number of sample values taken from the file (0 at
// the end of the data). The file is closed once the data is used up or cannot be read.
int wav_read(PcmReader &reader, int count, int16_t *block);

// Closes the file if it is still open. Returns 1 if it closed it, 0 otherwise.
int wav_close(PcmReader &reader);

} // namespace svs
