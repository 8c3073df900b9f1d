// The pointer calls on Win32.
#include <windows.h>

#include <shellapi.h>

#include "app/pointer_os.h"

namespace {

HWND h(void* p) { return static_cast<HWND>(p); }

void CALLBACK repaintOnce(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    for (Win* w : winList) w->invalidate();
}

class Win32PointerOs : public PointerOs {
public:
    void* rootWindowAt(PointL p) override {
        HWND under = WindowFromPoint(POINT{p.x, p.y});
        return under ? GetAncestor(under, GA_ROOT) : nullptr;
    }
    PointL screenToClient(void* hwnd, PointL p) override {
        POINT pt{p.x, p.y};
        ScreenToClient(h(hwnd), &pt);
        return {pt.x, pt.y};
    }
    std::vector<void*> windowsTopDown() override {
        std::vector<void*> out;
        // A bound on the walk: the z-order may change under it.
        for (HWND w = GetTopWindow(nullptr); w && out.size() < 100000; w = GetWindow(w, GW_HWNDNEXT))
            out.push_back(w);
        return out;
    }
    bool isVisible(void* hwnd) override { return IsWindowVisible(h(hwnd)) != 0; }
    RectI windowRect(void* hwnd) override {
        RECT r{};
        if (!GetWindowRect(h(hwnd), &r)) return {};
        return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
    }
    PointL clientToScreen(void* hwnd, PointL p) override {
        POINT pt{p.x, p.y};
        ClientToScreen(h(hwnd), &pt);
        return {pt.x, pt.y};
    }
    void captureMouse(void* hwnd) override { SetCapture(h(hwnd)); }
    void releaseMouse() override { ReleaseCapture(); }
    void setCursorPos(PointL p) override { SetCursorPos(static_cast<int>(p.x), static_cast<int>(p.y)); }
    void restore(void* hwnd) override { ShowWindow(h(hwnd), SW_RESTORE); }
    PointL cursorPos() override {
        POINT pt{};
        GetCursorPos(&pt);
        return {pt.x, pt.y};
    }
    void setForeground(void* hwnd) override { SetForegroundWindow(h(hwnd)); }
    void setCursor(CursorShape shape) override {
        LPCWSTR id = IDC_ARROW;
        switch (shape) {
            case CursorShape::Hand: id = IDC_HAND; break;
            case CursorShape::No: id = IDC_NO; break;
            case CursorShape::SizeWE: id = IDC_SIZEWE; break;
            case CursorShape::SizeNS: id = IDC_SIZENS; break;
            case CursorShape::SizeAll: id = IDC_SIZEALL; break;
            case CursorShape::Arrow: break;
        }
        SetCursor(LoadCursorW(nullptr, id));
    }
    void repaintTimer(void* hwnd, std::uintptr_t id, unsigned ms) override { SetTimer(h(hwnd), id, ms, repaintOnce); }
    void showInFolder(const std::wstring& path) override {
        const std::wstring params = L"/select,\"" + path + L"\"";
        ShellExecuteW(nullptr, L"open", L"explorer.exe", params.c_str(), nullptr, SW_SHOWNORMAL);
    }
    void postClose(void* hwnd) override { PostMessageW(h(hwnd), WM_CLOSE, 0, 0); }
    int trackMenu(void* hwnd, const std::vector<MenuItem>& items, unsigned flags) override {
        HMENU menu = CreatePopupMenu();
        if (!menu) return 0;
        for (const MenuItem& it : items) {
            if (it.id == 0 && it.text.empty()) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            AppendMenuW(menu, MF_STRING | (it.greyed ? MF_GRAYED : 0u), static_cast<UINT_PTR>(it.id),
                        it.text.c_str());
        }
        POINT pt{};
        GetCursorPos(&pt);
        UINT f = TPM_RETURNCMD;
        if (flags & menuRightButton) f |= TPM_RIGHTBUTTON;
        if (flags & menuNoNotify) f |= TPM_NONOTIFY;
        const int id = static_cast<int>(TrackPopupMenu(menu, f, pt.x, pt.y, 0, h(hwnd), nullptr));
        DestroyMenu(menu);
        return id;
    }
};

}  // namespace

PointerOs& platformPointerOs() {
    static Win32PointerOs os;
    return os;
}
