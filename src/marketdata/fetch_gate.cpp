// Gate instruments: USDT-settled futures contracts and spot currency pairs.
#include <algorithm>
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

ListFetch gateFutures(const ProtoGet& get) {
    const Exch market = marketByCode("GTF");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/api/v4/futures/usdt/tickers"));
    const J contracts = J::parse(get(host, "/api/v4/futures/usdt/contracts"));
    if (!isList(contracts)) return {};
    const TickerIndex index = indexTickers(tickers, "contract");
    std::vector<SymbolInfo> rows;
    for (const J& c : contracts.items) {
        if (c.has("status") && c.get("status").str() != "trading") continue;
        if (c.get("in_delisting").truthy()) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = c.get("name").str();
        const SplitText parts = splitFirst(s.symbol, '_');
        s.base = parts.before;
        s.quote = parts.found ? parts.after : "USDT";
        s.multiplier = c.get("quanto_multiplier").num(1);
        if (!(s.multiplier > 0)) s.multiplier = 1;
        s.tick = c.get("order_price_round").num(0.01);
        s.step = s.multiplier;  // one contract
        s.minValue = 0.01;
        s.minQty = std::max(c.get("order_size_min").num(1), 1.0) * s.multiplier;
        s.lastPrice = c.get("last_price").num(0);
        const J& t = tickerOf(index, s.symbol);
        s.volume24h = t.get("volume_24h_quote").num(0);
        s.change24h = t.get("change_percentage").num(NAN);
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

ListFetch gateSpot(const ProtoGet& get) {
    const Exch market = marketByCode("GTS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/api/v4/spot/tickers"));
    const J pairs = J::parse(get(host, "/api/v4/spot/currency_pairs"));
    if (!isList(pairs)) return {};
    const TickerIndex index = indexTickers(tickers, "currency_pair");
    std::vector<SymbolInfo> rows;
    for (const J& p : pairs.items) {
        if (p.get("trade_status").str() != "tradable") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("id").str();
        s.base = p.get("base").str();
        s.quote = p.get("quote").str();
        s.tick = precisionStep(p.get("precision"), 4);
        s.step = precisionStep(p.get("amount_precision"), 4);
        s.minValue = p.get("min_quote_amount").num(3);
        s.minQty = p.get("min_base_amount").num(0);
        s.st = p.get("st_tag").truthy();
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("last").num(0);
        s.volume24h = t.get("quote_volume").num(0) * dollarFactor(s.quote, index, s.quote + "_USDT", "last");
        s.change24h = t.get("change_percentage").num(NAN);
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

}  // namespace

ListFetch fetchGate(const ProtoGet& get, bool spot) { return spot ? gateSpot(get) : gateFutures(get); }
