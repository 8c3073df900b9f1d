// Instrument fetcher of the Binance and Aster markets, and their host table.
#include <string>

#include "core/json.h"
#include "marketdata/binance_hosts.h"
#include "marketdata/fetch_common.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

Exch marketOfCode(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

bool keptContract(const std::string& type) {
    return type == "PERPETUAL" || type == "TRADIFI_PERPETUAL" || type == "CURRENT_QUARTER" ||
           type == "NEXT_QUARTER";
}

}  // namespace

BinanceHosts binanceHosts(Exch market) {
    const Exch bns = marketOfCode("BNS"), asf = marketOfCode("ASF"), ass = marketOfCode("ASS");
    BinanceHosts h;
    if (market == bns) {
        h = {exchangeHost(market, HostRole::PublicRest), "/api/v3", exchangeHost(market, HostRole::PublicStream),
             false};
    } else if (market == asf) {
        h = {exchangeHost(market, HostRole::Rest), "/fapi/v1", exchangeHost(market, HostRole::PublicStream), true};
    } else if (market == ass) {
        h = {exchangeHost(market, HostRole::Rest), "/api/v1", exchangeHost(market, HostRole::PublicStream), false};
    } else {
        const Exch bnf = marketOfCode("BNF");
        h = {exchangeHost(bnf, HostRole::Rest), "/fapi/v1", exchangeHost(bnf, HostRole::PublicStream), true};
    }
    return h;
}

ListFetch fetchBinance(Exch market, const ProtoGet& get) {
    const BinanceHosts h = binanceHosts(market);
    const bool bns = market == marketOfCode("BNS");
    const std::string infoPath =
        h.restPrefix + "/exchangeInfo" + (bns ? "?symbolStatus=TRADING&showPermissionSets=false" : "");
    const std::string tickPath = h.restPrefix + "/ticker/24hr" + (bns ? "?type=MINI" : "");

    const J info = J::parse(get(h.restHost, infoPath));
    const J& symbols = info.get("symbols");
    if (symbols.kind != J::arrKind) return {};
    const J tickers = J::parse(get(h.restHost, tickPath));
    const TickerIndex index = indexTickers(tickers, "symbol");

    std::vector<SymbolInfo> rows;
    rows.reserve(symbols.items.size());
    for (const J& it : symbols.items) {
        if (it.get("status").str() != "TRADING") continue;
        if (h.futures && !keptContract(it.get("contractType").str())) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = it.get("symbol").str();
        s.base = it.get("baseAsset").str();
        if (h.futures) {
            const size_t under = s.symbol.find('_');
            if (under != std::string::npos) s.base += s.symbol.substr(under);
        }
        s.quote = it.get("quoteAsset").str();
        s.tick = 0;
        s.step = 0;
        s.minValue = 5;
        for (const J& f : it.get("filters").items) {
            const std::string type = f.get("filterType").str();
            if (type == "PRICE_FILTER") {
                s.tick = f.get("tickSize").num(0);
            } else if (type == "LOT_SIZE") {
                s.step = f.get("stepSize").num(0);
            } else if (type == "MIN_NOTIONAL" || type == "NOTIONAL") {
                const J& v = f.has("notional") ? f.get("notional") : f.get("minNotional");
                s.minValue = v.num(5);
            }
        }
        if (s.tick <= 0 || s.step <= 0) continue;
        auto t = index.find(s.symbol);
        if (t != index.end()) {
            const J& tk = *t->second;
            s.lastPrice = tk.get("lastPrice").num(0);
            s.volume24h = tk.get("quoteVolume").num(0) * dollarFactor(s.quote, index, s.quote + "USDT", "lastPrice");
            const double open = tk.get("openPrice").num(0);
            if (s.lastPrice > 0 && open > 0) s.change24h = (s.lastPrice / open - 1) * 100;
        }
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}
