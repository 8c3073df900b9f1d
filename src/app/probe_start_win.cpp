#include "app/probe_start.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
// Up to the deadline, a look every 100 ms.
template <class F>
bool waitFor(DWORD deadlineMs, F found) {
    for (DWORD waited = 0; waited < deadlineMs; waited += 100) {
        if (found()) return true;
        Sleep(100);
    }
    return found();
}
}  // namespace

int probeFail(const char* why) {
    std::printf("FAIL %s\n", why);
    std::fflush(stdout);
    return 1;
}

bool probeStart(const wchar_t* program, const wchar_t* mainTitle, ProbeRun& run) {
    std::wstring cmd = L"\"" + std::wstring(program) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        probeFail("program not started");
        return false;
    }
    CloseHandle(pi.hThread);
    run.process = pi.hProcess;
    run.pid = pi.dwProcessId;

    HWND risk = nullptr;
    HWND main = nullptr;
    const bool shown = waitFor(probeDeadlineMs, [&] {
        if (!risk) {
            risk = FindWindowW(L"#32770", L"Vantrel Dovarin — предупреждение о рисках");
            if (risk) {
                std::printf("RISK\n");
                std::fflush(stdout);
                PostMessageW(risk, WM_COMMAND, IDOK, 0);
            }
        }
        main = FindWindowW(L"VantrelDovarinWin", mainTitle);
        return main && IsWindowVisible(main);
    });
    if (!shown) {
        TerminateProcess(pi.hProcess, 3);
        probeFail(risk ? "no main window after the risk warning" : "no risk warning and no main window");
        return false;
    }
    run.main = main;
    RECT r{};
    GetWindowRect(main, &r);
    std::printf("OPEN %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    // The client area in screen pixels, for input sent from outside.
    RECT c{};
    GetClientRect(main, &c);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    std::printf("CLIENT %ld %ld %ld %ld\n", origin.x, origin.y, origin.x + c.right, origin.y + c.bottom);
    DWORD_PTR answer = 0;
    // Answered once the first paint is done.
    const bool alive = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer) != 0;
    std::printf(alive ? "ALIVE\n" : "HUNG\n");
    std::fflush(stdout);
    return true;
}

int probeAwaitExit(ProbeRun& run) {
    if (WaitForSingleObject(run.process, probeDeadlineMs) != WAIT_OBJECT_0) {
        TerminateProcess(run.process, 3);
        return probeFail("program still running after the close");
    }
    DWORD code = 0;
    GetExitCodeProcess(run.process, &code);
    CloseHandle(run.process);
    std::printf("EXIT %lu\n", code);
    std::fflush(stdout);
    return 0;
}
