// The two setup dialogs of the recorder: the recording format (WAV setup) and the words of the
// MP3 conversion (MP3 setup).
#include "recorder/recorder.h"

#include <cstdio>

#include "platform/sound_capture.h"
#include "recorder/resource_ids.h"

namespace svs {

namespace {

// Entry and value pair by position: entry 8, "128", stands for bitrate_values[8], which is 128. A
// bitrate added, removed or moved in one array must change in the other as well, and the
// preselected index in mp3_setup_start follows the same order.
const char *const bitrate_entries[] = {"32",  "40",  "48",  "56",  "64",  "80",  "96",
                                       "112", "128", "160", "192", "224", "256", "320"};
const int bitrate_values[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const char *const rate_entries[] = {"48 000 Hz", "44 100 Hz", "32 000 Hz",
                                    "24 000 Hz", "22 050 Hz", "16 000 Hz",
                                    "12 000 Hz", "11 025 Hz", " 8 000 Hz"};

// Sends "status Sorvel32Rec WHAT"; 0 on success, with the answer.
unsigned status(const char *what, char (&answer)[STATUS_ANSWER_SIZE]) {
    char command[64];
    // The longest query here, with samplespersec, makes 32 characters, so the 64 bytes hold it
    // with its terminator.
    std::snprintf(command, sizeof command, "status %s %s", RECORDER_ALIAS, what);
    return capture_command(command, answer, sizeof answer, nullptr);
}

} // namespace

// Preselects the buttons from the format of the take open on the device. Only a failed channel
// query shows a message and leaves mono and stereo both unchecked; the other two queries fall back
// silently to 16 bits and 44100 Hz.
void wav_setup_start(DialogWindow dialog) {
    char answer[STATUS_ANSWER_SIZE];
    const unsigned error = status("channels", answer);
    if (error) {
        char text[ERROR_TEXT_SIZE];
        capture_error_text(error, text, sizeof text);
        dialog_message_box(recorder.dialog, text, RECORDER_CAPTION, BUTTONS_OK, ICON_WARNING);
    } else {
        dialog_check(dialog, answer[0] == '1' ? IDC_WAV_MONO : IDC_WAV_STEREO, 1);
    }

    const int eight = status("bitspersample", answer) == 0 && answer[0] == '8';
    dialog_check(dialog, eight ? IDC_WAV_8BITS : IDC_WAV_16BITS, 1);

    int rate = IDC_WAV_44100;
    if (status("samplespersec", answer) == 0) {
        // The leading digits are enough to tell the offered rates apart: 11025 and 22050 by the
        // first, 48000 from 44100 by the second. Any other answer keeps 44100.
        if (answer[0] == '1') rate = IDC_WAV_11025;
        else if (answer[0] == '2') rate = IDC_WAV_22050;
        else if (answer[0] == '4' && answer[1] == '8') rate = IDC_WAV_48000;
    }
    dialog_check(dialog, rate, 1);
    center_window(dialog, 0);
}

// Reads the buttons by elimination: 16 bits, stereo and 48000 Hz are what remains when no other
// button of their group is checked.
void wav_setup_ok(DialogWindow dialog) {
    const uint32_t bits = dialog_is_checked(dialog, IDC_WAV_8BITS) ? 8 : 16;
    const uint32_t channels = dialog_is_checked(dialog, IDC_WAV_MONO) ? 1 : 2;
    uint32_t rate = 48000;
    if (dialog_is_checked(dialog, IDC_WAV_11025)) rate = 11025;
    else if (dialog_is_checked(dialog, IDC_WAV_22050)) rate = 22050;
    else if (dialog_is_checked(dialog, IDC_WAV_44100)) rate = 44100;

    // open_take starts from an empty file, so a take that has a length is given up only after a
    // yes. On a no, the take and its format stay as they were, and the dialog closes all the same.
    if (mci_length(RECORDER_ALIAS) == 0 ||
        dialog_message_box(dialog, "Effacer le son en m\xe9moire ?", RECORDER_CAPTION,
                           BUTTONS_YES_NO, ICON_QUESTION) == ANSWER_YES)
        open_take(channels, rate, bits);
    dialog_end(dialog, 0);
}

void mp3_setup_start(DialogWindow dialog) {
    dialog_set_item_text(dialog, IDC_MP3_PRIVATE, "Marquer comme priv\xe9");
    dialog_set_item_text(dialog, IDC_MP3_COPYRIGHT, "Marquer comme copyright");
    dialog_set_item_text(dialog, IDC_MP3_SWAP, "Echanger les canaux");
    dialog_set_item_text(dialog, IDC_MP3_BITRATE_LBL, "Vitesse:");
    dialog_set_item_text(dialog, IDC_MP3_RATE_LBL, "Echantillonage:");
    dialog_set_item_text(dialog, IDC_MP3_LEFT_MONO, "Gauche mono:");
    dialog_set_item_text(dialog, IDC_MP3_RIGHT_MONO, "Droit mono:");
    for (const char *entry : rate_entries) dialog_combo_add(dialog, IDC_MP3_RATE, entry);
    // Index 1 is "44 100 Hz" and index 8 below is "128", the bitrate of MP3_SETTINGS_DEFAULT.
    // These starting choices are fixed, not read from recorder.mp3_settings.
    dialog_combo_select(dialog, IDC_MP3_RATE, 1);
    for (const char *entry : bitrate_entries) dialog_combo_add(dialog, IDC_MP3_BITRATE, entry);
    dialog_combo_select(dialog, IDC_MP3_BITRATE, 8);
    dialog_check(dialog, IDC_MP3_16BITS, 1);
    dialog_check(dialog, IDC_MP3_STEREO, 1);
    center_window(dialog, 0);
}

// Collects the choices in a local that starts at zero and stores it in one assignment. Stereo has
// no field of its own: it is the case where the three mono fields are 0.
void mp3_setup_ok(DialogWindow dialog) {
    Mp3Settings s = {};
    s.mono = dialog_is_checked(dialog, IDC_MP3_MONO);
    s.right_mono = dialog_is_checked(dialog, IDC_MP3_RIGHT_MONO);
    s.left_mono = dialog_is_checked(dialog, IDC_MP3_LEFT_MONO);
    s.copyright_flag = dialog_is_checked(dialog, IDC_MP3_COPYRIGHT);
    s.swap = dialog_is_checked(dialog, IDC_MP3_SWAP);
    s.private_flag = dialog_is_checked(dialog, IDC_MP3_PRIVATE);
    const int index = dialog_combo_selection(dialog, IDC_MP3_BITRATE);
    // An index outside the table, such as a negative one, gives bitrate 0 instead of a read past
    // the array.
    s.bitrate_kbps = index >= 0 && index < static_cast<int>(sizeof bitrate_values / sizeof bitrate_values[0])
                         ? bitrate_values[index]
                         : 0;
    recorder.mp3_settings = s;
    dialog_end(dialog, 1);
}

void mp3_setup_help(DialogWindow dialog) {
    dialog_show_help(dialog, recorder.help_file, SVS_HELP_CONTEXT_MP3);
}

} // namespace svs
