// The candles one chart paint shows: a copy of the market's loaded series of
// the timeframe, extended with candles built from the trade tape, taken in one
// short section under the market's mutex; the first load of a timeframe and
// the load of older candles when the view nears the oldest one. UI thread
// (the loads run on their own threads).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/candle.h"

struct Market;
struct Trade;

// A trade's time on the chart: the exchange's time, else the receive time.
std::int64_t chartTradeMs(const Trade& t);

// Extends a series with the tape's trades at or after its last candle's open
// time: a trade in the last candle's period updates it, a later one opens a
// candle at its period's start. Trades without a usable price or time and
// those of periods before the last candle change nothing.
void mergeTape(std::vector<Candle>& series, std::span<const Trade> tape, std::int64_t periodMs);

enum class Series { Loading, Ready };
// The series of minutes for one paint into out. Loading: nothing to show yet
// (the first load of the timeframe was started when none was asked before).
Series chartSeries(const std::shared_ptr<Market>& m, int minutes, std::vector<Candle>& out);

// The view shows the merged series from index first (before clamping at 0):
// at 49 or less one load of older candles starts, unless one runs, the
// history ended or nothing is loaded.
void olderTrigger(const std::shared_ptr<Market>& m, int minutes, std::int64_t first);
