/*
 * Keeps the records of the program's windows and runs their basic life: creation, a plain
 * painting, resizing, closing and deletion. openWin puts a record into winList, winProc finds it
 * again by its handle for each message, and WM_DESTROY takes it out and deletes it, so a Win
 * pointer must not be used after that. A message that comes while CreateWindowExW still runs finds
 * no record, since hwnd is stored only after the call.
 */
#include "app/shell_pending.h"

#include <d2d1_1.h>

#include <algorithm>
#include <set>

#include "app/main_loop.h"
#include "core/hang_watch.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

std::vector<Win*> winList;
bool layoutDirty = false;

namespace {
std::set<const Win*> mainWins;

Win* winOf(HWND h) {
    for (Win* w : winList)
        if (w->hwnd == h) return w;
    return nullptr;
}

void paint(Win& w) {
    w.createTarget();
    if (!w.target) return;
    w.target->BeginDraw();
    RECT rc{};
    GetClientRect(static_cast<HWND>(w.hwnd), &rc);
    // Turns client pixels into units of 1/96 inch: at 144 dpi, 1500 pixels become 1000.
    const float scale = 96.0f / w.dpi;
    w.fill({0, 0, rc.right * scale, rc.bottom * scale}, th::bg, 1);
    drawText(w, L"Vantrel Dovarin 0.99.1", {16, 12, 600, 40}, th::text, uiBold ? uiBold : uiText, 0);
    const HRESULT hr = w.target->EndDraw();
    w.present(hr, {}, true);
}
}  // namespace

HWND openWin(bool main, const RECT& rect, bool maximised, int kind, const wchar_t* title) {
    Win* w = new Win();
    w->kind = kind;
    w->dpi = 96;
    w->fullRedraw = true;
    winList.push_back(w);
    if (main) mainWins.insert(w);
    HWND h = CreateWindowExW(0, L"VantrelDovarinWin", title ? title : L"Vantrel Dovarin",
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    w->hwnd = h;
    if (h) {
        w->dpi = static_cast<float>(GetDpiForWindow(h) ? GetDpiForWindow(h) : 96);
        ShowWindow(h, maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        UpdateWindow(h);
    }
    return h;
}

bool winIsMain(const Win& w) { return mainWins.count(&w) != 0; }
bool layoutLoad() { return false; }
bool layoutSave() {
    layoutDirty = false;
    return true;
}

void invalidateAll() {
    // InvalidateRect takes a null handle as every window on the desktop, so a record without a
    // window is passed over.
    for (Win* w : winList)
        if (w->hwnd) InvalidateRect(static_cast<HWND>(w->hwnd), nullptr, FALSE);
}

void redrawDecision() {}
void CALLBACK caretTimer(HWND, UINT, UINT_PTR, DWORD) {}

LRESULT CALLBACK winProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    hangWatch().beat();
    Win* w = winOf(hwnd);
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        if (w) paint(*w);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_TIMER:
        // inTick keeps a timer message handled inside a tick from starting another; a gap of
        // exactly 32 is still too short, 33 runs one.
        if (wp == 31249 && !inTick && shellTickMs() - lastTickStart > 32) runTick();
        return 0;
    case WM_SIZE:
        if (w && w->target) w->resize(LOWORD(lp), HIWORD(lp));
        return 0;
    case WM_CLOSE:
        // A main window's close is handed to closeMainWindow; another window goes on to
        // DefWindowProcW, which answers WM_CLOSE by destroying it.
        if (w && winIsMain(*w)) {
            closeMainWindow(hwnd);
            return 0;
        }
        break;
    case WM_DESTROY:
        if (w) {
            w->releaseDevice();
            // winOf took w from winList, so find cannot miss; both containers must drop the
            // pointer before the delete.
            winList.erase(std::find(winList.begin(), winList.end(), w));
            mainWins.erase(w);
            delete w;
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}
