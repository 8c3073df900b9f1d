#include <windows.h>

#include "ui/dialog_controls.h"

namespace {
using DpiForWindowFn = UINT(WINAPI*)(HWND);

HFONT dialogFont(HFONT& font, int dpi) {
    if (!font)
        font = CreateFontW(-MulDiv(15, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    return font;
}

HWND makeCtl(const DlgCtx& ctx, HFONT font, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
             int width, int height, int id, DWORD exStyle) {
    const CtlRect r = scaleCtl({x, y, width, height}, ctx.dpi);
    HWND h = CreateWindowExW(exStyle, cls, text, style | WS_CHILD | WS_VISIBLE, r.x, r.y, r.width, r.height,
                             static_cast<HWND>(ctx.parent), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             static_cast<HINSTANCE>(ctx.instance), nullptr);
    // Sent even to a control that was not made: it does nothing then.
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return h;
}
}  // namespace

int dialogDpi(void* hwnd) {
    static const auto fn = reinterpret_cast<DpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (!fn || !hwnd) return 96;
    const UINT dpi = fn(static_cast<HWND>(hwnd));
    return dpi ? static_cast<int>(dpi) : 96;
}

void* reportDlgCtl(const DlgCtx& ctx, const wchar_t* cls, const wchar_t* text, std::uint32_t style, int x, int y,
                   int width, int height, int id, std::uint32_t exStyle) {
    static HFONT font = nullptr;   // kept for the rest of the run
    return makeCtl(ctx, dialogFont(font, ctx.dpi), cls, text, style, x, y, width, height, id, exStyle);
}

void* retroDlgCtl(const DlgCtx& ctx, const wchar_t* cls, const wchar_t* text, std::uint32_t style, int x, int y,
                  int width, int height, int id) {
    static HFONT font = nullptr;
    return makeCtl(ctx, dialogFont(font, ctx.dpi), cls, text, style, x, y, width, height, id, WS_EX_LEFT);
}

std::wstring windowText(void* control) {
    HWND h = static_cast<HWND>(control);
    const int n = GetWindowTextLengthW(h);
    std::wstring s(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) {
        const int got = GetWindowTextW(h, s.data(), n + 1);
        s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return s;
}

namespace {
constexpr COLORREF dlgBack = RGB(0x20, 0x21, 0x24), dlgText = RGB(0xE8, 0xEA, 0xED);
constexpr COLORREF dlgEditBack = RGB(0x2D, 0x2E, 0x31), dlgEditText = RGB(0xF1, 0xF3, 0xF4);

HBRUSH backBrush() {
    static HBRUSH b = CreateSolidBrush(dlgBack);
    return b;
}
HBRUSH editBrush() {
    static HBRUSH b = CreateSolidBrush(dlgEditBack);
    return b;
}
}  // namespace

void* darkDialogColours(unsigned msg, void* hdc) {
    HDC dc = static_cast<HDC>(hdc);
    switch (msg) {
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            SetTextColor(dc, dlgEditText);
            SetBkColor(dc, dlgEditBack);
            return editBrush();
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            SetTextColor(dc, dlgText);
            SetBkColor(dc, dlgBack);
            return backBrush();
        default: return nullptr;
    }
}

void* darkDialogOpen(const wchar_t* cls, void* proc, const std::wstring& title, void* owner, int width, int height,
                     DlgCtx& ctx) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(proc);
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    wc.hbrBackground = backBrush();
    wc.lpszClassName = cls;
    editBrush();
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    const int dpi = owner ? dialogDpi(owner) : 96;
    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT r{0, 0, mulDiv(width, dpi, 96), mulDiv(height, dpi, 96)};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(static_cast<HWND>(owner), &around);
    const int x = (around.left + around.right - w) / 2, y = (around.top + around.bottom - h) / 2;
    HWND dlg = CreateWindowExW(0, cls, title.c_str(), style, x, y, w, h, static_cast<HWND>(owner), nullptr, inst,
                               nullptr);
    ctx.dpi = dpi;
    ctx.instance = inst;
    ctx.parent = dlg;
    return dlg;
}
