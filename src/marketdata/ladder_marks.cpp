#include "marketdata/ladder_marks.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/market.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "marketdata/catalogue_lookups.h"
#include "marketdata/mark_prices.h"
#include "marketdata/tickers.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/http.h"

std::map<int32_t, KrakenLine> krakenLineMap;
std::map<int32_t, SpreadMark> spreadMarks;
std::atomic<double> eurUsd{NAN};

namespace {

LadderSource shellLadders;
KrakenRateDeps rateDeps;
int64_t lastEurUsdFetch = 0;
int64_t lastMarkListMs = 0;
bool markListRan = false;

Exch krakenSpot() {
    static const Exch m = [] {
        Exch e = -1;
        parseMarket("KRS", e);
        return e;
    }();
    return m;
}

struct Quote {
    double bid = NAN;
    double ask = NAN;
};
// Best bid and ask under the market's mutex; NaN for an empty side.
Quote bestQuote(Market& m) {
    std::lock_guard lock(m.mu);
    Quote q;
    if (!m.bids.empty()) q.bid = m.bids.begin()->first;
    if (!m.asks.empty()) q.ask = m.asks.begin()->first;
    return q;
}

struct Coin {
    std::string base;
    std::string quote;
};
Coin coinOf(Market& m) {
    std::lock_guard lock(m.mu);
    return {m.info.base, m.info.quote};
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string printed(const char* format, auto... args) {
    char buf[160];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return n > 0 ? std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)) : "";
}

void fetchEurUsd() {
    const ExchangeDesc* kr = exchangeOf(krakenSpot());
    if (!kr || !*kr->eurUsd.path) return;
    const std::string host = exchangeHost(krakenSpot(), HostRole::Rest);
    const std::string body = rateDeps.get ? rateDeps.get(host, kr->eurUsd.path) : winGet(host, kr->eurUsd.path);
    const double rate = replyValue(J::parse(body), kr->eurUsd.value).num(NAN);
    if (rate > 0) eurUsd.store(rate);
}

void startRateFetch() {
    if (rateDeps.start) {
        rateDeps.start(fetchEurUsd);
        return;
    }
    startDetached([] { runGuarded("курс EUR/USD", fetchEurUsd); });
}

}  // namespace

void setLadderSource(LadderSource source) { shellLadders = std::move(source); }

const LadderSource& ladderSource() { return shellLadders; }

const KrakenRateDeps& krakenRateDeps() { return rateDeps; }

void setKrakenRateDeps(KrakenRateDeps deps) {
    rateDeps = std::move(deps);
    lastEurUsdFetch = 0;
}

double takerFee(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e) return 0.001;
    return marketTable[market].spot ? e->fees.spot : e->fees.futures;
}

int lineDecimals(double tick) {
    if (tick >= 1 || !(tick > 0)) return 2;
    double scale = 1;
    for (int k = 0; k <= 11; ++k, scale *= 10) {
        const double x = tick * scale;
        if (x >= 0.5 && std::fabs(x - std::round(x)) < x * 1e-6) return k + 2;
    }
    return 14;
}

void krakenLinesOf(const std::vector<LadderRef>& ladders) {
    std::map<int32_t, KrakenLine> lines;
    if (ladders.size() < 2) {
        krakenLineMap.swap(lines);
        return;
    }
    const int64_t now = rateDeps.nowMs ? rateDeps.nowMs() : uptimeMs();
    if (lastEurUsdFetch == 0 || now - lastEurUsdFetch > eurUsdEveryMs) {
        lastEurUsdFetch = now;
        startRateFetch();
    }
    const double rate = eurUsd.load();
    std::vector<Coin> coins;
    coins.reserve(ladders.size());
    for (const LadderRef& l : ladders) coins.push_back(coinOf(*l.market));

    for (std::size_t i = 0; i < ladders.size(); ++i) {
        const Coin& t = coins[i];
        const bool inEur = t.quote == "EUR";
        if ((!inEur && t.quote != "USD") || !(rate > 0)) continue;
        const std::string other = inEur ? "USD" : "EUR";
        const LadderRef* partner = nullptr;
        for (std::size_t j = 0; j < ladders.size(); ++j)
            if (j != i && coins[j].base == t.base && coins[j].quote == other) partner = &ladders[j];
        if (!partner) continue;
        const Quote own = bestQuote(*ladders[i].market);
        const Quote v = bestQuote(*partner->market);
        if (std::isnan(own.bid) || std::isnan(own.ask) || std::isnan(v.bid) || std::isnan(v.ask)) continue;
        const auto convert = [&](double p) { return inEur ? p / rate : p * rate; };
        const double vAsk = convert(v.ask), vBid = convert(v.bid), vMid = convert((v.bid + v.ask) / 2);
        const double keep = 1 - krakenCostPerSide, pay = 1 + krakenCostPerSide;
        const double sell = (own.bid * keep / (vAsk * pay) - 1) * 100;
        const double buy = (vBid * keep / (own.ask * pay) - 1) * 100;
        double tick = 0;
        {
            std::lock_guard lock(ladders[i].market->mu);
            tick = ladders[i].market->info.tick;
        }
        const int n = lineDecimals(tick);
        KrakenLine k;
        const char* cur = other.c_str();
        if (sell > 0) {
            k.line = widen(printed("SELL  %s %.*f  %+.2f%%", cur, n, vAsk, sell));
            k.price = vAsk;
            k.label = widen("SELL " + other);
            k.percent = widen(printed("%+.2f%%", sell));
            k.tone = LineTone::Sell;
        } else if (buy > 0) {
            k.line = widen(printed("BUY  %s %.*f  %+.2f%%", cur, n, vBid, buy));
            k.price = vBid;
            k.label = widen("BUY " + other);
            k.percent = widen(printed("%+.2f%%", buy));
            k.tone = LineTone::Buy;
        } else {
            const double best = std::max(sell, buy);
            k.line = widen(printed("%s %.*f  %+.2f%%", cur, n, vMid, best));
            k.price = vMid;
            k.label = widen(other);
            k.percent = widen(printed("%+.2f%%", best));
            k.tone = LineTone::None;
        }
        lines[ladders[i].panelId] = std::move(k);
    }
    krakenLineMap.swap(lines);
}

void crossSpreadOf(const std::vector<std::vector<LadderRef>>& windows) {
    std::map<int32_t, SpreadMark> marks;
    for (const std::vector<LadderRef>& ladders : windows) {
        if (ladders.size() < 2) continue;
        std::vector<Coin> coins;
        for (const LadderRef& l : ladders) coins.push_back(coinOf(*l.market));
        bool same = true;
        for (const Coin& c : coins) same = same && c.base == coins[0].base;
        if (!same) continue;
        double bestSell = -1, bestBuy = 1e300;
        const LadderRef* sellAt = nullptr;
        const LadderRef* buyAt = nullptr;
        for (std::size_t i = 0; i < ladders.size(); ++i) {
            Quote q = bestQuote(*ladders[i].market);
            if (std::isnan(q.bid) || std::isnan(q.ask)) continue;
            Exch market = 0;
            {
                std::lock_guard lock(ladders[i].market->mu);
                market = ladders[i].market->info.market;
            }
            if (!isStable(coins[i].quote)) {
                const double usd = coinUsd(market, coins[i].quote);
                q.bid *= usd;
                q.ask *= usd;
            }
            const double f = takerFee(market);
            const double sell = q.bid * (1 - f), buy = q.ask * (1 + f);
            if (sell > bestSell) {
                bestSell = sell;
                sellAt = &ladders[i];
            }
            if (buy < bestBuy) {
                bestBuy = buy;
                buyAt = &ladders[i];
            }
        }
        if (!sellAt || !buyAt || sellAt == buyAt) continue;
        const double spread = (bestSell / bestBuy - 1) * 100;
        marks[buyAt->panelId] = {true, spread};
        marks[sellAt->panelId] = {false, spread};
    }
    spreadMarks.swap(marks);
}

void markListOf(const std::vector<LadderRef>& panels) {
    std::vector<std::shared_ptr<Market>> fresh;
    for (const LadderRef& p : panels) {
        if (!p.market || p.replay) continue;
        Exch market = -1;
        {
            std::lock_guard lock(p.market->mu);
            market = p.market->info.market;
        }
        if (market < 0 || market >= marketCount || marketTable[market].spot) continue;
        bool seen = false;
        for (const auto& m : fresh) seen = seen || m == p.market;
        if (!seen) fresh.push_back(p.market);
    }
    MarkList& list = markList();
    {
        std::lock_guard lock(list.mu);
        list.markets.swap(fresh);
    }
    // The old references go here, after the unlock.
}

void krakenLines() {
    std::vector<LadderRef> kraken;
    if (shellLadders.windows)
        for (const auto& w : shellLadders.windows())
            for (const LadderRef& l : w) {
                if (!l.market) continue;
                std::lock_guard lock(l.market->mu);
                if (l.market->info.market == krakenSpot()) kraken.push_back(l);
            }
    krakenLinesOf(kraken);
}

void crossSpread() {
    std::vector<std::vector<LadderRef>> windows;
    if (shellLadders.windows) windows = shellLadders.windows();
    for (auto& w : windows) std::erase_if(w, [](const LadderRef& l) { return !l.market; });
    crossSpreadOf(windows);
}

void markListUpdate() { markListOf(shellLadders.panels ? shellLadders.panels() : std::vector<LadderRef>{}); }

bool markListStep(int64_t nowMs) {
    if (markListRan && nowMs - lastMarkListMs <= markListEveryMs) return false;
    markListRan = true;
    lastMarkListMs = nowMs;
    markListUpdate();
    return true;
}
