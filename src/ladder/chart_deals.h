// The user's own fills on a chart: from the deals journal for trades made
// while this program ran, then the newer ones from the live account's
// private stream or, on markets not traded live, from the panels' fill
// history; merged per candle and side into small boxes above or below the
// price. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct Panel;
struct PanelView;
struct Win;

struct DealMark {
    std::int64_t timeMs = 0;
    double price = 0;
    double usd = 0;
    std::uint8_t side = 0;    // 1 buy, otherwise sell
    std::uint8_t flag = 0;    // not drawn
};

// What the chart reads of one deal row of the deals journal.
struct DealRowFill {
    std::int64_t timeMs = 0;
    std::uint8_t side = 0;
    std::uint8_t flag = 0;
    double price = 0;
    double usd = 0;
    std::string key;          // the fill's own symbol key, empty: the row's
};
struct DealRow {
    std::string key;
    std::uint8_t flag = 0;    // 1: opened on a market traded live
    std::vector<DealRowFill> fills;
};
// The deals journal's rows of the live account kind; empty: no journal.
extern std::function<std::vector<DealRow>()> chartDealsHook;

// The journal's marks of a symbol key: rows whose flag equals live are left
// out, and a fill of a row flagged 0 counts only within a run period of the
// program (from 5 s before its start).
std::vector<DealMark> journalMarks(const std::vector<DealRow>& rows, const std::string& key, bool live);

struct DealMarks {
    std::uint64_t builtMs = 0;    // shell tick of the last build
    bool built = false;
    std::vector<DealMark> marks;
};
extern std::map<std::string, DealMarks> dealMarkCache;

// The marks of a symbol key now, rebuilt at most every 2000 ms.
const std::vector<DealMark>& dealMarksOf(const Panel& p, std::uint64_t tickMs);
// Paints the marks over the panel's fresh view.
void drawDealMarks(Win& w, const Panel& p, const PanelView& v);
