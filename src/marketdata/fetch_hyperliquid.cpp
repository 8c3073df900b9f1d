// Hyperliquid instruments: spot pairs, the main perpetual dex and the
// further perpetual dexes, all read by POSTs to "/info".
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

constexpr const char* infoPath = "/info";

// Five significant figures, limited by the allowed decimals.
double hlTick(double last, int maxDec) {
    const double floorStep = tenTo(maxDec);
    if (!(last > 0)) return floorStep;
    return std::max(floorStep, std::pow(10.0, std::floor(std::log10(last)) - 4));
}

// A "metaAndAssetCtxs"-shaped reply: [meta, contexts]; usable when both lists are there.
bool metaReply(const J& reply) {
    return isList(reply) && isList(reply.at(0).get("universe")) && isList(reply.at(1));
}

// Fills the fields shared by spot pairs and perpetuals; `decimals` is 8 on spot, 6 on perpetuals.
void fillSized(SymbolInfo& s, double szDecimals, int decimals, const J& ctx) {
    const int d = static_cast<int>(std::trunc(szDecimals));
    s.step = tenTo(d);
    s.maxDecimals = decimals - d;
    s.sigDigits = true;
    s.minValue = 10;
    s.lastPrice = ctx.get("markPx").num(0);
    s.volume24h = ctx.get("dayNtlVlm").num(0);
    const double prev = ctx.get("prevDayPx").num(0);
    if (prev > 0) s.change24h = 100 * (s.lastPrice / prev - 1);
    s.tick = hlTick(s.lastPrice, s.maxDecimals);
}

ListFetch hlSpot(const ProtoPost& post) {
    const Exch market = marketByCode("HLS");
    const J reply = J::parse(post(exchangeHost(market, HostRole::Rest), infoPath, R"({"type":"spotMetaAndAssetCtxs"})"));
    if (!metaReply(reply)) return {};
    const J& meta = reply.at(0);
    std::unordered_map<long long, const J*> tokens;
    for (const J& t : meta.get("tokens").items) tokens[t.get("index").int64(-1)] = &t;
    const TickerIndex ctxs = indexTickers(reply.at(1), "coin");
    auto tokenOf = [&](const J& pair, std::size_t i) -> const J* {
        auto it = tokens.find(pair.get("tokens").at(i).int64(-1));
        return it == tokens.end() ? nullptr : it->second;
    };
    auto ctxOf = [&](const J& pair) -> const J* {
        auto it = ctxs.find(pair.get("name").str());
        return it == ctxs.end() ? nullptr : it->second;
    };
    std::unordered_map<std::string, double> usdcPx;  // token -> mark price against USDC
    for (const J& pair : meta.get("universe").items) {
        const J* first = tokenOf(pair, 0);
        const J* second = tokenOf(pair, 1);
        const J* ctx = ctxOf(pair);
        if (first && second && ctx && second->get("name").str() == "USDC")
            usdcPx[first->get("name").str()] = ctx->get("markPx").num(0);
    }
    std::vector<SymbolInfo> rows;
    for (const J& pair : meta.get("universe").items) {
        const J* first = tokenOf(pair, 0);
        const J* second = tokenOf(pair, 1);
        const J* ctx = ctxOf(pair);
        if (!first || !second || !ctx) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = pair.get("name").str();
        s.base = first->get("name").str();
        s.quote = second->get("name").str();
        fillSized(s, first->get("szDecimals").num(0), 8, *ctx);
        if (s.quote.find("USD") == std::string::npos) {
            auto it = usdcPx.find(s.quote);
            if (it != usdcPx.end()) s.volume24h *= it->second;
        }
        rows.push_back(std::move(s));
    }
    return fetchedRows(std::move(rows));
}

// Appends the perpetuals of one dex's [meta, contexts] reply.
void addPerps(const J& reply, Exch market, const std::string& quote, std::vector<SymbolInfo>& rows) {
    const J& universe = reply.at(0).get("universe");
    const J& ctxs = reply.at(1);
    for (std::size_t i = 0; i < universe.items.size(); ++i) {
        const J& u = universe.items[i];
        if (u.get("isDelisted").truthy()) continue;
        SymbolInfo s;
        s.market = market;
        s.symbol = u.get("name").str();
        s.base = s.symbol;
        s.quote = quote;
        fillSized(s, u.get("szDecimals").num(0), 6, ctxs.at(i));
        rows.push_back(std::move(s));
    }
}

ListFetch hlFutures(const ProtoPost& post) {
    const Exch market = marketByCode("HLF");
    const std::string host = exchangeHost(market, HostRole::Rest);
    const J main = J::parse(post(host, infoPath, R"({"type":"metaAndAssetCtxs"})"));
    if (!metaReply(main)) return {};
    std::vector<SymbolInfo> rows;
    addPerps(main, market, "USDC", rows);

    // A failed dex list or dex fails the whole fetch: a list without some
    // dexes must not replace the full one.
    const J dexes = J::parse(post(host, infoPath, R"({"type":"perpDexs"})"));
    if (!isList(dexes)) return {};
    std::unordered_map<long long, std::string> tokenNames;  // spot token index -> name, loaded on first need
    for (std::size_t i = 1; i < dexes.items.size(); ++i) {  // element 0 stands for the main dex
        const std::string name = dexes.items[i].get("name").str();
        if (name.empty()) continue;
        const J reply = J::parse(post(host, infoPath, R"({"type":"metaAndAssetCtxs","dex":)" + jsonQuote(name) + "}"));
        if (!metaReply(reply)) return {};
        std::string quote = "USDC";
        const long long collateral = static_cast<long long>(std::trunc(reply.at(0).get("collateralToken").num(0)));
        if (collateral != 0) {
            if (tokenNames.empty()) {
                const J spotMeta = J::parse(post(host, infoPath, R"({"type":"spotMeta"})"));
                // Without the token names the dex's quote would be wrong.
                if (!isList(spotMeta.get("tokens"))) return {};
                for (const J& t : spotMeta.get("tokens").items)
                    tokenNames[t.get("index").int64(-1)] = t.get("name").str();
            }
            auto it = tokenNames.find(collateral);
            if (it != tokenNames.end()) quote = it->second;
        }
        addPerps(reply, market, quote, rows);
    }
    return fetchedRows(std::move(rows));
}

}  // namespace

ListFetch fetchHyperliquid(const ProtoPost& post, bool spot) { return spot ? hlSpot(post) : hlFutures(post); }
