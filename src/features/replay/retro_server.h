// Recordings from the home server: the hours it holds of a symbol, downloads
// of whole hours or time ranges of them into server copies beside the local
// recordings ("-srv.rtr", through "<path>.part"), the symbol search, and the
// time the server's recordings begin. Every call to the server runs on a
// short-lived detached thread of its own through the home-server link; the
// hour list and the search results are replaced whole under rwMutex, which
// the painters copy them under. Any thread starts; one download at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/symbols.h"
#include "marketdata/relay_link.h"

struct RwHour {
    std::int64_t bytes = 0;
    std::int64_t recMs = 3600000;   // ms of the hour that hold recorded data
};

// The replay window's server hour list.
struct RwHours {
    std::map<std::int64_t, RwHour> hours;   // by hour start, ms since 1970
    std::string key;                        // symbol key "|" week page
    std::int64_t loadMs = 0;                // uptime ms of the load
    std::wstring error;                     // of the last load; empty when it went well
};

struct RwFoundRow {
    std::string key, base, quote;
};

struct RwFound {
    std::vector<RwFoundRow> rows;   // in reply order
    std::wstring key;               // search text "|" exchange filter "|" kind
    std::wstring error;
};

// The request to open a downloaded segment: key and start under rwMutex,
// the flag set last.
struct RwOpenReq {
    std::string key;
    std::int64_t ms = 0;
    std::atomic<bool> flag{false};
};

inline std::mutex rwMutex;   // rwHours, rwFound, rwOpenReq's key and time
inline RwHours rwHours;
inline RwFound rwFound;
inline RwOpenReq rwOpenReq;
inline std::atomic<bool> rwBusy{false};        // a download runs
inline std::atomic<bool> rwHoursBusy{false};   // an hour list loads
inline std::atomic<bool> rwFindBusy{false};    // a search runs

constexpr std::int64_t rwChunkBytes = 4194304;
constexpr std::int64_t rwAskAboveBytes = 314572800;   // 300 MiB: more asks first
constexpr std::int64_t rwHourMs = 3600000;
constexpr std::int64_t rwEdgeMs = 20000;              // a copy this near each end counts
constexpr std::int64_t rwHoursFreshMs = 59999;

// Start-up installs what is the interface's; tests give their own.
struct RwHooks {
    // The home-server link's call; empty: the installed relay link.
    std::function<RelayLink::CallReply(const std::string& fn, const J& args, std::int64_t timeoutMs)> call;
    // The too-large question (Yes / No, topmost); empty: No.
    std::function<bool(const std::wstring& text, const std::wstring& caption)> ask;
    std::function<void()> invalidateAll;
    // The earliest recording the server announced, ms since 1970 (0 until
    // announced); empty: the home-server link's.
    std::function<std::int64_t()> recFromMs;
};
RwHooks& rwHooks();

using RwDone = std::function<void(bool ok, const std::string& text)>;

// A download of [fromMs, toMs) of the key's hours. False when one already
// runs (then, without a callback, the journal says so).
bool rwFetch(const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool open, RwDone done = {});
// The dialog's download; the caller has set rwBusy.
void retroFromServer(const SymbolInfo& s, std::int64_t fromMs, std::int64_t toMs);
// The hour list for cacheKey; the caller has set rwHoursBusy.
void rwHoursLoad(const std::string& cacheKey, const std::string& key, std::int64_t fromMs, std::int64_t toMs);
// True when the hour scale should load cacheKey now (not stored within
// 59999 ms) and rwHoursBusy could be set.
bool rwHoursWanted(const std::string& cacheKey, std::int64_t nowMs);
// The search of the server tab: text, exchange filter (two letters or
// empty), kind (0 futures and spot, 1 futures, 2 spot). Sent only when its
// key differs from the stored results' and no search runs.
void rwFind(const std::wstring& text, const std::wstring& filter, int kind);
// "доступно с dd.mm hh:00" of the server's earliest recording; empty until known.
std::wstring retroAvailText();

// The thread bodies (the starters run them detached; tests call them).
void rwFetchRun(const SymbolInfo& s, const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool open,
                const RwDone& done);
void retroFromServerRun(const SymbolInfo& s, std::int64_t fromMs, std::int64_t toMs);
void rwHoursRun(const std::string& cacheKey, const std::string& key, std::int64_t fromMs, std::int64_t toMs);
void rwFindRun(const std::wstring& searchKey, const std::string& text, const std::string& filter, int kind);

// One hour of an "rlist" reply: start, size (index 1), recorded ms (index 2)
// and the bytes of the asked range (index 3). False for an entry that is not
// an array of at least two integers.
struct RwEntry {
    std::int64_t hour = 0, size = 0, recMs = rwHourMs, wanted = 0;
};
bool rwEntry(const J& e, RwEntry& out);
