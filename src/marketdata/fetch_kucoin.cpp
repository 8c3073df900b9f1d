// KuCoin instruments: futures contracts carry their own ticker values; spot
// pairs are joined to the all-tickers list.
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

ListFetch kucoinFutures(const ProtoGet& get) {
    const Exch market = marketByCode("KCF");
    const J reply = J::parse(get(exchangeHost(market, HostRole::Rest), "/api/v1/contracts/active"));
    const J& list = reply.get("data");
    if (!isList(list)) return {};
    std::vector<SymbolInfo> rows;
    for (const J& c : list.items) {
        if (c.get("status").str() != "Open" || c.get("isInverse").truthy()) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = c.get("symbol").str();
        s.base = c.get("baseCurrency").str();
        if (s.base == "XBT") s.base = "BTC";
        s.quote = c.get("quoteCurrency").str();
        s.tick = c.get("tickSize").num(0.01);
        s.multiplier = c.get("multiplier").num(1);
        s.step = s.multiplier * c.get("lotSize").num(1);
        s.lastPrice = c.get("lastTradePrice").num(0);
        s.volume24h = c.get("turnoverOf24h").num(0);
        s.change24h = c.get("priceChgPct").num(NAN) * 100;
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

ListFetch kucoinSpot(const ProtoGet& get) {
    const Exch market = marketByCode("KCS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/api/v1/market/allTickers"));
    const J symbols = J::parse(get(host, "/api/v2/symbols"));
    const J& list = symbols.get("data");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("data").get("ticker"), "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& p : list.items) {
        if (!p.get("enableTrading").truthy()) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("symbol").str();
        s.base = p.get("baseCurrency").str();
        s.quote = p.get("quoteCurrency").str();
        s.tick = p.get("priceIncrement").num(0.0001);
        s.step = p.get("baseIncrement").num(0.0001);
        s.minValue = 1.0;
        s.st = p.get("st").truthy();
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("last").num(0);
        s.volume24h = t.get("volValue").num(0) * dollarFactor(s.quote, index, s.quote + "-USDT", "last");
        s.change24h = t.get("changeRate").num(NAN) * 100;
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

}  // namespace

ListFetch fetchKucoin(const ProtoGet& get, bool spot) { return spot ? kucoinSpot(get) : kucoinFutures(get); }
