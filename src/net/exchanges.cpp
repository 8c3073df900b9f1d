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

// Binance and Aster futures: premiumIndex gives mark price and funding alike.
constexpr MarkNet binanceMarks = {"/fapi/v1/premiumIndex", "", "symbol", "markPrice",
                                  "/fapi/v1/premiumIndex?symbol=", "", "markPrice",
                                  "/fapi/v1/premiumIndex?symbol=", "", "lastFundingRate", "nextFundingTime"};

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
     .spotTrades = {true, "/stream?streams=", 300},
     .futuresTickers = {"/fapi/v1/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .spotTickers = {"/api/v3/ticker/24hr?type=MINI", "", "symbol", "lastPrice", "quoteVolume"},
     .futuresMarks = binanceMarks,
     .fees = {0.0005, 0.001}},
    {.prefix = "BY",
     .proxyId = "bybit",
     .futures = net("api.bybit.com", "stream.bybit.com", "stream.bybit.com", "stream.bybit.com", "api.bybit.com",
                    "/v5/market/time"),
     .spot = net("api.bybit.com", "stream.bybit.com", "stream.bybit.com", "stream.bybit.com", "api.bybit.com",
                 "/v5/market/time"),
     .probe = {MarketKind::Futures, L"/v5/market/time"},
     .futuresTrades = {true, "/v5/public/linear", 300, 10, "{\"op\":\"ping\"}", 20000},
     .spotTrades = {true, "/v5/public/spot", 300, 10, "{\"op\":\"ping\"}", 20000},
     .futuresTickers = {"/v5/market/tickers?category=linear", "result/list", "symbol", "lastPrice", "turnover24h"},
     .spotTickers = {"/v5/market/tickers?category=spot", "result/list", "symbol", "lastPrice", "turnover24h"},
     .futuresMarks = {"/v5/market/tickers?category=linear", "result/list", "symbol", "markPrice",
                      "/v5/market/tickers?category=linear&symbol=", "", "result/list/0/markPrice",
                      "/v5/market/tickers?category=linear&symbol=", "", "result/list/0/fundingRate",
                      "result/list/0/nextFundingTime"},
     .fees = {0.00055, 0.001}},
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
     .spotTrades = {true, "/ws", 0, 1, "{\"method\":\"ping\"}", 30000},
     .futuresTickers = {.path = "/info", .rows = "1", .key = "name", .last = "markPx", .volume = "dayNtlVlm",
                        .read = TickerRead::HyperPaired, .postType = "metaAndAssetCtxs"},
     .spotTickers = {.path = "/info", .rows = "1", .key = "coin", .last = "markPx", .volume = "dayNtlVlm",
                     .postType = "spotMetaAndAssetCtxs"},
     .futuresMarks = {.symbol = MarkSymbol::HyperTable},
     .fees = {0.00045, 0.0007}},
    // The public stream listens on 8443.
    {.prefix = "OK",
     .proxyId = "okx",
     .futures = net("www.okx.com", {"ws.okx.com", 8443}, "ws.okx.com", "ws.okx.com", "www.okx.com",
                    "/api/v5/public/time"),
     .spot = net("www.okx.com", {"ws.okx.com", 8443}, "ws.okx.com", "ws.okx.com", "www.okx.com",
                 "/api/v5/public/time"),
     .probe = {MarketKind::Futures, L"/api/v5/public/time"},
     .futuresTrades = {true, "/ws/v5/public", 240, 60, "ping", 25000, 0, true},
     .spotTrades = {true, "/ws/v5/public", 240, 60, "ping", 25000},
     .futuresTickers = {.path = "/api/v5/market/tickers?instType=SWAP", .rows = "data", .key = "instId",
                        .last = "last", .volume = "volCcy24h", .dayOpen = "sodUtc0", .volumeTimesLast = true},
     .spotTickers = {"/api/v5/market/tickers?instType=SPOT", "data", "instId", "last", "volCcy24h", "sodUtc0"},
     .futuresMarks = {"/api/v5/public/mark-price?instType=SWAP", "data", "instId", "markPx",
                      "/api/v5/public/mark-price?instType=SWAP&instId=", "", "data/0/markPx",
                      "/api/v5/public/funding-rate?instId=", "", "data/0/fundingRate", "data/0/fundingTime"},
     .fees = {0.0005, 0.001}},
    {.prefix = "BG",
     .proxyId = "bitget",
     .futures = net("api.bitget.com", "ws.bitget.com", "ws.bitget.com", "ws.bitget.com", "api.bitget.com",
                    "/api/v2/public/time"),
     .spot = net("api.bitget.com", "ws.bitget.com", "ws.bitget.com", "ws.bitget.com", "api.bitget.com",
                 "/api/v2/public/time"),
     .probe = {MarketKind::Futures, L"/api/v2/public/time"},
     .futuresTrades = {true, "/v2/ws/public", 400, 40, "ping", 25000},
     .spotTrades = {true, "/v2/ws/public", 400, 40, "ping", 25000},
     .futuresTickers = {"/api/v2/mix/market/tickers?productType=", "data", "symbol", "lastPr", "quoteVolume",
                        "openUtc", TickerRead::ProductTypes, false, "", "USDT-FUTURES,USDC-FUTURES"},
     .spotTickers = {"/api/v2/spot/market/tickers", "data", "symbol", "lastPr", "quoteVolume", "openUtc"},
     .futuresMarks = {.markPath = "/api/v2/mix/market/symbol-price?symbol=", .markSuffix = "&productType=",
                      .markValue = "data/0/markPrice", .fundPath = "/api/v2/mix/market/current-fund-rate?symbol=",
                      .fundSuffix = "&productType=", .fundRate = "data/0/fundingRate",
                      .fundNext = "data/0/nextUpdate", .symbol = MarkSymbol::ProductType},
     .fees = {0.0006, 0.001}},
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
     .spotTrades = {true, "/ws/v4/", 500, 100, "{\"channel\":\"spot.ping\"}", 20000},
     .futuresTickers = {"/api/v4/futures/usdt/tickers", "", "contract", "last", "volume_24h_quote"},
     .spotTickers = {"/api/v4/spot/tickers?timezone=utc0", "", "currency_pair", "last", "quote_volume",
                     "change_percentage", TickerRead::OpenFromChange},
     .futuresMarks = {"/api/v4/futures/usdt/tickers", "", "contract", "mark_price", "/api/v4/futures/usdt/contracts/",
                      "", "mark_price", "/api/v4/futures/usdt/contracts/", "", "funding_rate",
                      "funding_next_apply", 1000},
     .fees = {0.0005, 0.002}},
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
     .spotTrades = {true, "/ws", 30, 30, "{\"method\":\"PING\"}", 20000},
     .futuresTickers = {"/api/v1/contract/ticker", "data", "symbol", "lastPrice", "amount24"},
     .spotTickers = {"/api/v3/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .futuresMarks = {"/api/v1/contract/ticker", "data", "symbol", "fairPrice", "/api/v1/contract/fair_price/", "",
                      "data/fairPrice", "/api/v1/contract/funding_rate/", "", "data/fundingRate",
                      "data/nextSettleTime"},
     .fees = {0.0002, 0.0005}},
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
     .spotTrades = {true, "/market", 100, 1, "", 0, 10},
     .futuresTickers = {"/openApi/swap/v2/quote/ticker", "data", "symbol", "lastPrice", "quoteVolume"},
     .spotTickers = {"/openApi/spot/v1/ticker/24hr?timestamp=", "data", "symbol", "lastPrice", "quoteVolume", "",
                     TickerRead::StampedQuery},
     .futuresMarks = {"/openApi/swap/v2/quote/premiumIndex", "data", "symbol", "markPrice",
                      "/openApi/swap/v2/quote/premiumIndex?symbol=", "", "data/markPrice",
                      "/openApi/swap/v2/quote/premiumIndex?symbol=", "", "data/lastFundingRate",
                      "data/nextFundingTime"},
     .fees = {0.0005, 0.001}},
    {.prefix = "KC",
     .proxyId = "kucoin",
     .futures = net("api-futures.kucoin.com", "", "", "", "api.kucoin.com", "/api/v1/timestamp",
                    StreamHosts::GivenAtRunTime),
     .spot = net("api.kucoin.com", "", "", "", "api.kucoin.com", "/api/v1/timestamp", StreamHosts::GivenAtRunTime),
     .budgets = kucoinBudgets,
     .probe = {MarketKind::Spot, L"/api/v1/timestamp"},
     .pingPath = "/api/v1/timestamp",
     .futuresTrades = {true, "", 250, 50, "{\"id\":\"1\",\"type\":\"ping\"}", 18000, 120, true},
     .spotTrades = {true, "", 250, 50, "{\"id\":\"1\",\"type\":\"ping\"}", 18000, 120},
     .futuresTickers = {"/api/v1/contracts/active", "data", "symbol", "lastTradePrice", "turnoverOf24h"},
     .spotTickers = {"/api/v1/market/allTickers", "data/ticker", "symbol", "last", "volValue"},
     .futuresMarks = {.markPath = "/api/v1/mark-price/", .markSuffix = "/current", .markValue = "data/value",
                      .fundPath = "/api/v1/contracts/", .fundRate = "data/fundingFeeRate",
                      .fundNext = "data/nextFundingRateDateTime"},
     .fees = {0.0006, 0.001}},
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
     .spotTrades = {true, "/stream?streams=", 300},
     .futuresTickers = {"/fapi/v1/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .spotTickers = {"/api/v1/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .futuresMarks = binanceMarks,
     .fees = {0.00035, 0.001}},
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
     .spotTrades = {true, "/stream?readonly=true", 100, 1, "{\"type\":\"ping\"}", 5000, 10},
     .futuresTickers = {"/api/v1/orderBookDetails", "order_book_details", "market_id", "last_trade_price",
                        "daily_quote_token_volume", "", TickerRead::IntegerKey},
     .spotTickers = {"/api/v1/orderBookDetails", "spot_order_book_details", "market_id", "last_trade_price",
                     "daily_quote_token_volume", "", TickerRead::IntegerKey},
     .futuresMarks = {.markPath = "/api/v1/orderBookDetails?market_id=",
                      .markValue = "order_book_details/0/mark_price"},
     .fees = {0, 0}},
    // Kraken allows far fewer stream connects, bans for ten minutes, refuses
    // with 403 as well, and wants market-data sockets back no sooner than 5 s.
    {.prefix = "KR",
     .proxyId = "kraken",
     .spot = withStreamPath(
         net("api.kraken.com", "ws.kraken.com", "ws-auth.kraken.com", "ws-auth.kraken.com", "", ""), "/v2"),
     .probe = {MarketKind::Spot, L"/0/public/Time"},
     .pace = {.gapMs = 250, .capPerTenMin = 100, .banMs = 600000, .ban403 = BanOn403::Yes, .minRetryMs = 5000},
     .spotTrades = {true, "/v2", 0, 200, "{\"method\":\"ping\"}", 30000},
     .spotTickers = {"/0/public/Ticker", "result", "", "c/0", "v/1", "o", TickerRead::PairTable, true, "",
                     "/0/public/AssetPairs"},
     .eurUsd = {"/0/public/Ticker?pair=EURUSD", "result/ZEURZUSD/c/0"},
     .fees = {0.001, 0.004}},
    {.prefix = "HX",
     .proxyId = "",
     .futures = withStreamPath(
         net("api.hbdm.com", "api.hbdm.com", "api.hbdm.com", "", "api.huobi.pro", "/v1/common/timestamp"),
         "/linear-swap-ws"),
     .spot = withStreamPath(
         net("api.huobi.pro", "api.huobi.pro", "api.huobi.pro", "", "api.huobi.pro", "/v1/common/timestamp"), "/ws"),
     .futuresTickers = {"/linear-swap-ex/market/detail/batch_merged?business_type=swap", "ticks", "contract_code",
                        "close", "trade_turnover"},
     .spotTickers = {"/market/tickers", "data", "symbol", "close", "vol"},
     .fees = {0.0005, 0.002}},
    {.prefix = "PL",
     .proxyId = "",
     .spot = withStreamPath(
         net("api.poloniex.com", "ws.poloniex.com", "ws.poloniex.com", "", "api.poloniex.com", "/timestamp"),
         "/ws/public"),
     .spotTrades = {true, "/ws/public", 100, 0, "{\"event\":\"ping\"}", 20000},
     .spotTickers = {"/markets/ticker24h", "", "symbol", "close", "amount"},
     .fees = {0.001, 0.00155}},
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

const TickerNet* tickerNet(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e || !marketNet(market)) return nullptr;
    const TickerNet& t = marketTable[market].spot ? e->spotTickers : e->futuresTickers;
    return *t.path ? &t : nullptr;
}

const MarkNet* markNet(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e || !marketNet(market) || marketTable[market].spot) return nullptr;
    return &e->futuresMarks;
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
