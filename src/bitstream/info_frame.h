// The Info frame: a first frame of the stream that decoders recognise and skip ("Info" for a
// constant bitrate, "Xing" for a variable one), carrying the number of frames and bytes, a
// seek table of 100 entries and, in its widely used extension, the encoder delay and the
// padding in samples, so that a decoder that honours them plays exactly the source's samples.
// Its side information is all zero: a decoder that knows none of it decodes one silent frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svs {

// Samples the stream's first decoded sample lags the source by: the filterbank's delay and
// the MDCT's overlap as this encoder aligns them. Decoders add their own synthesis delay (529)
// to it.
constexpr int ENCODER_DELAY = 528;

// The largest field of the extension (12 bits) for the delay and the padding.
constexpr int INFO_MAX_GAP = 4095;

// The most bytes an Info frame takes (a 320 kbit/s frame at 32 kHz).
constexpr int INFO_FRAME_MAX_BYTES = 1440;

// Entries of the seek table.
constexpr int INFO_TOC_ENTRIES = 100;

// Offsets of frame starts kept for the seek table; every stride-th frame, the stride doubling
// whenever the table fills, so that a stream of any length is indexed in fixed room.
constexpr int FRAME_INDEX_ENTRIES = 512;

struct FrameIndex {
    uint64_t frames;  // frames recorded
    uint64_t bytes;   // their bytes
    uint64_t stride;  // frames between two entries
    int count;        // entries in use
    uint64_t offsets[FRAME_INDEX_ENTRIES]; // the start of frame k * stride, from the first frame
};

// Empties the index (stride 1).
void frame_index_reset(FrameIndex &index);

// Records one more frame of frame_bytes bytes.
void frame_index_add(FrameIndex &index, int frame_bytes);

// The seek table of a stream whose frames are those of index, behind lead bytes (the Info frame):
// entry i is 256 times the byte offset of the frame that starts i % of the duration, over the
// whole stream's bytes (lead included), rounded down; monotonic, at most 255.
void frame_index_toc(const FrameIndex &index, uint64_t lead, uint8_t toc[INFO_TOC_ENTRIES]);

// What an Info frame says.
struct InfoFields {
    // The header: the stream's own fields, and the Info frame's bitrate (info_bitrate_index).
    int sampling_frequency, mode, private_bit, copyright, original, emphasis;
    int bitrate_index;
    int variable;        // 1: the frames' bitrates vary ("Xing"), 0: constant ("Info")
    int method;          // the extension's coding method: 1 constant, 2 average, 4 variable
    int kbps;            // the extension's bitrate byte: the constant or average bitrate, the
                         // least a variable stream may take (255 at most)
    int placeholder;     // 1: written before the stream's end is known; it tells no length
    uint32_t frames;     // audio frames behind the Info frame
    uint32_t bytes;      // bytes of the stream, the Info frame included
    uint8_t toc[INFO_TOC_ENTRIES];
    int delay, padding;  // samples: ENCODER_DELAY, and what the last frames add after the source
    uint16_t music_crc;  // info_crc16 of the audio frames' bytes
    char version[9];     // the encoder's name and version, space padded
};

// The bitrate index of the Info frame: the stream's own (stream_index) when its frame holds the
// Info frame, else the lowest that does; 0 for a variable stream, which takes the lowest.
int info_bitrate_index(int sampling_frequency, int channels, int stream_index);

// Bytes of an Info frame at that bitrate index (never padded).
int info_frame_bytes(int sampling_frequency, int bitrate_index);

// Writes the Info frame into out (size bytes). Returns its length, or 0 when size is too small.
int write_info_frame(const InfoFields &fields, uint8_t *out, size_t size);

// The extension's CRC-16 (polynomial 0x8005, bits taken lowest first, register starting at
// crc; 0 for a new sum), continued over n bytes.
uint16_t info_crc16(uint16_t crc, const uint8_t *data, size_t n);

} // namespace svs
