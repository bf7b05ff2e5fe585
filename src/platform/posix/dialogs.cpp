// The recorder's dialog services where there is no window system yet: message boxes go to the
// standard error stream and take their default answer (OK, or No, which changes nothing), and
// the control calls have no window to act on.
#include "platform/dialogs.h"

#include <cstdio>

namespace svs {

MessageAnswer dialog_message_box(DialogWindow, const char *text, const char *caption,
                                 MessageButtons buttons, MessageIcon) {
    std::fprintf(stderr, "%s%s%s\n", caption && *caption ? caption : "",
                 caption && *caption ? ": " : "", text);
    return buttons == BUTTONS_YES_NO ? ANSWER_NO : ANSWER_OK;
}

void dialog_set_item_text(DialogWindow, int, const char *) {}
void dialog_enable_item(DialogWindow, int, int) {}
int dialog_is_checked(DialogWindow, int) { return 0; }
void dialog_check(DialogWindow, int, int) {}
void dialog_combo_add(DialogWindow, int, const char *) {}
void dialog_combo_select(DialogWindow, int, int) {}
int dialog_combo_selection(DialogWindow, int) { return -1; }
void dialog_set_button_picture(DialogWindow, int, int) {}
void dialog_set_static_picture(DialogWindow, int, int) {}
void dialog_set_window_icon(DialogWindow, int) {}
void dialog_repaint(DialogWindow) {}

void dialog_screen_size(int &width, int &height) {
    width = 0;
    height = 0;
}

void dialog_window_size(DialogWindow, int &width, int &height) {
    width = 0;
    height = 0;
}

void dialog_move(DialogWindow, int, int) {}
void dialog_start_timer(DialogWindow, int, int) {}
void dialog_kill_timer(DialogWindow, int) {}
void dialog_end(DialogWindow, int) {}

int dialog_save_file(DialogWindow, const char *, const char *, const char *, char *, size_t) {
    return 0;
}

void dialog_show_help(DialogWindow, const char *, int) {}

// A progress record belongs to a host; the recorder has none to give here.
SvsProgressWindow dialog_progress_window(DialogWindow) { return nullptr; }

} // namespace svs
