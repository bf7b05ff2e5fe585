// The inputs of a conversion: plain PCM WAV read as the library reads it (input_wav.cpp), and
// everything else through libsndfile (input_sndfile.cpp), and the rate converter over libsoxr
// (resample.cpp). Each is a plain record with free functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/files/tags.h"

namespace svs::files {

// --- plain WAV ------------------------------------------------------------------------------

// A WAV file whose samples are read as the library's reader reads them: 8-bit samples
// re-centred, the declared data size believed (a streaming placeholder read to the end), a
// last sample frame cut short completed with silence.
struct PlainWav {
    FILE *file = nullptr;
    bool is_stdin = false, seekable = false;
    bool streamed = false;     // read once from its start: the standard input, a pipe, a device
    // From the format chunk (EXTENSIBLE included: its sub-format says PCM or float).
    bool format_seen = false;
    int format_tag = 0; // 1 PCM, 3 float, 0xFFFE extensible
    int sub_format = 0; // of an EXTENSIBLE format: 1 PCM, 3 float
    int channels = 0, rate = 0, bits = 0;
    uint32_t data_size = 0;
    uint64_t remaining_bytes = 0;
    bool to_end = false;       // the size is a placeholder: read to the end of the stream
    bool read_failed = false;
    bool ended_early = false;  // the file ended before the size its data chunk declares
    int error = 0;             // the library reader's code: -1 not WAV, -2 cannot open or too short,
                               // -3 ends before the data, -5 no format, -6 unknown subtype
    int sys_errno = 0;         // the reason when the file could not be opened
    uint64_t file_size = 0;    // of a regular file
    std::vector<unsigned char> consumed; // what was read of a pipe before the samples
    Tags tags;                 // LIST/INFO and "id3 " chunks met before the data
};

// Opens path (null: the standard input) and walks to the samples. Returns true there; false
// with error set. A file that is RIFF WAVE but not 8/16-bit PCM in 1 or 2 channels ends with
// -6 and format_seen, so that another reader can take it. A stream (streamed) stays open after
// a failure, what was read of it in consumed, for the next reader to go on from there; a
// regular file is closed.
bool wav_open(PlainWav &w, const char *path);

// True when the format is one the plain reader converts itself: PCM (or EXTENSIBLE PCM) of
// 8 or 16 bits in one or two channels.
bool wav_plain(const PlainWav &w);

// Reads up to frames sample frames as 16-bit values into pcm (frames * channels values).
// Returns the frames produced, 0 at the end. A last frame that the data cuts inside is
// completed with 0, or given as 0 altogether when drop_lone (the channel handling then takes
// one channel of pairs, and the library's reader leaves a lone value out).
size_t wav_read(PlainWav &w, int16_t *pcm, size_t frames, bool drop_lone);

void wav_close(PlainWav &w);

// The seconds of audio in the file (the declared data, as far as the file holds it); 0 when
// unknown (a pipe).
double wav_seconds(const PlainWav &w);

// The seconds of audio the data chunk declares; 0 for a size written before the length was
// known.
double wav_declared_seconds(const PlainWav &w);

// The text chunks of a regular RIFF WAVE file, wherever they lie (LIST/INFO, "id3 ").
void wav_scan_tags(const char *path, Tags &tags);

// The Vorbis comments and the pictures of a FLAC file.
void flac_scan_tags(const char *path, Tags &tags);

// The comments of an Ogg Vorbis or Opus file, a picture among them.
void ogg_scan_tags(const char *path, Tags &tags);

// --- libsndfile ------------------------------------------------------------------------------

struct SndInput {
    void *sf = nullptr;         // SNDFILE
    FILE *spool = nullptr;      // the standard input copied to a file, for the formats that seek
    int channels = 0, rate = 0, bits = 0; // bits 0: lossy (Vorbis, Opus)
    bool is_float = false;
    bool short_exact = false;   // 8 or 16-bit integer samples: read as 16-bit values without loss
    int64_t frames = 0;         // in the file, 0 when unknown (or beyond belief)
    // What the file itself says of its length, to catch an input that ends early: the sample
    // frames its header or stream declares (-1: it declares none), and a container whose
    // samples run past the end of the file, or an Ogg stream without its last page, which
    // cut says in words ("its data chunk runs past the end of the file").
    int64_t declared = -1;
    std::string cut;
    uint64_t file_bytes = 0;    // the size of the file (or of the copy of a stream)
    int64_t exact = -1;         // the frames of a container that counts them exactly (WAV, W64,
                                // AIFF of fixed-size samples): no more are read
    uint64_t delivered = 0;     // frames read so far
    int64_t ogg_frames = 0;     // the last Ogg page's granule position (less the pre-skip)
    int ogg_rate = 0;           // and the rate it counts at
    bool ogg_one_stream = false; // the first and the last Ogg page belong to one stream
    std::string ogg_codec;      // what the first Ogg page holds: "Ogg Opus", "Ogg Vorbis" or ""
    std::string read_error;     // libsndfile's words for the first read that failed
    std::string format;         // "FLAC", "AIFF", "WAV (24-bit)"...
    std::vector<int> roles;     // the role of each channel (CHANNEL_ below)
    Tags tags;
};

// Channel roles for the mix to stereo.
enum ChannelRole {
    CHANNEL_LEFT, CHANNEL_RIGHT, CHANNEL_CENTER, CHANNEL_LFE, CHANNEL_SURROUND_LEFT,
    CHANNEL_SURROUND_RIGHT, CHANNEL_BACK_CENTER, CHANNEL_MONO, CHANNEL_OTHER
};

// True when the build reads through libsndfile.
bool sndfile_available();

// Opens path, or, when path is null, the standard input with the bytes already consumed from
// it in front. false with why set.
bool snd_open(SndInput &s, const char *path, const std::vector<unsigned char> &consumed, std::string &why);
// The same from stream (a pipe or a device opened by the caller as path, or the standard
// input), the bytes consumed of it in front; with stream null, snd_open(path).
bool snd_open_stream(SndInput &s, const char *path, FILE *stream, const std::vector<unsigned char> &consumed,
                     std::string &why);
size_t snd_read_short(SndInput &s, int16_t *pcm, size_t frames);
size_t snd_read_float(SndInput &s, float *pcm, size_t frames);
// Once the reads have ended, with frames_read sample frames read in all: true when the input
// was read to its end; false with the reason in why when libsndfile met an error, when fewer
// frames came than the file declares, when the file shows it was cut, or when a file of some
// size gave no sample at all.
bool snd_read_whole(SndInput &s, uint64_t frames_read, std::string &why);
void snd_close(SndInput &s);

// --- rate conversion ---------------------------------------------------------------------------

struct Resampler {
    void *soxr = nullptr;
    int channels = 0;
    double ratio = 1;
};

bool resampler_available();
bool resampler_open(Resampler &r, int in_rate, int out_rate, int channels, std::string &why);
// Converts frames sample frames (interleaved) and appends what comes out to out; with in
// null, drains what the converter still holds.
bool resampler_run(Resampler &r, const float *in, size_t frames, std::vector<float> &out, std::string &why);
void resampler_close(Resampler &r);

} // namespace svs::files
