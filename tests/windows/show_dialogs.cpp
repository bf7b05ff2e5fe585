// Shows one of the recorder's dialogs from SVsound.dll as a user would see it, with the
// pictures and the texts the dialog procedures set at start, so that its layout can be looked
// at (a screenshot) and checked: every text must fit its control.
//
//   show_dialogs DLL DIALOG_ID [recording] [classic] [bitmaps] [SECONDS]
//
// "classic" leaves the DLL's manifest inactive, as a host that does not activate it would;
// "bitmaps" gives the buttons the plain bitmaps (LoadBitmap) instead of masked icons, to see
// what that looks like.
// Prints the window's screen rectangle ("window L T R B"), then one line per control with its
// id, class, rectangle and text (UTF-8), and "clipped" for each text wider than its control.
// Keeps the dialog on screen for SECONDS (default 3) and returns 1 when a text is clipped.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "recorder/resource_ids.h"

namespace {

HMODULE dll;
bool recording;
bool classic;
bool plain_bitmaps;

HBITMAP picture(int id) { return LoadBitmapW(dll, MAKEINTRESOURCEW(id)); }

// A button's picture as an icon whose mask leaves out the picture's white background: the
// button then draws the picture on its own face colour, and its silhouette when disabled.
HICON button_icon(int id) {
  HBITMAP bmp = static_cast<HBITMAP>(LoadImageW(dll, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  BITMAP bm{};
  if (!bmp || !GetObjectW(bmp, sizeof bm, &bm)) return nullptr;
  const int w = bm.bmWidth, h = bm.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  GetDIBits(dc, bmp, 0, h, bits, &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(bmp);
  const int stride = ((w + 15) / 16) * 2;  // rows of a monochrome bitmap are WORD-aligned
  unsigned char mask_bits[64 * 8] = {};
  auto *px = static_cast<unsigned int *>(bits);
  for (int y = 0; y < h && y < 64; ++y)
    for (int x = 0; x < w && x < 64; ++x) {
      unsigned int &p = px[y * w + x];
      if ((p & 0xffffff) == 0xffffff) {
        mask_bits[y * stride + x / 8] |= 0x80 >> (x % 8);
        p = 0;
      } else {
        p |= 0xff000000u;
      }
    }
  HBITMAP mask = CreateBitmap(w, h, 1, 1, mask_bits);
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

void set_button_picture(HWND dlg, int control, int bitmap) {
  if (plain_bitmaps) {
    SendDlgItemMessageW(dlg, control, BM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(LoadBitmapW(dll, MAKEINTRESOURCEW(bitmap))));
    return;
  }
  SendDlgItemMessageW(dlg, control, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(button_icon(bitmap)));
}

void fill(HWND dlg, int control, const wchar_t *const *items, int count, int selected) {
  for (int i = 0; i < count; ++i) SendDlgItemMessageW(dlg, control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
  SendDlgItemMessageW(dlg, control, CB_SETCURSEL, selected, 0);
}

// What the dialog procedures do at start, as far as what is seen is concerned.
void prepare(HWND dlg, int id) {
  if (id == IDD_RECORDER) {
    SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadIconW(dll, MAKEINTRESOURCEW(IDI_RECORDER))));
    SendMessageW(dlg, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(LoadImageW(dll, MAKEINTRESOURCEW(IDI_RECORDER), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                     LR_SHARED)));
    const wchar_t *types[] = {L"Fichier PCM WAV", L"Fichier MP3"};
    fill(dlg, IDC_REC_TYPE, types, 2, 0);
    SetDlgItemTextW(dlg, IDC_REC_EJECT, L"Ejecter le CD en fin d'enregistrement");
    set_button_picture(dlg, IDC_REC_RECORD, IDB_RECORD);
    set_button_picture(dlg, IDC_REC_SETTINGS, IDB_SETTINGS);
    set_button_picture(dlg, IDC_REC_SAVE, IDB_SAVE);
    set_button_picture(dlg, IDC_REC_QUIT, IDB_QUIT);
    set_button_picture(dlg, IDC_REC_STOP, IDB_STOP);
    SetDlgItemTextW(dlg, IDC_REC_FORMAT, L"44100 kHz, 16 Bits,  st\u00e9r\u00e9o");
    if (recording) {
      SendDlgItemMessageW(dlg, IDC_REC_STATE_PIC, STM_SETIMAGE, IMAGE_BITMAP,
                          reinterpret_cast<LPARAM>(picture(IDB_STATE_RECORDING)));
      SetDlgItemTextW(dlg, IDC_REC_STATE_TEXT, L"Enregistrement ...");
      SetDlgItemTextW(dlg, IDC_REC_ELAPSED, L"127");
      SetDlgItemTextW(dlg, IDC_REC_PROGRESS, L"100.000000 %");
      EnableWindow(GetDlgItem(dlg, IDC_REC_RECORD), FALSE);
      EnableWindow(GetDlgItem(dlg, IDC_REC_SETTINGS), FALSE);
      EnableWindow(GetDlgItem(dlg, IDC_REC_SAVE), FALSE);
      EnableWindow(GetDlgItem(dlg, IDC_REC_STOP), TRUE);
    } else {
      SetDlgItemTextW(dlg, IDC_REC_STATE_TEXT, L"En attente...");
      EnableWindow(GetDlgItem(dlg, IDC_REC_SAVE), FALSE);
    }
  } else if (id == IDD_MP3_SETUP) {
    SetDlgItemTextW(dlg, IDC_MP3_PRIVATE, L"Marquer comme priv\u00e9");
    SetDlgItemTextW(dlg, IDC_MP3_COPYRIGHT, L"Marquer comme copyright");
    SetDlgItemTextW(dlg, IDC_MP3_SWAP, L"Echanger les canaux");
    SetDlgItemTextW(dlg, IDC_MP3_BITRATE_LBL, L"Vitesse:");
    SetDlgItemTextW(dlg, IDC_MP3_RATE_LBL, L"Echantillonage:");
    SetDlgItemTextW(dlg, IDC_MP3_LEFT_MONO, L"Gauche mono:");
    SetDlgItemTextW(dlg, IDC_MP3_RIGHT_MONO, L"Droit mono:");
    const wchar_t *rates[] = {L"48 000 Hz", L"44 100 Hz", L"32 000 Hz", L"24 000 Hz", L"22 050 Hz",
                              L"16 000 Hz", L"12 000 Hz", L"11 025 Hz", L" 8 000 Hz"};
    fill(dlg, IDC_MP3_RATE, rates, 9, 1);
    const wchar_t *bitrates[] = {L"32", L"40", L"48", L"56", L"64", L"80", L"96", L"112", L"128",
                                 L"160", L"192", L"224", L"256", L"320"};
    fill(dlg, IDC_MP3_BITRATE, bitrates, 14, 8);
    CheckDlgButton(dlg, IDC_MP3_16BITS, BST_CHECKED);
    CheckDlgButton(dlg, IDC_MP3_STEREO, BST_CHECKED);
  } else if (id == IDD_WAV_SETUP) {
    CheckDlgButton(dlg, IDC_WAV_STEREO, BST_CHECKED);
    CheckDlgButton(dlg, IDC_WAV_16BITS, BST_CHECKED);
    CheckDlgButton(dlg, IDC_WAV_44100, BST_CHECKED);
  }
}

INT_PTR CALLBACK proc(HWND dlg, UINT msg, WPARAM, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    prepare(dlg, static_cast<int>(lparam));
    return TRUE;
  }
  return FALSE;
}

void print_utf8(const wchar_t *text) {
  char out[1024];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  std::fputs(n > 0 ? out : "?", stdout);
}

// A text fits when its width in the control's font, plus the box of a check or radio button
// and a small margin, is within the control; buttons with a picture also need the picture.
int report(HWND dlg) {
  int clipped = 0;
  HDC dc = GetDC(dlg);
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[64], text[256];
    GetClassNameW(c, cls, 64);
    GetWindowTextW(c, text, 256);
    RECT r;
    GetWindowRect(c, &r);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    HFONT old = static_cast<HFONT>(SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0))));
    SIZE ext{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &ext);
    SelectObject(dc, old);
    int need = ext.cx;
    bool button = _wcsicmp(cls, L"Button") == 0;
    int kind = style & BS_TYPEMASK;
    if (button && kind != BS_GROUPBOX && kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON) need += 18;
    if (button && (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)) {
      need += 8;
      HICON image = reinterpret_cast<HICON>(SendMessageW(c, BM_GETIMAGE, IMAGE_ICON, 0));
      ICONINFO ii{};
      BITMAP bm{};
      if (image && GetIconInfo(image, &ii) && GetObjectW(ii.hbmMask, sizeof bm, &bm)) need += bm.bmWidth;
      if (ii.hbmMask) DeleteObject(ii.hbmMask);
      if (ii.hbmColor) DeleteObject(ii.hbmColor);
    }
    if (button && kind == BS_GROUPBOX) need += 16;
    bool is_text = _wcsicmp(cls, L"Static") == 0 && (style & SS_TYPEMASK) <= SS_RIGHT;
    bool check = (button || is_text) && text[0];
    std::printf("control %d %ls %ld %ld %ld %ld ", GetDlgCtrlID(c), cls, r.left, r.top, r.right, r.bottom);
    print_utf8(text);
    if (check && need > r.right - r.left) {
      std::printf("  clipped (needs %d, has %ld)", need, r.right - r.left);
      ++clipped;
    } else if (check) {
      std::printf("  (needs %d, has %ld)", need, r.right - r.left);
    }
    std::printf("\n");
  }
  ReleaseDC(dlg, dc);
  return clipped;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: show_dialogs DLL DIALOG_ID [recording] [classic] [bitmaps] [SECONDS]\n");
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  if (!dll) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  int id = std::atoi(argv[2]);
  int seconds = 3;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "recording") == 0) recording = true;
    else if (std::strcmp(argv[i], "classic") == 0) classic = true;
    else if (std::strcmp(argv[i], "bitmaps") == 0) plain_bitmaps = true;
    else seconds = std::atoi(argv[i]);
  }

  // The DLL's manifest asks for common controls 6, which draw a picture beside a button's text.
  ACTCTXW actx{};
  actx.cbSize = sizeof actx;
  actx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  actx.hModule = dll;
  actx.lpResourceName = MAKEINTRESOURCEW(2);
  HANDLE ctx = classic ? INVALID_HANDLE_VALUE : CreateActCtxW(&actx);
  ULONG_PTR cookie = 0;
  if (!classic && (ctx == INVALID_HANDLE_VALUE || !ActivateActCtx(ctx, &cookie))) std::printf("no activation context\n");

  HWND dlg = CreateDialogParamW(dll, MAKEINTRESOURCEW(id), nullptr, proc, id);
  if (!dlg) {
    std::fprintf(stderr, "dialog %d: error %lu\n", id, GetLastError());
    return 2;
  }
  RECT wr;
  GetWindowRect(dlg, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  SetWindowPos(dlg, HWND_TOP, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_SHOWWINDOW);
  GetWindowRect(dlg, &wr);
  std::printf("window %ld %ld %ld %ld\n", wr.left, wr.top, wr.right, wr.bottom);
  std::printf("button face %06lx\n", static_cast<unsigned long>(GetSysColor(COLOR_BTNFACE)));
  {
    // The face the system chose for the dialog's font, which Wine may have substituted.
    HDC dc = GetDC(dlg);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    std::printf("font ");
    print_utf8(face);
    std::printf(" height %ld average width %ld\n", tm.tmHeight, tm.tmAveCharWidth);
  }
  int clipped = report(dlg);
  std::fflush(stdout);

  DWORD end = GetTickCount() + 1000u * seconds;
  while (GetTickCount() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    Sleep(20);
  }
  DestroyWindow(dlg);
  return clipped ? 1 : 0;
}
