// The svsound program's tags: any bytes as the "id3 " chunk of a WAV file, as the body of a
// FLAC picture or comment block and as the first pages of an Ogg stream; and the tag the
// program writes from what was read, which must read back to the same texts and picture.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frontend/files/tags.h"

namespace {

bool same_tags(const svs::files::Tags &a, const svs::files::Tags &b) {
    // Texts come back as written, but the year: only its first four digits are a TYER.
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.track == b.track &&
           a.genre == b.genre && a.comment == b.comment && a.album_artist == b.album_artist && a.disc == b.disc &&
           a.composer == b.composer && a.bpm == b.bpm && a.track_gain == b.track_gain &&
           a.track_peak == b.track_peak && a.album_gain == b.album_gain && a.album_peak == b.album_peak &&
           a.picture.data == b.picture.data && a.picture.mime == b.picture.mime &&
           (a.picture.data.empty() || (a.picture.type == b.picture.type && a.picture.description == b.picture.description));
}

void round_trip(const svs::files::Tags &read) {
    const std::vector<unsigned char> tag = svs::files::render_id3v2(read);
    if (read.empty() != tag.empty()) std::abort();
    if (svs::files::render_id3v1(read).size() != 128) std::abort();
    if (tag.empty()) return;
    // The tag's size field counts what follows its header, in 7-bit bytes.
    const size_t declared = size_t(tag[6]) << 21 | size_t(tag[7]) << 14 | size_t(tag[8]) << 7 | tag[9];
    if (tag[6] & 0x80 || tag[7] & 0x80 || tag[8] & 0x80 || tag[9] & 0x80 || declared != tag.size() - 10) std::abort();
    svs::files::Tags again;
    if (!svs::files::read_id3v2(tag.data(), tag.size(), again)) std::abort();
    if (!same_tags(read, again)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    svs::files::Tags read;
    svs::files::read_id3v2(data, size, read);
    round_trip(read);
    svs::files::Tags comments;
    svs::files::read_vorbis_comments(data, size, comments);
    round_trip(comments);
    svs::files::Tags ogg;
    svs::files::read_ogg_comments(data, size, ogg);
    round_trip(ogg);
    svs::files::Picture picture;
    if (svs::files::read_flac_picture(data, size, picture) && (picture.data.empty() || picture.mime.empty())) std::abort();
    return 0;
}
