// Route measurement: for 60 s the same symbol's trades come both from the home
// server and from the exchange, and the difference of their arrival times is
// reported. measureRoute starts one detached thread; the replay-from-server
// dialog above installs where the progress goes and clears its running flag.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/symbols.h"

struct RouteHooks {
    std::function<void(const std::wstring& text)> post;   // progress and result to the dialog
    std::function<void()> done;                           // the measurement-running flag cleared
};
void setRouteHooks(RouteHooks h);
RouteHooks routeHooks();   // a copy, taken under the hooks' lock

constexpr int routeSeconds = 60;

// Result text from the differences (server - direct arrival, ms, any order).
std::string routeResult(const std::string& symbol, std::vector<int64_t> diffs, int64_t serverOnly,
                        int64_t directOnly, int64_t pingMs);
// Starts the detached thread; the thread body is routeMeasure.
void measureRoute(const SymbolInfo& s);
void routeMeasure(const SymbolInfo& s);
