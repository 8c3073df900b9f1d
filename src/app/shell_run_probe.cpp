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

#include "app/probe_start.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return probeFail("usage: shell_run_probe <program>");
    ProbeRun run;
    if (!probeStart(argv[1], nullptr, run)) return 1;
    HANDLE process = run.process;
    HWND main = static_cast<HWND>(run.main);

    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        TerminateProcess(process, 3);
        return probeFail("no go-ahead on input");
    }
    if (std::strncmp(line, "wait", 4) != 0) PostMessageW(main, WM_CLOSE, 0, 0);
    return probeAwaitExit(run);
}
