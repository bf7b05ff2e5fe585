// The recorder's window layer on Windows: WAVrec, and the dialog procedures that hand the
// messages of the dialogs of the library's resources to the recorder.
#include <windows.h>
#include <mmsystem.h>

#include "platform/call_lock.h"
#include "platform/win32/module.h"
#include "recorder/recorder.h"
#include "recorder/resource_ids.h"
#include "svsound.h"

namespace svs {

namespace {

INT_PTR CALLBACK recorder_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    recorder.dialog = window;
    switch (message) {
    case WM_INITDIALOG: recorder_start(window); return TRUE;
    case WM_COMMAND:
        if (HIWORD(wparam) != BN_CLICKED) return FALSE;
        switch (LOWORD(wparam)) {
        case IDC_REC_RECORD: recorder_record(); return TRUE;
        case IDC_REC_STOP: recorder_stop(); return TRUE;
        case IDC_REC_SETTINGS: recorder_settings(); return TRUE;
        case IDC_REC_SAVE: recorder_save(); return TRUE;
        case IDC_REC_QUIT: EndDialog(window, 1); return TRUE;
        default: return FALSE;
        }
    case MM_MCINOTIFY: recorder_notify(); return TRUE;
    case WM_TIMER:
        if (wparam != ELAPSED_TIMER) return FALSE;
        recorder_timer();
        return TRUE;
    case WM_DESTROY: recorder_destroyed(); return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK wav_setup_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: wav_setup_start(window); return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            wav_setup_ok(window);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(window, 0);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK mp3_setup_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: mp3_setup_start(window); return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: mp3_setup_ok(window); return TRUE;
        case IDCANCEL: EndDialog(window, 0); return TRUE;
        case IDC_MP3_HELP:
            if (HIWORD(wparam) == BN_CLICKED) mp3_setup_help(window);
            return FALSE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

INT_PTR CALLBACK saving_proc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

} // namespace

void show_wav_setup(DialogWindow owner) {
    DialogBoxParamA(platform_module_handle(), MAKEINTRESOURCEA(IDD_WAV_SETUP), owner,
                    wav_setup_proc, 0);
}

void show_mp3_setup(DialogWindow owner) {
    DialogBoxParamA(platform_module_handle(), MAKEINTRESOURCEA(IDD_MP3_SETUP), owner,
                    mp3_setup_proc, 0);
}

DialogWindow open_saving_box(DialogWindow owner) {
    HWND box = CreateDialogParamA(platform_module_handle(), MAKEINTRESOURCEA(IDD_SAVING), owner,
                                  saving_proc, 0);
    // The save runs before any message loop could paint the box: paint it now, or it shows
    // as an empty frame while the take is written.
    if (box) UpdateWindow(box);
    return box;
}

void close_saving_box(DialogWindow box) {
    if (box) DestroyWindow(box);
}

} // namespace svs

extern "C" SVSOUND_API int WAVrec(int /*reserved*/, const char *help_file) {
    // The recorder's dialog state and its MCI alias are the module's: a call from another
    // thread waits until the dialog is closed. The conversion of the take runs in a context of
    // its own and takes no lock.
    svs::CallLock lock;
    // One recorder at a time. A second call on this thread while the dialog is open (a timer
    // or another message the host handles inside the recorder's message loop) would reopen the
    // device under the recorder's alias and leave the first recorder with a closed device: it
    // is refused, and changes nothing.
    if (svs::recorder.open) return 0;
    svs::recorder.open = 1;
    svs::recorder_prepare(help_file);
    // The library's manifest asks for the common controls that draw a button's picture beside
    // its text; it holds for the dialogs of this call only, not for the host's own windows.
    ACTCTXA context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.hModule = svs::platform_module_handle();
    context.lpResourceName = MAKEINTRESOURCEA(2); // the resource id of a DLL's manifest
    HANDLE activation = CreateActCtxA(&context);
    ULONG_PTR cookie = 0;
    const bool active = activation != INVALID_HANDLE_VALUE && ActivateActCtx(activation, &cookie);
    DialogBoxParamA(svs::platform_module_handle(), MAKEINTRESOURCEA(IDD_RECORDER), nullptr,
                    svs::recorder_proc, 0);
    if (active) DeactivateActCtx(0, cookie);
    if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
    svs::recorder_finish();
    svs::recorder.open = 0;
    return 0;
}
