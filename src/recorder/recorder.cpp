/*
 * Drives a recording dialog over a waveaudio device, by text commands sent under one alias. A take
 * starts as an empty WAV in the temporary folder, is recorded into through the alias, and is saved
 * under the chosen name, with an MP3 made from the saved WAV on request. The handlers share one
 * global state: the temporary path must be prepared before the dialog starts, and the dialog
 * handle must be stored before other handlers run. The buttons follow the mode the device reports,
 * while the recording and playing flags only gate the elapsed-time display.
 */
#include "recorder/recorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/sound_capture.h"
#include "recorder/resource_ids.h"
#include "recorder/wav_writer.h"
#include "svsound.h"

namespace svs {

// Initialised by position, so the values must keep the order of the struct's fields. The empty
// temporary path means there is no file to delete yet.
RecorderState recorder = {nullptr, {}, {}, 0, 0, 0, 0, MP3_SETTINGS_DEFAULT, 0};

namespace {

// Room of a command string: the longest holds a path of TAKE_PATH_SIZE in quotes.
constexpr size_t COMMAND_SIZE = TAKE_PATH_SIZE + 64;

// The message box belongs to recorder.dialog, so recorder_start must have stored the dialog first.
void show_device_error(unsigned error, const char *caption) {
    char text[ERROR_TEXT_SIZE];
    capture_error_text(error, text, sizeof text);
    dialog_message_box(recorder.dialog, text, caption, BUTTONS_OK, ICON_WARNING);
}

// Sends a status query; 1 with its answer when it succeeded.
int query(const char *what, char (&answer)[STATUS_ANSWER_SIZE]) {
    // The answer comes in as a reference to an array, so sizeof below gives its full size; a plain
    // pointer parameter would give the size of a pointer.
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "status %s %s", RECORDER_ALIAS, what);
    return capture_command(command, answer, sizeof answer, nullptr) == 0;
}

// A result of 0 can be a true zero, a failed query or an answer that does not begin with a number;
// callers cannot tell them apart.
int status_number(const char *alias, const char *what) {
    char command[COMMAND_SIZE];
    char answer[STATUS_ANSWER_SIZE];
    std::snprintf(command, sizeof command, "status %s %s", alias, what);
    // A failed query leaves the answer empty, which reads as 0.
    capture_command(command, answer, sizeof answer, nullptr);
    return std::atoi(answer);
}

// Can be called at any time: without an open alias it sends nothing. The wait keeps the call from
// returning before the device has let go of the file, which open_take rewrites next.
void close_alias() {
    if (!recorder.alias_open) return;
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "close %s wait", RECORDER_ALIAS);
    capture_command(command, nullptr, 0, nullptr);
    recorder.alias_open = 0;
}

// Case-blind comparison of two paths, as the file system compares names.
int same_path(const char *a, const char *b) {
    // Walks both strings in step, so "C:\A.wav" and "c:/a.WAV" compare equal. Only the letters A
    // to Z are folded; accented bytes must match exactly.
    for (;; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if ((x == '/' || x == '\\') && (y == '/' || y == '\\')) continue;
        if (x != y) return 0;
        // Here x equals y, so a zero means both paths ended together. Paths of different lengths
        // have already failed the test above.
        if (!x) return 1;
    }
}

} // namespace

// Returns 0 when there is no temporary folder or the path does not fit, and then leaves the path
// empty so that recorder_finish deletes nothing.
int recorder_prepare(const char *help_file) {
    // Emptied first because append_text adds to what is already there; a null help_file leaves it
    // empty.
    recorder.help_file[0] = '\0';
    if (help_file) append_text(recorder.help_file, sizeof recorder.help_file, help_file);
    recorder.temp_wav_path[0] = '\0';
    char folder[TAKE_PATH_SIZE];
    if (!platform_temp_folder(folder, sizeof folder)) return 0;
    const int n = std::snprintf(recorder.temp_wav_path, sizeof recorder.temp_wav_path, "%stest.wav", folder);
    // snprintf returns the length it needed, not what it wrote, so a value equal to the buffer
    // size already means the last character was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof recorder.temp_wav_path) {
        recorder.temp_wav_path[0] = '\0';
        return 0;
    }
    return 1;
}

// The alias should be closed by then, since the device works on this file while it is open.
void recorder_finish() {
    if (recorder.temp_wav_path[0]) platform_delete_file(recorder.temp_wav_path);
}

int mci_mode(const char *alias) {
    return capture_mode(alias);
}

int mci_length(const char *alias) {
    const int length = status_number(alias, "length");
    // Some waveaudio devices (Wine's) size a take only when it is saved, and answer 0 until
    // then; where the recording stopped is its length too, as the position never passes the
    // end of a take.
    return length ? length : status_number(alias, "position");
}

int mci_position(const char *alias) {
    return status_number(alias, "position");
}

// Each property is asked for on its own. One that fails is passed on as null, so its buffer is not
// read.
void describe_format(char *buffer, size_t size) {
    char rate[STATUS_ANSWER_SIZE], bits[STATUS_ANSWER_SIZE], channels[STATUS_ANSWER_SIZE];
    const int have_rate = query("samplespersec", rate);
    const int have_bits = query("bitspersample", bits);
    const int have_channels = query("channels", channels);
    build_format_description(buffer, size, have_rate ? rate : nullptr, have_bits ? bits : nullptr,
                             have_channels ? channels : nullptr);
}

void center_window(DialogWindow window, int offset) {
    int screen_width, screen_height, width, height;
    dialog_screen_size(screen_width, screen_height);
    dialog_window_size(window, width, height);
    // The offset shifts the window sideways only. With a 1920 wide screen, an 800 wide window and
    // offset 0, the left edge is at 560; a window wider than the screen gets a negative edge and
    // overhangs equally on both sides.
    dialog_move(window, offset + (screen_width - width) / 2, (screen_height - height) / 2);
}

void update_controls() {
    DialogWindow d = recorder.dialog;
    char format[STATUS_ANSWER_SIZE];
    describe_format(format, sizeof format);
    dialog_set_item_text(d, IDC_REC_FORMAT, format);
    // Asks the device instead of trusting the flags, because a recording can end without the stop
    // button.
    const int mode = mci_mode(RECORDER_ALIAS);
    if (mode == DEVICE_MODE_PLAYING || mode == DEVICE_MODE_RECORDING) {
        dialog_enable_item(d, IDC_REC_RECORD, 0);
        dialog_enable_item(d, IDC_REC_STOP, 1);
        dialog_enable_item(d, IDC_REC_SETTINGS, 0);
        dialog_enable_item(d, IDC_REC_SAVE, 0);
        dialog_set_item_text(d, IDC_REC_STATE_TEXT,
                             mode == DEVICE_MODE_PLAYING ? "Lecture ..." : "Enregistrement ...");
        return;
    }
    // An empty take has length 0 and cannot be saved.
    dialog_enable_item(d, IDC_REC_SAVE, mci_length(RECORDER_ALIAS) != 0);
    dialog_enable_item(d, IDC_REC_RECORD, 1);
    dialog_enable_item(d, IDC_REC_STOP, 0);
    dialog_enable_item(d, IDC_REC_SETTINGS, 1);
    dialog_set_item_text(d, IDC_REC_STATE_TEXT, "En attente ...");
}

// The requested format reaches the device only through the header of the empty WAV written here;
// the open command does not name it.
void open_take(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample) {
    close_alias();
    if (!write_empty_wav(recorder.temp_wav_path, channels, sample_rate, bits_per_sample))
        dialog_message_box(recorder.dialog,
                           "Impossible de cr\xe9" "er le fichier Wave au format demand\xe9",
                           "Erreur Disque", BUTTONS_OK, ICON_WARNING);
    char command[COMMAND_SIZE];
    // The quotes keep a path with spaces in one piece.
    std::snprintf(command, sizeof command, "open \"%s\" alias %s type waveaudio wait",
                  recorder.temp_wav_path, RECORDER_ALIAS);
    const unsigned error = capture_command(command, nullptr, 0, nullptr);
    if (error) {
        show_device_error(error, "Erreur WAVE");
        return;
    }
    // Set only once the open has succeeded, so close_alias never closes an alias that was not
    // opened.
    recorder.alias_open = 1;
    recorder.recording = 0;
    recorder.playing = 0;
    update_controls();
}

int recorder_start(DialogWindow dialog) {
    // Stored before anything else, since open_take and update_controls work on recorder.dialog.
    recorder.dialog = dialog;
    dialog_set_window_icon(dialog, IDI_RECORDER);
    // The order matters: recorder_settings and recorder_save take entry 0 as WAV and any other as
    // MP3.
    dialog_combo_add(dialog, IDC_REC_TYPE, "Fichier PCM WAV");
    dialog_combo_add(dialog, IDC_REC_TYPE, "Fichier MP3");
    dialog_combo_select(dialog, IDC_REC_TYPE, 0);
    dialog_set_item_text(dialog, IDC_REC_STATE_TEXT, "En attente...");
    dialog_set_item_text(dialog, IDC_REC_EJECT, "Ejecter le CD en fin d'enregistrement");
    dialog_set_button_picture(dialog, IDC_REC_RECORD, IDB_RECORD);
    dialog_set_button_picture(dialog, IDC_REC_SETTINGS, IDB_SETTINGS);
    dialog_set_button_picture(dialog, IDC_REC_SAVE, IDB_SAVE);
    dialog_set_button_picture(dialog, IDC_REC_QUIT, IDB_QUIT);
    dialog_set_button_picture(dialog, IDC_REC_STOP, IDB_STOP);
    if (capture_input_devices() == 0) {
        dialog_message_box(dialog, "Pas de p\xe9riph\xe9rique de num\xe9risation !", RECORDER_CAPTION,
                           BUTTONS_OK, ICON_WARNING);
        dialog_end(dialog, 0);
        return 0;
    }
    center_window(dialog, 0);
    // Ticks that come before a recording starts do nothing, as both flags are still 0.
    dialog_start_timer(dialog, ELAPSED_TIMER, ELAPSED_TIMER_MS);
    open_take(2, 44100, 16);
    return 1;
}

void recorder_record() {
    DialogWindow d = recorder.dialog;
    dialog_set_static_picture(d, IDC_REC_STATE_PIC, IDB_STATE_RECORDING);
    dialog_repaint(d);
    char command[COMMAND_SIZE];
    // Empties the take; a device that cannot delete still records over it from the start.
    std::snprintf(command, sizeof command, "delete %s from 0 notify", RECORDER_ALIAS);
    capture_command(command, nullptr, 0, d);
    // Without a wait the command returns while the recording goes on, which keeps the dialog
    // responsive.
    std::snprintf(command, sizeof command, "record %s from 0 notify", RECORDER_ALIAS);
    const unsigned error = capture_command(command, nullptr, 0, d);
    if (error) {
        // Nothing records: the picture must not say otherwise.
        dialog_set_static_picture(d, IDC_REC_STATE_PIC, IDB_STATE_STOPPED);
        show_device_error(error, "Erreur WAVE");
        return;
    }
    // From here the timer shows the elapsed time.
    recorder.recording = 1;
    update_controls();
}

void recorder_stop() {
    DialogWindow d = recorder.dialog;
    dialog_set_static_picture(d, IDC_REC_STATE_PIC, IDB_STATE_STOPPED);
    dialog_repaint(d);
    const int mode = mci_mode(RECORDER_ALIAS);
    if (mode != DEVICE_MODE_RECORDING && mode != DEVICE_MODE_PLAYING) return;
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "stop %s", RECORDER_ALIAS);
    const unsigned error = capture_command(command, nullptr, 0, d);
    // On failure the flags stay as they were, so the timer goes on showing the position.
    if (error) {
        show_device_error(error, RECORDER_CAPTION);
        return;
    }
    recorder.recording = 0;
    recorder.playing = 0;
    update_controls();
}

void recorder_notify() {
    // Both the delete and the record command ask for a notification, so one may arrive while the
    // recording runs. Reading the mode keeps it from being taken for the end of the recording.
    const int mode = mci_mode(RECORDER_ALIAS);
    if (mode == DEVICE_MODE_PLAYING) {
        recorder.recording = 0;
        recorder.playing = 1;
    } else if (mode == DEVICE_MODE_RECORDING) {
        recorder.recording = 1;
        recorder.playing = 0;
    } else {
        recorder.recording = 0;
        recorder.playing = 0;
        // A recording can end without the stop button (the device stopped it): the picture
        // follows the device.
        dialog_set_static_picture(recorder.dialog, IDC_REC_STATE_PIC, IDB_STATE_STOPPED);
        update_controls();
    }
}

void recorder_timer() {
    // Once stopped, the last time shown stays in place.
    if (!recorder.recording && !recorder.playing) return;
    char text[16];
    // The position is taken as milliseconds and cut to whole seconds: 12999 shows as 12.
    std::snprintf(text, sizeof text, "%i", mci_position(RECORDER_ALIAS) / 1000);
    dialog_set_item_text(recorder.dialog, IDC_REC_ELAPSED, text);
}

void recorder_settings() {
    if (dialog_combo_selection(recorder.dialog, IDC_REC_TYPE) == 0) {
        recorder.save_as_mp3 = 0;
        show_wav_setup(recorder.dialog);
    } else {
        recorder.save_as_mp3 = 1;
        show_mp3_setup(recorder.dialog);
    }
}

namespace {

// Saves the take under the chosen name, and converts it when saving as MP3.
void save_take(const char *chosen) {
    DialogWindow d = recorder.dialog;
    TakePaths paths;
    // Checked before the device is asked to save, so a name that is too long leaves no file
    // behind.
    if (!build_take_paths(chosen, recorder.save_as_mp3, paths)) {
        dialog_message_box(d,
                           "Le nom choisi est trop long : le son n'a pas \xe9t\xe9 sauv\xe9.\n"
                           "Choisissez un nom plus court ou un autre dossier.",
                           RECORDER_CAPTION, BUTTONS_OK, ICON_WARNING);
        return;
    }
    // The save dialog asked about the chosen file; the other file of an MP3 save is asked
    // about here, since MCI and the converter both replace what they find.
    if (recorder.save_as_mp3) {
        // The companion is whichever of the two files the user did not pick: choosing the WAV name
        // makes it the MP3, and otherwise it is the WAV. If it still equals the chosen path, no
        // second question is asked.
        const char *companion = same_path(chosen, paths.wav) ? paths.mp3 : paths.wav;
        if (!same_path(chosen, companion) && platform_file_exists(companion)) {
            char question[TAKE_PATH_SIZE + 128];
            build_replace_question(question, sizeof question, companion);
            if (dialog_message_box(d, question, RECORDER_CAPTION, BUTTONS_YES_NO, ICON_QUESTION) !=
                ANSWER_YES)
                return;
        }
    }

    DialogWindow box = open_saving_box(d);
    dialog_repaint(d);
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "save %s \"%s\"", RECORDER_ALIAS, paths.wav);
    const unsigned error = capture_command(command, nullptr, 0, d);
    // Closed before the error is looked at, so the box goes away on both outcomes.
    close_saving_box(box);
    if (error) {
        show_device_error(error, RECORDER_CAPTION);
        return;
    }
    if (!recorder.save_as_mp3) return;

    Mp3Words words;
    build_mp3_words(recorder.mp3_settings, words);
    // The converter reads the WAV just saved, so this must follow a successful save. That WAV is
    // kept beside the MP3.
    const int result = WAVtoMP3(dialog_progress_window(d), paths.wav, paths.mp3, words.count,
                                const_cast<char **>(words.words));
    if (result != SVS_OK) {
        char text[ERROR_TEXT_SIZE + TAKE_PATH_SIZE];
        build_mp3_failure_text(text, sizeof text, result, paths.wav);
        dialog_message_box(d, text, RECORDER_CAPTION, BUTTONS_OK, ICON_WARNING);
    }
}

} // namespace

void recorder_save() {
    DialogWindow d = recorder.dialog;
    // Read again here because the type may have changed without the settings being opened.
    recorder.save_as_mp3 = dialog_combo_selection(d, IDC_REC_TYPE) != 0;
    char name[TAKE_PATH_SIZE] = "";
    const int chosen = recorder.save_as_mp3
                           ? dialog_save_file(d, "MP3 (*.MP3)", "*.MP3", "wav", name, sizeof name)
                           : dialog_save_file(d, "PCM Wave (*.WAV)", "*.wav", "wav", name, sizeof name);
    if (!chosen) return;
    save_take(name);
    if (dialog_is_checked(d, IDC_REC_EJECT)) eject_cd(d);
}

// Closes the take and stops the timer, which would otherwise go on using the dialog.
void recorder_destroyed() {
    close_alias();
    dialog_kill_timer(recorder.dialog, ELAPSED_TIMER);
}

// Returns 1 once the door command succeeds. The two captions tell which step failed, opening the
// device or opening its door.
int eject_cd(DialogWindow owner) {
    close_alias();
    unsigned device = 0;
    unsigned error = capture_cd_open(device);
    char text[ERROR_TEXT_SIZE];
    if (error) {
        capture_error_text(error, text, sizeof text);
        dialog_message_box(owner, text, "MCI_OPEN", BUTTONS_OK, ICON_NONE);
        return 0;
    }
    error = capture_cd_open_door(device);
    if (error) {
        capture_error_text(error, text, sizeof text);
        dialog_message_box(owner, text, "MCI_OPEN 2", BUTTONS_OK, ICON_NONE);
        return 0;
    }
    return 1;
}

} // namespace svs
