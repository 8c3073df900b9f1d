// The screener's two scans of the price store with one template: the trade
// scan over the store's trade events (markets of the public trade streams)
// and the ticker scan over the instruments' histories (HTX, polled). Each
// raises and confirms the signals of one panel's signal map and answers the
// keys of the new ones. UI thread; each holds the store's lock for its run.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "features/screener/scan_store.h"
#include "features/screener/scr_template.h"
#include "ladder/scr_signal.h"

using ScrSignals = std::map<std::string, ScrSignal>;

// How long a signal lives after a hit: lifetimeSec in ms, 1000 at 1 s or
// less, 3600000 at 3600 s or more.
std::int64_t scrLifetimeMs(const ScrTemplate& t);

// The window's reference sample of a history before time T: from the
// samples no older than T - window - 30 s, the last one at or before
// T - window, else the first one after it. With `beforeT` the samples at or
// after T do not count (a trade's own sample). Null when none.
const ScanStore::Sample* scrWindowRef(const std::deque<ScanStore::Sample>& history, std::int64_t timeMs,
                                      std::int64_t windowMs, bool beforeT);

// Whether a change in % passes the template's direction and threshold.
bool scrDirectionPasses(const ScrTemplate& t, double changePct);

// The events after lastEventSeq (which becomes the newest one scanned); the
// keys of the signals that are new at nowMs (ms since 1970).
std::vector<std::string> scrScanTrades(ScanStore& store, const ScrTemplate& t, std::int64_t nowMs,
                                       std::int64_t& lastEventSeq, ScrSignals& signals);
// Every polled instrument's newest sample against its window.
std::vector<std::string> scrScanTickers(ScanStore& store, const ScrTemplate& t, std::int64_t nowMs,
                                        ScrSignals& signals);
