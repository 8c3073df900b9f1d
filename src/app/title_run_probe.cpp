// Opens every window kind from the main menu, one after the other, for the
// end-to-end test of the title bar and the openers. The main window paints
// its background and title bar, tool windows their background; a press on
// the main window goes to the menu. For each window it reports the window's
// rectangle and where its title text lies, waits for a line on its input
// (the caller takes a screenshot meanwhile) and closes the window. Last, a
// window of one ladder whose market rose 3.2 % since the day open: the shot
// "tab" boxes its tab with the exchange badge and the day-change pill.
// Usage: title_run_probe. Lines out: "SHOT name l t r b tl tt tr tb title"
// (screen pixels: the window, then the title text's box; the window title in
// UTF-8), "DONE"; "FAIL <why>" and
// exit code 1 on a failure.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/layout_tree.h"
#include "app/openers.h"
#include "app/panel_draw.h"
#include "app/title_bar.h"
#include "app/windows.h"
#include "core/globals.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

int fail(const std::string& why) {
    std::printf("FAIL %s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

float scaleOf(const Win& w) { return 96.0f / (w.dpi > 0 ? w.dpi : 96.0f); }

constexpr RectF toolTitleBox{12, 8, 612, 38};

std::wstring windowTitle(HWND h) {
    wchar_t text[256] = {};
    GetWindowTextW(h, text, 256);
    return text;
}

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    if (Win* w = winOf(hwnd)) {
        w->createTarget();
        if (w->target) {
            w->target->BeginDraw();
            RECT rc{};
            GetClientRect(hwnd, &rc);
            const float s = scaleOf(*w);
            w->fill({0, 0, rc.right * s, rc.bottom * s}, th::bg, 1);
            if (w->kind == tradingWin)
                drawTitleBar(*w, static_cast<int>(rc.right * s));
            if (w->kind == tradingWin && !w->main && w->tree && !w->tree->isSplit) {
                w->tree->rect = {0, static_cast<float>(titleBarHeight(*w)), rc.right * s, rc.bottom * s};
                drawPanel(*w, *w->tree);
            }
            else
                drawText(*w, windowTitle(hwnd), toolTitleBox, th::text, uiBold, alignLeading);
            const HRESULT hr = w->target->EndDraw();
            w->present(static_cast<std::int32_t>(hr), {}, true);
            w->fullRedraw = 0;
        }
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK probeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT:
            paint(hwnd);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_SIZE:
            if (Win* w = winOf(hwnd)) w->resize(LOWORD(lp), HIWORD(lp));
            break;
        case WM_LBUTTONDOWN:
            if (Win* w = winOf(hwnd); w && w->main) {
                const float s = scaleOf(*w);
                menuClick(*w, static_cast<short>(LOWORD(lp)) * s, static_cast<short>(HIWORD(lp)) * s);
            }
            return 0;
        case WM_DESTROY:
            if (Win* w = winOf(hwnd)) w->close();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump(DWORD ms) {
    const DWORD until = GetTickCount() + ms;
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(20);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
}

// The title text's box in screen pixels: in the main window the program's
// name on the title bar, in a secondary trading window the caption text of
// its one tab, in a tool window the system caption above the client area.
RECT titleBox(const Win& w) {
    HWND h = static_cast<HWND>(w.hwnd);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    const float px = w.dpi / 96.0f;
    auto box = [&](const RectF& r) {
        return RECT{origin.x + static_cast<LONG>(r.left * px), origin.y + static_cast<LONG>(r.top * px),
                    origin.x + static_cast<LONG>(r.right * px), origin.y + static_cast<LONG>(r.bottom * px)};
    };
    if (w.kind == tradingWin && w.main) return box({32, 0, 190, 30});
    if (w.kind == tradingWin) return box(titleTextRect(w));
    return box(toolTitleBox);
}

// The caller answers "again" when the picture does not show the window yet:
// the window is then drawn whole once more and reported again.
bool report(const char* name, Win& w, const RectF* box = nullptr) {
    HWND h = static_cast<HWND>(w.hwnd);
    if (!IsWindowVisible(h)) return false;
    pump(800);
  again:
    RECT r{};
    GetWindowRect(h, &r);
    RECT t = titleBox(w);
    if (box) {
        POINT origin{0, 0};
        ClientToScreen(h, &origin);
        const float px = w.dpi / 96.0f;
        t = {origin.x + static_cast<LONG>(box->left * px), origin.y + static_cast<LONG>(box->top * px),
             origin.x + static_cast<LONG>(box->right * px), origin.y + static_cast<LONG>(box->bottom * px)};
    }
    const std::wstring title = windowTitle(h);
    std::string utf8(title.size() * 4 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, title.c_str(), static_cast<int>(title.size()), utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::printf("SHOT %s %ld %ld %ld %ld %ld %ld %ld %ld %s\n", name, r.left, r.top, r.right, r.bottom, t.left,
                t.top, t.right, t.bottom, utf8.c_str());
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    if (std::strncmp(line, "again", 5) == 0) {
        w.fullRedraw = 1;
        InvalidateRect(h, nullptr, FALSE);
        pump(1000);
        goto again;
    }
    return true;
}

}  // namespace

int wmain() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    registerThemeSlots();
    if (!startRender()) return fail("no render factories");
    makeFixedFormats();
    settings::values.gpumon = false;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = probeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = winClassName;
    if (!RegisterClassExW(&wc)) return fail("no window class");

    if (!openWin(true, {80, 60, 1500, 940}, false, tradingWin, nullptr)) return fail("no main window");
    Win* m = mainWin();
    pump(500);
    if (!report("main", *m)) return fail("main window not shown");

    struct Item {
        int index;
        const char* name;
    };
    const Item items[] = {{0, "settings"}, {1, "fin"},  {2, "deals"},   {3, "limits"}, {5, "screener"},
                          {6, "history"},  {7, "watch"}, {9, "notices"}, {10, "retro"}, {11, "news"}};
    for (const Item& it : items) {
        const std::size_t before = winList.size();
        const RectF r = menuItemRect(it.index);
        const float px = m->dpi / 96.0f;
        const int x = static_cast<int>((r.left + r.right) / 2 * px), y = static_cast<int>((r.top + r.bottom) / 2 * px);
        SendMessageW(static_cast<HWND>(m->hwnd), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        if (winList.size() != before + 1) return fail(std::string("the menu opened no window for ") + it.name);
        Win* w = winList.back();
        if (!report(it.name, *w)) return fail(std::string("not shown: ") + it.name);
        DestroyWindow(static_cast<HWND>(w->hwnd));
        pump(100);
    }
    Win* ladder = openers::openSymbolWin("BNF:BTCUSDT");
    if (!ladder || !ladder->tree) return fail("no ladder window");
    if (Panel* p = activePanel(ladder->tree); p && p->market) {
        std::lock_guard<std::mutex> lock(p->market->mu);
        p->market->dayOpen = 100;
        p->market->tape.push_back({103.2, 1, true, 0, 0});
    }
    ladder->fullRedraw = 1;
    InvalidateRect(static_cast<HWND>(ladder->hwnd), nullptr, FALSE);
    pump(300);
    const RectF tab = tabRect(*ladder->tree, 0);
    if (!report("tab", *ladder, &tab)) return fail("not shown: the ladder window");
    DestroyWindow(static_cast<HWND>(ladder->hwnd));
    pump(100);
    DestroyWindow(static_cast<HWND>(m->hwnd));
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}
