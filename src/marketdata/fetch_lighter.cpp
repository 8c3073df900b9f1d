// Lighter instruments: one order-book details reply carries both markets,
// with their day values; instruments are named by their market number.
#include <cmath>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

ListFetch fetchLighter(const ProtoGet& get, bool spot) {
    const Exch market = marketByCode(spot ? "LTS" : "LTF");
    const J reply = J::parse(get(exchangeHost(market, HostRole::Rest), "/api/v1/orderBookDetails"));
    const J& list = reply.get(spot ? "spot_order_book_details" : "order_book_details");
    if (!isList(list)) return {};
    std::vector<SymbolInfo> rows;
    for (const J& b : list.items) {
        if (b.get("status").str() != "active") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = std::to_string(b.get("market_id").int64(0));
        const SplitText name = splitFirst(b.get("symbol").str(), '/');
        s.base = name.before;
        s.quote = name.found ? name.after : "USDC";
        s.tick = tenTo(std::trunc(b.get("price_decimals").num(2)));
        s.step = tenTo(std::trunc(b.get("size_decimals").num(2)));
        s.minValue = 10.0;
        s.lastPrice = b.get("last_trade_price").num(0);
        s.volume24h = b.get("daily_quote_token_volume").num(0);
        s.change24h = b.get("daily_price_change").num(NAN);
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}
