#include "marketdata/combo_warmup.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/day_log.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/mono_clock.h"

std::deque<ComboBind> comboBinds;
std::vector<ComboWatch> comboWatches;
int64_t comboLastBindMs = 0;

namespace {

ComboHooks hooks;       // UI thread only
ComboHooks installed;   // what setComboHooks was given

void fillDefaults() {
    if (!hooks.nowMs) hooks.nowMs = uptimeMs;
    if (!hooks.log) hooks.log = [](std::string_view line) { DayLog::write(line, false); };
    if (!hooks.panel) hooks.panel = [](int) { return ComboPanel{}; };
    if (!hooks.bind) hooks.bind = [](int, const std::string&) {};
    if (!hooks.layoutChanged) hooks.layoutChanged = [] {};
}

std::string codeOf(const Market& m) {
    const Exch e = m.info.market;
    return e >= 0 && e < marketCount ? marketTable[e].code : "?";
}

void bindWaves() {
    if (comboBinds.empty()) return;
    const int64_t now = hooks.nowMs();
    bool bound = false;
    for (auto it = comboBinds.begin(); it != comboBinds.end();) {
        const ComboPanel p = hooks.panel(it->panelId);
        if (p.exists && p.chart) {
            ++it;
            continue;
        }
        if (p.exists && p.key.empty()) {
            hooks.bind(it->panelId, it->key);
            bound = true;
        }
        it = comboBinds.erase(it);
    }
    if (bound) {
        hooks.layoutChanged();
        comboLastBindMs = now;
    } else if (now - comboLastBindMs >= comboChartWaitMs) {
        for (const ComboBind& b : comboBinds) {
            const ComboPanel p = hooks.panel(b.panelId);
            if (p.exists && p.key.empty()) hooks.bind(b.panelId, b.key);
        }
        comboBinds.clear();
        hooks.layoutChanged();
    }
}

std::string seconds(int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f с", static_cast<double>(ms) / 1000.0);
    return buf;
}

// The line of a watch that is no longer waiting, with i ladders of which j online.
std::string watchLine(const ComboWatch& w, int i, int j) {
    std::string line = "Комбо " + w.name + ": стаканов " + std::to_string(i);
    if (j == i) {
        int slowest = 0;
        int64_t latest = w.openedMs;
        bool any = false;
        for (const auto& [id, at] : w.firstOnline)
            if (!any || at >= latest) {
                slowest = id;
                latest = at;
                any = true;
            }
        line += ", все онлайн через " + seconds(latest - w.openedMs);
        const ComboPanel p = hooks.panel(slowest);
        if (any && p.exists && p.market) line += ", дольше всех: " + codeOf(*p.market);
        return line;
    }
    line += ", через 30 с онлайн " + std::to_string(j) + " — ждут: ";
    bool first = true;
    for (int id : w.panelIds) {
        const ComboPanel p = hooks.panel(id);
        if (!p.exists || !p.market || p.market->state.load() == 1) continue;
        std::wstring status;
        {
            std::lock_guard lock(p.market->mu);
            status = p.market->status;
        }
        line += (first ? "" : "; ") + codeOf(*p.market) + " «" + toUtf8(status) + "»";
        first = false;
    }
    return line;
}

void followWatches() {
    for (auto it = comboWatches.begin(); it != comboWatches.end();) {
        const int64_t now = hooks.nowMs();
        int i = 0, j = 0;
        for (int id : it->panelIds) {
            const ComboPanel p = hooks.panel(id);
            if (!p.exists || !p.market) continue;
            ++i;
            if (p.market->state.load() == 1) {
                ++j;
                it->firstOnline.emplace(id, now);
            }
        }
        const bool waiting = now - it->openedMs <= comboWatchMs && !(i > 0 && j == i);
        if (waiting && i > 0) {
            ++it;
            continue;
        }
        if (!waiting && i > 0) hooks.log(watchLine(*it, i, j));
        it = comboWatches.erase(it);
    }
}

}  // namespace

void setComboHooks(ComboHooks h) {
    installed = h;
    hooks = std::move(h);
    fillDefaults();
}

const ComboHooks& comboHooks() { return installed; }

void comboWarmup() {
    if (comboBinds.empty() && comboWatches.empty()) return;
    fillDefaults();
    bindWaves();
    followWatches();
}
