#include "features/replay/retro_tick.h"

#include <cstdint>

#include "core/dates.h"
#include "core/mono_clock.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_recorder.h"
#include "settings/settings_values.h"

void retroTick() {
    static std::int64_t lastUpkeep = 0;
    const std::int64_t now = uptimeMs();
    if (lastUpkeep != 0 && now - lastUpkeep < 1000) return;
    lastUpkeep = now;
    retroUpkeep(nowMs());
    const settings::RetroCfg& cfg = settings::values.retro;
    RetroLimits l;
    l.keepDays = cfg.keepDays;
    l.limitBytes = std::int64_t(cfg.maxGb) << 30;
    l.compaction = cfg.squeeze;
    retroHousekeepLimits(l);
    retroHousekeeping();
}
