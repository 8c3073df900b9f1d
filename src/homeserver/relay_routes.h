// Server routes of market data: relayCheck moves a market whose exchange
// keeps at least half of its books in use off-line for over 40 s to the home
// server's relay for a while (5, 10, 20, 30 minutes while relays follow each
// other within an hour) and back when the time is over; srvRouteChanged
// drops the market's feeds so that the feed starter makes them on the new
// route. And the stream delay report: every stream delay sample of a market
// goes into its minute's lists, and each minute gives one report line.
// relayCheck, srvRouteChanged and the arrays: UI thread only.
// streamLagReport: the feed threads, under the market's lag record's lock.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct Market;
struct MarketLag;

namespace home {

constexpr int64_t relayCheckEveryMs = 2000;
constexpr int64_t bookDownMs = 39999;         // a book off-line longer than this counts as down
constexpr int64_t relayBaseMs = 300000;
constexpr int64_t relayMaxMs = 1800000;
constexpr int64_t relayFreshAfterMs = 3600000;   // a relay this long after the last one lasts relayBaseMs again

// Per market index (the feed starter's serverRelayUntil holds the deadline).
inline std::array<uint8_t, 26> relayOn{};
inline std::array<int64_t, 26> relayStartedAt{};   // feed clock ticks
inline std::array<int, 26> relayCount{};
// Symbol key -> tick since which that book in use has not been on-line.
inline std::map<std::string, int64_t> downSince;

// The connections log of the layer above (the texts go there as they are);
// empty: no log.
inline std::function<void(const std::string& text)> relayLogHook;

// Every pass of the message loop: at most every 2 s, on the feed clock and
// the link's state. relayCheckAt is the same on a given tick and state.
void relayCheck();
void relayCheckAt(int64_t nowTick, bool linkConnected);
// Tests: every market direct again, nothing counted, no check made yet.
void forgetRelays();
// Takes the feeds of every market in use of that index out of their slots
// and ends them off the UI thread.
void srvRouteChanged(int market);

constexpr std::size_t lagSamplesMax = 50000;
constexpr int64_t lagExcessMaxMs = 600000;
constexpr int64_t lagReportEveryMs = 59999;
constexpr int64_t lagSlowBookMs = 500;

// One stream delay sample of the market `m` (the hook of noteStreamDelay,
// which has stored its excess over the minute's floor in m). Returns the
// minute's report text when this sample completes one, else empty.
std::string streamLagReport(MarketLag& stats, Market& m, int64_t rawDelayMs, bool book);
// The same for a sample already measured: its excess and symbol at nowMs.
std::string lagSample(MarketLag& stats, const std::string& symbol, int64_t excessMs, bool book, int64_t nowMs);
// "; " + name + ": медиана …, 95% …, макс … мс (n)"; empty for no values.
std::string lagStatsText(std::vector<int32_t> values, const std::string& name);

}  // namespace home
