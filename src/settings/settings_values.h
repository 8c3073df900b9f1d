// Settings values the foundation reads. Written by the settings loader and the
// settings window on the interface thread; read from any thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/dates.h"

namespace settings {
constexpr int32_t tzWindows = tzLocalZone;    // ladder clock follows the Windows zone
inline std::atomic<int32_t> tz{tzWindows};    // minutes east of UTC, or tzWindows
}
