// HTX instruments: linear swap contracts and spot symbols, each joined to
// its market's tickers.
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

ListFetch htxFutures(const ProtoGet& get) {
    const Exch market = marketByCode("HXF");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/linear-swap-ex/market/detail/batch_merged?business_type=swap"));
    const J info = J::parse(get(host, "/linear-swap-api/v1/swap_contract_info?business_type=swap"));
    const J& list = info.get("data");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("ticks"), "contract_code");
    std::vector<SymbolInfo> rows;
    for (const J& c : list.items) {
        if (c.get("contract_status").num(0) != 1 || c.get("contract_type").str() != "swap") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = c.get("contract_code").str();
        const SplitText parts = splitFirst(s.symbol, '-');
        s.base = parts.before;
        s.quote = parts.found ? parts.after : "USDT";
        s.tick = c.get("price_tick").num(0.01);
        s.multiplier = c.get("contract_size").num(1);
        if (!(s.multiplier > 0)) s.multiplier = 1;
        s.step = s.multiplier;  // one contract
        s.minValue = 1.0;
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("close").num(0);
        s.volume24h = t.get("trade_turnover").num(0);
        s.change24h = changePct(s.lastPrice, t.get("open").num(0));
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

ListFetch htxSpot(const ProtoGet& get) {
    const Exch market = marketByCode("HXS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J tickers = J::parse(get(host, "/market/tickers"));
    const J symbols = J::parse(get(host, "/v1/common/symbols"));
    const J& list = symbols.get("data");
    if (!isList(list)) return {};
    const TickerIndex index = indexTickers(tickers.get("data"), "symbol");
    std::vector<SymbolInfo> rows;
    for (const J& p : list.items) {
        if (p.get("state").str() != "online") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = p.get("symbol").str();
        const std::string quoteAsWritten = p.get("quote-currency").str();
        s.base = upperAscii(p.get("base-currency").str());
        s.quote = upperAscii(quoteAsWritten);
        s.tick = precisionStep(p.get("price-precision"), 4);
        s.step = precisionStep(p.get("amount-precision"), 4);
        s.minValue = p.get("min-order-value").num(1);
        const J& t = tickerOf(index, s.symbol);
        s.lastPrice = t.get("close").num(0);
        // HTX writes its symbols in lower case: the pair of quote btc is btcusdt.
        s.volume24h = t.get("vol").num(0) * dollarFactor(s.quote, index, quoteAsWritten + "usdt", "close");
        s.change24h = changePct(s.lastPrice, t.get("open").num(0));
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

}  // namespace

ListFetch fetchHtx(const ProtoGet& get, bool spot) { return spot ? htxSpot(get) : htxFutures(get); }
