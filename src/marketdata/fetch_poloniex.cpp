// Poloniex instruments: the spot markets joined to the 24-hour tickers, in
// the exchange's own order.
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

ListFetch fetchPoloniex(const ProtoGet& get) {
    const Exch market = marketByCode("PLS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/markets/ticker24h"));
    const J markets = J::parse(get(host, "/markets"));
    if (!isList(markets)) return {};
    const TickerIndex index = indexTickers(tickers, "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& p : markets.items) {
        if (p.get("state").str() != "NORMAL") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("symbol").str();
        s.base = p.get("baseCurrencyName").str();
        s.quote = p.get("quoteCurrencyName").str();
        if (s.base.empty() || s.quote.empty()) continue;
        const J& limits = p.get("symbolTradeLimit");
        s.tick = precisionStep(limits.get("priceScale"), 4);
        s.step = precisionStep(limits.get("quantityScale"), 4);
        s.minValue = limits.get("minAmount").num(1);
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("close").num(0);
        s.volume24h = t.get("amount").num(0) * dollarFactor(s.quote, index, s.quote + "_USDT", "close");
        s.change24h = changePct(s.lastPrice, t.get("open").num(0));
        rows.push_back(std::move(s));
    }
    // Left in the exchange's order, not sorted by volume.
    return {true, std::move(rows)};
}
