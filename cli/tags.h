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

namespace cli {

// The texts a tag carries, in UTF-8; an empty text is absent.
struct Tags {
    std::string title, artist, album, year, track, genre, comment;
    bool empty() const;
    // Fills every field this one lacks from other.
    void fill_from(const Tags &other);
};

// What the command line says about tags.
struct TagOptions {
    Tags set;               // --title --artist --album --year --track --genre --comment
    std::string cover_path; // --cover IMAGE (JPEG or PNG)
    bool none = false;      // --no-tags: frames alone, whatever the input holds
};

// Reads one tag option at argv[i] (with its value at argv[i + 1], or as --name=value).
// Returns 1 when it took the word (i then points at the last word taken), 0 when the word is
// no tag option, -1 when the option lacks its value (why says so).
int parse_tag_option(int argc, char **argv, int &i, TagOptions &options, std::string &why);

// The help lines of the tag options.
extern const char TAG_OPTIONS_HELP[];

// Reads the texts of an ID3v2 tag (versions 2.2 to 2.4: a WAV file's "id3 " chunk) into tags,
// filling only fields still empty. Returns false when data is no ID3v2 tag.
bool read_id3v2(const unsigned char *data, size_t size, Tags &tags);

// The ID3v2.3 tag of the texts and an optional picture (its bytes and MIME type), or no
// bytes at all when there is nothing to carry.
std::vector<unsigned char> render_id3v2(const Tags &tags, const std::vector<unsigned char> &picture,
                                        const std::string &picture_mime);

// Text of a file's own tag field (RIFF INFO, AIFF chunks): UTF-8 when it is valid UTF-8, else
// read as ISO-8859-1; trailing NULs and blanks are left out.
std::string text_to_utf8(const char *text, size_t n);

// The MIME type of a JPEG or PNG image from its first bytes, or "" for anything else.
std::string image_mime(const std::vector<unsigned char> &image);

} // namespace cli
