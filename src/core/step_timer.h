// Scoped markers around the named steps of the UI thread: each one publishes
// its step name for the hang watchdog, adds its time to the enclosing step and
// logs a "Медленно: " line for a step of 300 ms or more (once per 10 s a step).
// UI thread only; the published name is shared with the watchdog atomically.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The high-resolution counter in milliseconds is perfMs() of core/dates.h.
// The uptime tick (ms) as the diagnostics read it: uptimeMs() of
// core/mono_clock.h unless a test set DiagHooks::tickMs.
std::uint64_t diagTickMs();

struct StepChild {
    const char* name;   // identified by the pointer, as the step itself
    double totalMs;
};

class StepTimer {
public:
    explicit StepTimer(const char* name);  // name: a literal, used for the same step every time
    ~StepTimer();
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

    static constexpr double slowMs = 300.0;
    static constexpr std::uint64_t slowRepeatMs = 9999;  // one line per step per 10 s
    static constexpr std::size_t maxChildren = 16;

private:
    const char* name_;
    const char* outer_;
    double startMs_;
    StepTimer* parent_;
    std::vector<StepChild> children_;
};

// The text of a slow-step line (without the log's time prefix).
std::string slowStepLine(const char* name, double elapsedMs, std::vector<StepChild> children);

// Seams for tests: the clocks the timers read and the sink of diagnostic log
// lines (empty: the daily log). Set only while no timer runs.
struct DiagHooks {
    std::function<double()> perfMs;               // empty: the real counter
    std::function<std::uint64_t()> tickMs;        // empty: the real uptime tick
    std::function<void(const std::string&, bool)> log;  // (text, important)
};
DiagHooks& diagHooks();
// Writes a diagnostic line through the sink (the daily log by default).
void diagLog(const std::string& text, bool important);
