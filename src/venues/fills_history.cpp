// fillsHistory: the account's own fills of one symbol, read through the
// signed request of the symbol's connector. No state of its own; any thread,
// several at once for the same connector (each guards its own caches).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/markets.h"
#include "marketdata/kraken_proto.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/hyperliquid_live.h"
#include "venues/kraken_fills.h"
#include "venues/kraken_live.h"
#include "venues/kucoin_live.h"
#include "venues/lighter_live.h"
#include "venues/mexc_live.h"
#include "venues/okx_live.h"
#include "venues/venue.h"

namespace {

bool spotOf(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }

// The market whose clock correction a request runs under: the futures
// market of the instrument's exchange (its own market when it has none).
Exch clockMarketOf(const SymbolInfo& s) {
    if (const ExchangeDesc* e = exchangeOf(s.market)) {
        const Exch f = marketOf(*e, MarketKind::Futures);
        if (f >= 0) return f;
    }
    return s.market;
}

// A time value taken as a whole number of ms.
std::int64_t wholeMs(const J& v) { return v.intOf(); }

double feeOf(const SymbolInfo& s, double amount, std::string asset, double price) {
    return s.feeUsd(amount, asset, price);
}

// The elements of an array; nothing for any other kind (a reply of the wrong
// shape reads as no fills).
template <class F>
void eachFill(const J& list, F&& f) {
    if (list.kind != J::arrKind) return;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const J& e = list.at(i);
        if (e.kind == J::objKind) f(e);
    }
}

void sortByTime(std::vector<OwnFill>& out) {
    std::sort(out.begin(), out.end(), [](const OwnFill& a, const OwnFill& b) { return a.timeMs < b.timeMs; });
}

std::vector<OwnFill> binanceFills(BinanceLive& v, const SymbolInfo& s, const std::string& since) {
    const bool spot = spotOf(s.market);
    const std::string path = !spot ? "/v1/userTrades" : (v.aster() && !v.mexc() ? "/userTrades" : "/myTrades");
    const std::string body = withClockRetry(
        s.market, [&] { return v.signedCall("GET", s.market, path, {{"symbol", s.symbol}, {"startTime", since}}); });
    std::vector<OwnFill> out;
    eachFill(J::parse(body), [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "price");
        f.timeMs = wholeMs(e.get("time"));
        f.buy = e.has("isBuyer") ? e.get("isBuyer").truthy() : e.get("side").str() == "BUY";
        f.qty = jNeed(e, "qty");
        f.fee = feeOf(s, jOpt(e, "commission", 0), e.get("commissionAsset").str(), f.price);
        f.id = e.get("id").str();
        out.push_back(std::move(f));
    });
    return out;
}

std::vector<OwnFill> mexcFuturesFills(MexcLive& v, const SymbolInfo& s, const std::string& since) {
    const J reply = withClockRetry(clockMarketOf(s), [&] {
        return v.signedCall("GET", "/order/list/order_deals",
                            {{"symbol", s.symbol}, {"start_time", since}, {"page_size", "100"}}, "");
    });
    std::vector<OwnFill> out;
    eachFill(reply.get("data"), [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "price");
        f.timeMs = wholeMs(e.get("timestamp"));
        const std::int64_t side = jNeedWhole(e, "side");
        if (side < 1 || side > 4) throw BadNumber("side", "неизвестная сторона " + std::to_string(side));
        f.buy = side <= 2;   // open long, close short
        f.qty = jNeed(e, "vol") * s.multiplier;
        f.fee = feeOf(s, jOpt(e, "fee", 0), e.has("feeCurrency") ? e.get("feeCurrency").str() : "USDT", f.price);
        f.id = e.get("id").str();
        out.push_back(std::move(f));
    });
    return out;
}

// "filledTm" is ms in some replies and an ISO 8601 UTC text in others
// ("2023-12-16T20:58:36Z"); a whole number read from the text's first digits
// would put the fill in 1970.
std::int64_t bingxFilledMs(const J& e) {
    const J& tm = e.get("filledTm");
    std::int64_t ms = 0;
    if (tm.kind == J::strKind && tm.str().find('T') != std::string::npos)
        ms = krakenTimeMs(tm.str(), 0);
    else
        ms = wholeMs(tm);
    if (ms < 1) {
        const J& alt = e.get("filledTime");
        ms = alt.kind == J::strKind && alt.str().find('T') != std::string::npos ? krakenTimeMs(alt.str(), 0)
                                                                                : wholeMs(alt);
    }
    return ms;
}

std::vector<OwnFill> bingxFills(BingxLive& v, const SymbolInfo& s, const std::string& since) {
    const bool spot = spotOf(s.market);
    std::vector<OwnFill> out;
    if (spot) {
        const J reply = withClockRetry(clockMarketOf(s), [&] {
            return v.signedCall("GET", "/openApi/spot/v1/trade/myTrades", {{"symbol", s.symbol}, {"startTime", since}});
        });
        eachFill(reply.get("data").get("fills"), [&](const J& e) {
            OwnFill f;
            f.price = jNeed(e, "price");
            f.timeMs = wholeMs(e.get("time"));
            f.buy = e.get("isBuyer").truthy();
            f.qty = jNeed(e, "qty");
            f.fee = feeOf(s, jOpt(e, "commission", 0), e.get("commissionAsset").str(), f.price);
            f.id = e.get("id").str();
            out.push_back(std::move(f));
        });
        return out;
    }
    const std::string now = std::to_string(systemNowMs());
    const J reply = withClockRetry(clockMarketOf(s), [&] {
        return v.signedCall("GET", "/openApi/swap/v2/trade/allFillOrders",
                            {{"symbol", s.symbol}, {"startTs", since}, {"endTs", now}, {"tradingUnit", "COIN"}});
    });
    eachFill(reply.get("data").get("fill_orders"), [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "price");
        f.timeMs = bingxFilledMs(e);
        f.buy = e.get("side").str() == "BUY";
        f.qty = jNeedAny(e, {"volume", "qty"});
        f.fee = feeOf(s, jOpt(e, "commission", 0), e.has("currency") ? e.get("currency").str() : "USDT", f.price);
        f.id = e.has("tradeId") ? e.get("tradeId").str() : e.get("id").str();
        out.push_back(std::move(f));
    });
    return out;
}

// Above this a KuCoin time is in nanoseconds.
constexpr std::int64_t kucoinNanosFrom = 100000000000000;

std::vector<OwnFill> kucoinFills(KucoinLive& v, const SymbolInfo& s, const std::string& since) {
    const bool futures = !spotOf(s.market);
    const std::string endpoint =
        std::string(futures ? "/api/v1/fills" : "/api/v1/hf/fills") + "?symbol=" + s.symbol + "&startAt=" + since;
    const J data = withClockRetry(s.market, [&] { return v.signedCall("GET", futures, endpoint, ""); });
    std::vector<OwnFill> out;
    eachFill(data.get("items"), [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "price");
        std::int64_t t = wholeMs(e.get(futures ? "tradeTime" : "createdAt"));
        if (t > kucoinNanosFrom) t /= 1000000;
        if (t < 1) t = wholeMs(e.get("createdAt"));
        f.timeMs = t;
        f.buy = e.get("side").str() == "buy";
        f.qty = jNeed(e, "size") * (futures ? s.multiplier : 1.0);
        f.fee = feeOf(s, jOpt(e, "fee", 0), e.get("feeCurrency").str(), f.price);
        f.id = e.get("tradeId").str();
        out.push_back(std::move(f));
    });
    return out;
}

std::vector<OwnFill> gateFills(GateLive& v, const SymbolInfo& s, std::int64_t sinceMs) {
    const bool spot = spotOf(s.market);
    // The exchange takes whole seconds: fills of the start's second before
    // the start itself may come back.
    const std::string from = std::to_string(sinceMs / 1000);
    const std::string path = spot ? "/spot/my_trades" : "/futures/usdt/my_trades_timerange";
    const std::string query =
        std::string(spot ? "currency_pair=" : "contract=") + s.symbol + "&from=" + from + "&limit=1000";
    const std::string body = withClockRetry(clockMarketOf(s), [&] { return v.signedCall("GET", path, query, ""); });
    std::vector<OwnFill> out;
    eachFill(J::parse(body), [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "price");
        if (spot) {
            f.timeMs = wholeMs(e.get("create_time_ms"));
            f.buy = e.get("side").str() == "buy";
            f.qty = jNeed(e, "amount");
            f.fee = feeOf(s, jOpt(e, "fee", 0), e.get("fee_currency").str(), f.price);
            f.id = e.get("id").str();
        } else {
            f.timeMs = std::llround(jNeed(e, "create_time") * 1000);
            const double size = jNeed(e, "size");
            f.buy = size > 0;
            f.qty = std::fabs(size) * s.multiplier;
            f.fee = feeOf(s, jOpt(e, "fee", 0), "USDT", f.price);
            f.id = e.has("trade_id") ? e.get("trade_id").str() : e.get("id").str();
        }
        out.push_back(std::move(f));
    });
    return out;
}

std::vector<OwnFill> bitgetFills(BitgetLive& v, const SymbolInfo& s, const std::string& since) {
    const bool spot = spotOf(s.market);
    const std::string path = spot ? "/api/v2/spot/trade/fills" : "/api/v2/mix/order/fills";
    const std::string query =
        (spot ? "symbol=" + s.symbol : BitgetLive::symbolQuery(s)) + "&startTime=" + since;
    const J data = withClockRetry(clockMarketOf(s), [&] { return v.signedCall("GET", path, query, ""); });
    std::vector<OwnFill> out;
    eachFill(spot ? data : data.get("fillList"), [&](const J& e) {
        OwnFill f;
        f.price = spot ? jNeedAny(e, {"priceAvg", "price"}) : jNeed(e, "price");
        f.timeMs = wholeMs(e.get("cTime"));
        f.buy = spot ? e.get("side").str() == "buy" : BitgetLive::isBuy(e);
        f.qty = jNeed(e, spot ? "size" : "baseVolume");
        f.fee = bitgetFillFee(s, e, f.price);
        f.id = e.get("tradeId").str();
        out.push_back(std::move(f));
    });
    return out;
}

std::vector<OwnFill> bybitFills(BybitLive& v, const SymbolInfo& s, const std::string& since) {
    const bool spot = spotOf(s.market);
    const BybitLive::Pairs query = {
        {"category", spot ? "spot" : "linear"}, {"symbol", s.symbol}, {"startTime", since}, {"limit", "100"}};
    const J result =
        withClockRetry(clockMarketOf(s), [&] { return v.signedCall("GET", "/v5/execution/list", query, ""); });
    std::vector<OwnFill> out;
    eachFill(result.get("list"), [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "execPrice");
        f.timeMs = wholeMs(e.get("execTime"));
        f.buy = e.get("side").str() == "Buy";
        f.qty = jNeed(e, "execQty");
        std::string asset = e.get("feeCurrency").str();
        if (asset.empty() && !spot) asset = "USDT";
        f.fee = feeOf(s, jOpt(e, "execFee", 0), std::move(asset), f.price);
        f.id = e.get("execId").str();
        out.push_back(std::move(f));
    });
    return out;
}

std::vector<OwnFill> okxFills(OkxLive& v, const SymbolInfo& s, const std::string& since) {
    const bool futures = !spotOf(s.market);
    const std::string path = "/api/v5/trade/fills?instId=" + s.symbol + "&begin=" + since;
    const J data = withClockRetry(clockMarketOf(s), [&] { return v.signedCall("GET", path, ""); });
    std::vector<OwnFill> out;
    eachFill(data, [&](const J& e) {
        OwnFill f;
        f.price = jNeed(e, "fillPx");
        f.timeMs = wholeMs(e.get("ts"));
        f.buy = e.get("side").str() == "buy";
        f.qty = jNeed(e, "fillSz") * (futures ? s.multiplier : 1.0);
        f.fee = feeOf(s, jOpt(e, "fee", 0), e.get("feeCcy").str(), f.price);
        f.id = e.get("tradeId").str();
        out.push_back(std::move(f));
    });
    return out;
}

// The private stream's fills of the pair (base "/" quote) at or after the
// start, oldest first: what a failed trades read falls back on.
std::vector<OwnFill> krakenStoreFills(const SymbolInfo& s, std::int64_t sinceMs) {
    return krakenStoredFills(s.base + "/" + s.quote, sinceMs);
}

std::vector<OwnFill> krakenFillsOf(KrakenLive& v, const SymbolInfo& s, std::int64_t sinceMs) {
    try {
        // XBTUSD also matches the legacy pair name XXBTZUSD.
        std::string legacy;
        if (s.symbol.size() == 6) legacy = "X" + s.symbol.substr(0, 3) + "Z" + s.symbol.substr(3);
        std::vector<OwnFill> out;
        for (const auto& [id, t] : v.tradesHistory(sinceMs)) {
            const std::string pair = t.get("pair").str();
            if (pair != s.symbol && (legacy.empty() || pair != legacy)) continue;
            const auto timeMs = static_cast<std::int64_t>(std::llround(jNeed(t, "time") * 1000));
            if (timeMs < sinceMs) continue;
            OwnFill f;
            f.timeMs = timeMs;
            f.buy = t.get("type").str() == "buy";
            f.price = jNeed(t, "price");
            f.qty = jNeed(t, "vol");
            f.fee = std::fabs(jOpt(t, "fee", 0));
            f.id = id;
            out.push_back(std::move(f));
        }
        sortByTime(out);
        return out;
    } catch (const std::exception&) {
        return krakenStoreFills(s, sinceMs);
    }
}

// {"type": "userFillsByTime"} of the main address; only the symbol's coin.
std::vector<OwnFill> hyperliquidFills(HyperliquidLive& v, const SymbolInfo& s, std::int64_t sinceMs) {
    const J reply = v.info(J::object({{"type", J("userFillsByTime")},
                                      {"user", J(v.address())},
                                      {"startTime", J(static_cast<long long>(sinceMs))},
                                      {"aggregateByTime", J(false)}}));
    std::vector<OwnFill> out;
    if (reply.kind != J::arrKind) return out;
    for (const J& f : reply.items) {
        if (f.get("coin").str() != s.symbol) continue;
        OwnFill r;
        r.timeMs = f.get("time").int64(0);
        r.buy = f.get("side").str() == "B";
        r.price = jNeed(f, "px");
        r.qty = jNeed(f, "sz");
        std::string feeToken = f.get("feeToken").kind == J::strKind ? f.get("feeToken").text : "USDC";
        r.fee = s.feeUsd(jOpt(f, "fee", 0), feeToken, r.price);
        r.id = f.get("tid").str();
        out.push_back(std::move(r));
    }
    return out;
}

// The account's last 100 trades of the market, newest first; the ones before
// the start are dropped here.
std::vector<OwnFill> lighterFills(LighterLive& v, const SymbolInfo& s, std::int64_t sinceMs) {
    const std::string account = std::to_string(v.account());
    const std::string url = LighterLive::base() + "/trades?account_index=" + account + "&market_id=" + s.symbol +
                            "&sort_by=timestamp&sort_dir=desc&limit=100";
    const J reply = J::parse(liveErrorOf("GET", url, {{"authorization", v.authToken()}}, "", jsonContentType()));
    std::vector<OwnFill> out;
    const J& trades = reply.get("trades");
    if (trades.kind != J::arrKind) return out;
    for (const J& t : trades.items) {
        const std::int64_t timeMs = t.get("timestamp").int64(0);
        if (timeMs < sinceMs) continue;
        OwnFill f;
        f.timeMs = timeMs;
        f.qty = jNeed(t, "size");
        f.price = jNeed(t, "price");
        if (!(f.price > 0) && f.qty > 0) f.price = jOpt(t, "usd_amount", 0) / f.qty;
        if (!(f.price > 0)) continue;
        f.buy = t.get("bid_account_id").int64(-1) == v.account();
        f.id = t.get("trade_id").str();
        const std::string type = t.get("type").str();
        f.forced = type.find("liquidation") != std::string::npos || type.find("deleverage") != std::string::npos;
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace

std::vector<OwnFill> fillsHistory(Venue* v, const SymbolInfo& s, std::int64_t sinceMs) {
    if (!v) return {};
    if (auto* source = dynamic_cast<FillSource*>(v)) return source->ownFills(s, sinceMs);
    if (auto* k = dynamic_cast<KrakenLive*>(v)) return krakenFillsOf(*k, s, sinceMs);
    const std::string since = std::to_string(sinceMs);
    std::vector<OwnFill> out;
    if (auto* b = dynamic_cast<BinanceLive*>(v))
        out = binanceFills(*b, s, since);
    else if (auto* m = dynamic_cast<MexcLive*>(v))
        out = spotOf(s.market) ? binanceFills(m->spotVenue(), s, since) : mexcFuturesFills(*m, s, since);
    else if (auto* x = dynamic_cast<BingxLive*>(v))
        out = bingxFills(*x, s, since);
    else if (auto* kc = dynamic_cast<KucoinLive*>(v))
        out = kucoinFills(*kc, s, since);
    else if (auto* g = dynamic_cast<GateLive*>(v))
        out = gateFills(*g, s, sinceMs);
    else if (auto* bg = dynamic_cast<BitgetLive*>(v))
        out = bitgetFills(*bg, s, since);
    else if (auto* by = dynamic_cast<BybitLive*>(v))
        out = bybitFills(*by, s, since);
    else if (auto* o = dynamic_cast<OkxLive*>(v))
        out = okxFills(*o, s, since);
    else if (auto* h = dynamic_cast<HyperliquidLive*>(v))
        out = hyperliquidFills(*h, s, sinceMs);
    else if (auto* l = dynamic_cast<LighterLive*>(v))
        out = lighterFills(*l, s, sinceMs);
    sortByTime(out);
    return out;
}
