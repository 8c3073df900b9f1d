// The one window procedure of every top-level window and its window class.
// For now it paints a window through its surface, follows size changes and
// closes the Win with its window; input, the custom frame and the timers come
// with the rest of the shell.
#include <windows.h>

#include "app/windows.h"
#include "ui/render_win.h"

namespace {

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    if (Win* w = winOf(hwnd)) {
        w->createTarget();
        if (w->target) {
            // FIXME: the window painters draw here; until then the window
            // shows its background.
            w->target->BeginDraw();
            w->target->Clear(D2D1::ColorF(0x202124));
            const HRESULT hr = w->target->EndDraw();
            w->present(static_cast<std::int32_t>(hr), {}, true);
            w->fullRedraw = 0;
        }
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK winProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT:
            paint(hwnd);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SIZE:
            if (Win* w = winOf(hwnd)) w->resize(LOWORD(lp), HIWORD(lp));
            break;
        case WM_DESTROY:
            if (Win* w = winOf(hwnd)) {
                const bool wasMain = w->main != 0;
                w->close();
                if (wasMain && !mainWin()) PostQuitMessage(0);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool registerWinClass() {
    static bool done = false;
    if (done) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = winProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.lpszClassName = winClassName;
    done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return done;
}
