// The algorithm history window (window kind 12): the view "Включения" with
// every switch of an algorithm and the coins that ran until the last close,
// and the view "Закрытые сделки" of the closed deals algorithms took part
// in. Painted on the UI thread; the click regions and the rows' copy list
// are rebuilt at every paint. The view state lives for the process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "features/algos/algo_hist.h"
#include "features/algos/algo_hist_cells.h"
#include "ui/win.h"

extern int ahView;          // 0 "Включения", 1 "Закрытые сделки"
extern int ahAlgo;          // -1 every kind, else one kind
extern int ahPeriod;        // 0 "1 ч", 1 "Сегодня", 2 "30 дней"
extern int ahScroll;        // first row shown, both views
extern int ahSortCol;       // history list: 0 time, 1 coin, 2 algorithm
extern bool ahSortDesc;
extern int ahDealSortCol;   // deals: 0 close time, 1 key, 2 result, 3 percent, 4 volume
extern bool ahDealSortDesc;

// A drawn history row: its rectangle and coin, for the right click's copy.
struct AhCopyRow {
    RectF rect;
    std::string key;
};
extern std::vector<AhCopyRow> ahCopyList;
// The coin of the row drawn under the point at the last paint; empty elsewhere.
std::string ahRowKeyAt(float x, float y);

// Start of the chosen period, ms since 1970: an hour ago, local midnight, or
// 30 days ago.
std::int64_t ahPeriodStart(int period, std::int64_t nowMs);
// The history entries of the period and kind filter in their shown order.
std::vector<const AlgoHistEntry*> ahListed(const std::vector<AlgoHistEntry>& all, std::int64_t nowMs);
// The entries of the "Работали до закрытия" box: switched off by the last
// close or update (within 15 s of the latest such entry), each coin once,
// none of a coin that runs again.
std::vector<const AlgoHistEntry*> ahClosedBox(const std::vector<AlgoHistEntry>& all);

void drawAhist(Win& w);

// The deals view from left to right, top to bottom.
void drawAlgoStats(Win& w, float left, float right, float top, float bottom);
// The deals view's two groups: deals an algorithm entered, and deals the
// user entered that an algorithm closed, each in its shown order.
struct AhGroups {
    std::vector<AhDealRow> entered, exited;
};
AhGroups ahDealGroups(const std::vector<Deal>& deals, std::int64_t start);
// The eight header cells of a group at y; y moves down 24.
void dealsTableHead(Win& w, const AhDealCols& cols, float& y);
void ahDealHeadCell(Win& w, float left, float right, float y, const std::wstring& label, int sortId, bool rightAligned);
