// One conversion of the svsound program: an input file (or the standard input) of any kind the
// program reads becomes one MP3 file (or the standard output), through the library's streaming
// encoder. The single-file command and the batch both convert through convert_file.
//
// What happens to the sound on the way:
//   - a plain 8 or 16-bit PCM WAV at 32000, 44100 or 48000 Hz is read as the library's own
//     reader reads it, and with the classic coding gives the bytes WAVtoMP3 gives;
//   - other inputs are read through libsndfile (WAV of 24 and 32 bits and float, EXTENSIBLE,
//     RF64, W64, AIFF/AIFC, FLAC, Ogg Vorbis and Opus) where the program was built with it;
//   - more than two channels are mixed to stereo (ITU-R BS.775: centre and surrounds at -3 dB,
//     LFE left out, scaled so that nothing clips);
//   - a rate other than 32000, 44100 or 48000 Hz is converted with libsoxr (high quality) to
//     the nearest of them above it, 48000 Hz at most;
//   - whatever is not already 16-bit samples is reduced to 16 bits with TPDF dither (a fixed
//     seed: the same input gives the same bytes), or plain rounding with dither off.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/files/tags.h"

namespace svs::files {

struct ConvertRequest {
    const char *input = nullptr;  // a path, or null or "-" for the standard input
    const char *output = nullptr; // a path, or "-" for the standard output
    std::vector<std::string> words; // the library's option words (-MONO, -BR 192, -CRC...)
    bool delete_input = false;    // remove the input once the output is complete (also -DELETE)
    bool dither = true;           // TPDF dither when samples are reduced to 16 bits
    bool info = true;             // an Info frame first (frame count, seek table, gapless)
    int vbr = 0;                  // SVS_CBR, SVS_VBR (at vbr_level) or SVS_ABR (at abr_kbps)
    int vbr_level = 4;
    int abr_kbps = 0;
    // An input that ends before its declared length, or whose reading fails, is a failed
    // conversion that leaves no output; with keep_partial the MP3 of what was read is kept
    // (the status is still SVS_ERR_INPUT, and the input is never deleted).
    bool keep_partial = false;
    int threads = 1;              // of the encoder: above 1 the analysis runs ahead on threads
                                  // of its own (the bytes are the same)
    int out_rate = 0;             // the stream's rate (--resample); 0: the input's, or the next above
    int coding = 0;               // SVS_CODING_
    int stereo = 0;               // SVS_STEREO_
    TagOptions tags;
    // Called now and then with the seconds of audio read and the input's length in seconds
    // (0 when it is not known, as on a pipe).
    void (*progress)(void *context, double done_seconds, double total_seconds) = nullptr;
    void *progress_context = nullptr;
    // Set by another thread to stop the conversion: it then ends with EXIT_STOPPED and leaves
    // no output behind.
    const std::atomic<int> *stop = nullptr;
};

struct ConvertResult {
    int status = 0;      // 0, an SVS_ERR_ code, EXIT_NOT_DELETED or EXIT_STOPPED
    std::string message; // why it failed, one line without the program's name; "" on success
    bool input_failed = false; // message is the input's problem alone ("it is empty"), to be
                               // said after its name: "cannot convert 'a.wav': it is empty"
    int sys_errno = 0;   // the system's reason when the input or the output could not be opened
    bool partial_kept = false; // the input ended early and, with keep_partial, its MP3 was kept
    // The input, as far as it was opened.
    std::string format;  // "WAV", "FLAC", "AIFF", "Ogg Vorbis"...
    int in_rate = 0, in_channels = 0, in_bits = 0; // in_bits 0 for lossy inputs
    bool in_float = false;
    double seconds = 0;  // of the samples converted
    // What was done to it.
    int out_rate = 0, out_channels = 0; // of the stream
    bool resampled = false, mixed = false, dithered = false;
    // The output.
    uint64_t bytes = 0;     // written, tag included
    uint64_t tag_bytes = 0; // of the ID3v2 tag
    bool id3v1 = false;     // an ID3v1 tag ends the file
    long frames = 0;        // audio frames, the Info frame left out
    int kbps = 0;           // the bitrate, or the mean bitrate of a variable stream
    int vbr = 0, vbr_level = 0, abr_kbps = 0; // as asked
    bool info = false;      // the stream begins with an Info frame
    bool info_rewritten = false; // its final form is in place (false: the placeholder stays)
};

// Converts as the request says. Returns result.status.
int convert_file(const ConvertRequest &request, ConvertResult &result);

// The words of the summary after the output's size: ", resampled 22050 -> 32000 Hz" and the
// like, "" for a plain conversion.
std::string describe_changes(const ConvertResult &result);

// The bitrate of the summary: "128 kbit/s", "VBR -V 2, 192 kbit/s on average", "ABR 160,
// 158 kbit/s on average".
std::string bitrate_text(const ConvertResult &result);

// True when the file name ends in an extension the program converts: .wav, and with
// libsndfile .aif .aiff .aifc .flac .ogg .oga .opus .w64 .rf64 (any case).
bool is_supported_input_name(const char *name);

// The extensions of is_supported_input_name, for messages: ".wav .aif .aiff ...".
std::string input_extensions_text();

// NAME.ext (a supported extension) becomes NAME.mp3; another name gets .mp3 added.
std::string mp3_name_for(const std::string &name);

// The seconds of audio in a file the program reads, 0 when unknown or unreadable.
double input_seconds(const char *path);

// What this build reads, for --help and messages.
const char *inputs_supported_text();

// The exit status of a conversion stopped through ConvertRequest::stop.
constexpr int EXIT_STOPPED = 130;
// Converted, but -DELETE could not remove the input.
constexpr int EXIT_NOT_DELETED = 10;

// --- the temporary files of this process ------------------------------------------------
// Each conversion registers the temporary file it creates itself until it is renamed into
// place or removed; a signal handler calls remove_own_temporaries() (async-signal-safe: it only
// calls unlink on fixed buffers) so that an interrupted process removes its own temporary files
// and never a final name or another process's file. Where the system has unnamed temporary
// files (O_TMPFILE on Linux) the output has no name at all until it is complete, and nothing
// needs removing.
void remove_own_temporaries();

} // namespace svs::files
