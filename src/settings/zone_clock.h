// The clock text of the zone the settings choose, as the ladder's clock and
// the title bar show it. Any thread.
#pragma once
#include <string>

// "hh:mm:ss" now, in settings::tz.
std::wstring nowText();
