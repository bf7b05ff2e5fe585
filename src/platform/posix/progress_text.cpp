// The progress text where there is no window system: handed to the host's callback.
#include "platform/progress_text.h"

namespace svs {

void platform_set_item_text(SvsProgressWindow window, int id, const char *text) {
    if (window && window->set_item_text) window->set_item_text(window->context, id, text);
}

} // namespace svs
