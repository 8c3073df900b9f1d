// The main tick's screener step ("такт: скринер"): every running screener
// list scans the price store with its template, keeps its signals, announces
// the new ones (journal, day log, tone, the frame on the coin's ladders, the
// signal history) and the store's feeds follow the markets the running
// templates watch. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/markets.h"
#include "features/screener/scan_store.h"

class Journal;
struct Panel;

// The store's feed of each market: the trade streams, or the ticker poll for
// HTX futures and spot. want() sets the market's flag (the threads read it
// and end by themselves once it is down); start() starts the threads unless
// they run (true when it did).
class ScrFeeds {
public:
    virtual ~ScrFeeds() = default;
    virtual void want(Exch market, bool on) = 0;
    virtual bool running(Exch market) = 0;
    virtual bool start(Exch market) = 0;
};
// The program's feeds: MarketScans of the market-data layer into scanStore().
ScrFeeds& scrMarketFeeds();

// What the step reads besides the panels and the templates; screenerTick()
// fills it from the program (the clocks, the connections, the instrument
// lists, the tone, the journal, the store and feeds above).
struct ScrStepEnv {
    std::uint64_t tickMs = 0;       // the shell's tick: throttles, dismissals, frames
    std::int64_t wallMs = 0;        // ms since 1970: signals and history
    std::function<bool(Exch)> connectionOn;
    std::function<bool(Exch)> listLoaded;
    std::function<void(Exch)> ensureList;
    std::function<void(int tone)> playTone;
    Journal* journal = nullptr;
    ScanStore* store = nullptr;
    ScrFeeds* feeds = nullptr;
};

void screenerTick();
void screenerTick(const ScrStepEnv& env);
// The step's own state (a fresh one for tests).
struct ScrStepState {
    std::uint64_t lastStepMs = 0;
    std::uint64_t lastTickerScanMs = 0;
    bool ran = false;
};
ScrStepState& scrStepState();

// Empties a screener panel's signals (a template switched or deleted, the
// panel stopped).
void scrClearSignals(Panel& p);
// The text of a new signal, cut at a character start below 200 bytes:
// "Скринер <template>: <base>/<quote> <+change>%".
std::string scrSignalText(const std::string& templateName, const std::string& base, const std::string& quote,
                          double changePct);
// A UTF-8 text cut to at most maxBytes bytes, never inside a character.
std::string cutUtf8(std::string text, std::size_t maxBytes);
