// The text of a control of the host's progress window.
#pragma once

#include "svsound.h"

namespace svs {

// Sets the text of control id of a dialog window (the progress window) and has it shown at
// once: a conversion runs inside its caller's message handler, with no message loop to paint
// the control. A null window does nothing.
void platform_set_item_text(SvsProgressWindow window, int id, const char *text);

} // namespace svs
