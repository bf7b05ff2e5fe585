// The progress text on Windows: the text of a control of the host's dialog.
#include "platform/progress_text.h"

#include <windows.h>

namespace svs {

void platform_set_item_text(SvsProgressWindow window, int id, const char *text) {
    if (!window) return;
    SetDlgItemTextA(window, id, text);
    // The caller converts inside a message handler of this window's thread, so no message loop
    // runs to paint the new text until the conversion is over: paint the control now. Through a
    // full paint, not the control's own quick drawing of a new text: only the end of a paint
    // hands what was drawn to a compositing display (Wine's X11 driver).
    HWND control = GetDlgItem(window, id);
    if (!control) return;
    InvalidateRect(control, nullptr, TRUE);
    UpdateWindow(control);
}

} // namespace svs
