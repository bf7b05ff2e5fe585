// The recorder's dialog services on Windows: user32, the common save dialog and WinHelp.
#include "platform/dialogs.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

#include "platform/win32/module.h"

namespace svs {

namespace {

// Bitmaps are loaded once and kept while the library is loaded: a control shows the bitmap it
// was given, so it must outlive every control that shows it, and the buttons change pictures
// at every record and stop.
struct LoadedBitmap {
    int id;
    HBITMAP bitmap;
};
LoadedBitmap loaded_bitmaps[16];

HBITMAP library_bitmap(int id) {
    for (LoadedBitmap &b : loaded_bitmaps) {
        if (b.bitmap && b.id == id) return b.bitmap;
        if (!b.bitmap) {
            b.bitmap = LoadBitmapA(platform_module_handle(), MAKEINTRESOURCEA(id));
            b.id = id;
            return b.bitmap;
        }
    }
    return LoadBitmapA(platform_module_handle(), MAKEINTRESOURCEA(id));
}

// The pixels of a bitmap as 32-bit top-down BGRA, and a bitmap made of such pixels.
bool bitmap_pixels(HBITMAP bitmap, int &width, int &height, std::vector<RGBQUAD> &pixels) {
    BITMAP info = {};
    if (!GetObjectA(bitmap, sizeof info, &info)) return false;
    width = info.bmWidth;
    height = info.bmHeight;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    pixels.assign(static_cast<size_t>(width) * height, RGBQUAD());
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return lines == height;
}

HBITMAP pixels_bitmap(int width, int height, const std::vector<RGBQUAD> &pixels) {
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBitmap(screen, &format.bmiHeader, CBM_INIT, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

// A button's picture for each of its states, the disabled one greyed, the background (the
// colour of the top left pixel) left transparent. Drawn from a plain bitmap alone, a disabled
// button shows a grey block where its picture was.
struct ButtonPictures {
    int id;
    HIMAGELIST list;
};
ButtonPictures button_pictures[16];

HIMAGELIST button_image_list(int id) {
    for (ButtonPictures &b : button_pictures) {
        if (b.list && b.id == id) return b.list;
        if (b.list) continue;
        int width = 0, height = 0;
        std::vector<RGBQUAD> normal;
        if (!bitmap_pixels(library_bitmap(id), width, height, normal) || normal.empty()) return nullptr;
        const RGBQUAD key = normal[0];
        std::vector<RGBQUAD> grey = normal;
        for (RGBQUAD &p : grey) {
            if (p.rgbRed == key.rgbRed && p.rgbGreen == key.rgbGreen && p.rgbBlue == key.rgbBlue) continue;
            // Light grey of the same brightness order, as disabled text is drawn.
            const int luma = (p.rgbRed * 30 + p.rgbGreen * 59 + p.rgbBlue * 11) / 100;
            const BYTE level = static_cast<BYTE>(140 + luma * 90 / 255);
            p.rgbRed = p.rgbGreen = p.rgbBlue = level;
        }
        HIMAGELIST list = ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, 6, 0);
        if (!list) return nullptr;
        const COLORREF transparent = RGB(key.rgbRed, key.rgbGreen, key.rgbBlue);
        // One image per state of the button: normal, hot, pressed, disabled, default, stylus.
        for (int state = 0; state < 6; state++) {
            // Adding with a mask colour blackens that colour in the bitmap given: a copy each time.
            HBITMAP copy = pixels_bitmap(width, height, state == 3 ? grey : normal);
            ImageList_AddMasked(list, copy, transparent);
            DeleteObject(copy);
        }
        b.id = id;
        b.list = list;
        return list;
    }
    return nullptr;
}

} // namespace

MessageAnswer dialog_message_box(DialogWindow owner, const char *text, const char *caption,
                                 MessageButtons buttons, MessageIcon icon) {
    UINT style = buttons == BUTTONS_YES_NO ? MB_YESNO : MB_OK;
    if (icon == ICON_WARNING) style |= MB_ICONWARNING;
    if (icon == ICON_QUESTION) style |= MB_ICONQUESTION;
    switch (MessageBoxA(owner, text, caption, style)) {
    case IDYES: return ANSWER_YES;
    case IDNO: return ANSWER_NO;
    default: return buttons == BUTTONS_YES_NO ? ANSWER_NO : ANSWER_OK;
    }
}

void dialog_set_item_text(DialogWindow dialog, int id, const char *text) {
    SetDlgItemTextA(dialog, id, text);
}

void dialog_enable_item(DialogWindow dialog, int id, int enabled) {
    EnableWindow(GetDlgItem(dialog, id), enabled ? TRUE : FALSE);
}

int dialog_is_checked(DialogWindow dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void dialog_check(DialogWindow dialog, int id, int checked) {
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void dialog_combo_add(DialogWindow dialog, int id, const char *text) {
    SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

void dialog_combo_select(DialogWindow dialog, int id, int index) {
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int dialog_combo_selection(DialogWindow dialog, int id) {
    const LRESULT index = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

void dialog_set_button_picture(DialogWindow dialog, int id, int bitmap) {
    SendDlgItemMessageA(dialog, id, BM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(library_bitmap(bitmap)));
    // The common controls of the library's manifest draw the picture from an image list when
    // it has one, with a proper disabled picture; older ones keep to the bitmap.
    BUTTON_IMAGELIST pictures = {};
    pictures.himl = button_image_list(bitmap);
    pictures.margin.left = 4;
    pictures.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
    if (pictures.himl) SendDlgItemMessageA(dialog, id, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&pictures));
}

void dialog_set_static_picture(DialogWindow dialog, int id, int bitmap) {
    SendDlgItemMessageA(dialog, id, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(library_bitmap(bitmap)));
}

void dialog_set_window_icon(DialogWindow dialog, int icon) {
    // The large form is the one the class icon was; the small one is the resource's own image
    // of that size, which the system took from the class icon's resource before.
    HICON large = LoadIconA(platform_module_handle(), MAKEINTRESOURCEA(icon));
    HICON small = static_cast<HICON>(LoadImageA(platform_module_handle(), MAKEINTRESOURCEA(icon), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                LR_SHARED));
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small ? small : large));
}

void dialog_repaint(DialogWindow dialog) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void dialog_screen_size(int &width, int &height) {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
}

void dialog_window_size(DialogWindow window, int &width, int &height) {
    RECT r = {};
    GetWindowRect(window, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

void dialog_move(DialogWindow window, int left, int top) {
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void dialog_start_timer(DialogWindow dialog, int id, int period_ms) {
    SetTimer(dialog, static_cast<UINT_PTR>(id), static_cast<UINT>(period_ms), nullptr);
}

void dialog_kill_timer(DialogWindow dialog, int id) {
    KillTimer(dialog, static_cast<UINT_PTR>(id));
}

void dialog_end(DialogWindow dialog, int result) {
    EndDialog(dialog, result);
}

int dialog_save_file(DialogWindow owner, const char *filter_name, const char *filter_pattern,
                     const char *default_extension, char *name, size_t size) {
    // The filter is pairs of texts, each ending with a NUL, and one more NUL after the last.
    char filter[128] = {};
    const size_t name_length = std::strlen(filter_name);
    const size_t pattern_length = std::strlen(filter_pattern);
    if (name_length + pattern_length + 3 > sizeof filter) return 0;
    std::memcpy(filter, filter_name, name_length);
    std::memcpy(filter + name_length + 1, filter_pattern, pattern_length);

    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = static_cast<DWORD>(size);
    ofn.lpstrDefExt = default_extension;
    // The prompt: a take must never replace a file the user did not mean to lose.
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    return GetSaveFileNameA(&ofn) ? 1 : 0;
}

void dialog_show_help(DialogWindow owner, const char *help_file, int context) {
    WinHelpA(owner, help_file, HELP_CONTEXT, static_cast<ULONG_PTR>(context));
}

SvsProgressWindow dialog_progress_window(DialogWindow dialog) { return dialog; }

} // namespace svs
