// The inputs beyond plain PCM WAV, through libsndfile: WAV of 24 and 32 bits and float,
// EXTENSIBLE, RF64, W64, AIFF/AIFC, FLAC, Ogg Vorbis and Opus (as far as the installed
// libsndfile has them), with their tags. Without libsndfile the build says what it cannot read.
#include <cstdint>
#include <cstring>

#include "frontend/files/input.h"
#include "frontend/bytes.h"
#include "frontend/files/output.h"
#include "frontend/riff_walk.h"

#ifdef SVS_HAVE_SNDFILE
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shared_library.h"
#endif

namespace svs::files {

#ifdef SVS_HAVE_SNDFILE

namespace {

// libsndfile is loaded on its first use: a host that reads plain WAV alone (WAVtoMP3, the
// streaming API, the program on a plain WAV) never maps it.
struct SndfileCalls {
    decltype(&::sf_open) open;
    decltype(&::sf_open_fd) open_fd;
    decltype(&::sf_close) close;
    decltype(&::sf_command) command;
    decltype(&::sf_readf_float) readf_float;
    decltype(&::sf_readf_short) readf_short;
    decltype(&::sf_strerror) strerror;
    decltype(&::sf_error) error;
    decltype(&::sf_get_string) get_string;
};

const SndfileCalls *load_sndfile() {
    static SndfileCalls calls;
    void *lib = platform_library_open("libsndfile.so.1");
    if (!lib) return nullptr;
    bool all = true;
    all = all && (calls.open = reinterpret_cast<decltype(&::sf_open)>(platform_library_symbol(lib, "sf_open")));
    all = all && (calls.open_fd = reinterpret_cast<decltype(&::sf_open_fd)>(platform_library_symbol(lib, "sf_open_fd")));
    all = all && (calls.close = reinterpret_cast<decltype(&::sf_close)>(platform_library_symbol(lib, "sf_close")));
    all = all && (calls.command = reinterpret_cast<decltype(&::sf_command)>(platform_library_symbol(lib, "sf_command")));
    all = all && (calls.readf_float = reinterpret_cast<decltype(&::sf_readf_float)>(platform_library_symbol(lib, "sf_readf_float")));
    all = all && (calls.readf_short = reinterpret_cast<decltype(&::sf_readf_short)>(platform_library_symbol(lib, "sf_readf_short")));
    all = all && (calls.strerror = reinterpret_cast<decltype(&::sf_strerror)>(platform_library_symbol(lib, "sf_strerror")));
    all = all && (calls.error = reinterpret_cast<decltype(&::sf_error)>(platform_library_symbol(lib, "sf_error")));
    all = all && (calls.get_string = reinterpret_cast<decltype(&::sf_get_string)>(platform_library_symbol(lib, "sf_get_string")));
    return all ? &calls : nullptr;
}

// The routines of libsndfile, or null when it cannot be loaded.
const SndfileCalls *sndfile() {
    static const SndfileCalls *const calls = load_sndfile(); // loaded once, by whichever thread comes first
    return calls;
}

const char NO_SNDFILE[] = "this svsound reads only PCM WAV files of 8 or 16 bits in one or two channels; for more "
                          "channels, 24-bit and float WAV, AIFF, FLAC and Ogg it needs libsndfile (install "
                          "libsndfile1)";


SNDFILE *sf_of(SndInput &s) { return static_cast<SNDFILE *>(s.sf); }

std::string format_name(int format) {
    const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV: return "WAV";
    case SF_FORMAT_WAVEX: return "WAV (extensible)";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_W64: return "W64";
    case SF_FORMAT_AIFF: return sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 ||
                                        sub == SF_FORMAT_PCM_S8
                                    ? "AIFF"
                                    : "AIFC";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_CAF: return "CAF";
    case SF_FORMAT_OGG:
        return sub == SF_FORMAT_OPUS ? "Ogg Opus" : sub == SF_FORMAT_VORBIS ? "Ogg Vorbis" : "Ogg";
    default: break;
    }
    SF_FORMAT_INFO info;
    std::memset(&info, 0, sizeof info);
    info.format = major;
    if (sndfile()->command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.name) return info.name;
    return "sound file";
}

// The usual order of channels when the file names none: that of WAV and FLAC, or Vorbis's.
std::vector<int> default_roles(int channels, bool vorbis_order) {
    static const int wav[8][8] = {
        {CHANNEL_MONO},
        {CHANNEL_LEFT, CHANNEL_RIGHT},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_CENTER},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_CENTER, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_CENTER, CHANNEL_LFE, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_CENTER, CHANNEL_LFE, CHANNEL_BACK_CENTER, CHANNEL_SURROUND_LEFT,
         CHANNEL_SURROUND_RIGHT},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_CENTER, CHANNEL_LFE, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT,
         CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT},
    };
    static const int vorbis[8][8] = {
        {CHANNEL_MONO},
        {CHANNEL_LEFT, CHANNEL_RIGHT},
        {CHANNEL_LEFT, CHANNEL_CENTER, CHANNEL_RIGHT},
        {CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT},
        {CHANNEL_LEFT, CHANNEL_CENTER, CHANNEL_RIGHT, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT},
        {CHANNEL_LEFT, CHANNEL_CENTER, CHANNEL_RIGHT, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT, CHANNEL_LFE},
        {CHANNEL_LEFT, CHANNEL_CENTER, CHANNEL_RIGHT, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT,
         CHANNEL_BACK_CENTER, CHANNEL_LFE},
        {CHANNEL_LEFT, CHANNEL_CENTER, CHANNEL_RIGHT, CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT,
         CHANNEL_SURROUND_LEFT, CHANNEL_SURROUND_RIGHT, CHANNEL_LFE},
    };
    std::vector<int> roles;
    if (channels < 1 || channels > 8) return roles;
    const int(&row)[8] = vorbis_order ? vorbis[channels - 1] : wav[channels - 1];
    roles.assign(row, row + channels);
    return roles;
}

int role_of(int map) {
    switch (map) {
    case SF_CHANNEL_MAP_MONO: return CHANNEL_MONO;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return CHANNEL_LEFT;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return CHANNEL_RIGHT;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return CHANNEL_CENTER;
    case SF_CHANNEL_MAP_LFE: return CHANNEL_LFE;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT: return CHANNEL_SURROUND_LEFT;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT: return CHANNEL_SURROUND_RIGHT;
    case SF_CHANNEL_MAP_REAR_CENTER: return CHANNEL_BACK_CENTER;
    default: return CHANNEL_OTHER;
    }
}

void read_tags(SNDFILE *sf, Tags &tags) {
    auto get = [&](int which) {
        const char *s = sndfile()->get_string(sf, which);
        return s ? text_to_utf8(s, std::strlen(s)) : std::string();
    };
    Tags found;
    found.title = get(SF_STR_TITLE);
    found.artist = get(SF_STR_ARTIST);
    found.album = get(SF_STR_ALBUM);
    found.year = get(SF_STR_DATE);
    found.comment = get(SF_STR_COMMENT);
#ifdef SF_STR_TRACKNUMBER
    found.track = get(SF_STR_TRACKNUMBER);
#endif
#ifdef SF_STR_GENRE
    found.genre = get(SF_STR_GENRE);
#endif
    tags.fill_from(found);
}

// --- what the file says of its own length ---------------------------------------------------
// libsndfile believes a WAV or AIFF file as far as it holds samples, and gives an Ogg stream
// without its last page an unknown length: a file cut short would read as whole. So the
// containers' own words are read here, to be held against what the reads deliver.

bool read_at(FILE *f, uint64_t at, void *to, size_t n) {
    if (at > static_cast<uint64_t>(INT64_MAX) || fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return false;
    return std::fread(to, 1, n, f) == n;
}

// Enough chunks for any real file; a file of a million empty chunks ends the walk instead.
constexpr int MOST_CHUNKS = 4096;

// The chunks of a RIFF WAVE or RF64 file as riff_walk reads them, from the file's bytes at
// their offsets: the format's tag and block size, and RF64's 64-bit data size (ds64).
struct ProbeSource {
    FILE *f;
    uint64_t at;
    uint32_t tag, align;
    uint64_t rf64_data;
    int chunks;
    bool read(void *to, size_t n) {
        if (!read_at(f, at, to, n)) return false;
        at += n;
        return true;
    }
    void skip(uint64_t n) { at += n; }
    void format(const unsigned char *b, uint32_t n) {
        tag = le16(b);
        align = le16(b + 12);
        if (tag == 0xFFFE) tag = n >= 26 ? le16(b + 24) : 0;
    }
    void other(const unsigned char id[4], uint32_t size) {
        unsigned char b[16];
        if (std::memcmp(id, "ds64", 4) == 0 && size >= 16 && read_at(f, at, b, 16)) rf64_data = le64(b + 8);
        at += uint64_t(size) + (size & 1);
        // Enough chunks for any real file; a file of a million empty chunks ends the walk instead.
        if (++chunks >= MOST_CHUNKS) at = UINT64_MAX;
    }
};

// RIFF WAVE and RF64: where the data chunk ends, and its frames for samples of a fixed size
// (PCM, float, A-law, mu-law). A size written before the length was known says nothing.
void probe_riff(FILE *f, uint64_t size, bool rf64, SndInput &s) {
    ProbeSource source{f, 12, 0, 0, 0, 0};
    uint32_t declared = 0;
    const int walked = riff_walk(source, 26, declared);
    if (walked != 0 && walked != WAV_NO_FORMAT) return;
    uint64_t n = declared;
    const uint64_t at = source.at - 8; // the data chunk's header
    if (rf64 && n == 0xFFFFFFFFu) n = source.rf64_data;
    else if (n == 0xFFFFFFFFu || n == 0x7FFFF000u) return;
    if (n > size || at + 8 > size - n) s.cut = "its data chunk declares more than the file holds";
    const uint32_t tag = source.tag;
    if ((tag == 1 || tag == 3 || tag == 6 || tag == 7) && source.align > 0)
        s.declared = s.exact = static_cast<int64_t>(n / source.align);
}

// Sony Wave64: chunks named by GUIDs whose first four bytes are the RIFF names, with 64-bit
// sizes that count their own 24-byte header, each on an 8-byte boundary.
void probe_w64(FILE *f, uint64_t size, SndInput &s) {
    uint64_t at = 40;
    uint32_t tag = 0, align = 0;
    unsigned char h[24], b[16];
    for (int k = 0; k < MOST_CHUNKS && at + 24 <= size && read_at(f, at, h, 24); k++) {
        const uint64_t n = le64(h + 16);
        if (n < 24) return;
        if (std::memcmp(h, "fmt ", 4) == 0 && n >= 40 && read_at(f, at + 24, b, 16)) {
            tag = le16(b);
            align = le16(b + 12);
        } else if (std::memcmp(h, "data", 4) == 0) {
            if (n > size || at > size - n) s.cut = "its data chunk declares more than the file holds";
            if ((tag == 1 || tag == 3 || tag == 6 || tag == 7) && align > 0)
                s.declared = s.exact = static_cast<int64_t>((n - 24) / align);
            return;
        }
        if (n > UINT64_MAX - at - 7) return;
        at = (at + n + 7) & ~uint64_t(7);
    }
}

// AIFF and AIFC: the frames of the common chunk (for uncompressed samples), and where the sound
// data chunk ends.
void probe_aiff(FILE *f, uint64_t size, bool aifc, SndInput &s) {
    static const char *const plain[] = {"NONE", "sowt", "twos", "raw ", "fl32", "FL32", "fl64", "FL64",
                                        "in24", "in32", "42ni", "23ni"};
    uint64_t at = 12;
    int64_t frames = -1;
    bool uncompressed = !aifc;
    unsigned char h[8], b[22];
    for (int k = 0; k < MOST_CHUNKS && at + 8 <= size && read_at(f, at, h, 8); k++) {
        const uint64_t n = be32(h + 4);
        if (std::memcmp(h, "COMM", 4) == 0 && n >= 18 && read_at(f, at + 8, b, n >= 22 ? 22 : 18)) {
            frames = be32(b + 2);
            if (aifc && n >= 22)
                for (const char *c : plain) uncompressed = uncompressed || std::memcmp(b + 18, c, 4) == 0;
        } else if (std::memcmp(h, "SSND", 4) == 0 && n > 0 && (n > size || at + 8 > size - n)) {
            s.cut = "its sound data chunk declares more than the file holds";
        }
        at += 8 + n + (n & 1);
    }
    if (uncompressed && frames > 0) s.declared = s.exact = frames;
}

// Ogg: the last page of the file must be whole and end the stream. A file cut short ends inside
// a page, or after a page that is not the last of its stream. The granule position of that
// page is the stream's length (less an Opus stream's pre-skip): damage that makes the decoder
// stop early, and libsndfile with it, leaves it as it was.
void probe_ogg(FILE *f, uint64_t size, SndInput &s) {
    unsigned char first[27 + 255 + 19];
    if (!read_at(f, 0, first, 27) || !read_at(f, 27, first + 27, size_t(first[26]) + 19)) return;
    const unsigned char *packet = first + 27 + first[26];
    const uint32_t serial = le32(first + 14);
    const bool opus = std::memcmp(packet, "OpusHead", 8) == 0;
    const bool vorbis = std::memcmp(packet, "\x01vorbis", 7) == 0;
    const uint32_t pre_skip = opus ? le16(packet + 10) : 0;
    s.ogg_codec = opus ? "Ogg Opus" : vorbis ? "Ogg Vorbis" : "";
    // Opus counts at 48000 Hz whatever the rate it was made from.
    const uint32_t rate = vorbis ? le32(packet + 12) : 48000;
    // The most a page can hold: its header with 255 lacing values of 255 bytes each.
    const uint64_t most = 27 + 255 + 255 * 255;
    const uint64_t from = size > most ? size - most : 0;
    std::vector<unsigned char> b(static_cast<size_t>(size - from));
    if (b.size() < 27 || !read_at(f, from, b.data(), b.size())) return;
    for (size_t p = b.size() - 27 + 1; p-- > 0;) {
        if (std::memcmp(&b[p], "OggS", 4) != 0 || b[p + 4] != 0) continue;
        const size_t segments = b[p + 26];
        size_t length = 27 + segments;
        if (p + length > b.size()) {
            s.cut = "its last Ogg page is cut short";
            return;
        }
        for (size_t i = 0; i < segments; i++) length += b[p + 27 + i];
        if (p + length > b.size()) {
            s.cut = "its last Ogg page is cut short";
            return;
        }
        if (!(b[p + 5] & 0x04)) s.cut = "its Ogg stream stops before its last page";
        s.ogg_one_stream = le32(&b[p + 14]) == serial;
        const uint64_t granule = le64(&b[p + 6]);
        if ((opus || vorbis) && le32(&b[p + 14]) == serial && granule != ~uint64_t(0) && granule > pre_skip &&
            granule < (uint64_t(1) << 62))
            s.ogg_frames = static_cast<int64_t>(granule - pre_skip), s.ogg_rate = rate;
        return;
    }
    s.cut = "it has no Ogg page near its end";
}

void probe_container(FILE *f, uint64_t size, SndInput &s) {
    unsigned char head[12];
    if (!f || size < 12 || !read_at(f, 0, head, 12)) return;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) probe_riff(f, size, false, s);
    else if (std::memcmp(head, "RF64", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) probe_riff(f, size, true, s);
    else if (std::memcmp(head, "riff", 4) == 0 && size >= 40) probe_w64(f, size, s);
    else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFF", 4) == 0) probe_aiff(f, size, false, s);
    else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFC", 4) == 0) probe_aiff(f, size, true, s);
    else if (std::memcmp(head, "OggS", 4) == 0) probe_ogg(f, size, s);
}

uint64_t size_of(FILE *f) {
    struct stat st;
    return f && fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// No format packs more sample frames into a byte than a FLAC frame of the largest block
// holding a constant: a length beyond this many frames per byte is no length.
constexpr int64_t MOST_FRAMES_PER_BYTE = 65536;

} // namespace

bool sndfile_available() { return sndfile() != nullptr; }

bool snd_open(SndInput &s, const char *path, const std::vector<unsigned char> &consumed, std::string &why) {
    return snd_open_stream(s, path, path ? nullptr : stdin, consumed, why);
}

namespace {

// A stream opened through a copy: most of these formats seek while they read, so the stream is
// copied to an unnamed temporary file first, the bytes already read in front. Null with copied
// false, why set and s closed when the copy cannot be made; null with copied true when
// libsndfile cannot open the copy.
SNDFILE *open_spooled(SndInput &s, const char *path, FILE *stream, const std::vector<unsigned char> &consumed,
                      SF_INFO &info, std::string &why, bool &copied) {
    copied = false;
    const char *copy_failed = path ? "cannot make a temporary copy of the stream" : "cannot make a temporary copy of the standard input";
    s.spool = std::tmpfile();
    if (!s.spool) {
        why = copy_failed;
        return nullptr;
    }
    bool ok = consumed.empty() || std::fwrite(consumed.data(), 1, consumed.size(), s.spool) == consumed.size();
    unsigned char piece[65536];
    for (size_t n; ok && (n = std::fread(piece, 1, sizeof piece, stream)) > 0;)
        ok = std::fwrite(piece, 1, n, s.spool) == n;
    if (!ok || std::fflush(s.spool) != 0) {
        why = copy_failed;
        snd_close(s);
        return nullptr;
    }
    s.file_bytes = size_of(s.spool);
    probe_container(s.spool, s.file_bytes, s);
    // libsndfile reads the descriptor from where it stands: at its start, whatever the
    // stream's buffer holds.
    std::rewind(s.spool);
    if (lseek(fileno(s.spool), 0, SEEK_SET) != 0) {
        why = copy_failed;
        snd_close(s);
        return nullptr;
    }
    copied = true;
    return sndfile()->open_fd(fileno(s.spool), SFM_READ, &info, 0);
}

// The lengths the file tells: libsndfile's count of frames, the Ogg stream's own, the
// container's, none beyond what the file's size can hold.
void read_lengths(SndInput &s, const SF_INFO &info) {
    // SF_COUNT_MAX is libsndfile's "unknown" (an Ogg stream without its last page), and a
    // damaged header may claim anything: neither is a length.
    const int64_t most = s.file_bytes < static_cast<uint64_t>(INT64_MAX / MOST_FRAMES_PER_BYTE)
                             ? static_cast<int64_t>(s.file_bytes) * MOST_FRAMES_PER_BYTE
                             : INT64_MAX - 1;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX && info.frames <= most) {
        s.frames = info.frames;
        if (info.frames > s.declared) s.declared = info.frames;
    }
    // The first page's stream is the one libsndfile decodes, or the file holds more than the
    // one stream and its last page says nothing of it.
    if (s.ogg_codec != format_name(info.format)) s.ogg_frames = 0, s.ogg_one_stream = false;
    // An Ogg stream's own count, at the rate libsndfile decodes it to.
    if (s.ogg_frames > 0 && s.ogg_rate > 0 && s.rate > 0) {
        const int64_t frames = static_cast<int64_t>(double(s.ogg_frames) * s.rate / s.ogg_rate);
        if (frames > s.declared) s.declared = frames;
    }
    if (s.declared > most) s.declared = -1;
    if (s.exact > most) s.exact = -1;
}

// A header our walk could not follow, which libsndfile could: its log notes a data chunk
// larger than the file ("data : 7938000 (should be 1999920)").
void read_log_for_cut(SndInput &s, SNDFILE *sf, const SF_INFO &info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (!s.cut.empty() || (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF)) return;
    static thread_local char log[16384];
    log[0] = '\0';
    sndfile()->command(sf, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char *line = log; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr) {
        while (*line == ' ') line++;
        const char *end = std::strchr(line, '\n');
        const std::string text(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
        if ((text.rfind("data : ", 0) == 0 || text.rfind("SSND : ", 0) == 0) && text.find("(should be ") != std::string::npos)
            s.cut = "its data chunk declares more than the file holds";
    }
}

// The samples' kind: bits, float, and whether 16-bit reads give them without loss.
void read_sample_kind(SndInput &s, const SF_INFO &info) {
    const int sub = info.format & SF_FORMAT_SUBMASK;
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: s.bits = 8; break;
    case SF_FORMAT_PCM_16: s.bits = 16; break;
    case SF_FORMAT_PCM_24: s.bits = 24; break;
    case SF_FORMAT_PCM_32: s.bits = 32; break;
    case SF_FORMAT_FLOAT: s.bits = 32, s.is_float = true; break;
    case SF_FORMAT_DOUBLE: s.bits = 64, s.is_float = true; break;
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: s.bits = 8; break;
    default: s.bits = 0; break; // lossy: Vorbis, Opus
    }
    s.short_exact = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16;
}

// The role of each channel: the file's own map, else the usual order of its kind.
void read_channel_roles(SndInput &s, SNDFILE *sf, const SF_INFO &info) {
    std::vector<int> map(static_cast<size_t>(s.channels > 0 ? s.channels : 0));
    if (s.channels > 2 &&
        sndfile()->command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        for (int m : map) s.roles.push_back(role_of(m));
    } else {
        s.roles = default_roles(s.channels, (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG);
    }
}

} // namespace

bool snd_open_stream(SndInput &s, const char *path, FILE *stream, const std::vector<unsigned char> &consumed,
                     std::string &why) {
    s = SndInput();
    if (!sndfile()) {
        why = NO_SNDFILE;
        return false;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *sf = nullptr;
    if (!stream) {
        // What the container says, read before libsndfile opens it.
        if (FILE *f = open_for_reading(path)) {
            s.file_bytes = size_of(f);
            probe_container(f, s.file_bytes, s);
            std::fclose(f);
        }
        sf = sndfile()->open(path, SFM_READ, &info);
    } else {
        bool copied = false;
        sf = open_spooled(s, path, stream, consumed, info, why, copied);
        if (!copied) return false;
    }
    if (!sf) {
        why = sndfile()->strerror(nullptr);
        snd_close(s);
        return false;
    }
    s.sf = sf;
    s.channels = info.channels;
    s.rate = info.samplerate;
    read_lengths(s, info);
    s.format = format_name(info.format);
    read_log_for_cut(s, sf, info);
    read_sample_kind(s, info);
    // Samples beyond full scale in float files are held at it by the conversion to 16 bits.
    sndfile()->command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    read_channel_roles(s, sf, info);
    read_tags(sf, s.tags);
    return true;
}

namespace {
// libsndfile's words as a clause of our line: "Error : flac decoder lost sync." becomes
// "flac decoder lost sync".
std::string clause(const char *text) {
    std::string t = text ? text : "";
    if (t.rfind("Error : ", 0) == 0) t.erase(0, 8);
    while (!t.empty() && (t.back() == '.' || t.back() == ' ' || t.back() == '\n')) t.pop_back();
    return t.empty() ? "a read failed" : t;
}

// A read that delivers less than asked is the end, or a failure: libsndfile says which, and
// only until its next call.
size_t after_read(SndInput &s, sf_count_t n, size_t frames) {
    if ((n < 0 || static_cast<size_t>(n) < frames) && s.read_error.empty() && sndfile()->error(sf_of(s)) != SF_ERR_NO_ERROR)
        s.read_error = clause(sndfile()->strerror(sf_of(s)));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The samples of a container end where its header says, whatever libsndfile would read beyond
// (the bytes of a chunk after the data are no sound).
size_t within(SndInput &s, size_t frames) {
    if (s.exact < 0) return frames;
    const uint64_t left = s.delivered < static_cast<uint64_t>(s.exact) ? static_cast<uint64_t>(s.exact) - s.delivered : 0;
    return frames < left ? frames : static_cast<size_t>(left);
}
} // namespace

size_t snd_read_short(SndInput &s, int16_t *pcm, size_t frames) {
    const size_t want = within(s, frames);
    if (want == 0) return 0;
    const size_t n = after_read(s, sndfile()->readf_short(sf_of(s), pcm, static_cast<sf_count_t>(want)), want);
    s.delivered += n;
    return n;
}

size_t snd_read_float(SndInput &s, float *pcm, size_t frames) {
    const size_t want = within(s, frames);
    if (want == 0) return 0;
    const size_t n = after_read(s, sndfile()->readf_float(sf_of(s), pcm, static_cast<sf_count_t>(want)), want);
    s.delivered += n;
    return n;
}

bool snd_read_whole(SndInput &s, uint64_t frames_read, std::string &why) {
    if (!s.read_error.empty()) {
        why = s.read_error;
        return false;
    }
    if (s.declared > 0 && frames_read < static_cast<uint64_t>(s.declared)) {
        why = s.cut.empty() ? "it ends early (cut short, or damaged)" : s.cut;
        return false;
    }
    if (!s.cut.empty()) {
        why = s.cut;
        return false;
    }
    if (frames_read == 0 && s.declared != 0) {
        why = "it holds no sound that can be decoded (cut short, or damaged)";
        return false;
    }
    return true;
}

void snd_close(SndInput &s) {
    if (s.sf) sndfile()->close(sf_of(s));
    s.sf = nullptr;
    if (s.spool) std::fclose(s.spool);
    s.spool = nullptr;
}

#else // no libsndfile

bool sndfile_available() { return false; }

bool snd_open_stream(SndInput &s, const char *path, FILE *, const std::vector<unsigned char> &consumed,
                     std::string &why) {
    return snd_open(s, path, consumed, why);
}

bool snd_open(SndInput &s, const char *, const std::vector<unsigned char> &, std::string &why) {
    s = SndInput();
    why = "this svsound reads only PCM WAV files of 8 or 16 bits in one or two channels; for more "
          "channels, 24-bit and float WAV, AIFF, FLAC and Ogg it needs libsndfile (install "
          "libsndfile1-dev and build it again)";
    return false;
}
size_t snd_read_short(SndInput &, int16_t *, size_t) { return 0; }
size_t snd_read_float(SndInput &, float *, size_t) { return 0; }
bool snd_read_whole(SndInput &, uint64_t, std::string &) { return true; }
void snd_close(SndInput &s) { s = SndInput(); }

#endif

} // namespace svs::files
