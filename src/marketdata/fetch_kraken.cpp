// Kraken instruments: asset pairs renamed to the catalogue's coins, tagged
// by trading mode, with base-coin volumes brought to dollars.
#include <cmath>
#include <unordered_map>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

// Trading modes the ladder warns about; "online" and unknown modes give none.
struct KrakenMode {
    const char* status;
    const char* tag;
};
constexpr KrakenMode krakenModes[] = {
    {"cancel_only", "CO"}, {"post_only", "PO"}, {"limit_only", "LO"}, {"reduce_only", "RO"}, {"maintenance", "MT"},
};

std::string krakenTag(const std::string& status) {
    for (const KrakenMode& m : krakenModes)
        if (status == m.status) return m.tag;
    return {};
}

}  // namespace

ListFetch fetchKraken(const ProtoGet& get) {
    const Exch market = marketByCode("KRS");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J pairsReply = J::parse(get(host, "/0/public/AssetPairs"));
    const J tickerReply = J::parse(get(host, "/0/public/Ticker"));
    const J& pairs = pairsReply.get("result");
    if (pairs.kind != J::objKind) return {};
    std::unordered_map<std::string, const J*> tickers;
    for (const auto& [key, t] : tickerReply.get("result").entries) tickers[key] = &t;
    auto tickerOfPair = [&](const std::string& key) -> const J& {
        auto it = tickers.find(key);
        return it == tickers.end() ? J::null() : *it->second;
    };

    // Every pair with a name enters, delisted or unpriced ones too.
    std::unordered_map<std::string, double> prices;  // "BTC/USD" -> last price
    for (const auto& [key, p] : pairs.entries) {
        const SplitText name = splitFirst(p.get("wsname").str(), '/');
        if (!name.found) continue;
        prices[krakenCoin(name.before) + "/" + krakenCoin(name.after)] = tickerOfPair(key).get("c").at(0).num(0);
    }
    auto priceOf = [&](const std::string& pair) {
        auto it = prices.find(pair);
        return it == prices.end() ? 0.0 : it->second;
    };

    std::vector<SymbolInfo> rows;
    for (const auto& [key, p] : pairs.entries) {
        const SplitText name = splitFirst(p.get("wsname").str(), '/');
        const std::string status = p.get("status").str();
        if (!name.found || status == "delisted") continue;
        SymbolInfo s;
        s.market = market;
        s.status = krakenTag(status);
        s.symbol = p.has("altname") ? p.get("altname").str() : key;
        s.base = krakenCoin(name.before);
        s.quote = krakenCoin(name.after);
        s.tick = p.has("tick_size") ? p.get("tick_size").num(0.01) : tenTo(std::trunc(p.get("pair_decimals").num(2)));
        s.step = tenTo(std::trunc(p.get("lot_decimals").num(8)));
        s.minValue = 5.0;
        s.minQty = p.get("ordermin").num(0);
        const J& t = tickerOfPair(key);
        s.lastPrice = t.get("c").at(0).num(0);
        s.volume24h = s.lastPrice * t.get("v").at(1).num(0);
        if (!isStable(s.quote)) {
            if (const double direct = priceOf(s.quote + "/USD"); direct > 0) {
                s.volume24h *= direct;
            } else if (const double inverse = priceOf("USD/" + s.quote); inverse > 0) {
                s.volume24h *= 1 / inverse;
            }
        }
        s.change24h = changePct(s.lastPrice, t.get("o").num(0));
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}
