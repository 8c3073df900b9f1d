// The screener's signal history: every new signal of the last two days in
// memory and in scanhist.txt, the list the history window shows (filtered by
// template and period, sorted by its header), and the window's painter.
// UI thread only; the current prices come from the price store under its lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets.h"
#include "ui/win.h"

struct ScrHistEntry {
    std::int64_t timeMs = 0;      // when it was announced, ms since 1970
    std::string templateName;
    std::string key;              // symbol key
    double changePct = 0;
    double volumeUsd = 0;
    double price = 0;             // the store's price when announced; 0 none
};

constexpr std::int64_t scrHistKeepMs = 172800000;   // two days

// The list, oldest first.
extern std::vector<ScrHistEntry> scrHistory;

// The window's filter and period; its sort column, direction and scroll are
// the history table's (histTable, ui/widgets.h), which its header changes.
struct ScrHistView {
    std::string templateFilter;   // empty: every template
    int period = 1;               // 0 "1 ч", 1 "Сегодня", 2 "2 дня"
};
extern ScrHistView scrHistView;

// What the window asks of the shell: the coin opener (coin, market or -1,
// symbol key or empty), bringing forward the trading window that shows a
// key, and a repaint of the open history window (none when it is closed).
struct ScrHistHooks {
    std::function<void(const std::string& coin, int market, const std::string& key)> openCoin;
    std::function<void(const std::string& key)> showPanel;
    std::function<void()> repaint;
};
extern ScrHistHooks scrHistHooks;

// One line of scanhist.txt (LF ended) and the entries of a text: lines of at
// least 6 TAB-separated fields; `shortLines` counts the others (not blank).
std::string scanHistLine(const ScrHistEntry& e);
std::vector<ScrHistEntry> scanHistParse(std::string_view text, std::size_t* shortLines = nullptr);

// A new signal: appended, entries more than two days older than it dropped,
// the file rewritten through the file writer, the window repainted.
void scrHistAdd(const ScrHistEntry& e);
// Reads the file once at start: entries at most 2 days less 1 ms old at
// nowMs are kept, and the file is rewritten with them alone.
void scanHistLoad();
void scanHistLoad(std::int64_t nowMs);
// "Очистить": an empty list and an empty file, the scroll at the top.
void scrHistClear();
// The entries shown at nowMs: within the period, of the filter's template,
// sorted as the header says.
std::vector<ScrHistEntry> scrHistList(std::int64_t nowMs);
// The local midnight that begins the day of nowMs, ms since 1970.
std::int64_t localDayStartMs(std::int64_t nowMs);

// The history window (kind 8): tabs, period buttons, "Очистить", the table.
// Registers its clicks in tabClicks.
void drawHist(Win& w);
void drawHist(Win& w, std::int64_t nowMs);
// The symbol key of the row under a point of the last paint, empty for none.
std::string scrHistRowKeyAt(float x, float y);
