// The screen side of the colour picker: a pixel of the screen, copied from
// the screen's device context into a one-pixel bitmap of our own.
#include <windows.h>

#include <string>

#include "ui/color_edit.h"
#include "ui/text_table.h"

std::int32_t screenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    std::int32_t rgb = 0;
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 1;
    // A negative height asks for rows from the top down; with a single row the pixel comes first
    // either way.
    bi.bmiHeader.biHeight = -1;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The bitmap owns the memory behind bits, so the pixel has to be read before DeleteObject.
    HBITMAP dib = mem ? CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(mem, dib);
        if (BitBlt(mem, 0, 0, 1, 1, screen, x, y, SRCCOPY)) {
            // GDI may still hold the copy in its batch; without the flush the direct read could
            // come too early.
            GdiFlush();
            rgb = static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(bits) & 0xFFFFFF);   // BGRA: 0xRRGGBB
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(mem, old);
    }
    if (dib) DeleteObject(dib);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return rgb;
}

namespace {

HWND pickerWnd = nullptr;
HHOOK mouseHook = nullptr;

// Windows runs a low-level hook on the thread that installed it and holds the mouse event until it
// returns, so the work here must stay short. Returning 1 consumes the event; everything else goes
// on down the chain.
LRESULT CALLBACK eyeDropHook(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto* ev = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        const MouseEvent e = message == WM_MOUSEMOVE     ? MouseEvent::Move
                             : message == WM_LBUTTONDOWN ? MouseEvent::LeftDown
                             : message == WM_LBUTTONUP   ? MouseEvent::LeftUp
                                                         : MouseEvent::Other;
        if (eyeDropMouse(e, {static_cast<int>(ev->pt.x), static_cast<int>(ev->pt.y)})) return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

void frameWhite(HDC dc, const RECT& r) {
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FrameRect(dc, &r, white);
}

LRESULT CALLBACK eyeTipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT client;
            GetClientRect(h, &client);
            HBRUSH back = CreateSolidBrush(RGB(0x20, 0x21, 0x24));
            FillRect(dc, &client, back);
            DeleteObject(back);
            if (HDC screen = GetDC(nullptr)) {
                // Repeats pixels instead of blending them, so the enlarged ones keep their exact
                // colours.
                SetStretchBltMode(dc, COLORONCOLOR);
                StretchBlt(dc, 6, 6, 60, 60, screen, cursorPoint.x - 5, cursorPoint.y - 5, 11, 11, SRCCOPY);
                ReleaseDC(nullptr, screen);
            }
            // The source is 11 pixels wide with the cursor's at index 5. Enlarged to 60, that one
            // spans about 6 + 5 * 60 / 11 = 33.3 to 38.7, and this frame surrounds it.
            frameWhite(dc, {32, 32, 39, 39});
            const std::int32_t rgb = screenPixel(cursorPoint.x, cursorPoint.y);
            // A COLORREF keeps red in its low byte, the reverse of 0xRRGGBB, so the channels are
            // taken apart and passed singly.
            HBRUSH swatch = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
            const RECT sw{76, 8, 108, 40};
            FillRect(dc, &sw, swatch);
            DeleteObject(swatch);
            frameWhite(dc, sw);
            HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0xE8, 0xEA, 0xED));
            wchar_t hex[8] = L"#";
            // Goes from the highest digit down: for 0x1A73E8, i = 1 shifts by 16 and picks A. The
            // array has just enough room for the sign, six digits and the terminator.
            for (int i = 0; i < 6; ++i) hex[1 + i] = L"0123456789ABCDEF"[(rgb >> (20 - 4 * i)) & 0xF];
            TextOutW(dc, 116, 14, hex, 7);
            const std::wstring hint = tr(L"клик — взять цвет");
            TextOutW(dc, 76, 46, hint.c_str(), static_cast<int>(hint.size()));
            SelectObject(dc, oldFont);
            EndPaint(h, &ps);
            return 0;
        }
        // WM_PAINT fills the whole client area, so a separate erase would merely flicker.
        case WM_ERASEBKGND: return 1;
        case WM_NCHITTEST: return HTTRANSPARENT;
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

// Compares processes, not windows, so any window of the program counts. With no foreground window
// the answer is false.
bool ownAppInFront() {
    DWORD pid = 0;
    HWND fg = GetForegroundWindow();
    return fg && GetWindowThreadProcessId(fg, &pid) && pid == GetCurrentProcessId();
}

// The top bit is set while the key is down, which makes the SHORT negative.
bool altHeld() { return GetAsyncKeyState(VK_MENU) < 0; }

bool ensureWindow() {
    if (pickerWnd) return true;
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = eyeTipProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
        wc.lpszClassName = L"VtlEyeTip";
        // A class that already exists serves as well. After any other failure the flag stays false
        // and the next call tries again.
        registered = RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        if (!registered) return false;
    }
    // Created without WS_VISIBLE, so it stays hidden until placeWindow shows it; WS_EX_NOACTIVATE
    // keeps it from taking the foreground, which ownAppInFront depends on.
    pickerWnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, L"VtlEyeTip",
                                L"", WS_POPUP | WS_BORDER, 0, 0, pickerWidth, pickerHeight, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    return pickerWnd != nullptr;
}

bool windowExists() { return pickerWnd != nullptr; }
void hideWindow() {
    if (pickerWnd) ShowWindow(pickerWnd, SW_HIDE);
}
bool hookInstalled() { return mouseHook != nullptr; }
void installHook() {
    // Thread id 0 covers all threads of the desktop. On failure the handle stays null, so a later
    // call can try again.
    if (!mouseHook) mouseHook = SetWindowsHookExW(WH_MOUSE_LL, eyeDropHook, GetModuleHandleW(nullptr), 0);
}
void removeHook() {
    if (mouseHook) UnhookWindowsHookEx(mouseHook);
    mouseHook = nullptr;
}

// Releasing Alt after it was held alone would open the window menu; a key
// nobody uses pressed and let go in between keeps the menu shut.
void releaseAltQuietly() {
    INPUT in[2]{};
    for (INPUT& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = 0xE8;
    }
    // Both events go in one SendInput call, so no other input can fall between the press and the
    // release.
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

bool cursorPos(ScreenPoint& p) {
    POINT pt;
    if (!GetCursorPos(&pt)) return false;
    p = {static_cast<int>(pt.x), static_cast<int>(pt.y)};
    return true;
}

void crossCursor() { SetCursor(LoadCursorW(nullptr, IDC_CROSS)); }

bool monitorRect(ScreenPoint p, RectI& r) {
    HMONITOR m = MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!m || !GetMonitorInfoW(m, &mi)) return false;
    // Coordinates of the virtual screen, negative on a monitor left of or above the primary one.
    r = {static_cast<std::int32_t>(mi.rcMonitor.left), static_cast<std::int32_t>(mi.rcMonitor.top),
         static_cast<std::int32_t>(mi.rcMonitor.right), static_cast<std::int32_t>(mi.rcMonitor.bottom)};
    return true;
}

void placeWindow(ScreenPoint at) {
    if (!pickerWnd) return;
    SetWindowPos(pickerWnd, HWND_TOPMOST, at.x, at.y, pickerWidth, pickerHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // The magnified pixels change with the cursor, and a move alone need not cause a repaint.
    InvalidateRect(pickerWnd, nullptr, FALSE);
}

}  // namespace

PickerSystem& pickerSystem() {
    // Filled by position, so the order must follow the members of PickerSystem. Several share a
    // signature, and swapping two of those would still compile.
    static PickerSystem s{ownAppInFront, altHeld,     ensureWindow, windowExists, hideWindow,
                          hookInstalled, installHook, removeHook,   releaseAltQuietly, cursorPos,
                          crossCursor,   monitorRect, placeWindow};
    return s;
}
