// The start of the program that the end-to-end probes share: the program
// started as a child, its first-run risk warning accepted, its main window
// found and reported. Windows only (probe_start_win.cpp); the probe's thread.
#pragma once
#include <cstdint>

struct ProbeRun {
    void* process = nullptr;   // the program's process handle; the probe closes it
    std::uint32_t pid = 0;
    void* main = nullptr;      // its main window
};

// How long the program may take to show its main window, and to end.
constexpr std::uint32_t probeDeadlineMs = 120000;

// "FAIL <why>" on the output; returns the probe's exit code, 1.
int probeFail(const char* why);
// Starts the program and waits for its visible main window (with mainTitle,
// only a window of that title counts), answering the risk warning with OK on
// the way. Lines out: "RISK" when asked, "OPEN l t r b", "CLIENT l t r b"
// (the client area on the screen), then "ALIVE" once the window answered a
// message, or "HUNG" when not within a minute. False after a "FAIL" line;
// the program is then ended.
bool probeStart(const wchar_t* program, const wchar_t* mainTitle, ProbeRun& run);
// Waits for the program to end and reports "EXIT n"; returns the probe's
// exit code (1 after a "FAIL" line when the program outlived the deadline
// and was ended).
int probeAwaitExit(ProbeRun& run);
