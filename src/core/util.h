// Small shared functions: the Telegram notice queue, texts of times, names
// and symbol keys, a UTF-8 cut, the computer's name, the UI wake-up, the market
// filter of the symbol lists, two geometry functions of chart drawings, the
// restore step's completion and the reader of one algorithm-settings record.
// Stateless except the notice queue (UI thread only); the rest any thread.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/markets.h"

struct AlgoCfg;
struct RestoreBox;
struct SymbolInfo;

// Queues a Telegram notice unless the same text was queued in the last 5
// minutes (noticeQueue, features/telegram/tg_notices.h).
void notifyOnce(std::string_view text);

// "—" for 0, else local "dd.mm hh:mm".
std::wstring fileTimeText(int64_t msSince1970);
// The longest prefix of at most `limit` bytes that splits no character.
std::string utf8Cut(std::string_view text, std::size_t limit);
// NetBIOS name of the computer; empty on failure.
std::string computerName();
// UTF-8 of the text with ASCII letters upper-cased.
std::string upper(std::wstring_view text);
// "%.0f" below 1000, else shortNum.
std::wstring volText(double v);
// Market code part / file-safe symbol part of a symbol key.
std::wstring keyMarketW(std::string_view key);
std::wstring keySymbolW(std::string_view key);
std::string marketNameU8(Exch e);
// "%.8f" without trailing zeros or a trailing point: 1.5, 2, 0.
std::string numStr(double v);

// Sets tickRequest and posts WM_NULL to the UI thread when its id is known
// (app/ui_wake.h). Any thread.
void wakeUi();

// Market filter of the symbol lists: the symbol's market must have a switched
// on connection; then a chosen market (>= 0) must be the symbol's, or else a
// non-empty filter text must occur (ASCII case-insensitively) in the market's
// connection name or table name.
bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter);

// Distance of point q to the segment ab.
float segDist(float qx, float qy, float ax, float ay, float bx, float by);

// The three anchors of a chart drawing and the chart view they are drawn in.
struct DrawingAnchors {
    double price[3] = {0, 0, 0};
    double time[3] = {0, 0, 0};
};
struct DrawingView {
    float top = 0;
    float leftX = 0, rightX = 0;
    float rowHeight = 1;
    double leftTime = 0, rightTime = 0;
    int64_t topLevel = 0;     // price level of the top row
    int64_t levelStep = 1;
};
void drawingPoints(const DrawingAnchors& d, const DrawingView& v, float outX[3], float outY[3]);

// Completion of an account read started by the algorithm restore step: the
// result, then the pointer, then the done flag, each stored atomically.
void restoreReply(RestoreBox* box, int result, void* pointer);

// Reads one algorithm-settings record of 38 blank-separated values. False
// when any of the first 10 is missing (the record is then dropped).
bool readAlgoCfg(std::istream& in, AlgoCfg& cfg);
