#include "platform/platform.h"

// Placeholder until the platform layer lands.
namespace svs {
int platform_set_thread_priority(ThreadPriority) { return 1; }
ThreadPriority platform_get_thread_priority() { return PRIORITY_NORMAL; }
void platform_set_item_text(SvsProgressWindow window, int id, const char *text) {
    if (window && window->set_item_text) window->set_item_text(window->context, id, text);
}
} // namespace svs
