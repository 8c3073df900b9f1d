// The one window procedure of every top-level window and its window class:
// winProc hands each message to procMessage (win_proc.cpp) with the Win32
// calls below.
#include <windows.h>

#include <map>

#include "app/win_proc.h"
#include "app/windows.h"
#include "core/dates.h"
#include "ui/primitives.h"
#include "ui/render_device.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

HWND h(void* hwnd) { return static_cast<HWND>(hwnd); }
RectI fromRect(const RECT& r) {
    return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), static_cast<std::int32_t>(r.right),
            static_cast<std::int32_t>(r.bottom)};
}

class Win32ProcOs : public ProcOs {
public:
    std::intptr_t defProc(void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) override {
        return DefWindowProcW(h(hwnd), msg, wp, lp);
    }
    std::intptr_t sendMessage(void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) override {
        return SendMessageW(h(hwnd), msg, wp, lp);
    }
    void postMessage(void* hwnd, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) override {
        PostMessageW(h(hwnd), msg, wp, lp);
    }
    double perfMs() override { return ::perfMs(); }
    RectI windowRect(void* hwnd) override {
        RECT r{};
        GetWindowRect(h(hwnd), &r);
        return fromRect(r);
    }
    PointI clientSize(void* hwnd) override {
        RECT r{};
        GetClientRect(h(hwnd), &r);
        return {static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
    }
    PointI screenToClient(void* hwnd, PointI p) override {
        POINT pt{p.x, p.y};
        ScreenToClient(h(hwnd), &pt);
        return {static_cast<std::int32_t>(pt.x), static_cast<std::int32_t>(pt.y)};
    }
    PointI cursorPos() override {
        POINT pt{};
        GetCursorPos(&pt);
        return {static_cast<std::int32_t>(pt.x), static_cast<std::int32_t>(pt.y)};
    }
    void* rootAt(PointI p) override {
        HWND under = WindowFromPoint(POINT{p.x, p.y});
        return under ? GetAncestor(under, GA_ROOT) : nullptr;
    }
    bool isVisible(void* hwnd) override { return IsWindowVisible(h(hwnd)) != 0; }
    bool isIconic(void* hwnd) override { return IsIconic(h(hwnd)) != 0; }
    bool isZoomed(void* hwnd) override { return IsZoomed(h(hwnd)) != 0; }
    bool keyDown(std::uint32_t key) override { return GetKeyState(static_cast<int>(key)) < 0; }
    void setTimer(void* hwnd, std::uintptr_t id, std::uint32_t periodMs) override {
        SetTimer(h(hwnd), id, periodMs, nullptr);
    }
    void killTimer(void* hwnd, std::uintptr_t id) override { KillTimer(h(hwnd), id); }
    void setCapture(void* hwnd) override { SetCapture(h(hwnd)); }
    void releaseCapture() override { ReleaseCapture(); }
    void setFocus(void* hwnd) override { SetFocus(h(hwnd)); }
    void trackLeave(void* hwnd) override {
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof t;
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = h(hwnd);
        TrackMouseEvent(&t);
    }
    void updateWindow(void* hwnd) override { UpdateWindow(h(hwnd)); }
    void show(void* hwnd, Show how) override {
        const int cmd = how == Show::Minimise   ? SW_MINIMIZE
                        : how == Show::Maximise ? SW_MAXIMIZE
                        : how == Show::Restore  ? SW_RESTORE
                                                : SW_SHOWNOACTIVATE;
        ShowWindow(h(hwnd), cmd);
    }
    void setCursor(Cursor c) override {
        const wchar_t* id = c == Cursor::Cross    ? IDC_CROSS
                            : c == Cursor::SizeWE ? IDC_SIZEWE
                            : c == Cursor::SizeNS ? IDC_SIZENS
                            : c == Cursor::SizeAll ? IDC_SIZEALL
                                                   : IDC_ARROW;
        SetCursor(LoadCursorW(nullptr, id));
    }
    bool moveBatch(const std::vector<WinRect>& to) override {
        if (to.empty()) return true;
        HDWP batch = BeginDeferWindowPos(static_cast<int>(to.size()));
        if (!batch) return false;
        for (const WinRect& m : to) {
            batch = DeferWindowPos(batch, h(m.hwnd), nullptr, m.rect.left, m.rect.top, 0, 0,
                                   SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
            if (!batch) return false;   // the system dropped the batch
        }
        return EndDeferWindowPos(batch) != 0;
    }
    void placeWindow(void* hwnd, const RectI& r) override {
        SetWindowPos(h(hwnd), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOACTIVATE | SWP_NOZORDER);
    }
    std::wstring windowText(void* hwnd, int maxChars) override {
        if (!hwnd) return {};
        std::wstring buf(static_cast<std::size_t>(maxChars) + 1, L'\0');
        const int n = GetWindowTextW(h(hwnd), buf.data(), maxChars + 1);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }
    bool workArea(void* hwnd, RectI& work, PointI& monitorOrigin) override {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (!GetMonitorInfoW(MonitorFromWindow(h(hwnd), MONITOR_DEFAULTTONEAREST), &mi)) return false;
        work = fromRect(mi.rcWork);
        monitorOrigin = {static_cast<std::int32_t>(mi.rcMonitor.left), static_cast<std::int32_t>(mi.rcMonitor.top)};
        return true;
    }
    PointI virtualScreenSize() override {
        return {GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    }
    void postQuit() override { PostQuitMessage(0); }
    int popupMenu(void* hwnd, const std::wstring& item) override {
        HMENU menu = CreatePopupMenu();
        if (!menu) return 0;
        AppendMenuW(menu, MF_STRING, 1, item.c_str());
        POINT pt{};
        GetCursorPos(&pt);
        const int chosen = static_cast<int>(
            TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h(hwnd), nullptr));
        DestroyMenu(menu);
        return chosen;
    }
    std::intptr_t userData(void* hwnd) override { return GetWindowLongPtrW(h(hwnd), GWLP_USERDATA); }
    void setUserData(void* hwnd, std::intptr_t v) override { SetWindowLongPtrW(h(hwnd), GWLP_USERDATA, v); }
    void beginPaint(void* hwnd) override { BeginPaint(h(hwnd), &paints_[hwnd]); }
    void endPaint(void* hwnd) override {
        auto it = paints_.find(hwnd);
        if (it == paints_.end()) return;
        EndPaint(h(hwnd), &it->second);
        paints_.erase(it);
    }
    void minMaxInfo(std::intptr_t lp, PointI maxTrack, PointI minTrack, PointI maxPos, PointI maxSize) override {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMaxTrackSize = {maxTrack.x, maxTrack.y};
        if (minTrack.x > 0) mm->ptMinTrackSize = {minTrack.x, minTrack.y};
        // Given for the window's own monitor, from its top-left corner.
        if (maxSize.x > 0 && maxSize.y > 0) {
            mm->ptMaxPosition = {maxPos.x, maxPos.y};
            mm->ptMaxSize = {maxSize.x, maxSize.y};
        }
    }
    RectI suggestedRect(std::intptr_t lp) override { return fromRect(*reinterpret_cast<const RECT*>(lp)); }
    void displayChanged() override {}

private:
    std::map<void*, PAINTSTRUCT> paints_;
};

}  // namespace

ProcOs& platformProcOs() {
    static Win32ProcOs os;
    return os;
}

LRESULT CALLBACK winProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return procMessage(platformProcOs(), hwnd, msg, wp, lp);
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
