/*
 * Advances the replays and paces their once-a-second upkeep.
 */
#include "features/replay/retro_tick.h"

#include "core/dates.h"
#include "core/mono_clock.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_store.h"
#include "features/replay/rtr_recorder.h"
#include "settings/settings_values.h"

void retroTick() { retroTickAt(uptimeMs(), nowMs()); }

void retroTickAt(std::int64_t tickMs, std::int64_t wallMs) {
    retroPlayStep(tickMs);
    static std::int64_t lastUpkeep = 0;
    // Zero means no upkeep yet, so the first call passes; one 999 ms later stops here.
    if (lastUpkeep != 0 && tickMs - lastUpkeep < 1000) return;
    lastUpkeep = tickMs;
    retroUpkeep(wallMs);
    const settings::RetroCfg& cfg = settings::values.retro;
    RetroLimits l;
    l.keepDays = cfg.keepDays;
    // Widened before the shift, since 2 << 30 overflows a 32-bit int.
    l.limitBytes = std::int64_t(cfg.maxGb) << 30;
    l.compaction = cfg.squeeze;
    retroHousekeepLimits(l);
    retroHousekeeping();
}
