// MEXC instruments: futures contract details and spot exchange info, each
// joined to its market's 24-hour tickers.
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

ListFetch mexcFutures(const ProtoGet& get) {
    const Exch market = marketByCode("MXF");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/api/v1/contract/ticker"));
    const J detail = J::parse(get(host, "/api/v1/contract/detail"));
    const J& list = detail.get("data");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("data"), "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& c : list.items) {
        if (c.get("state").num(0) != 0) continue;
        if (c.has("apiAllowed") && !c.get("apiAllowed").truthy()) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = c.get("symbol").str();
        s.base = c.get("baseCoin").str();
        s.quote = c.get("quoteCoin").str();
        s.tick = c.get("priceUnit").num(0.01);
        s.multiplier = c.get("contractSize").num(1);
        s.step = s.multiplier * c.get("volUnit").num(1);
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("lastPrice").num(0);
        s.volume24h = t.get("amount24").num(0);
        s.change24h = t.get("riseFallRate").num(NAN) * 100;
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

ListFetch mexcSpot(const ProtoGet& get) {
    const Exch market = marketByCode("MXS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/api/v3/ticker/24hr"));
    const J info = J::parse(get(host, "/api/v3/exchangeInfo"));
    const J& list = info.get("symbols");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers, "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& p : list.items) {
        if (p.get("status").str() != "1") continue;
        if (p.has("isSpotTradingAllowed") && !p.get("isSpotTradingAllowed").truthy()) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("symbol").str();
        s.base = p.get("baseAsset").str();
        s.quote = p.get("quoteAsset").str();
        s.tick = precisionStep(p.get("quotePrecision"), 4);
        const double sizeStep = p.get("baseSizePrecision").num(0);
        s.step = sizeStep > 0 ? sizeStep : precisionStep(p.get("baseAssetPrecision"), 2);
        s.minValue = 1.0;
        s.st = p.get("st").truthy();
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("lastPrice").num(0);
        s.volume24h = t.get("quoteVolume").num(0) * dollarFactor(s.quote, index, s.quote + "USDT", "lastPrice");
        s.change24h = t.get("priceChangePercent").num(NAN) * 100;
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

}  // namespace

ListFetch fetchMexc(const ProtoGet& get, bool spot) { return spot ? mexcSpot(get) : mexcFutures(get); }
