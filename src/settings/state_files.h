// The small state files of the data folder, each holding one table: cluster
// minutes (clusters.txt), the combo window's options, exclusions and pairs
// (combo.txt, combo_ex.txt, combo_pairs.txt), fill multipliers (fill.txt),
// stored panel parameters (markets.txt), stop percentages (stoprange.txt),
// deal start times (trades.txt) and the program's run periods (sessions.txt). Interface thread only, except
// tradesSave (see there).
//
// Every writer queues its file for the background file writer, which
// replaces it whole (never half-written) and logs and retries a failed
// write; true: queued. Every reader keeps a missing file's table as it was and leaves
// out only the lines it cannot read, each logged.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using Lines = std::vector<std::size_t>;   // numbers (from 1) of lines left out

// --- clusters.txt: symbol key -> cluster minutes (1..1440)
extern std::map<std::string, int32_t, std::less<>> clusterMinutes;
std::string clustersText(const std::map<std::string, int32_t, std::less<>>& t);
Lines clustersParse(std::string_view text, std::map<std::string, int32_t, std::less<>>& t);
bool clustersSave();
void clustersLoad();

// --- combo.txt, combo_ex.txt, combo_pairs.txt
struct ComboOptions {
    int32_t ladders = 24;         // 1..200
    int32_t chartPos = 0;         // 0 none, 1 above, 2 below
    int32_t chartPct = 20;        // 5..80
    int32_t heightPx = 0;         // 0: half the screen, else 300..3000
    int32_t widthPx = 160;        // 60..1000
    bool pinned = true;
    std::set<int32_t> leftOut;    // market indexes the combo window leaves out
};
extern ComboOptions comboOptions;
extern std::set<std::string, std::less<>> comboExcluded;
extern std::vector<std::string> comboPairs;
std::string comboText(const ComboOptions& o);
void comboParse(std::string_view text, ComboOptions& o);
bool comboSave();
bool comboExSave();
void comboExRemove(std::string_view key);
bool comboPairsSave();
void comboLoad();   // all three files

// The option buttons of the interface page; each ends with comboSave.
enum class ComboStep {
    LaddersUp, LaddersDown, ChartNext, ChartPrev, ChartUp, ChartDown, HeightUp, HeightDown, WidthUp,
    WidthDown, Pinned
};
void comboStep(ComboOptions& o, ComboStep step);

// --- fill.txt: symbol key -> fill multiplier of "Авто 1" (0.05..20)
extern std::map<std::string, double, std::less<>> fillMultipliers;
std::string fillText(const std::map<std::string, double, std::less<>>& t);
Lines fillParse(std::string_view text, std::map<std::string, double, std::less<>>& t);
bool fillSave();
void fillLoad();
// One wheel step with the fill-adjust key (×1.25 up, ×0.8 down), stored and
// saved; returns the notice for the user.
std::string fillWheelStep(const std::string& key, bool up);

// --- markets.txt: stored panel parameters per symbol key
struct PanelMemo {
    std::array<double, 5> vols{};
    int32_t volIdx = 0;           // 0..4
    int32_t dyn = 0;              // averaging mode 0..3
};
extern std::map<std::string, PanelMemo, std::less<>> panelMemos;
std::string marketsText(const std::map<std::string, PanelMemo, std::less<>>& t);
Lines marketsParse(std::string_view text, std::map<std::string, PanelMemo, std::less<>>& t);
bool marketsSave();
void marketsLoad();

// --- stoprange.txt: symbol key -> the coin's stop percentage, written to
// read back exactly. The live account keeps a copy: a negative value there
// means no entry.
extern std::map<std::string, double, std::less<>> stopPctByCoin;
std::string stopRangeText(const std::map<std::string, double, std::less<>>& t);
Lines stopRangeParse(std::string_view text, std::map<std::string, double, std::less<>>& t);
bool stopRangeSave();
void stopRangeLoad();
// A coin's stop percentage as typed into the panel's box: NaN or negative
// removes the coin, anything else is kept at most 50; the file is rewritten
// and stopPctHook tells the live account's copy.
void stopPctCommit(const std::string& key, double pct);
// Start-up installs it while a live account exists; empty: no account.
extern std::function<void(const std::string& key)> stopPctHook;

// --- trades.txt: symbol key -> deal start time, ms since 1970. The live
// account owns the table; it calls tradesSave from the thread that changed it.
using DealStarts = std::map<std::string, int64_t, std::less<>>;
std::string tradesText(const DealStarts& t);
Lines tradesParse(std::string_view text, DealStarts& t);
bool tradesSave(const DealStarts& t);
DealStarts tradesLoad();

// --- sessions.txt: the program's run periods, oldest first
struct RunPeriod {
    int64_t startMs = 0, endMs = 0;
};
constexpr std::size_t maxRunPeriods = 2000;
extern std::vector<RunPeriod> runPeriods;
std::string sessionsText(const std::vector<RunPeriod>& t);
Lines sessionsParse(std::string_view text, std::vector<RunPeriod>& t);
// Once per tick: at most every 60 s, extends the current period to a minute
// past now and writes the file; the first run reads the file and opens the
// current period. The clocks are the monotonic and the wall clock in ms.
void sessionsStep(int64_t tickMs, int64_t nowMs);
void sessionsLoad();
// Back to "not run yet" (tests).
void sessionsReset();
