// Instrument fetcher of the Bybit markets (instrument pages behind a cursor).
#include <string>

#include "core/json.h"
#include "marketdata/fetch_common.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {
constexpr int bybitMaxPages = 10;
}

ListFetch fetchBybit(const ProtoGet& get, bool spot) {
    Exch market = -1;
    parseMarket(spot ? "BYS" : "BYF", market);
    const std::string host = exchangeHost(market, HostRole::Rest);
    const std::string category = spot ? "spot" : "linear";

    const J tickers = J::parse(get(host, "/v5/market/tickers?category=" + category));
    const TickerIndex index = indexTickers(tickers.get("result").get("list"), "symbol");

    std::vector<SymbolInfo> rows;
    std::string cursor;
    for (int page = 0; page < bybitMaxPages; ++page) {
        std::string path = "/v5/market/instruments-info?category=" + category + "&limit=1000";
        if (page > 0) path += "&cursor=" + percentEncode(cursor);
        const J reply = J::parse(get(host, path));
        const J& list = reply.get("result").get("list");
        // A page that failed fails the whole list: the rows of the earlier
        // pages alone would drop the later instruments.
        if (list.kind != J::arrKind) return {};
        for (const J& it : list.items) {
            if (it.get("status").str() != "Trading") continue;
            if (!spot && it.get("contractType").str() != "LinearPerpetual") continue;
            SymbolInfo s;
            s.market = market;
            s.symbol = it.get("symbol").str();
            s.base = it.get("baseCoin").str();
            s.quote = it.get("quoteCoin").str();
            const J& lot = it.get("lotSizeFilter");
            s.tick = it.get("priceFilter").get("tickSize").num(0);
            s.step = lot.get(spot ? "basePrecision" : "qtyStep").num(0);
            s.minValue = spot ? lot.get("minOrderAmt").num(1) : lot.get("minNotionalValue").num(5);
            s.st = spot && it.get("stTag").str() == "1";
            if (s.tick <= 0 || s.step <= 0) continue;
            auto t = index.find(s.symbol);
            if (t != index.end()) {
                const J& tk = *t->second;
                s.lastPrice = tk.get("lastPrice").num(0);
                s.volume24h =
                    tk.get("turnover24h").num(0) * dollarFactor(s.quote, index, s.quote + "USDT", "lastPrice");
                if (tk.has("price24hPcnt")) s.change24h = tk.get("price24hPcnt").num(NAN) * 100;
            }
            rows.push_back(std::move(s));
        }
        cursor = reply.get("result").get("nextPageCursor").str();
        if (cursor.empty()) break;
    }
    return fetchedRows(std::move(rows));
}
