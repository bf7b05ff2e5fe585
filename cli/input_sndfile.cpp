// The inputs beyond plain PCM WAV, through libsndfile: WAV of 24 and 32 bits and float,
// EXTENSIBLE, RF64, W64, AIFF/AIFC, FLAC, Ogg Vorbis and Opus (as far as the installed
// libsndfile has them), with their tags. Without libsndfile the build says what it cannot read.
#include <cstring>

#include "input.h"

#ifdef SVS_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace cli {

#ifdef SVS_HAVE_SNDFILE

namespace {

// SndInput keeps the libsndfile handle untyped, so the reading and closing calls below get the
// real type back through here. The result is null until snd_open has succeeded.
SNDFILE *sf_of(SndInput &s) { return static_cast<SNDFILE *>(s.sf); }

// The format word holds the container and the sample coding in separate bit fields. The container
// picks the name, and the coding matters only for AIFF and Ogg.
std::string format_name(int format) {
    const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV: return "WAV";
    case SF_FORMAT_WAVEX: return "WAV (extensible)";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_W64: return "W64";
    // Signed integer PCM counts as plain AIFF, and any other coding is named AIFC: a float file,
    // for instance, is reported as "AIFC".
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
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.name) return info.name;
    return "sound file";
}

// The usual order of channels when the file names none: that of WAV and FLAC, or Vorbis's.
std::vector<int> default_roles(int channels, bool vorbis_order) {
    // Row N-1 serves N channels, and its unused cells are zeros that are never copied out. With 8
    // channels the surround pair appears twice, so a role does not identify a single channel.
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
    // Here the centre comes second and the LFE last: 6 channels run left, centre, right, surround
    // left, surround right, LFE, where the table above puts centre third and LFE fourth.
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
    // This guards the table index. Outside 1 to 8 channels the list stays empty, which callers
    // must expect.
    if (channels < 1 || channels > 8) return roles;
    const int(&row)[8] = vorbis_order ? vorbis[channels - 1] : wav[channels - 1];
    roles.assign(row, row + channels);
    return roles;
}

// Several speaker positions fold into one role: side and rear left, for example, both become
// surround left.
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
    // Unknown positions still yield a role, so the list keeps one entry per channel in the file's
    // order.
    default: return CHANNEL_OTHER;
    }
}

void read_tags(SNDFILE *sf, Tags &tags) {
    auto get = [&](int which) {
        // libsndfile returns null for a tag the file lacks, which becomes an empty string. The
        // text is copied, so it outlives the handle.
        const char *s = sf_get_string(sf, which);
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

} // namespace

bool sndfile_available() { return true; }

// Opens path, or the standard input when path is null; consumed holds the bytes already taken from
// that stream. On failure why is set and nothing stays open.
bool snd_open(SndInput &s, const char *path, const std::vector<unsigned char> &consumed, std::string &why) {
    // The roles are appended and is_float is only ever set to true below, so both must start from
    // a fresh state.
    s = SndInput();
    SF_INFO info;
    // libsndfile expects the format field to be zero when it opens a file for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE *sf = nullptr;
    if (path) {
        sf = sf_open(path, SFM_READ, &info);
    } else {
        // Most of these formats seek while they read: the standard input is copied to an
        // unnamed temporary file first, the bytes already read in front.
        s.spool = std::tmpfile();
        if (!s.spool) {
            why = "cannot make a temporary copy of the standard input";
            return false;
        }
        // Without these bytes in front the copy would lack the start of the file, its header
        // included.
        bool ok = consumed.empty() || std::fwrite(consumed.data(), 1, consumed.size(), s.spool) == consumed.size();
        unsigned char piece[65536];
        for (size_t n; ok && (n = std::fread(piece, 1, sizeof piece, stdin)) > 0;)
            ok = std::fwrite(piece, 1, n, s.spool) == n;
        // libsndfile will read through the descriptor and cannot see bytes still in the stdio
        // buffer, so they are flushed first.
        if (!ok || std::fflush(s.spool) != 0) {
            why = "cannot make a temporary copy of the standard input";
            snd_close(s);
            return false;
        }
        // The descriptor shares its offset with the stream, which stands at the end after the
        // copying.
        std::rewind(s.spool);
        // The final 0 leaves the descriptor open when libsndfile closes its handle; the spool's
        // fclose in snd_close is what closes it.
        sf = sf_open_fd(fileno(s.spool), SFM_READ, &info, 0);
    }
    if (!sf) {
        // With no handle, libsndfile gives the reason of the last failed open.
        why = sf_strerror(nullptr);
        snd_close(s);
        return false;
    }
    s.sf = sf;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.frames = info.frames > 0 ? info.frames : 0;
    s.format = format_name(info.format);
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
    // True where a 16-bit read loses nothing: an 8-bit sample of 100 becomes 25600, while a 24-bit
    // one would drop its low 8 bits. The 8-bit A-law and u-law codings are left false.
    s.short_exact = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16;
    // Samples beyond full scale in float files are held at it by the conversion to 16 bits.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<int> map(static_cast<size_t>(s.channels > 0 ? s.channels : 0));
    // Mono and stereo skip the query and take the default order. libsndfile wants room for exactly
    // one int per channel, 24 bytes for 6 channels with 4-byte ints.
    if (s.channels > 2 && sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        for (int m : map) s.roles.push_back(role_of(m));
    } else {
        // Ogg files, Opus included, take the Vorbis order. Above 8 channels the roles stay empty,
        // yet the open succeeds.
        s.roles = default_roles(s.channels, (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG);
    }
    read_tags(sf, s.tags);
    return true;
}

// Counts are in frames, so pcm needs frames times s.channels samples: 6144 for 1024 frames of 6
// channels. Zero means the end or a read error.
size_t snd_read_short(SndInput &s, int16_t *pcm, size_t frames) {
    const sf_count_t n = sf_readf_short(sf_of(s), pcm, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Integer samples arrive scaled to the range -1 to 1, libsndfile's default, so a 24-bit -8388608
// reads as -1.0. Float files may go beyond it.
size_t snd_read_float(SndInput &s, float *pcm, size_t frames) {
    const sf_count_t n = sf_readf_float(sf_of(s), pcm, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The handle goes first because it may still use the spool's descriptor. Both are nulled, so a
// second call, or one after a half-finished open, does no harm.
void snd_close(SndInput &s) {
    if (s.sf) sf_close(sf_of(s));
    s.sf = nullptr;
    if (s.spool) std::fclose(s.spool);
    s.spool = nullptr;
}

#else // no libsndfile

bool sndfile_available() { return false; }

bool snd_open(SndInput &s, const char *, const std::vector<unsigned char> &, std::string &why) {
    s = SndInput();
    why = "this svsound reads only PCM WAV files of 8 or 16 bits in one or two channels; for more "
          "channels, 24-bit and float WAV, AIFF, FLAC and Ogg it needs libsndfile (install "
          "libsndfile1-dev and build it again)";
    return false;
}
// Zero frames reads as the end of the input, so a reading loop stops at once.
size_t snd_read_short(SndInput &, int16_t *, size_t) { return 0; }
size_t snd_read_float(SndInput &, float *, size_t) { return 0; }
void snd_close(SndInput &s) { s = SndInput(); }

#endif

} // namespace cli
