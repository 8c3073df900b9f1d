// REST book snapshots: the loader a feed runs on its snapshot thread, the one
// spaced GET all snapshots and refreshes use, the snapshot lines of the feed
// log, level readers for snapshot bodies and frames, and per-market lag records.
// Any thread; every table here has its own mutex, held only for table work.
#pragma once
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/hook_slot.h"
#include "core/json.h"
#include "marketdata/diff_proto.h"

struct Market;
class Proto;

// Writes one ordinary daily-log line; installed at start-up. Nothing is
// written while it is empty.
extern HookSlot<void(const std::string&)> feedLogHook;

// Time of the snapshot code. Tests install a fake one; empty members fall
// back to the monotonic tick and a real sleep.
struct SnapClock {
    std::function<int64_t()> nowMs;
    std::function<void(int64_t ms)> sleepMs;
};
void setSnapClock(SnapClock c);

// The request under snapGet: httpFetch by default. A replacement reports a
// failure as httpFetch does: an empty body and lastNetError set.
using SnapFetch = std::function<std::string(const std::string& host, const std::string& path, bool refresh)>;
void setSnapFetch(SnapFetch f);

constexpr int snapAttemptsMax = 12;
constexpr int64_t snapLogSlowMs = 5000;
constexpr int64_t snapStatsPeriodMs = 600000;
constexpr int64_t snapFailQuietMs = 60000;
constexpr int64_t refreshQueueMaxMs = 2000;

// Seeds the book; true on success. `current` turns false once a later
// connection started another loader; the loader then ends without logging.
bool bookSnapshot(Proto& proto, std::mutex& feedMu, Market& m, const std::atomic<bool>& stop,
                  const std::function<bool()>& current);

// Body of a spaced GET; empty on failure (reason in lastNetError), or when a
// refresh would queue more than refreshQueueMaxMs behind other requests.
std::string snapGet(const std::string& host, const std::string& path, bool refresh);
// Spacing of requests to one host: 150 ms for deep books ("limit=" above 100).
int64_t snapGapMs(std::string_view path);
// Bytes >= 128 as "%XX", upper-case hex.
std::string encodePath(std::string_view path);

// Snapshot-host warm-up: a host that served a snapshot in the last 30 minutes
// gets its exchange's ping (restPingPath) once 25 s passed since its last
// request or ping, so the next snapshot finds the TLS connection still open.
// Called by snapGet; the first call starts the warm thread (detached, for the
// life of the process).
void snapWarmUsed(const std::string& host);

constexpr int64_t snapWarmSleepMs = 5000;
constexpr int64_t snapWarmKeepMs = 1800000;  // requested within this long
constexpr int64_t snapWarmIdleMs = 25000;    // ...and neither requested nor pinged for this long

// The warm thread's own record of its pings. Warm thread only.
class SnapPings {
public:
    // Hosts of `requests` (host -> tick of its last snapshot request) due for a
    // ping, in host order; each one's last ping becomes nowMs.
    std::vector<std::string> takeDue(const std::map<std::string, int64_t>& requests, int64_t nowMs);

private:
    std::map<std::string, int64_t> lastPing_;
};

void snapshotStats(const std::string& key, int64_t ms);
void snapshotFail(const std::string& key, std::string_view reason);

// (price, quantity * factor) per level, array order. A raw side (J::parseBook)
// goes through J::levels and skips levels that do not read; an array gives
// NaN for a price or quantity that is not a number (the book code drops it).
std::vector<BookLevel> bookLevels(const J& levels, double factor, LevelScan* scan = nullptr);
LevelScan eachLevel(const J& levels, double factor, const std::function<void(double, double)>& f);

// A REST book read straight from its text, without a tree: the id and the
// "bids" and "asks" members of the body's object, or of the object under its
// `wrapper` member; array levels, or object levels named by `keys`; each
// quantity times `factor`. True only when the body reads whole this way (an
// object to its end, each of the three members once, the id a plain
// integer, every level a pair of finite numbers, no other member nested);
// the protocol's tree reader would give the same book. Any other body gives
// false and goes to that tree reader, which answers it as it always has.
struct BookShape {
    std::string_view wrapper;          // empty: the body's own object
    std::string_view idKey;
    const LevelKeys* keys = nullptr;   // null: levels are arrays
};
struct BookText {
    int64_t id = 0;
    DiffProto::BidMap bids;   // levels as bookLevelPut leaves them
    DiffProto::AskMap asks;
};
bool readBookText(std::string_view body, const BookShape& shape, double factor, BookText& out);

// Stream-lag record of one market; created on first use, never freed. The
// protocols that measure lag and the stream delay report fill and read it.
struct MarketLag {
    std::mutex mu;
    int64_t minBookLagMs = LLONG_MAX;
    int64_t minTradeLagMs = LLONG_MAX;
    int64_t samples = 0;
    int64_t sums[6] = {};
    std::map<int64_t, int64_t> byTime;
    int64_t lastMs = 0;
    std::string name;   // display name, characters above 127 as "?"
    // The stream delay report's current minute (homeserver/relay_routes.h):
    // excess delays of book and trade frames, the largest book excess per
    // symbol, and when the last report was made (0: none yet).
    std::vector<int32_t> bookLagsMs;
    std::vector<int32_t> tradeLagsMs;
    std::map<std::string, int64_t> worstBookMs;
    int64_t reportMs = 0;
};
MarketLag& marketLag(int market);
