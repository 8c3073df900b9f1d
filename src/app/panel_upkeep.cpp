#include "app/panel_upkeep.h"

#include <string>

#include "app/shell_files.h"
#include "core/day_log.h"
#include "ladder/panel.h"

ScalesState& scalesState() {
    static ScalesState s;
    return s;
}

void panelUpkeep(std::uint64_t nowMs, const std::function<bool()>& save) {
    ScalesState& st = scalesState();
    for (auto& [id, p] : panelRegistry) {
        if (!p) continue;
        if (p->scrMarkUntil != 0 && static_cast<std::int64_t>(nowMs) >= p->scrMarkUntil) {
            p->scrMark = 0;
            p->scrMarkUntil = 0;
        }
        if (p->kind != ladderPanel || p->key.empty() || !p->market || p->retro) continue;
        const auto it = priceScales.find(p->key);
        if (it != priceScales.end() && it->second == p->compression) continue;
        priceScales[p->key] = p->compression;
        st.dirty = true;
    }
    if (!st.dirty || nowMs - st.writeAt <= scalesWriteEveryMs) return;
    st.writeAt = nowMs;
    const bool ok = save ? save() : scalesSave();
    if (ok) {
        st.dirty = false;
        st.failed = false;
        return;
    }
    if (!st.failed)
        DayLog::write("scales.txt не записан (сжатие стаканов) — повтор через " +
                          std::to_string(scalesWriteEveryMs / 1000) + " с",
                      true);
    st.failed = true;
}
