/*
 * Moves a market's feeds to the relay and back, and condenses stream delay samples into report
 * lines. relayCheck hands the clock and link state to relayCheckAt, which tallies the books in
 * marketSlots, keeps their first down ticks in downSince and sets relayOn and serverRelayUntil;
 * srvRouteChanged then drops the feeds. Separately, streamLagReport reads the excess stored in a
 * market and passes it to lagSample, which fills a MarketLag under its mutex and calls
 * lagStatsText once the minute is over.
 */
#include "homeserver/relay_routes.h"

#include <algorithm>
#include <mutex>

#include "core/market.h"
#include "core/markets.h"
#include "homeserver/data_srv.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "net/clock.h"

namespace home {

namespace {

bool checkedOnce = false;
int64_t lastCheck = 0;

int indexOf(Market& m) {
    std::lock_guard lock(m.mu);
    return m.info.market;
}

void connLine(const std::string& text) {
    if (relayLogHook) relayLogHook(text);
}

}  // namespace

void relayCheck() { relayCheckAt(feedNowMs(), DataSrv::get().state() == linkConnected); }

void relayCheckAt(int64_t now, bool linkConnected) {
    // checkedOnce lets the first check run at any tick, even one within 2000 ms of the zero in
    // lastCheck.
    if (checkedOnce && now - lastCheck < relayCheckEveryMs) return;
    checkedOnce = true;
    lastCheck = now;

    std::array<int, marketCount> inUse{};
    std::array<int, marketCount> down{};
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market || slot.users == 0 || !slot.feed) continue;
        const int k = indexOf(*slot.market);
        if (k < 0 || k >= marketCount) continue;
        ++inUse[k];
        if (slot.market->state.load() == 1) {
            downSince.erase(key);
            continue;
        }
        // emplace leaves an existing entry alone, so it->second stays the tick of the first pass
        // that found the book down; a new entry gives 0 ms.
        const auto [it, fresh] = downSince.emplace(key, now);
        if (now - it->second > bookDownMs) ++down[k];
    }

    for (int k = 0; k < marketCount; ++k) {
        const std::string code = marketTable[k].code;
        if (relayOn[k]) {
            if (now < serverRelayUntil[k]) continue;
            relayOn[k] = 0;
            connLine("[" + code + "] стакан и лента — снова напрямую");
            srvRouteChanged(k);
            continue;
        }
        // Zero books in use need their own test, since 0 < 0 is false and would let an empty
        // market through. Two down of four pass (4 < 4 is false), one of four does not (2 < 4).
        if (!linkConnected || inUse[k] == 0 || 2 * down[k] < inUse[k]) continue;
        int64_t length;
        if (now - relayStartedAt[k] > relayFreshAfterMs) {
            length = relayBaseMs;
            relayCount[k] = 1;
        } else {
            // With relayCount at 1, 2 and 3 the shift gives 600000, 1200000 and 2400000, the last
            // cut to 1800000; beyond 3 the maximum is taken without a shift, so a growing count
            // cannot overflow it.
            length = relayCount[k] <= 3 ? std::min(relayBaseMs << relayCount[k], relayMaxMs) : relayMaxMs;
            ++relayCount[k];
        }
        relayOn[k] = 1;
        relayStartedAt[k] = now;
        serverRelayUntil[k] = now + length;
        // Forgets this market's down ticks, so its books must be down for the full time again
        // before they count.
        for (auto it = downSince.begin(); it != downSince.end();) {
            if (it->first.substr(0, it->first.find(':')) == code)
                it = downSince.erase(it);
            else
                ++it;
        }
        connLine("[" + code + "] биржа ограничила: стаканов не на связи " + std::to_string(down[k]) + " из " +
                 std::to_string(inUse[k]) + " — стакан и лента через сервер Вартена на " +
                 std::to_string(length / 60000) + " мин");
        srvRouteChanged(k);
    }
}

void forgetRelays() {
    checkedOnce = false;
    lastCheck = 0;
    relayOn.fill(0);
    relayStartedAt.fill(0);
    relayCount.fill(0);
    downSince.clear();
}

void srvRouteChanged(int market) {
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market || !slot.feed || indexOf(*slot.market) != market) continue;
        dropFeed(std::move(slot.feed));
    }
}

std::string lagStatsText(std::vector<int32_t> values, const std::string& name) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // n * 95 / 100 stays below n, so no index runs past the end; 20 values use the indexes 10, 19
    // and 19.
    return "; " + name + ": медиана " + std::to_string(values[n / 2]) + ", 95% " +
           std::to_string(values[n * 95 / 100]) + ", макс " + std::to_string(values[n - 1]) + " мс (" +
           std::to_string(n) + ")";
}

std::string lagSample(MarketLag& stats, const std::string& symbol, int64_t excessMs, bool book, int64_t nowMs) {
    const auto excess = static_cast<int32_t>(std::clamp<int64_t>(excessMs, 0, lagExcessMaxMs));
    std::lock_guard lock(stats.mu);
    if (book) {
        // A full list drops further samples, but the symbol's worst value below is still updated.
        if (stats.bookLagsMs.size() < lagSamplesMax) stats.bookLagsMs.push_back(excess);
        int64_t& worst = stats.worstBookMs[symbol];
        worst = std::max<int64_t>(worst, excess);
    } else if (stats.tradeLagsMs.size() < lagSamplesMax) {
        stats.tradeLagsMs.push_back(excess);
    }
    // Zero means that no minute has begun: the first sample only starts one.
    if (stats.reportMs == 0) {
        stats.reportMs = nowMs;
        return {};
    }
    if (nowMs - stats.reportMs <= lagReportEveryMs) return {};
    const std::string* slowest = nullptr;
    int64_t worst = 0;
    for (const auto& [sym, ms] : stats.worstBookMs) {
        if (ms > worst) {
            worst = ms;
            slowest = &sym;
        }
    }
    std::string text = stats.name + " поток: опоздание сверх лучшего" + lagStatsText(stats.bookLagsMs, "стакан") +
                       lagStatsText(stats.tradeLagsMs, "сделки");
    // slowest points into worstBookMs, so the text must be built before the map is cleared.
    if (slowest && worst >= lagSlowBookMs)
        text += "; дольше всех стакан " + *slowest + " — " + std::to_string(worst) + " мс";
    stats.bookLagsMs.clear();
    stats.tradeLagsMs.clear();
    stats.worstBookMs.clear();
    stats.reportMs = nowMs;
    return text;
}

std::string streamLagReport(MarketLag& stats, Market& m, int64_t, bool book) {
    // noteStreamDelay has just stored the sample's excess over the floor of
    // the last minute in the market, on this thread.
    const int32_t excess = (book ? m.bookDelayMs : m.tradeDelayMs).load(std::memory_order_acquire);
    std::string symbol;
    // The market's mutex is released before lagSample takes the record's, so this function never
    // holds both.
    if (book) {
        std::lock_guard lock(m.mu);
        symbol = m.info.symbol;
    }
    return lagSample(stats, symbol, excess, book, systemNowMs());
}

}  // namespace home
