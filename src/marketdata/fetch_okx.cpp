// Instrument fetcher of the OKX markets.
#include <string>

#include "core/json.h"
#include "marketdata/fetch_common.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

ListFetch fetchOkx(const ProtoGet& get, bool spot) {
    Exch market = -1;
    parseMarket(spot ? "OKS" : "OKF", market);
    const std::string host = exchangeHost(market, HostRole::Rest);
    const std::string type = spot ? "SPOT" : "SWAP";

    const J tickers = J::parse(get(host, "/api/v5/market/tickers?instType=" + type));
    const J info = J::parse(get(host, "/api/v5/public/instruments?instType=" + type));
    const J& list = info.get("data");
    if (list.kind != J::arrKind) return {};
    const TickerIndex index = indexTickers(tickers.get("data"), "instId");

    std::vector<SymbolInfo> rows;
    rows.reserve(list.items.size());
    for (const J& it : list.items) {
        if (it.get("state").str() != "live") continue;
        if (!spot && it.get("ctType").str() != "linear") continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = it.get("instId").str();
        s.base = it.get(spot ? "baseCcy" : "ctValCcy").str();
        s.quote = it.get(spot ? "quoteCcy" : "settleCcy").str();
        s.multiplier = spot ? 1 : it.get("ctVal").num(1);
        s.tick = it.get("tickSz").num(0);
        s.step = it.get("lotSz").num(0) * s.multiplier;
        if (s.tick <= 0 || s.step <= 0) continue;
        auto t = index.find(s.symbol);
        if (t != index.end()) {
            const J& tk = *t->second;
            s.lastPrice = tk.get("last").num(0);
            const double vol = tk.get("volCcy24h").num(0);
            s.volume24h = spot ? vol * dollarFactor(s.quote, index, s.quote + "-USDT", "last") : vol * s.lastPrice;
            const double open = tk.get("open24h").num(0);
            if (open > 0) s.change24h = (s.lastPrice / open - 1) * 100;
        }
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}
