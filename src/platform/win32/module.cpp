// The library's own module handle, which the system gives at attach.
#include "platform/win32/module.h"

namespace svs {

namespace {
HINSTANCE module_handle = nullptr;
}

HINSTANCE platform_module_handle() {
    return module_handle ? module_handle : GetModuleHandleA(nullptr);
}

} // namespace svs

// The recorder finds its dialogs, bitmaps and icon through the module handle. Nothing else is
// done at attach or detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) svs::module_handle = instance;
    return TRUE;
}
