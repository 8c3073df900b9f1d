// Hang watchdog: a detached thread checks once a second that the UI thread's
// heartbeat is fresh; after 5 s it writes a report with every thread's stack
// and a minidump, logs the step that hangs, and logs again on recovery.
// One record per process (hangWatch), owned by a shared_ptr that the watchdog
// thread shares; the UI thread stamps the heartbeat.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct HangWatch : std::enable_shared_from_this<HangWatch> {
    std::atomic<std::uint64_t> heartbeat{0};   // uptime tick, stamped by the UI thread
    std::atomic<const char*> step{"—"};        // name of the step running now
    std::uint32_t uiThreadId = 0;
    const char* version = "";
    std::uint64_t hangStart = 0;               // heartbeat at which the current hang began
    std::string stepAtHang;
    std::atomic<int> recovered{0};             // hangs that ended and were logged so

    // UI thread, once, after the windows are open: starts the watchdog thread,
    // which holds a share of the record. A record that no shared_ptr owns is
    // not watched (the refusal is logged).
    void start(const char* versionText);
    // Ends the watchdog thread after its current check (it then lets go of
    // its share); the process watch runs to the end.
    void stop() { stopped.store(true); }
    std::atomic<bool> stopped{false};
    // Message loop and window procedure: stamp the heartbeat.
    void beat();
    // Watchdog thread only: the report files and the important log line.
    void report();

    static constexpr std::uint64_t hangAfterMs = 4999;  // older than this is a hang
    // Code of the exception record in the hang dump, which carries the screen
    // thread's context as it hung: nothing raises it (the customer bit is set,
    // so it is no system code).
    static constexpr std::uint32_t hangDumpCode = 0xE0000001;
    static constexpr unsigned checkEveryMs = 1000;

    // One check of the watchdog loop with the values it read; returns the new
    // in-hang state. Kept apart from the thread so that it can be driven with
    // a fake clock. `reportFn` replaces report() when set (tests).
    bool check(bool inHang, std::uint64_t heartbeatRead, std::uint64_t now);
    void (*reportFn)(HangWatch&) = nullptr;
};

HangWatch& hangWatch();

// Text of the first line of the hang report.
std::string hangReportHead(const char* version, std::uint32_t uiThreadId, std::uint64_t exeBase);
// One thread's line: "thread N (screen): +0x.. 0x..\r\n".
std::string hangThreadLine(std::uint32_t threadId, bool isUi, const std::uint64_t* frames,
                           std::size_t count, std::uint64_t exeBase);
// "hang-YYYY-MM-DD-HHMMSS.txt" for a local time.
std::string hangReportName(int year, int month, int day, int hour, int minute, int second);
// The important log line of a detected hang.
std::string hangLogLine(const std::string& stepAtHang);
