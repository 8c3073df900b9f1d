// The algorithm history: every switch of an algorithm on or off with the
// settings it ran with and the reason, in memory and in algohist.txt (kept
// 30 days), and the checks the history window makes before it offers to
// switch an algorithm on again. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Panel;

struct AlgoHistEntry {
    std::int64_t timeMs = 0;       // system clock, ms since 1970
    bool on = false;
    std::string coinKey;           // the panel's symbol key
    std::int32_t kind = 0;         // `kind` of the coin's settings then
    std::int32_t panelId = 0;
    std::string settingsText;      // the settings' text form then, TAB CR LF as blanks
    std::string reason;            // TAB CR LF as blanks

    // The ladder for the entry: its own panel when that is still a ladder of
    // the coin (not a replay panel), else the first such ladder by id, else null.
    Panel* findLadder() const;
    // The coin's settings now differ in their text form from the entry's.
    bool cfgChanged() const;
    // The row's "Включить": without an open ladder of the coin a journal
    // error and false; else whether the coin's algorithm is on (switching it
    // on is the decision logic's).
    bool isOn() const;
};
// Oldest first.
extern std::vector<AlgoHistEntry> algoHistory;

constexpr std::int64_t algoHistKeepMs = 2591999999;   // less than 30 days
constexpr std::size_t maxAlgoHistFileBytes = std::size_t(64) << 20;

// Records a switch of the panel's algorithm (nothing without a panel or its
// market): appended to the list and to algohist.txt; an open history window
// is redrawn.
void algoHistAdd(const Panel* panel, bool on, std::string_view reason);
// One line of algohist.txt (LF included).
std::string algoHistLine(const AlgoHistEntry& e);
// The lines of the text into entries no older than algoHistKeepMs at nowMs
// (entries from the future stay); returns the number of lines that did not read.
std::size_t algoHistParse(std::string_view text, std::int64_t nowMs, std::vector<AlgoHistEntry>& out);
// At start: algohist.txt into algoHistory, then the file rewritten with the
// entries kept.
void algoHistLoad();
// The window's "Очистить": the list and the file emptied, the window's list
// at the top again.
void algoHistClear();
// The window's "Включить все": isOn of every entry with an open ladder whose
// coin is not on; the journal counts the entries that are on.
void algoRestoreSummary(const std::vector<AlgoHistEntry>& entries);
// The switch written into the history's fields: TAB, CR and LF as blanks.
std::string algoHistField(std::string_view text);
