#include "net/exchanges.h"

#include <cstring>

namespace {

constexpr MarketNet net(Endpoint rest, Endpoint publicWs, Endpoint privateWs, Endpoint orderWs, Endpoint timeHost,
                        const char* timePath, StreamHosts streams = StreamHosts::Fixed) {
    return {true, {rest, publicWs, privateWs, orderWs, timeHost}, timePath, streams};
}

constexpr MarketNet withPublicRest(MarketNet m, Endpoint rest) {
    m.hosts[static_cast<int>(HostRole::PublicRest)] = rest;
    return m;
}

constexpr MarketNet withAltStream(MarketNet m, Endpoint alt) {
    m.altPublicStream = alt;
    return m;
}

constexpr MarketNet withPing(MarketNet m, const char* pingPath) {
    m.pingPath = pingPath;
    return m;
}

constexpr const char* defaultPingPath = "/api/v3/ping";

constexpr MarketNet withStreamPath(MarketNet n, const char* path) {
    n.streamPath = path;
    return n;
}

// Binance's spot public market data has its own domain and a larger budget;
// its spot and futures API hosts share one budget.
constexpr RequestBudget binanceBudgets[] = {
    {.key = "binance.vision", .hardWeight = 6000, .depth = DepthWeight::Spot},
    {.key = "binance.com", .hardWeight = 2400, .depth = DepthWeight::SpotOnApiV3},
};
constexpr RequestBudget gateBudgets[] = {
    {.key = "gateio.ws", .hardWeight = 3000},
};
constexpr RequestBudget mexcBudgets[] = {
    {.key = "api.mexc.com", .hardWeight = 1500, .own = OwnKey::Yes},
    {.key = "contract.mexc.com", .hardWeight = 500, .own = OwnKey::Yes},
};
// A snapshot of the level-2 book costs 3 where other requests cost 2.
constexpr RequestBudget kucoinBudgets[] = {
    {.key = "api.kucoin.com", .hardWeight = 2000, .own = OwnKey::Yes, .weight = 2,
     .heavyPath = "level2/snapshot", .heavyWeight = 3},
    {.key = "api-futures.kucoin.com", .hardWeight = 2000, .own = OwnKey::Yes, .weight = 2,
     .heavyPath = "level2/snapshot", .heavyWeight = 3},
    {.key = "kucoin.com", .hardWeight = 2000, .weight = 2, .heavyPath = "level2/snapshot", .heavyWeight = 3},
};
constexpr RequestBudget asterBudgets[] = {
    {.key = "asterdex.com", .hardWeight = 2400, .depth = DepthWeight::Futures},  // every Aster API host
};

// Host columns: REST, public stream, private stream, order socket, server time; the
// public-data REST host where the exchange has one of its own.
constexpr ExchangeDesc exchanges[] = {
    {.prefix = "BN",
     .proxyId = "binance",
     .futures = withPing(net("fapi.binance.com", "fstream.binance.com", "fstream.binance.com",
                             "ws-fapi.binance.com", "fapi.binance.com", "/fapi/v1/time"),
                         "/fapi/v1/ping"),
     .spot = withPublicRest(net("api.binance.com", "data-stream.binance.vision", "stream.binance.com",
                                "ws-api.binance.com", "api.binance.com", "/api/v3/time"),
                            "data-api.binance.vision"),
     .budgets = binanceBudgets,
     .probe = {MarketKind::Spot, L"/api/v3/ping"},
     .futuresTrades = {true, "/market/stream?streams=", 180},
     .spotTrades = {true, "/stream?streams=", 300}},
    {.prefix = "BY",
     .proxyId = "bybit",
     .futures = net("api.bybit.com", "stream.bybit.com", "stream.bybit.com", "stream.bybit.com", "api.bybit.com",
                    "/v5/market/time"),
     .spot = net("api.bybit.com", "stream.bybit.com", "stream.bybit.com", "stream.bybit.com", "api.bybit.com",
                 "/v5/market/time"),
     .probe = {MarketKind::Futures, L"/v5/market/time"},
     .futuresTrades = {true, "/v5/public/linear", 300, 10, "{\"op\":\"ping\"}", 20000},
     .spotTrades = {true, "/v5/public/spot", 300, 10, "{\"op\":\"ping\"}", 20000}},
    {.prefix = "HL",
     .proxyId = "hyperliquid",
     .futures = withStreamPath(net("api.hyperliquid.xyz", "api.hyperliquid.xyz", "api.hyperliquid.xyz",
                                   "api.hyperliquid.xyz", "", ""),
                               "/ws"),
     .spot = withStreamPath(net("api.hyperliquid.xyz", "api.hyperliquid.xyz", "api.hyperliquid.xyz",
                                "api.hyperliquid.xyz", "", ""),
                            "/ws"),
     .probe = {MarketKind::Futures, L"/info"},
     .coinGroups = {.coinsPerGroup = 5, .maxGroups = 2, .pingMs = 30000},
     .futuresTrades = {true, "/ws", 0, 1, "{\"method\":\"ping\"}", 30000},
     .spotTrades = {true, "/ws", 0, 1, "{\"method\":\"ping\"}", 30000}},
    // The public stream listens on 8443.
    {.prefix = "OK",
     .proxyId = "okx",
     .futures = net("www.okx.com", {"ws.okx.com", 8443}, "ws.okx.com", "ws.okx.com", "www.okx.com",
                    "/api/v5/public/time"),
     .spot = net("www.okx.com", {"ws.okx.com", 8443}, "ws.okx.com", "ws.okx.com", "www.okx.com",
                 "/api/v5/public/time"),
     .probe = {MarketKind::Futures, L"/api/v5/public/time"},
     .futuresTrades = {true, "/ws/v5/public", 240, 60, "ping", 25000, 0, true},
     .spotTrades = {true, "/ws/v5/public", 240, 60, "ping", 25000}},
    {.prefix = "BG",
     .proxyId = "bitget",
     .futures = net("api.bitget.com", "ws.bitget.com", "ws.bitget.com", "ws.bitget.com", "api.bitget.com",
                    "/api/v2/public/time"),
     .spot = net("api.bitget.com", "ws.bitget.com", "ws.bitget.com", "ws.bitget.com", "api.bitget.com",
                 "/api/v2/public/time"),
     .probe = {MarketKind::Futures, L"/api/v2/public/time"},
     .futuresTrades = {true, "/v2/ws/public", 400, 40, "ping", 25000},
     .spotTrades = {true, "/v2/ws/public", 400, 40, "ping", 25000}},
    {.prefix = "GT",
     .proxyId = "gate",
     .futures = withStreamPath(net("api.gateio.ws", "fx-ws.gateio.ws", "fx-ws.gateio.ws", "fx-ws.gateio.ws",
                                   "api.gateio.ws", "/api/v4/spot/time"),
                               "/v4/ws/usdt"),
     .spot = withStreamPath(net("api.gateio.ws", "api.gateio.ws", "api.gateio.ws", "api.gateio.ws", "api.gateio.ws",
                                "/api/v4/spot/time"),
                            "/ws/v4/"),
     .budgets = gateBudgets,
     .probe = {MarketKind::Spot, L"/api/v4/spot/time"},
     .pingPath = "/api/v4/spot/time",
     .futuresTrades = {true, "/v4/ws/usdt", 500, 100, "{\"channel\":\"futures.ping\"}", 20000, 0, true},
     .spotTrades = {true, "/ws/v4/", 500, 100, "{\"channel\":\"spot.ping\"}", 20000}},
    // The futures market's clock is read from the spot API host.
    {.prefix = "MX",
     .proxyId = "mexc",
     .futures = withStreamPath(withPing(net("contract.mexc.com", "contract.mexc.com", "contract.mexc.com", "",
                                            "api.mexc.com", "/api/v3/time"),
                                        "/api/v1/contract/ping"),
                               "/edge"),
     .spot = withStreamPath(net("api.mexc.com", "wbs-api.mexc.com", "wbs-api.mexc.com", "", "api.mexc.com",
                                "/api/v3/time"),
                            "/ws"),
     .budgets = mexcBudgets,
     .probe = {MarketKind::Spot, L"/api/v3/time"},
     .pingPath = "/api/v3/ping",
     .futuresTrades = {true, "/edge", 100, 1, "{\"method\":\"ping\"}", 15000, 20, true},
     .spotTrades = {true, "/ws", 30, 30, "{\"method\":\"PING\"}", 20000}},
    {.prefix = "BX",
     .proxyId = "bingx",
     .futures = withStreamPath(net("open-api.bingx.com", "open-api-swap.bingx.com", "open-api-swap.bingx.com", "",
                                   "open-api.bingx.com", "/openApi/swap/v2/server/time"),
                               "/swap-market"),
     .spot = withStreamPath(net("open-api.bingx.com", "open-api-ws.bingx.com", "open-api-ws.bingx.com", "",
                                "open-api.bingx.com", "/openApi/swap/v2/server/time"),
                            "/market"),
     .probe = {MarketKind::Futures, L"/openApi/swap/v2/server/time"},
     .futuresTrades = {true, "/swap-market", 100, 1, "", 0, 10},
     .spotTrades = {true, "/market", 100, 1, "", 0, 10}},
    {.prefix = "KC",
     .proxyId = "kucoin",
     .futures = net("api-futures.kucoin.com", "", "", "", "api.kucoin.com", "/api/v1/timestamp",
                    StreamHosts::GivenAtRunTime),
     .spot = net("api.kucoin.com", "", "", "", "api.kucoin.com", "/api/v1/timestamp", StreamHosts::GivenAtRunTime),
     .budgets = kucoinBudgets,
     .probe = {MarketKind::Spot, L"/api/v1/timestamp"},
     .pingPath = "/api/v1/timestamp",
     .futuresTrades = {true, "", 250, 50, "{\"id\":\"1\",\"type\":\"ping\"}", 18000, 120, true},
     .spotTrades = {true, "", 250, 50, "{\"id\":\"1\",\"type\":\"ping\"}", 18000, 120}},
    {.prefix = "AS",
     .proxyId = "aster",
     .futures = withPing(withAltStream(net("fapi.asterdex.com", "fstream.asterdex.com", "fstream.asterdex.com",
                                           "", "fapi.asterdex.com", "/fapi/v1/time"),
                                       "fstream3.asterdex.com"),
                         "/fapi/v1/ping"),
     .spot = withPing(net("sapi.asterdex.com", "sstream.asterdex.com", "sstream.asterdex.com", "",
                          "sapi.asterdex.com", "/api/v1/time"),
                      "/api/v1/ping"),
     .budgets = asterBudgets,
     .probe = {MarketKind::Futures, L"/fapi/v1/time"},
     .futuresTrades = {true, "/stream?streams=", 180},
     .spotTrades = {true, "/stream?streams=", 300}},
    {.prefix = "LT",
     .proxyId = "lighter",
     .futures = withStreamPath(net("mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai",
                                   "mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai", "", ""),
                               "/stream?readonly=true"),
     .spot = withStreamPath(net("mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai",
                                "mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai", "", ""),
                            "/stream?readonly=true"),
     .probe = {MarketKind::Futures, L"/api/v1/status"},
     .futuresTrades = {true, "/stream?readonly=true", 100, 1, "{\"type\":\"ping\"}", 5000, 10},
     .spotTrades = {true, "/stream?readonly=true", 100, 1, "{\"type\":\"ping\"}", 5000, 10}},
    // Kraken allows far fewer stream connects, bans for ten minutes, refuses
    // with 403 as well, and wants market-data sockets back no sooner than 5 s.
    {.prefix = "KR",
     .proxyId = "kraken",
     .spot = withStreamPath(
         net("api.kraken.com", "ws.kraken.com", "ws-auth.kraken.com", "ws-auth.kraken.com", "", ""), "/v2"),
     .probe = {MarketKind::Spot, L"/0/public/Time"},
     .pace = {.gapMs = 250, .capPerTenMin = 100, .banMs = 600000, .ban403 = BanOn403::Yes, .minRetryMs = 5000},
     .spotTrades = {true, "/v2", 0, 200, "{\"method\":\"ping\"}", 30000}},
    {.prefix = "HX",
     .proxyId = "",
     .futures = withStreamPath(
         net("api.hbdm.com", "api.hbdm.com", "api.hbdm.com", "", "api.huobi.pro", "/v1/common/timestamp"),
         "/linear-swap-ws"),
     .spot = withStreamPath(
         net("api.huobi.pro", "api.huobi.pro", "api.huobi.pro", "", "api.huobi.pro", "/v1/common/timestamp"), "/ws")},
    {.prefix = "PL",
     .proxyId = "",
     .spot = withStreamPath(
         net("api.poloniex.com", "ws.poloniex.com", "ws.poloniex.com", "", "api.poloniex.com", "/timestamp"),
         "/ws/public"),
     .spotTrades = {true, "/ws/public", 100, 0, "{\"event\":\"ping\"}", 20000}},
};

}  // namespace

std::span<const ExchangeDesc> exchangeTable() { return exchanges; }

const ExchangeDesc& probeFallbackExchange() { return exchanges[0]; }

const ExchangeDesc* exchangeOf(Exch market) {
    if (market < 0 || market >= marketCount) return nullptr;
    const char* code = marketTable[market].code;
    for (const ExchangeDesc& e : exchanges)
        if (std::strncmp(code, e.prefix, 2) == 0) return &e;
    return nullptr;
}

const MarketNet* marketNet(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e) return nullptr;
    const MarketNet& m = e->market(marketTable[market].spot ? MarketKind::Spot : MarketKind::Futures);
    return m.offered ? &m : nullptr;
}

const TradeStreamNet* tradeStreamNet(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e) return nullptr;
    const TradeStreamNet& t = marketTable[market].spot ? e->spotTrades : e->futuresTrades;
    return t.offered ? &t : nullptr;
}

Exch marketOf(const ExchangeDesc& exchange, MarketKind kind) {
    if (!exchange.market(kind).offered) return -1;
    const bool spot = kind == MarketKind::Spot;
    for (Exch m = 0; m < marketCount; ++m)
        if (std::strncmp(marketTable[m].code, exchange.prefix, 2) == 0 && marketTable[m].spot == spot) return m;
    return -1;
}

const ExchangeDesc* exchangeOfDomain(std::string_view domain) {
    for (const ExchangeDesc& e : exchanges)
        for (const MarketNet* m : {&e.futures, &e.spot})
            for (const Endpoint& h : m->hosts)
                if (*h.host && registrableDomain(h.host) == domain) return &e;
    return nullptr;
}

const RequestBudget* requestBudget(std::string_view key) {
    for (const ExchangeDesc& e : exchanges)
        for (const RequestBudget& b : e.budgets)
            if (key == b.key) return &b;
    return nullptr;
}

std::string registrableDomain(std::string_view host) {
    std::string h(host);
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t last = h.rfind('.');
    if (last == std::string::npos || last == 0) return h;
    const std::size_t prev = h.rfind('.', last - 1);
    if (prev == std::string::npos) return h;
    return h.substr(prev + 1);
}

std::string_view restPingPath(std::string_view host) {
    std::string lower(host);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const ExchangeDesc& e : exchanges)
        for (const MarketNet* m : {&e.futures, &e.spot})
            if (m->offered && *m->pingPath && lower == m->at(HostRole::Rest).host) return m->pingPath;
    const ExchangeDesc* e = exchangeOfDomain(registrableDomain(lower));
    return e && *e->pingPath ? e->pingPath : defaultPingPath;
}

int64_t streamMinRetryMs(std::string_view host) {
    const ExchangeDesc* e = exchangeOfDomain(registrableDomain(host));
    return e ? e->pace.minRetryMs : 0;
}
