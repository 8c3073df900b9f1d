// The replay window's figures: its coins from the recordings index, the rows
// of the recordings table, the local hours of a coin, the look of an hour
// cell, the deal spans of the hour scale and what a stretch holds, and the
// texts that go with them (plurals, lengths, plain numbers, day titles).
// Plain data in and out; the painters in retro_win.cpp draw from them. UI
// thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "features/replay/retro_server.h"
#include "features/replay/retro_store.h"
#include "ui/theme_color.h"

struct Deal;

// One coin of the computer tab, built from its recordings.
struct RetroCoin {
    std::wstring market, symbol;     // market code and file-name symbol
    std::string key, base, quote;
    std::int64_t bytes = 0;
    int deals = 0;
    bool serverOnly = true;          // every file of every recording is a server copy
};

// A recording's summary when it is ready (asking for it first).
using RetroInfoRead = std::function<bool(const RetroRec& r, RetroInfo& out)>;

// The coins of the index in the order of their first recording; dealsOnly
// keeps the coins with deals, a search text those whose symbol + " " + base
// holds it (upper case).
std::vector<RetroCoin> retroCoins(const std::vector<RetroRec>& index, const RetroInfoRead& info, bool dealsOnly,
                                  const std::wstring& search);

// One row of the recordings table: 0 a day header, 1 a recording, 2 a deal of
// an expanded recording.
struct RetroListRow {
    int kind = 0;
    int rec = -1;                    // into the index
    int deal = -1;                   // into the summary's deals (kind 2)
};
// The table's rows; a non-empty symbol keeps that market's recordings only.
std::vector<RetroListRow> retroListRows(const std::vector<RetroRec>& index, const RetroInfoRead& info, bool dealsOnly,
                                        const std::wstring& market, const std::wstring& symbol,
                                        const std::set<std::wstring>& expanded);

// "сделка", "сделки" or "сделок" for n.
std::wstring retroDealsWord(int n);
// At most 8 decimals, trailing zeros removed ("0.015", "3").
std::wstring retroPlainNumber(double x);
// "Сегодня, 05.03", "Вчера, 04.03" or "03.03" of a "%04d-%02d-%02d" day.
std::wstring retroDayTitle(const std::wstring& day, const std::wstring& today, const std::wstring& yesterday);
// "1 ч 5 мин", "2 ч", "12 мин 20 с", "5 мин", "40 с".
std::wstring retroLengthText(std::int64_t ms);
// A length button's minutes are exactly the stretch.
bool retroLengthIs(std::int64_t fromMs, std::int64_t toMs, int minutes);

// The local hour starts (ms) of the files of a coin's recordings: the day of
// the recording and the two digits after the last "_" of each file's name.
std::set<std::int64_t> retroLocalHours(const std::vector<RetroRec>& index, const std::wstring& market,
                                       const std::wstring& symbol);

// How an hour cell is drawn.
struct RetroCellLook {
    ThemeColor fill;
    float opacity = 1;
    bool greenEdge = false;          // 1.2 px: already on this computer (server tab)
    bool accentEdge = false;         // 1 px: the server has it (computer tab)
};
enum class RetroTab { Computer, Server };
RetroCellLook retroCellLook(RetroTab tab, std::int64_t hourMs, std::int64_t nowMs, bool local, const RwHour* server);

// The deal spans of a coin: {open, close} of its deals that have an open
// time, an open one closing now; sorted.
using RetroSpans = std::vector<std::pair<std::int64_t, std::int64_t>>;
RetroSpans retroHourRanges(const std::vector<Deal>& deals, const std::string& key, std::int64_t nowMs);
// The span whose middle is nearest the stretch's middle (the first of
// equals), widened by 5 min and rounded to 20 s; false without spans.
bool retroAroundDeal(const RetroSpans& spans, std::int64_t fromMs, std::int64_t toMs, std::int64_t& outFrom,
                     std::int64_t& outTo);

// What a stretch holds: deals, hours here, hours on the server only, and
// the estimate of a download (MB).
struct RetroPick {
    int deals = 0;
    int here = 0;
    int serverOnly = 0;
    double mb = 0;
};
RetroPick retroPickFigures(std::int64_t fromMs, std::int64_t toMs, const std::set<std::int64_t>& local,
                           const std::map<std::int64_t, RwHour>& server, const RetroSpans& spans);

// Minutes between the fine strip's ticks for a span.
int retroTickMinutes(std::int64_t spanMs);
