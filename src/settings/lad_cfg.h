// Scoped ladder settings: the applied store (coin, connection and
// all-connection scopes), its file ladcfg.txt, the resolution of one key for
// a symbol, the cached display values per symbol and the stop settings handed
// to the live account. Interface thread only, except where a hook says.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct SymbolInfo;

// scope -> key -> value; both maps in byte order. Scopes: a symbol key
// ("BNF:BTCUSDT"), "ex:" + market index ("ex:0"), or "*".
using LadCfg = std::map<std::string, std::map<std::string, double, std::less<>>, std::less<>>;

// The applied store: what ladders, panels and the account read.
extern LadCfg ladApplied;
// Advanced after ladcfg.txt is read and by every ladcfgSave; cache entries
// older than it are rebuilt.
extern int ladGeneration;

std::string ladConnScope(int32_t exch);   // "ex:" + index

// The file text: one "scope key value" line per entry, CR LF; values read
// back exactly.
std::string ladcfgText(const LadCfg& cfg);
// Reads the text's triples over cfg (a later one wins). A line that is not
// whole triples is left out and reading goes on; returns the numbers (from 1)
// of the lines left out.
std::vector<std::size_t> ladcfgParse(std::string_view text, LadCfg& cfg);

std::wstring ladcfgPath();
// Reads ladcfg.txt into the applied store (each line left out is logged),
// then advances the generation. A missing file leaves the store empty.
void ladcfgLoad();
// Advances the generation and queues the applied store for the background
// file writer (which logs and retries a failed write); true: queued.
bool ladcfgSave();

// The value for the symbol: coin scope, then its connection, then "*", else
// the default. A scope without the key passes on to the next.
double ladSetting(const SymbolInfo& s, std::string_view key, double def);
bool ladKeyApplied(std::string_view scope, std::string_view key);
double ladAllValue(std::string_view key, double def);
// Sets the key at "*", saves, then lets the ladder-settings dialog take the
// new value (ladDlgReseedHook).
void ladAllSet(std::string_view key, double value);
// The dialog installs this: it re-seeds its working copy unless it has edits.
extern std::function<void()> ladDlgReseedHook;
// The minus / plus buttons of the "*" band (rngMin, rngMax): the value to store.
double ladRangeStep(std::string_view key, bool plus);

// Display values of one symbol, in this order.
struct LadView {
    int generation = 0;
    int fillMode = 0;
    int bigN = 10;
    int ruler = 0;
    double dustUsd = 0.75;
    double bigK = 1;
    double fullUsd = 1000;
    double bigUsd = 1000;
    double big2Usd = 2000;
    double rngMin = 0;
    double rngMax = 2;
    double clFull = 1000;
    bool notify1 = false, notify2 = false, autoScroll = false, clFill = false, clHist = true, lvlSound = true;
};
// One hash lookup while the generation is unchanged.
const LadView& displaySettings(const SymbolInfo& s);

// What a panel takes from the stored per-coin values when it gets its symbol.
struct CoinPanel {
    int32_t ticksPerRow = 1;
    int32_t clusterMin = 15;
    std::array<double, 5> vols{};
    int32_t volIdx = 0;
    int32_t dyn = 0;            // averaging mode 0..3
};
// The per-symbol compression map (scales.txt) belongs to the shell; it hands
// it in. `s` is null when the panel has no market.
void coinSettings(const std::string& key, const SymbolInfo* s, const std::map<std::string, int32_t>& scales,
                  CoinPanel& p);

// Stop settings of one symbol as the live account keeps them.
struct StopCfg {
    bool slLocal = false;
    bool stLocal = false;
    double slSlip = -1;      // -1: no trigger mode at any scope
    double pendSlip = -1;
};
StopCfg stopCfgFor(const SymbolInfo& s);
// The live account installs this (it stores the entry under its mutex);
// empty while there is no live account.
extern std::function<void(const std::string& key, const StopCfg& cfg)> stopCfgHook;
void stopCfgPush(const SymbolInfo& s);
