// Bitget instruments: futures in one pass per product type, spot in one.
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

// Both futures product types share one market; each pass has its own tickers.
constexpr const char* bitgetProductTypes[] = {"USDT-FUTURES", "USDC-FUTURES"};

// Appends one product type's contracts; false when its contract list failed.
bool readFuturesPass(const ProtoGet& get, const std::string& host, Exch market, const std::string& type,
                     std::vector<SymbolInfo>& rows) {
    const J tickers = J::parse(get(host, "/api/v2/mix/market/tickers?productType=" + type));
    const J contracts = J::parse(get(host, "/api/v2/mix/market/contracts?productType=" + type));
    const J& list = contracts.get("data");
    if (!isList(list)) return false;
    const TickerIndex index = indexTickers(tickers.get("data"), "symbol");
    for (const J& c : list.items) {
        if (c.get("symbolStatus").str() != "normal") continue;
        SymbolInfo s;
        s.market = market;
        const std::string symbol = c.get("symbol").str();
        s.symbol = type + ":" + symbol;
        s.base = c.get("baseCoin").str();
        s.quote = c.get("quoteCoin").str();
        s.tick = c.get("priceEndStep").num(1) * tenTo(std::trunc(c.get("pricePlace").num(2)));
        s.step = c.get("sizeMultiplier").num(0.001);
        s.minValue = 5;
        const J& t = tickerOf(index, symbol);
        s.lastPrice = t.get("lastPr").num(0);
        s.volume24h = t.get("quoteVolume").num(0);
        s.change24h = t.get("change24h").num(NAN) * 100;
        rows.push_back(std::move(s));
    }
    return true;
}

}  // namespace

ListFetch fetchBitget(const ProtoGet& get, bool spot) {
    const Exch market = marketByCode(spot ? "BGS" : "BGF");
    const std::string host = exchangeHost(market, HostRole::Rest);
    std::vector<SymbolInfo> rows;
    if (!spot) {
        // One failed pass fails the fetch: half the futures list must not
        // replace the whole one.
        for (const char* type : bitgetProductTypes)
            if (!readFuturesPass(get, host, market, type, rows)) return {};
        return fetchedRows(std::move(rows));
    }
    const J tickers = J::parse(get(host, "/api/v2/spot/market/tickers"));
    const J symbols = J::parse(get(host, "/api/v2/spot/public/symbols"));
    const J& list = symbols.get("data");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("data"), "symbol");
    for (const J& p : list.items) {
        if (p.get("status").str() != "online") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("symbol").str();
        s.base = p.get("baseCoin").str();
        s.quote = p.get("quoteCoin").str();
        s.tick = precisionStep(p.get("pricePrecision"), 4);
        s.step = precisionStep(p.get("quantityPrecision"), 4);
        s.minValue = 1;
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("lastPr").num(0);
        s.volume24h = t.get("usdtVolume").num(0);
        s.change24h = t.get("change24h").num(NAN) * 100;
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}
