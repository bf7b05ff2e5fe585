// svsound record: takes a recording from a sound capture device and keeps it as a WAV file or
// as a WAV and an MP3 file, in the manner of the library's recorder dialog.
#pragma once

#include <vector>

namespace cli {

// Exit statuses of svsound record, beyond 0 (saved), 64 (bad command line) and 130 / 143.
constexpr int EXIT_REC_NOT_BUILT = 20;      // this build has no sound capture
constexpr int EXIT_REC_NO_DEVICE = 21;      // no capture device of that name
constexpr int EXIT_REC_BUSY = 22;           // the device is held by another program
constexpr int EXIT_REC_FORMAT = 23;         // the device does not record in that format
constexpr int EXIT_REC_DEVICE_FAILED = 24;  // the device failed while recording (take kept)
constexpr int EXIT_REC_WRITE = 25;          // the take could not be written in full (disk full)
constexpr int EXIT_REC_MP3 = 26;            // the MP3 could not be made; the WAV stays
constexpr int EXIT_REC_EXISTS = 27;         // an output file exists and was not replaced

// args are the words after "record".
int run_record(const std::vector<char *> &args);

} // namespace cli
