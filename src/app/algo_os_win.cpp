// The algorithms' platform side: the popup menus of the algorithms page and
// the message pump of the close's wait. UI thread only.
#include <windows.h>

#include "app/algo_wiring.h"
#include "ui/win.h"

namespace {

HMENU buildMenu(const std::vector<AlgoMenuItem>& items) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (const AlgoMenuItem& it : items) {
        if (it.command == 0 && it.text.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (it.command == 0) {
            HMENU sub = buildMenu(it.sub);
            if (sub) AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), it.text.c_str());
        } else {
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(it.command), it.text.c_str());
        }
    }
    return menu;
}

}  // namespace

int algoTrackMenu(const std::vector<AlgoMenuItem>& items, MenuButton button) {
    HWND owner = GetActiveWindow();
    if (!owner)
        if (Win* m = mainWin()) owner = static_cast<HWND>(m->hwnd);
    HMENU menu = buildMenu(items);
    if (!menu) return 0;
    POINT pt{};
    GetCursorPos(&pt);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY;
    if (button == MenuButton::Right) flags |= TPM_RIGHTBUTTON;
    const int chosen = static_cast<int>(TrackPopupMenu(menu, flags, pt.x, pt.y, 0, owner, nullptr));
    DestroyMenu(menu);   // submenus go with it
    return chosen;
}

void algoExitPump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A second close (or the quit) while the first waits would start
        // the close again, or end the loop before the orders are gone.
        if (msg.message == WM_CLOSE || msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
