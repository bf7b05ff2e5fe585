// The recorder's dialogs: message boxes, the controls of its dialogs, pictures, a window timer,
// the save-file dialog and the help call. The dialog templates themselves live in the
// library's resources; these calls act on dialogs already shown.
#pragma once

#include <cstddef>

#include "svsound.h"

#ifdef _WIN32
struct HWND__;
#endif

namespace svs {

// A dialog window: on Windows the HWND itself.
#ifdef _WIN32
typedef HWND__ *DialogWindow;
#else
typedef struct PosixDialog *DialogWindow;
#endif

enum MessageButtons { BUTTONS_OK, BUTTONS_YES_NO };
enum MessageIcon { ICON_NONE, ICON_WARNING, ICON_QUESTION };
enum MessageAnswer { ANSWER_OK, ANSWER_YES, ANSWER_NO };

// A modal message box owned by owner (none when null); returns the button pressed.
MessageAnswer dialog_message_box(DialogWindow owner, const char *text, const char *caption,
                                 MessageButtons buttons, MessageIcon icon);

void dialog_set_item_text(DialogWindow dialog, int id, const char *text);
void dialog_enable_item(DialogWindow dialog, int id, int enabled);
int dialog_is_checked(DialogWindow dialog, int id);
void dialog_check(DialogWindow dialog, int id, int checked);

// Combo boxes: append an entry, select one, and the selected index (-1 when none).
void dialog_combo_add(DialogWindow dialog, int id, const char *text);
void dialog_combo_select(DialogWindow dialog, int id, int index);
int dialog_combo_selection(DialogWindow dialog, int id);

// Pictures from the library's bitmap resources: on a push button, and in a static picture.
void dialog_set_button_picture(DialogWindow dialog, int id, int bitmap);
void dialog_set_static_picture(DialogWindow dialog, int id, int bitmap);
// The icon of the dialog's own window (caption and task switcher, large and small forms) from
// the library's icon resource. The window class is left alone: every dialog and message box
// of the process shares it, and would carry the icon long after the dialog is gone.
void dialog_set_window_icon(DialogWindow dialog, int icon);

// Paints the whole dialog now: handlers that work for long run no message loop meanwhile.
void dialog_repaint(DialogWindow dialog);

// The screen's size and a window's outer size; moving a window keeps its size and z-order.
void dialog_screen_size(int &width, int &height);
void dialog_window_size(DialogWindow window, int &width, int &height);
void dialog_move(DialogWindow window, int left, int top);

// A window timer that sends its ticks to the dialog.
void dialog_start_timer(DialogWindow dialog, int id, int period_ms);
void dialog_kill_timer(DialogWindow dialog, int id);

// Closes a modal dialog with the given result.
void dialog_end(DialogWindow dialog, int result);

// The system's save-file dialog, owned by owner: one filter (its name and pattern), the default
// extension, the read-only box hidden, and a prompt before an existing file is replaced.
// name (of size bytes) holds the initial name and receives the chosen path. 1 when a name was
// chosen, 0 when the user cancelled (or the dialog failed).
int dialog_save_file(DialogWindow owner, const char *filter_name, const char *filter_pattern,
                     const char *default_extension, char *name, size_t size);

// The dialog as the progress window of a conversion (whose control 1023 shows the progress).
SvsProgressWindow dialog_progress_window(DialogWindow dialog);

// Opens the help file at the given context number.
void dialog_show_help(DialogWindow owner, const char *help_file, int context);

} // namespace svs
