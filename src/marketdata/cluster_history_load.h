// The load of a panel's cluster history: ready minutes from the home server
// when the scheduler allows it, else the exchange's public trades of the
// range. One detached thread per job (clusterHistoryLoad); the scheduler on
// the UI thread starts it and takes the result from clsResults.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/market.h"
#include "core/symbols.h"
#include "marketdata/proto.h"
#include "marketdata/relay_link.h"

// Per price of one minute the dollar volumes of the buy (taker bought) and
// the sell trades, as the cluster store and its day files keep them.
using ClsCell = std::array<float, 2>;
using ClsPrices = std::map<double, ClsCell>;
using ClsMinutes = std::map<uint32_t, ClsPrices>;   // by minute number (epoch ms / 60000)

constexpr int64_t clsServerTimeoutMs = 60000;
constexpr std::size_t clsPayloadMinBytes = 8;   // a shorter payload holds no block

struct ClsHistoryJob {
    SymbolInfo symbol;
    int panelId = 0;
    std::string panelKey;     // the panel's symbol key when scheduled, handed back
    int64_t startMs = 0;      // inclusive
    int64_t endMs = 0;        // exclusive for trades
    bool serverFirst = false;
};

struct ClsHistoryResult {
    int panelId = 0;
    std::string panelKey;
    ClsMinutes minutes;        // from the home server; empty otherwise
    std::vector<Trade> trades; // from the exchange; empty when the minutes came
};

// The scheduler's inbox: each load appends exactly one result under
// clsResultsMu and then decrements clsInFlight (which the scheduler
// incremented before starting it).
extern std::mutex clsResultsMu;
extern std::vector<ClsHistoryResult> clsResults;
extern std::atomic<int> clsInFlight;

// Reads a cluster day file (UTF-8 path) into `into`, minutes first <= m < end,
// adding volumes per price. The cluster store installs it at start-up; until
// then nothing is read.
using ClsFileRead = std::function<void(const std::string& path, ClsMinutes& into, uint32_t first, uint32_t end)>;
void setClsFileRead(ClsFileRead read);

// What a load reaches out to; empty members take the program's own (winGet,
// winPost, the daily log, the installed home-server link, the data folder).
struct ClsLoadDeps {
    ProtoGet get;
    ProtoPost post;
    std::function<void(std::string_view line)> log;
    std::function<std::shared_ptr<RelayLink>()> link;
    std::wstring dir;          // folder of the temporary payload file
};

// The thread body; never throws.
void clusterHistoryLoad(ClsHistoryJob job);
void clusterHistoryLoad(ClsHistoryJob job, ClsLoadDeps deps);

// The "cls" arguments of a job: {"k":key,"from":first minute,"to":last minute + 1}.
J clsServerArgs(const ClsHistoryJob& job);
