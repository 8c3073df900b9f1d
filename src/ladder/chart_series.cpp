/*
 * Supplies the chart with its own copy of a market's candles, extended by the live trades, and
 * starts the loads that fill gaps. The market's mutex guards the candles, history state and tape,
 * and is released before a load is started.
 */
#include "ladder/chart_series.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/market.h"
#include "marketdata/chart_candles.h"

// Trades without a positive timeMs are placed by recvMs.
std::int64_t chartTradeMs(const Trade& t) { return t.timeMs > 0 ? t.timeMs : t.recvMs; }

void mergeTape(std::vector<Candle>& series, std::span<const Trade> tape, std::int64_t periodMs) {
    if (periodMs <= 0) return;
    // Trades older than the newest candle's opening are skipped, so finished candles stay
    // unchanged.
    const std::int64_t from = series.empty() ? 0 : series.back().openMs;
    for (const Trade& t : tape) {
        const std::int64_t ms = chartTradeMs(t);
        if (ms <= 0 || ms < from || !std::isfinite(t.price) || !(t.price > 0)) continue;
        // Start of the trade's period: 125000 ms with a period of 60000 falls into 120000.
        const std::int64_t bucket = ms - ms % periodMs;
        if (series.empty() || series.back().openMs < bucket) {
            series.push_back({bucket, t.price, t.price, t.price, t.price, 0});
            // The first trade opens its candle; its quantity counts as the later ones do.
        } else if (series.back().openMs != bucket) {
            // A trade that belongs before the last candle cannot be added without breaking the
            // time order.
            continue;
        }
        Candle& c = series.back();
        c.high = std::max(c.high, t.price);
        c.low = std::min(c.low, t.price);
        c.close = t.price;
        if (std::isfinite(t.qty) && t.qty > 0) c.volume += t.qty;
    }
}

Series chartSeries(const std::shared_ptr<Market>& m, int minutes, std::vector<Candle>& out) {
    out.clear();
    const std::int64_t period = static_cast<std::int64_t>(std::max(minutes, 1)) * 60000;
    bool startLoad = false;
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        const auto it = m->candles.find(minutes);
        if (it == m->candles.end()) {
            // Indexing creates the empty entry.
            m->candles[minutes];
            startLoad = true;
        } else {
            out = it->second;
            if (out.empty() && m->tape.empty()) {
                empty = true;
            } else {
                mergeTape(out, m->tape, period);
            }
        }
    }
    // The thread copies the symbol under the mutex itself; the empty entry
    // made above keeps a second paint from starting it again.
    if (startLoad) {
        chartCandles(m, minutes);
        return Series::Loading;
    }
    // Trades can all be rejected by mergeTape, so the merged result may still be empty.
    return empty || out.empty() ? Series::Loading : Series::Ready;
}

void olderTrigger(const std::shared_ptr<Market>& m, int minutes, std::int64_t first) {
    if (first > 49) return;
    std::int64_t oldest = 0;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        const auto it = m->candles.find(minutes);
        if (it == m->candles.end() || it->second.empty()) return;
        const auto st = m->candleHist.find(minutes);
        // No entry counts as more history being available.
        if (st != m->candleHist.end() && st->second != static_cast<std::int32_t>(HistState::More)) return;
        // Set under the same lock as the test above, so the next paint does not start a second
        // load.
        m->candleHist[minutes] = static_cast<std::int32_t>(HistState::Loading);
        oldest = it->second.front().openMs;
    }
    moreCandles(m, minutes, oldest);
}
