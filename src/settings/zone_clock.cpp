#include "settings/zone_clock.h"

#include "core/dates.h"
#include "settings/settings_values.h"

std::wstring nowText() { return zoneClockText(nowMs(), settings::tz.load()); }
