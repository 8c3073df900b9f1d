// Log lines of the market-data protocols about frames they could not use, and
// the hand-over of parsed trades to the tape. One ProtoLog per protocol
// object; called under the feed mutex like the protocol itself.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/diff_proto.h"

// A stream gone bad repeats its fault on every frame; one line per reason and
// minute is enough to tell what happened.
constexpr int64_t protoLogQuietMs = 60000;

class ProtoLog {
public:
    // "KEY: what" through feedLogHook, unless the same `what` was written
    // for this protocol less than protoLogQuietMs ago (feed clock).
    void bad(Market& m, std::string_view what);
    // The same for a line that names its market itself ("KCS", a symbol key).
    void bad(const std::string& key, std::string_view what);

private:
    std::map<std::string, int64_t, std::less<>> lastMs_;
};

inline constexpr char protoWhyTrade[] = "сделка без цены или объёма — пропущена";
inline constexpr char protoWhyLevel[] = "уровень книги не число — стакан загружается заново";
// A frame that does not read as JSON at all (cut, or not JSON): skipped.
inline constexpr char protoWhyUnreadable[] = "кадр не читается как JSON — пропущен";

// The levels of one book side of a frame, (price, quantity * factor) in
// order. False when a price or quantity is not a finite number: such a frame
// is applied not at all, since its other levels alone would leave an old size
// standing (or a price deleted) with no sign of it; the protocol fails it and
// the book is loaded again.
bool readLevels(const J& side, double factor, std::vector<BookLevel>& out);
// The same for a side read straight from a frame's text ("[[p,q],...]", as
// JFields hands it out): no tree, no copy of the text.
bool readLevels(std::string_view side, double factor, std::vector<BookLevel>& out);
// True when every price and quantity is a finite number (levels a protocol
// read its own way).
bool levelsFinite(const std::vector<BookLevel>& levels);

// Trades whose price or quantity is not a finite number above 0 never reach
// the tape (a NaN price would become a price row of every chart and cluster);
// they are dropped with one line. The rest go to Market::addTrades in one call.
void addTapeTrades(Market& m, std::vector<Trade> batch, ProtoLog& log);

// The market's contract multiplier (coins per contract), read under its mutex.
double marketMult(Market& m);
// The market's exchange symbol, read under its mutex.
std::string marketSymbol(Market& m);
