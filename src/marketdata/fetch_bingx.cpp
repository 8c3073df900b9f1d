// BingX instruments: perpetual contracts and spot symbols, each joined to
// its market's 24-hour tickers.
#include <chrono>
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

ListFetch bingxFutures(const ProtoGet& get) {
    const Exch market = marketByCode("BXF");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/openApi/swap/v2/quote/ticker"));
    const J contracts = J::parse(get(host, "/openApi/swap/v2/quote/contracts"));
    const J& list = contracts.get("data");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("data"), "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& c : list.items) {
        if (c.get("status").num(0) != 1) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = c.get("symbol").str();
        s.base = c.get("asset").str();
        s.quote = c.has("currency") ? c.get("currency").str() : "USDT";
        s.tick = precisionStep(c.get("pricePrecision"), 4);
        s.step = precisionStep(c.get("quantityPrecision"), 4);
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("lastPrice").num(0);
        s.volume24h = t.get("quoteVolume").num(0);
        s.change24h = t.get("priceChangePercent").num(NAN);
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

ListFetch bingxSpot(const ProtoGet& get) {
    const Exch market = marketByCode("BXS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const J tickers = J::parse(get(host, "/openApi/spot/v1/ticker/24hr?timestamp=" + std::to_string(nowMs)));
    const J symbols = J::parse(get(host, "/openApi/spot/v1/common/symbols"));
    const J& list = symbols.get("data").get("symbols");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("data"), "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& p : list.items) {
        if (p.get("status").num(0) != 1) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("symbol").str();
        const SplitText parts = splitFirst(s.symbol, '-');
        s.base = parts.before;
        s.quote = parts.after;
        s.tick = p.get("tickSize").num(0.0001);
        s.step = p.get("stepSize").num(0.0001);
        s.minValue = 1.0;
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("lastPrice").num(0);
        s.volume24h = t.get("quoteVolume").num(0) * dollarFactor(s.quote, index, s.quote + "-USDT", "lastPrice");
        s.change24h = t.get("priceChangePercent").num(NAN);
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

}  // namespace

ListFetch fetchBingx(const ProtoGet& get, bool spot) { return spot ? bingxSpot(get) : bingxFutures(get); }
