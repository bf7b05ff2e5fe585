// Tags of the MP3 output: what the input says of itself (title, artist, album...), what the
// command line sets, and the ID3v2.3 tag that carries them at the start of the file.
//
// The tag is written by the program itself: seven text frames, a comment and a picture are a
// few hundred lines, need no library, and come out as plain bytes that go to a file or the
// standard output alike. ID3v2.3 is the version every player reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svs::files {

// An embedded picture: a JPEG or PNG image and what it shows.
struct Picture {
    std::vector<unsigned char> data; // empty: none
    std::string mime;                // image/jpeg or image/png
    int type = 3;                    // as ID3 and FLAC number them: 3 the front cover
    std::string description;
};

// The texts a tag carries, in UTF-8; an empty text is absent.
struct Tags {
    std::string title, artist, album, year, track, genre, comment;
    std::string album_artist, disc, composer, bpm;
    // The ReplayGain values, as the texts the input gave them ("-6.20 dB", "0.988")
    std::string track_gain, track_peak, album_gain, album_peak;
    Picture picture;
    bool empty() const;
    // Fills every field this one lacks from other (the picture too).
    void fill_from(const Tags &other);
};

// What the command line says about tags.
struct TagOptions {
    Tags set;               // --title --artist --album --year --track --genre --comment
    std::string cover_path; // --cover IMAGE (JPEG or PNG)
    bool none = false;      // --no-tags: frames alone, whatever the input holds
    bool id3v1 = false;     // --id3v1: the 128 bytes of an ID3v1 tag at the end as well
    bool folder_cover = false; // cover.jpg or folder.jpg beside the input when it has no picture
};

// Reads the texts and the picture of an ID3v2 tag (versions 2.2 to 2.4: a WAV file's "id3 "
// chunk) into tags, filling only fields still empty. Returns false when data is no ID3v2 tag.
bool read_id3v2(const unsigned char *data, size_t size, Tags &tags);

// The body of a FLAC VORBIS_COMMENT block, or of the comment packet of Ogg Vorbis and Opus
// after its signature: KEY=value entries, a base64 METADATA_BLOCK_PICTURE among them. Fills
// fields still empty; false when the lengths do not hold together.
bool read_vorbis_comments(const unsigned char *data, size_t size, Tags &tags);

// The body of a FLAC PICTURE block. False when it is no JPEG or PNG picture, or cut short.
bool read_flac_picture(const unsigned char *data, size_t size, Picture &picture);

// The comments of an Ogg Vorbis or Opus stream from the first bytes of the file: the second
// packet of its first logical stream, gathered from its pages. False when the bytes hold no
// such packet (yet: more bytes may complete it).
bool read_ogg_comments(const unsigned char *data, size_t size, Tags &tags);

// The ID3v2.3 tag of the texts and the picture, or no bytes at all when there is nothing to
// carry.
std::vector<unsigned char> render_id3v2(const Tags &tags);

// The 128 bytes of an ID3v1 tag: the texts cut to their fields in ISO-8859-1 (a character
// that has no place there as '?'), the track in the last byte of the comment, the genre by its
// number in the ID3v1 list (255 when it is not there).
std::vector<unsigned char> render_id3v1(const Tags &tags);

// Text of a file's own tag field (RIFF INFO, AIFF chunks): UTF-8 when it is valid UTF-8, else
// read as ISO-8859-1; trailing NULs and blanks are left out.
std::string text_to_utf8(const char *text, size_t n);

// The MIME type of a JPEG or PNG image from its first bytes, or "" for anything else.
std::string image_mime(const std::vector<unsigned char> &image);

} // namespace svs::files
