// The window calls of openWin and the window list operations, on Win32 and
// the desktop window manager.
#include <windows.h>

#include <dwmapi.h>

#include "app/windows.h"
#include "ui/dialog_controls.h"

namespace {

RECT toRect(const RectI& r) { return {r.left, r.top, r.right, r.bottom}; }
RectI fromRect(const RECT& r) {
    return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), static_cast<std::int32_t>(r.right),
            static_cast<std::int32_t>(r.bottom)};
}

class Win32Os : public WinOs {
public:
    RectI workAreaNear(const RectI& r) override {
        const RECT rc = toRect(r);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (!GetMonitorInfoW(MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST), &mi)) return {0, 0, 1920, 1080};
        return fromRect(mi.rcWork);
    }
    void* createWindow(const std::wstring& title, const RectI& r, void* owner) override {
        return CreateWindowExW(0, winClassName, title.c_str(), WS_OVERLAPPEDWINDOW, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, static_cast<HWND>(owner), nullptr, GetModuleHandleW(nullptr),
                               nullptr);
    }
    void extendFrame(void* hwnd) override {
        const MARGINS m{0, 0, 1, 0};
        DwmExtendFrameIntoClientArea(static_cast<HWND>(hwnd), &m);
        SetWindowPos(static_cast<HWND>(hwnd), nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    }
    void darkCaption(void* hwnd) override {
        const DWORD dark = 1;
        const DWORD caption = 0x00242120;
        DwmSetWindowAttribute(static_cast<HWND>(hwnd), 20, &dark, sizeof dark);
        DwmSetWindowAttribute(static_cast<HWND>(hwnd), 35, &caption, sizeof caption);
    }
    float dpiOf(void* hwnd) override { return static_cast<float>(dialogDpi(hwnd)); }
    void show(void* hwnd, bool maximised) override {
        ShowWindow(static_cast<HWND>(hwnd), maximised ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
    void setTopmost(void* hwnd, bool on) override {
        SetWindowPos(static_cast<HWND>(hwnd), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    }
    void bringToFront(void* hwnd) override {
        SetWindowPos(static_cast<HWND>(hwnd), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(static_cast<HWND>(hwnd));
    }
    void invalidate(void* hwnd) override { InvalidateRect(static_cast<HWND>(hwnd), nullptr, FALSE); }
    void destroy(void* hwnd) override { DestroyWindow(static_cast<HWND>(hwnd)); }
    bool isIconic(void* hwnd) override { return IsIconic(static_cast<HWND>(hwnd)) != 0; }
    HMONITOR__* monitorOf(void* hwnd) override {
        return MonitorFromWindow(static_cast<HWND>(hwnd), MONITOR_DEFAULTTONEAREST);
    }
    void* foreground() override { return GetForegroundWindow(); }
    bool placement(void* hwnd, RectI& normal, bool& maximised) override {
        WINDOWPLACEMENT wp{};
        wp.length = sizeof wp;
        if (!GetWindowPlacement(static_cast<HWND>(hwnd), &wp)) return false;
        normal = fromRect(wp.rcNormalPosition);
        maximised = wp.showCmd == SW_SHOWMAXIMIZED;
        return true;
    }
    void setTitle(void* hwnd, const std::wstring& text) override {
        SetWindowTextW(static_cast<HWND>(hwnd), text.c_str());
    }
};

}  // namespace

WinOs& platformWinOs() {
    static Win32Os os;
    return os;
}
