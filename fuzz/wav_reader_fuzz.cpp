// The WAV reader over any bytes: the header, the chunk walk and the first blocks of samples,
// from a stream that can seek and from one that cannot (a pipe), with every channel handling.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frontend/wav_reader.h"

using namespace svs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    data++;
    size--;
    // fmemopen wants a buffer of at least one byte.
    static uint8_t empty = 0;
    FILE *file = fmemopen(size ? const_cast<uint8_t *>(data) : &empty, size ? size : 1, "rb");
    if (!file) return 0;
    if (size == 0) fgetc(file);

    PcmReader reader{};
    if (!wav_open_stream(reader, file, control & 1)) {
        if (reader.is_open || reader.remaining_values != 0 || reader.error == 0) __builtin_trap();
        return 0;
    }
    if (reader.stereo != 0 && reader.stereo != 1) __builtin_trap();
    if (reader.bits_per_sample != 8 && reader.bits_per_sample != 16) __builtin_trap();
    reader.channel_mode = static_cast<ChannelMode>((control >> 1) % 5);

    // A guard value after the block catches a read past its end that ASan cannot see within
    // the array.
    struct {
        int16_t block[WAV_BLOCK_VALUES];
        int16_t guard;
    } room;
    room.guard = 0x5a5a;
    const int counts[] = {1152, 2304, 1, 1151, 0};
    long total = 0;
    for (int i = 0; i < 8; i++) {
        const int count = counts[(control >> 4 ^ i) % 5];
        const int got = wav_read(reader, count, room.block);
        if (got < 0 || got > WAV_BLOCK_VALUES || room.guard != 0x5a5a) __builtin_trap();
        total += got;
        if (got == 0) break;
    }
    if (total > static_cast<long>(size)) __builtin_trap();
    wav_close(reader);
    return 0;
}
