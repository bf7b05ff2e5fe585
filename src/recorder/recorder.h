// The recorder dialog and its two setup dialogs: what each button and message does, over the
// platform's dialog and sound device services. The dialog procedures that deliver the
// messages live in the window layer (recorder_win32.cpp), which also provides the four calls
// at the end of this header.
#pragma once

#include <cstdint>

#include "platform/dialogs.h"
#include "recorder/take.h"

namespace svs {

// The recorder's state. Module-wide, as one recorder dialog at a time runs in a process.
struct RecorderState {
    DialogWindow dialog;                 // the recorder dialog, stored at every message
    char temp_wav_path[TAKE_PATH_SIZE];  // the take's file in the temporary folder
    char help_file[TAKE_PATH_SIZE];      // opened by the MP3 setup's help button
    int recording;                       // the device records; the elapsed time runs
    int playing;                         // the device plays; shown as recording is
    int save_as_mp3;                     // the file type chosen: 0 WAV, 1 MP3
    int alias_open;                      // the take is open on the device
    Mp3Settings mp3_settings;            // the words of the MP3 conversion
    int open;                            // a WAVrec call is showing the recorder
};

extern RecorderState recorder;

// Timer 1 of the recorder dialog, and its period.
constexpr int ELAPSED_TIMER = 1;
constexpr int ELAPSED_TIMER_MS = 50;

// The take's file: the temporary folder followed by "test.wav". 0 when it does not fit.
int recorder_prepare(const char *help_file);
// Removes the take's file once the dialog has closed.
void recorder_finish();

// The recorder dialog's messages. recorder_start returns 0 when it closed the dialog.
int recorder_start(DialogWindow dialog);
void recorder_record();
void recorder_stop();
void recorder_notify();
void recorder_timer();
void recorder_settings();
void recorder_save();
void recorder_destroyed();

// Writes an empty WAV file of the format and opens it as the device.
void open_take(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample);
void update_controls();
int mci_mode(const char *alias);
int mci_length(const char *alias);
int mci_position(const char *alias);
void describe_format(char *buffer, size_t size);
void center_window(DialogWindow window, int offset);
int eject_cd(DialogWindow owner);

// The setup dialogs' messages.
void wav_setup_start(DialogWindow dialog);
void wav_setup_ok(DialogWindow dialog);
void mp3_setup_start(DialogWindow dialog);
void mp3_setup_ok(DialogWindow dialog);
void mp3_setup_help(DialogWindow dialog);

// Provided by the window layer: the two modal setup dialogs, owned by the recorder dialog, and
// the modeless box shown while the take is saved.
void show_wav_setup(DialogWindow owner);
void show_mp3_setup(DialogWindow owner);
DialogWindow open_saving_box(DialogWindow owner);
void close_saving_box(DialogWindow box);

} // namespace svs
