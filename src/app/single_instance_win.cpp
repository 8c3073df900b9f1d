// The system side of the single-instance check.
#include <windows.h>

#include "app/single_instance.h"
#include "app/windows.h"

namespace {

struct Search {
    DWORD self = 0;
    HWND main = nullptr;
    HWND any = nullptr;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == s->self) return TRUE;
    wchar_t cls[64] = {};
    if (!GetClassNameW(hwnd, cls, 64) || lstrcmpW(cls, winClassName) != 0) return TRUE;
    wchar_t title[128] = {};
    GetWindowTextW(hwnd, title, 128);
    if (lstrcmpW(title, mainWinTitle) == 0) {
        s->main = hwnd;
        return FALSE;
    }
    if (!s->any && IsWindowVisible(hwnd)) s->any = hwnd;
    return TRUE;
}

class Win32InstanceOs : public InstanceOs {
public:
    std::wstring userName() override {
        wchar_t buf[257] = {};
        DWORD n = 257;
        return GetUserNameW(buf, &n) ? std::wstring(buf) : std::wstring();
    }
    bool claim(const std::wstring& name) override {
        // Held until the process ends; the system closes it then.
        SetLastError(ERROR_SUCCESS);
        HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
        const DWORD err = GetLastError();
        if (m && err == ERROR_ALREADY_EXISTS) {
            CloseHandle(m);
            return false;
        }
        // Access denied: a mutex of that name that is not ours to open, held
        // by another program of this user's name (another session's rights).
        return m != nullptr || err != ERROR_ACCESS_DENIED;
    }
    void* findRunningMain() override {
        Search s;
        s.self = GetCurrentProcessId();
        EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
        return s.main ? s.main : s.any;
    }
    void raise(void* hwnd) override {
        HWND h = static_cast<HWND>(hwnd);
        if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
        // This process was just started by the user, so it may hand the
        // foreground to the other one's window.
        SetForegroundWindow(h);
    }
};

}  // namespace

InstanceOs& platformInstanceOs() {
    static Win32InstanceOs os;
    return os;
}
