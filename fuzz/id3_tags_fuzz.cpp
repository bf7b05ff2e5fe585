// The svsound program's ID3v2 tags: any bytes as the "id3 " chunk of a WAV file, and the tag
// the program writes from what was read, which must read back to the same texts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../cli/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cli::Tags read;
    cli::read_id3v2(data, size, read);
    const std::vector<unsigned char> tag = cli::render_id3v2(read, {}, "");
    if (read.empty() != tag.empty()) std::abort();
    if (tag.empty()) return 0;
    // The tag's size field counts what follows its header, in 7-bit bytes.
    const size_t declared = size_t(tag[6]) << 21 | size_t(tag[7]) << 14 | size_t(tag[8]) << 7 | tag[9];
    if (tag[6] & 0x80 || tag[7] & 0x80 || tag[8] & 0x80 || tag[9] & 0x80 || declared != tag.size() - 10) std::abort();
    cli::Tags again;
    if (!cli::read_id3v2(tag.data(), tag.size(), again)) std::abort();
    // Texts come back as written, but the year: only its first four digits are a TYER.
    if (again.title != read.title || again.artist != read.artist || again.album != read.album ||
        again.track != read.track || again.genre != read.genre || again.comment != read.comment)
        std::abort();
    return 0;
}
