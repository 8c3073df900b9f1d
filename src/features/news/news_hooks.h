// What the news code reaches of the program around it, installed at start-up
// (app/news_wiring.cpp): the shell's repaint, the coin pickers and the ladder
// in front. The request and the clock are the tests' seams. UI thread, except
// `get`, which the pass's thread calls.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/markets.h"

struct NewsHooks {
    // One GET of the pass (host, path with query): the body, empty after any
    // failure. Empty: httpFetch as a background request.
    std::function<std::string(const std::string& host, const std::string& path)> get;
    // ms since 1970 UTC. Empty: the system clock.
    std::function<std::int64_t()> nowMs;
    // Every open window repaints (a pass changed the list).
    std::function<void()> invalidateAll;
    // The market picker of a coin: on one market (the coin's pairs), or with
    // market -1 and the coin's symbol key (a combo).
    std::function<void(const std::string& coin, Exch market, const std::string& key)> marketPicker;
    // The trading window holding a ladder of the symbol comes to the front.
    std::function<void(const std::string& key)> showPanel;
};
extern NewsHooks newsHooks;

std::int64_t newsNowMs();
