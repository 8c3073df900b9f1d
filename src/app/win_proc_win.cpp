// The one window procedure of every top-level window and its window class.
// For now it paints a window through its surface, follows size changes, runs
// the tick on a main window's timer when the loop does not, hands a main
// window's close to the close sequence and closes the Win with its window;
// input and the custom frame come with the rest of the shell.
#include <windows.h>

#include "app/main_loop.h"
#include "app/paint.h"
#include "app/windows.h"
#include "core/hang_watch.h"
#include "ui/primitives.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    if (Win* w = winOf(hwnd)) {
        w->createTarget();
        if (w->target) paintWin(*w);
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK winProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    hangWatch().beat();
    switch (msg) {
        case WM_TIMER:
            // While a modal loop (a move, a menu, a message box) holds the thread.
            if (wp == tickTimerId && !inTick && shellTickMs() - lastTickStart > 32) runTick();
            return 0;
        case WM_CLOSE:
            if (Win* w = winOf(hwnd); w && w->main) {
                closeMainWindow(hwnd);
                return 0;
            }
            break;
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
