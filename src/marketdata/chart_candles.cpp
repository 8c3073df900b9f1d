#include "marketdata/chart_candles.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/day_log.h"
#include "core/thread_guard.h"
#include "marketdata/candles_rest.h"
#include "net/http.h"

namespace {

std::mutex loaderMu;
CandleLoader loader;

std::vector<Candle> load(const SymbolInfo& info, int minutes, int64_t endMs) {
    CandleLoader f;
    {
        std::lock_guard lock(loaderMu);
        f = loader;
    }
    if (f) return f(info, minutes, chartBatch, endMs);
    return loadCandles(info, minutes, chartBatch, winGet, winPost, endMs);
}

void logFailure(const SymbolInfo& info, int minutes, const char* why) {
    DayLog::write("свечи " + info.key() + " " + std::to_string(minutes) + "м: не загружены (" + why + ")", true);
}

}  // namespace

void setCandleLoader(CandleLoader f) {
    std::lock_guard lock(loaderMu);
    loader = std::move(f);
}

void loadChartCandles(Market& m, int minutes, const SymbolInfo& info) {
    std::vector<Candle> candles;
    try {
        candles = load(info, minutes, 0);
    } catch (const std::exception& e) {
        // The chart keeps what it shows.
        logFailure(info, minutes, e.what());
        return;
    } catch (...) {
        logFailure(info, minutes, "неизвестная ошибка");
        return;
    }
    std::lock_guard lock(m.mu);
    m.candles[minutes] = std::move(candles);
    m.version.fetch_add(1);
}

void loadMoreCandles(Market& m, int minutes, const SymbolInfo& info, int64_t oldestMs) {
    std::vector<Candle> older;
    try {
        older = load(info, minutes, oldestMs);
    } catch (const std::exception& e) {
        logFailure(info, minutes, e.what());
        older.clear();
    } catch (...) {
        logFailure(info, minutes, "неизвестная ошибка");
        older.clear();
    }
    if (oldestMs >= 1) std::erase_if(older, [&](const Candle& c) { return c.openMs >= oldestMs; });

    std::lock_guard lock(m.mu);
    std::vector<Candle>& list = m.candles[minutes];
    int32_t& hist = m.candleHist[minutes];
    if (older.empty()) {
        hist = static_cast<int32_t>(HistState::None);
    } else if (!list.empty() && list.front().openMs == oldestMs) {
        list.insert(list.begin(), older.begin(), older.end());
        hist = static_cast<int32_t>(list.size() * sizeof(Candle) < chartMaxBytes ? HistState::More : HistState::None);
    } else {
        // The list was reloaded or emptied meanwhile: these belong to no list.
        hist = static_cast<int32_t>(HistState::More);
    }
    m.version.fetch_add(1);
}

void chartCandles(std::shared_ptr<Market> m, int minutes) {
    SymbolInfo info;
    {
        std::lock_guard lock(m->mu);
        info = m->info;
    }
    startDetached([m = std::move(m), minutes, info = std::move(info)] {
        runGuarded("загрузка свечей", [&] { loadChartCandles(*m, minutes, info); });
    });
}

void moreCandles(std::shared_ptr<Market> m, int minutes, int64_t oldestMs) {
    SymbolInfo info;
    {
        std::lock_guard lock(m->mu);
        info = m->info;
    }
    startDetached([m = std::move(m), minutes, oldestMs, info = std::move(info)] {
        runGuarded("загрузка старых свечей", [&] { loadMoreCandles(*m, minutes, info, oldestMs); });
    });
}
