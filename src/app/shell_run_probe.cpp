// Drives one run of the program for the end-to-end test: starts it, accepts
// the first-run risk warning, reports the main window's rectangle, waits for
// a line on its input (the caller takes a screenshot meanwhile), closes the
// main window and reports the program's exit code. The line "wait" leaves
// the close to the caller (real input through the X server) and only waits
// for the program to end.
// Usage: shell_run_probe <program>. Lines out: "RISK", "OPEN l t r b",
// "CLIENT l t r b" (the client area on the screen),
// "ALIVE" (or "HUNG"), "EXIT n"; "FAIL <why>" and exit code 1 on a failure.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
int fail(const char* why) {
    std::printf("FAIL %s\n", why);
    std::fflush(stdout);
    return 1;
}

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

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return fail("usage: shell_run_probe <program>");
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
        main = FindWindowW(L"VantrelDovarinWin", nullptr);
        return main && IsWindowVisible(main);
    });
    if (!shown) {
        TerminateProcess(pi.hProcess, 3);
        return fail(risk ? "no main window after the risk warning" : "no risk warning and no main window");
    }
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
    // Answered once the first paint is done; "HUNG" when not within a minute.
    const bool alive = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer) != 0;
    std::printf(alive ? "ALIVE\n" : "HUNG\n");
    std::fflush(stdout);

    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        TerminateProcess(pi.hProcess, 3);
        return fail("no go-ahead on input");
    }
    if (std::strncmp(line, "wait", 4) != 0) PostMessageW(main, WM_CLOSE, 0, 0);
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
