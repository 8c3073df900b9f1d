#include "core/step_timer.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/dates.h"
#include "core/day_log.h"
#include "core/hang_watch.h"
#include "core/mono_clock.h"

namespace {
thread_local StepTimer* innermost = nullptr;

double readPerf() {
    auto& h = diagHooks();
    return h.perfMs ? h.perfMs() : perfMs();
}

std::string wholeMs(double ms) {
    long long v = static_cast<long long>(ms);  // truncated, as the line shows it
    if (v < 0) v = 0;
    return std::to_string(v);
}
}  // namespace

DiagHooks& diagHooks() {
    static DiagHooks hooks;
    return hooks;
}

std::uint64_t diagTickMs() {
    auto& h = diagHooks();
    return h.tickMs ? h.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}

void diagLog(const std::string& text, bool important) {
    auto& h = diagHooks();
    if (h.log)
        h.log(text, important);
    else
        DayLog::write(text, important);
}

std::string slowStepLine(const char* name, double elapsedMs, std::vector<StepChild> children) {
    std::string line = "Медленно: ";
    line += name;
    line += " — " + wholeMs(elapsedMs) + " мс";
    if (children.empty()) return line + " (внутри без отдельных шагов)";
    double sum = 0;
    for (const auto& c : children) sum += c.totalMs;
    std::stable_sort(children.begin(), children.end(),
                     [](const StepChild& a, const StepChild& b) { return a.totalMs > b.totalMs; });
    line += " (";
    for (std::size_t i = 0; i < children.size() && i < 4; ++i) {
        if (i) line += ", ";
        line += children[i].name;
        line += " " + wholeMs(children[i].totalMs) + " мс";
    }
    line += ", прочее " + wholeMs(elapsedMs - sum) + " мс)";
    return line;
}

StepTimer::StepTimer(const char* name)
    : name_(name), outer_(hangWatch().step.load()), startMs_(readPerf()), parent_(innermost) {
    hangWatch().step.exchange(name_);
    innermost = this;
}

StepTimer::~StepTimer() {
    hangWatch().step.exchange(outer_);
    innermost = parent_;
    double elapsed = readPerf() - startMs_;
    if (parent_) {
        auto& kids = parent_->children_;
        auto it = std::find_if(kids.begin(), kids.end(), [&](const StepChild& c) { return c.name == name_; });
        if (it != kids.end())
            it->totalMs += elapsed;
        else if (kids.size() < maxChildren)
            kids.push_back({name_, elapsed});
        // A 17th distinct name is dropped: its time stays the parent's own.
    }
    if (elapsed >= slowMs) {
        // The UI thread is the only user, so the map needs no lock.
        static std::map<const char*, std::uint64_t> lastSlow;
        std::uint64_t now = diagTickMs();
        auto& last = lastSlow[name_];
        if (last == 0 || now - last > slowRepeatMs) {
            last = now;
            diagLog(slowStepLine(name_, elapsed, std::move(children_)), false);
        }
    }
}
