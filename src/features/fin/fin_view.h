// The PnL window's state for the program's run: its view state (page, tabs,
// chosen month and day, the new money operation, the edited field, the
// scroll), the two click lists the last paint built, and the card layout of
// finblocks.txt (which cards are folded, their order per view). It outlives
// the window: closing and reopening it keeps all of it. UI thread only.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "ui/win.h"

// Text fields of the window (FinView::editField).
enum FinField : int { finNoField = -1, finManualField = 0, finAmountField = 1, finGoalField = 2 };
constexpr int finEditLimit = 16;   // characters of an edited field

struct FinView {
    int page = 0;            // 0 capital, 1 portfolio, 2 calendar, 3 money, 4 exchanges
    int portfolioTab = 0;    // 0 positions, 1 limit orders, 2 balances
    int orderFilter = 0;     // 0 all, 1 spot, 2 futures
    int chartDays = 7;       // 1, 7, 31, 366; 0 all
    int calYear = 0, calMonth = 0;   // 0: today's month at the first paint of the calendar
    std::string selectedDay;         // day key, empty for none
    // The new money operation: 0 "Ввод", 1 "Вывод", 2 "Перевод"; the account
    // (a transfer's source) and a transfer's target, -1 none; its day as
    // days before today.
    int opKind = 0;
    Exch opFrom = -1, opTo = -1;
    int opDaysBack = 0;
    int editField = finNoField;
    std::wstring editText;   // of the edited field, at most finEditLimit characters
    float scroll = 0;        // px, never below 0
    float scrollTop = 0;     // top of the content area at the last paint
    std::size_t headerClicks = 0;   // entries of finClicks the fixed header made at the last paint
};
extern FinView finView;

// What the last paint drew that takes a left or a right press; among the
// entries holding the point the one registered last wins.
extern std::vector<ClickRegion> finClicks;
extern std::vector<ClickRegion> finRightClicks;

// A press at (x, y) in DIPs: above scrollTop only the header's entries take a
// left press and a right press is ignored. True when an action ran.
bool finPress(float x, float y, bool right);
// Whole wheel notches, away from the user positive: 60 px a notch, never
// above the top.
void finWheel(int notches);

// A click on a text box starts its editing with an empty text; the amount
// and the goal box keep a running edit of their own.
void finEditStart(int field);
void finEditStop();
// A navigation button: the page at its top, the editing ended.
void finPageSelect(int page);
// A calendar day chosen, or the day card closed; either ends the editing.
void finDaySelect(const std::string& dayKey);
void finDayClose();

// ---- the card layout (finblocks.txt) -------------------------------------
// View numbers: 0 capital, 2 calendar, 10 positions, 11 limit orders.
struct FinBlocks {
    std::map<std::string, bool> folded;                // block id -> folded
    std::map<int, std::vector<std::string>> order;     // view -> block ids in display order
};
FinBlocks& finBlocks();

// The text of finblocks.txt: "F <id>" of each folded id in byte order, then
// "O <view> <ids>" of each view in ascending order; CR LF line ends.
std::string finBlocksText(const FinBlocks& b);
// Reads such a text (LF ends too) into b; the number of non-empty lines it
// could not use.
int finBlocksParse(std::string_view text, FinBlocks& b);
std::wstring finBlocksPath();
// Start-up: finblocks.txt into finBlocks(); a missing file leaves it empty.
void finBlocksLoad();
// Queues the file for the writer; a failed write keeps the layout in memory.
void finBlocksSave();
// Flips a block's fold; swaps a view's block at index with the one before
// or after it. Each saves; an index without a neighbour changes nothing.
void finBlockFold(const std::string& id);
void finBlockUp(int view, int index);
void finBlockDown(int view, int index);
