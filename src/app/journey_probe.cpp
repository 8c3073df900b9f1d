// Starts the program for the journeys test and answers questions about its
// windows while the test drives it with real input through the X server.
// Accepts a first-run risk warning, reports the main window, then reads
// commands, one a line:
//   list   every visible top-level window of the program:
//          "WIN class l t r b cl ct cr cb title" (window and client area in
//          screen pixels, the title in UTF-8), then "END"
//   idle   "IDLE" once the main window answered a message (the input queued
//          before has been taken), "HUNG" after a minute
//   close  WM_CLOSE to the main window, then as "wait"
//   wait   waits for the program to end: "EXIT n"
//   kill   ends the program: "EXIT n"
// Usage: journey_probe <program>. Lines out at the start: "RISK" (when asked),
// "OPEN l t r b", "CLIENT l t r b", "ALIVE" (or "HUNG"); "FAIL <why>" and
// exit code 1 on a failure.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
int fail(const char* why) {
    std::printf("FAIL %s\n", why);
    std::fflush(stdout);
    return 1;
}

template <class F>
bool waitFor(DWORD deadlineMs, F found) {
    for (DWORD waited = 0; waited < deadlineMs; waited += 100) {
        if (found()) return true;
        Sleep(100);
    }
    return found();
}

std::string utf8(const wchar_t* s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return "";
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

struct Listing {
    DWORD pid = 0;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND h, LPARAM lp) {
    auto* l = reinterpret_cast<Listing*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == l->pid && IsWindowVisible(h)) l->found.push_back(h);
    return TRUE;
}

void list(DWORD pid) {
    Listing l;
    l.pid = pid;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&l));
    for (HWND h : l.found) {
        wchar_t cls[128] = {}, title[512] = {};
        GetClassNameW(h, cls, 128);
        GetWindowTextW(h, title, 512);
        RECT r{}, c{};
        GetWindowRect(h, &r);
        GetClientRect(h, &c);
        POINT o{0, 0};
        ClientToScreen(h, &o);
        std::printf("WIN %s %ld %ld %ld %ld %ld %ld %ld %ld %s\n", utf8(cls).c_str(), r.left, r.top, r.right, r.bottom,
                    o.x, o.y, o.x + c.right, o.y + c.bottom, utf8(title).c_str());
    }
    std::printf("END\n");
    std::fflush(stdout);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return fail("usage: journey_probe <program>");
    std::wstring cmd = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return fail("program not started");
    CloseHandle(pi.hThread);
    constexpr DWORD deadlineMs = 120000;

    HWND risk = nullptr;
    HWND main = nullptr;
    const bool shown = waitFor(deadlineMs, [&] {
        if (!risk) {
            risk = FindWindowW(L"#32770", L"Vantrel Dovarin — предупреждение о рисках");
            if (risk) {
                std::printf("RISK\n");
                std::fflush(stdout);
                PostMessageW(risk, WM_COMMAND, IDOK, 0);
            }
        }
        main = FindWindowW(L"VantrelDovarinWin", L"Vantrel Dovarin");
        return main && IsWindowVisible(main);
    });
    if (!shown) {
        TerminateProcess(pi.hProcess, 3);
        return fail(risk ? "no main window after the risk warning" : "no risk warning and no main window");
    }
    RECT r{};
    GetWindowRect(main, &r);
    std::printf("OPEN %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    RECT c{};
    GetClientRect(main, &c);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    std::printf("CLIENT %ld %ld %ld %ld\n", origin.x, origin.y, origin.x + c.right, origin.y + c.bottom);
    DWORD_PTR answer = 0;
    const bool alive = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer) != 0;
    std::printf(alive ? "ALIVE\n" : "HUNG\n");
    std::fflush(stdout);

    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "list", 4) == 0) {
            list(pi.dwProcessId);
        } else if (std::strncmp(line, "idle", 4) == 0) {
            const bool ok = IsWindow(main) && SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer);
            std::printf(ok ? "IDLE\n" : "HUNG\n");
            std::fflush(stdout);
        } else if (std::strncmp(line, "close", 5) == 0 || std::strncmp(line, "wait", 4) == 0 ||
                   std::strncmp(line, "kill", 4) == 0) {
            if (line[0] == 'c') PostMessageW(main, WM_CLOSE, 0, 0);
            if (line[0] == 'k') TerminateProcess(pi.hProcess, 3);
            if (WaitForSingleObject(pi.hProcess, deadlineMs) != WAIT_OBJECT_0) {
                TerminateProcess(pi.hProcess, 3);
                return fail("program still running after the close");
            }
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hProcess);
            std::printf("EXIT %lu\n", code);
            std::fflush(stdout);
            return 0;
        }
    }
    TerminateProcess(pi.hProcess, 3);
    return fail("input ended before the program did");
}
