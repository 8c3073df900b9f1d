// The desktop calls of the openers and the title bar on Win32.
#include <windows.h>

#include <psapi.h>

#include "app/app_tick.h"
#include "app/desk_os.h"

namespace {
RectI fromRect(const RECT& r) {
    return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), static_cast<std::int32_t>(r.right),
            static_cast<std::int32_t>(r.bottom)};
}

bool monitorInfo(PointI p, MONITORINFO& mi) {
    mi.cbSize = sizeof mi;
    return GetMonitorInfoW(MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONEAREST), &mi) != 0;
}

class Win32Desk : public DeskOs {
public:
    PointI cursor() override {
        POINT p{};
        if (!GetCursorPos(&p)) return {};
        return {static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
    }
    RectI monitorAt(PointI p) override {
        MONITORINFO mi{};
        return monitorInfo(p, mi) ? fromRect(mi.rcMonitor) : RectI{0, 0, 1920, 1080};
    }
    RectI workAreaAt(PointI p) override {
        MONITORINFO mi{};
        return monitorInfo(p, mi) ? fromRect(mi.rcWork) : RectI{0, 0, 1920, 1080};
    }
    bool isZoomed(void* hwnd) override { return hwnd && IsZoomed(static_cast<HWND>(hwnd)); }
    RectI windowRect(void* hwnd) override {
        RECT r{};
        if (!hwnd || !GetWindowRect(static_cast<HWND>(hwnd), &r)) return {};
        return fromRect(r);
    }
    void moveTo(void* hwnd, std::int32_t left, std::int32_t top) override {
        if (hwnd) SetWindowPos(static_cast<HWND>(hwnd), nullptr, left, top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    }
    void showNormal(void* hwnd) override {
        if (hwnd) ShowWindow(static_cast<HWND>(hwnd), SW_SHOWNORMAL);
    }
    float systemDpi() override {
        // Looked up at run time: systems before Windows 10 lack it.
        using DpiFn = UINT(WINAPI*)();
        static const auto fn = reinterpret_cast<DpiFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
        const UINT dpi = fn ? fn() : 0;
        return dpi > 0 ? static_cast<float>(dpi) : 96.0f;
    }
};
}  // namespace

DeskOs& platformDeskOs() {
    static Win32Desk desk;
    return desk;
}

ProcUsage processUsage() {
    ProcUsage p;
    PROCESS_MEMORY_COUNTERS_EX mem{};
    mem.cb = sizeof mem;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem)) {
        p.privateBytes = static_cast<double>(mem.PrivateUsage);
        p.workingSetBytes = static_cast<double>(mem.WorkingSetSize);
    }
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        auto ms = [](const FILETIME& f) {
            return static_cast<std::int64_t>((static_cast<std::uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) /
                                             10000);
        };
        p.cpuMs = ms(kernel) + ms(user);
    }
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    p.cores = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
    return p;
}
