#include "net/exchanges.h"

#include <algorithm>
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

constexpr MarketNet withPriv(MarketNet m, MarketNet::Private priv) {
    m.priv = priv;
    return m;
}

// Bybit signs every v5 request alike on both markets; its trade channel takes
// order creates and cancels.
constexpr MarketNet::Private bybitPriv = {.keyHeader = "X-BAPI-API-KEY",
                                          .recvWindowMs = 10000,
                                          .orderSocketPath = "/v5/trade",
                                          .orderPingText = "{\"op\":\"ping\"}",
                                          .orderPingEveryMs = 20000,
                                          .streamPath = "/v5/private",
                                          .streamPingText = "{\"op\":\"ping\"}",
                                          .streamPingEveryMs = 20000,
                                          .orderRecvWindowMs = 8000};

constexpr const char* defaultPingPath = "/api/v3/ping";

constexpr MarketNet withStreamPath(MarketNet n, const char* path) {
    n.streamPath = path;
    return n;
}

constexpr MarketNet withTextPace(MarketNet n, int32_t perSec, int32_t subsPerHour = 0) {
    n.streamTextsPerSec = perSec;
    n.streamSubsPerHour = subsPerHour;
    return n;
}

constexpr MarketNet withPrivate(MarketNet n, MarketNet::Private priv) {
    n.priv = priv;
    return n;
}

// OKX signs with the key in "OK-ACCESS-KEY" (paths carry "/api/v5"); orders
// and cancels also travel over the private WebSocket, kept alive by "ping".
// The post channel of Hyperliquid carries actions and reads on the WebSocket
// host; the account's stream (order updates and fills) shares its path.
constexpr MarketNet::Private hyperPrivate = {.orderSocketPath = "/ws",
                                             .orderPingText = "{\"method\":\"ping\"}",
                                             .orderPingEveryMs = 10000,
                                             .streamPath = "/ws",
                                             .streamPingText = "{\"method\":\"ping\"}",
                                             .streamPingEveryMs = 30000};
constexpr MarketNet::Private okxPrivate = {.keyHeader = "OK-ACCESS-KEY",
                                           .orderSocketPath = "/ws/v5/private",
                                           .orderPingText = "ping",
                                           .orderPingEveryMs = 25000,
                                           .streamPath = "/ws/v5/private",
                                           .streamPingText = "ping",
                                           .streamPingEveryMs = 25000};

// Bitget signs whole request paths ("/api/v2/..."); its private stream is
// kept alive by "ping" texts.
constexpr MarketNet::Private bitgetPrivate = {.keyHeader = "ACCESS-KEY",
                                              .streamPath = "/v2/ws/private",
                                              .streamPingText = "ping",
                                              .streamPingEveryMs = 25000};

// Binance's spot public market data has its own domain and a larger budget;
// its spot and futures API hosts share one budget.
constexpr RequestBudget binanceBudgets[] = {
    {.key = "binance.vision", .hardWeight = 6000, .depth = DepthWeight::Spot},
    {.key = "binance.com", .hardWeight = 2400, .depth = DepthWeight::SpotOnApiV3},
};
// Gate signs every private request itself (no receive window); its order
// socket and private stream share the market's WebSocket path and ping.
constexpr MarketNet withGatePriv(MarketNet n, const char* socketPath, const char* pingText) {
    n.priv = {.restBase = "/api/v4",
              .keyHeader = "KEY",
              .orderSocketPath = socketPath,
              .orderPingText = pingText,
              .orderPingEveryMs = 15000,
              .streamPath = socketPath,
              .streamPingText = pingText,
              .streamPingEveryMs = 15000};
    return n;
}

constexpr RequestBudget gateBudgets[] = {
    {.key = "gateio.ws", .hardWeight = 3000},
};
// MEXC futures sign on the contract host (key in "ApiKey", time in
// "Request-Time", no receive window sent); MEXC spot is Binance-style, its
// key in "X-MEXC-APIKEY". The futures private stream logs in on "/edge"; the
// spot one listens on "/ws" with a listen key kept alive every 30 minutes.
constexpr MarketNet::Private mexcContractPriv = {.restBase = "/api/v1/private",
                                                 .keyHeader = "ApiKey",
                                                 .streamPath = "/edge",
                                                 .streamPingText = "{\"method\":\"ping\"}",
                                                 .streamPingEveryMs = 15000};
constexpr MarketNet::Private mexcSpotPriv = {.restBase = "/api/v3",
                                             .keyHeader = "X-MEXC-APIKEY",
                                             .recvWindowMs = 10000,
                                             .streamPath = "/ws",
                                             .streamPingText = "{\"method\":\"PING\"}",
                                             .streamPingEveryMs = 20000,
                                             .keepAliveEveryMs = 1800000};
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

// Bybit: 600 requests in any 5 s per IP over every api.bybit.com path.
constexpr RequestBudget bybitBudgets[] = {
    {.key = "bybit.com", .hardWeight = 600, .windowMs = 5000},
};
// OKX counts per endpoint and IP, each in any 2 s; the account reads count
// per user, which for one account here is the same.
constexpr const char* okxBooks[] = {"/api/v5/market/books"};
constexpr const char* okxCandlePaths[] = {"/api/v5/market/candles"};
constexpr const char* okxHistoryCandles[] = {"/api/v5/market/history-candles"};
constexpr const char* okxTickerPaths[] = {"/api/v5/market/ticker"};
constexpr const char* okxTradePaths[] = {"/api/v5/market/trades", "/api/v5/market/history-trades"};
constexpr const char* okxInstruments[] = {"/api/v5/public/instruments"};
constexpr const char* okxMarkPaths[] = {"/api/v5/public/mark-price"};
constexpr const char* okxFunding[] = {"/api/v5/public/funding-rate"};
constexpr const char* okxBalance[] = {"/api/v5/account/balance"};
constexpr const char* okxPositions[] = {"/api/v5/account/positions"};
constexpr const char* okxPending[] = {"/api/v5/trade/orders-pending"};
constexpr RequestBudget okxBudgets[] = {
    {.key = "okx.com", .hardWeight = 40, .windowMs = 2000, .paths = okxBooks},
    {.key = "okx.com", .hardWeight = 40, .windowMs = 2000, .paths = okxCandlePaths},
    {.key = "okx.com", .hardWeight = 20, .windowMs = 2000, .paths = okxHistoryCandles},
    {.key = "okx.com", .hardWeight = 20, .windowMs = 2000, .paths = okxTickerPaths},
    {.key = "okx.com", .hardWeight = 100, .windowMs = 2000, .paths = okxTradePaths},
    {.key = "okx.com", .hardWeight = 20, .windowMs = 2000, .paths = okxInstruments},
    {.key = "okx.com", .hardWeight = 10, .windowMs = 2000, .paths = okxMarkPaths},
    {.key = "okx.com", .hardWeight = 20, .windowMs = 2000, .paths = okxFunding},
    {.key = "okx.com", .hardWeight = 10, .windowMs = 2000, .paths = okxBalance},
    {.key = "okx.com", .hardWeight = 10, .windowMs = 2000, .paths = okxPositions},
    {.key = "okx.com", .hardWeight = 60, .windowMs = 2000, .paths = okxPending},
};
// Bitget: each market-data endpoint 20 requests a second per IP.
constexpr const char* bitgetMixDepth[] = {"/api/v2/mix/market/merge-depth"};
constexpr const char* bitgetSpotDepth[] = {"/api/v2/spot/market/merge-depth", "/api/v2/spot/market/orderbook"};
constexpr const char* bitgetMixCandles[] = {"/api/v2/mix/market/candles"};
constexpr const char* bitgetSpotCandles[] = {"/api/v2/spot/market/candles"};
constexpr const char* bitgetMixTickers[] = {"/api/v2/mix/market/tickers"};
constexpr const char* bitgetSpotTickers[] = {"/api/v2/spot/market/tickers"};
constexpr const char* bitgetMixContracts[] = {"/api/v2/mix/market/contracts"};
constexpr const char* bitgetSpotSymbols[] = {"/api/v2/spot/public/symbols"};
constexpr RequestBudget bitgetBudgets[] = {
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetMixDepth},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetSpotDepth},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetMixCandles},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetSpotCandles},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetMixTickers},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetSpotTickers},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetMixContracts},
    {.key = "bitget.com", .hardWeight = 20, .windowMs = 1000, .paths = bitgetSpotSymbols},
};
// BingX: every spot and futures market-data request of an IP shares 500 in
// any 10 s.
constexpr const char* bingxMarketData[] = {"/openApi/spot/v1/market/", "/openApi/spot/v2/market/",
                                           "/openApi/spot/v1/ticker/", "/openApi/spot/v1/common/symbols",
                                           "/openApi/market/his/",     "/openApi/swap/v2/quote/",
                                           "/openApi/swap/v3/quote/",  "/openApi/swap/v1/market/"};
constexpr RequestBudget bingxBudgets[] = {
    {.key = "bingx.com", .hardWeight = 500, .windowMs = 10000, .paths = bingxMarketData},
};
// HTX: its derivatives host takes 800 requests a second per IP; on the spot
// host market data takes 800 a second, the other public reads 120 in 3 s.
constexpr const char* htxSpotMarket[] = {"/market/"};
constexpr const char* htxSpotPublic[] = {"/v1/common/", "/v2/reference/", "/v2/market-status"};
constexpr RequestBudget htxBudgets[] = {
    {.key = "hbdm.com", .hardWeight = 800, .windowMs = 1000},
    {.key = "huobi.pro", .hardWeight = 800, .windowMs = 1000, .paths = htxSpotMarket},
    {.key = "huobi.pro", .hardWeight = 120, .windowMs = 3000, .paths = htxSpotPublic},
};
// Kraken's public REST: about one request a second per IP. Its private
// calls are held by the connector's own decaying counter.
constexpr const char* krakenPublic[] = {"/0/public/"};
constexpr RequestBudget krakenBudgets[] = {
    {.key = "kraken.com", .hardWeight = 1, .windowMs = 1000, .paths = krakenPublic},
};
// Hyperliquid: 1200 of weight a minute per IP; an info request weighs by
// the "type" of its body, an exchange action 1.
constexpr PartWeight hyperWeights[] = {
    {"/exchange", 1},
    {"\"type\":\"l2Book\"", 2, InBody::Yes},
    {"\"type\":\"allMids\"", 2, InBody::Yes},
    {"\"type\":\"clearinghouseState\"", 2, InBody::Yes},
    {"\"type\":\"orderStatus\"", 2, InBody::Yes},
    {"\"type\":\"spotClearinghouseState\"", 2, InBody::Yes},
    {"\"type\":\"exchangeStatus\"", 2, InBody::Yes},
    {"\"type\":\"userRole\"", 60, InBody::Yes},
};
constexpr RequestBudget hyperBudgets[] = {
    {.key = "hyperliquid.xyz", .hardWeight = 1200, .weight = 20, .weights = hyperWeights},
};
// Lighter, a standard account: 60 requests in any minute per IP, and none
// of an endpoint beyond what 24000 of weight allows (trades 600 each). As
// weight against 24000: the larger of 400 and the endpoint's own.
constexpr PartWeight lighterWeights[] = {
    {"/api/v1/recentTrades", 600},
    {"/api/v1/trades", 600},
    {"/api/v1/changeAccountTier", 3000},
    {"/api/v1/transferFeeInfo", 500},
};
constexpr RequestBudget lighterBudgets[] = {
    {.key = "mainnet.zklighter.elliot.ai", .hardWeight = 24000, .own = OwnKey::Yes, .weight = 400,
     .weights = lighterWeights},
};

// Binance and Aster futures: premiumIndex gives mark price and funding alike.
constexpr MarkNet binanceMarks = {"/fapi/v1/premiumIndex", "", "symbol", "markPrice",
                                  "/fapi/v1/premiumIndex?symbol=", "", "markPrice",
                                  "/fapi/v1/premiumIndex?symbol=", "", "lastFundingRate", "nextFundingTime"};
// Candles and trade history over public REST. Binance's spot requests go to
// its public-data host (the PublicRest role), every other to the REST host.
constexpr const char* mexcFuturesSteps[7] = {"Day1", "Hour4", "Min60", "Min30", "Min15", "Min5", "Min1"};
constexpr const char* kucoinSpotSteps[7] = {"1day", "4hour", "1hour", "30min", "15min", "5min", "1min"};
constexpr const char* htxSteps[7] = {"1day", "4hour", "60min", "30min", "15min", "5min", "1min"};
constexpr const char* poloniexSteps[7] = {"DAY_1", "HOUR_4", "HOUR_1", "MINUTE_30", "MINUTE_15", "MINUTE_5",
                                          "MINUTE_1"};

constexpr CandleRest binanceLikeCandles(const char* path) {
    return {.offered = true, .path = path, .endQuery = "&endTime=<endMs>"};
}
constexpr CandleRest bybitCandles(const char* path) {
    return {.offered = true, .path = path, .endQuery = "&end=<endMs>", .names = CandleNames::Bybit,
            .listAt = "result.list"};
}
constexpr CandleRest hyperCandles = {
    .offered = true,
    .path = "{\"type\":\"candleSnapshot\",\"req\":{\"coin\":\"<s>\",\"interval\":\"<i>\",\"startTime\":<startMs>,"
            "\"endTime\":<endMs>}}",
    .postPath = "/info",
    .dayFromMidnight = true,
    .read = CandleRead::Objects};
constexpr CandleRest okxCandles = {.offered = true,
                                   .path = "/api/v5/market/candles?instId=<s>&bar=<i>&limit=<n>",
                                   .endQuery = "&after=<E>",
                                   .names = CandleNames::UpperHours,
                                   .maxCount = 300,
                                   .listAt = "data",
                                   .read = CandleRead::Arrays,
                                   .contracts = true};
constexpr CandleRest gateCandles(const char* path, CandleRead read, const int8_t (&slots)[6], bool contracts) {
    CandleRest c{.offered = true, .path = path, .endQuery = "&from=<startS1>&to=<endS>", .noEndQuery = "&limit=<n>",
                 .read = read, .seconds = true, .contracts = contracts};
    for (int k = 0; k < 6; ++k) c.slots[k] = slots[k];
    return c;
}
constexpr int8_t gateSpotSlots[6] = {0, 5, 3, 4, 2, 6};
constexpr int8_t plainSlots[6] = {0, 1, 2, 3, 4, 5};
constexpr CandleRest mexcFuturesCandles = {
    .offered = true,
    .path = "/api/v1/contract/kline/<s>?interval=<i>&start=<startS>&end=<endS>",
    .names = CandleNames::Fixed,
    .fixedNames = {mexcFuturesSteps[0], mexcFuturesSteps[1], mexcFuturesSteps[2], mexcFuturesSteps[3],
                   mexcFuturesSteps[4], mexcFuturesSteps[5], mexcFuturesSteps[6]},
    .listAt = "data",
    .read = CandleRead::Columns,
    .keys = {"time", "open", "high", "low", "close", "vol"},
    .seconds = true,
    .contracts = true};
constexpr CandleRest mexcSpotCandles = {.offered = true,
                                        .path = "/api/v3/klines?symbol=<s>&interval=<i>&limit=<n>",
                                        .endQuery = "&startTime=<capStartMs>&endTime=<endMs>",
                                        .hourName = "60m",
                                        .maxCount = 500};
constexpr CandleRest bingxFuturesCandles = {.offered = true,
                                            .path = "/openApi/swap/v3/quote/klines?symbol=<s>&interval=<i>&limit=<n>",
                                            .endQuery = "&endTime=<endMs>",
                                            .listAt = "data",
                                            .read = CandleRead::Objects,
                                            .keys = {"time", "open", "high", "low", "close", "volume"}};
constexpr CandleRest bingxSpotCandles = {.offered = true,
                                         .path = "/openApi/spot/v2/market/kline?symbol=<s>&interval=<i>&limit=<n>",
                                         .endQuery = "&endTime=<endMs>",
                                         .listAt = "data"};
// BingX signs the query of every private request on both markets alike, the
// key in "X-BX-APIKEY"; the private stream's listen key is kept alive every
// 30 minutes. The exchange pings the private streams itself.
constexpr MarketNet::Private bingxPrivate = {.keyHeader = "X-BX-APIKEY",
                                             .recvWindowMs = 10000,
                                             .keepAliveEveryMs = 1800000};
constexpr MarketNet withBingxStream(MarketNet n, const char* path) {
    n.priv.streamPath = path;
    return n;
}
// KuCoin signs its requests in headers; the API key goes in "KC-API-KEY".
// The private stream's address comes with its token; it is pinged at the
// period the token's server names, 18 s when it names none.
constexpr MarketNet withKucoinPrivate(MarketNet n) {
    n.priv.keyHeader = "KC-API-KEY";
    n.priv.streamPingText = "{\"id\":\"k\",\"type\":\"ping\"}";
    n.priv.streamPingEveryMs = 18000;
    return n;
}
constexpr CandleRest kucoinFuturesCandles = {
    .offered = true,
    .path = "/api/v1/kline/query?symbol=<s>&granularity=<i>&from=<capStartMs>&to=<endMs>",
    .names = CandleNames::MinuteCount,
    .maxCount = 200,
    .listAt = "data",
    .read = CandleRead::Arrays,
    .contracts = true};
constexpr CandleRest kucoinSpotCandles = {
    .offered = true,
    .path = "/api/v1/market/candles?type=<i>&symbol=<s>&startAt=<startS>&endAt=<endS>",
    .names = CandleNames::Fixed,
    .fixedNames = {kucoinSpotSteps[0], kucoinSpotSteps[1], kucoinSpotSteps[2], kucoinSpotSteps[3],
                   kucoinSpotSteps[4], kucoinSpotSteps[5], kucoinSpotSteps[6]},
    .listAt = "data",
    .read = CandleRead::Arrays,
    .slots = {0, 1, 3, 4, 2, 5},
    .seconds = true};
// Lighter's transactions and account reads go to its REST host under
// "/api/v1" (the connector's requests, venues/lighter_live.cpp). Its account
// stream is rebuilt every 50 minutes, before the auth token of its
// subscription runs out.
constexpr MarketNet::Private lighterPriv = {.restBase = "/api/v1",
                                            .streamPath = "/stream",
                                            .streamPingText = "{\"type\":\"ping\"}",
                                            .streamPingEveryMs = 60000,
                                            .reconnectEveryMs = 3000000};

constexpr CandleRest lighterCandles = {
    .offered = true,
    .path = "/api/v1/candles?market_id=<s>&resolution=<i>&start_timestamp=<startMs>&end_timestamp=<endMs>"
            "&count_back=<n>",
    .maxCount = 500,
    .listAt = "c",
    .read = CandleRead::Objects};
constexpr CandleRest krakenCandles = {.offered = true,
                                      .path = "/0/public/OHLC?pair=<s>&interval=<i>",
                                      .names = CandleNames::MinuteCount,
                                      .noHistory = true,
                                      .listAt = "result",
                                      .read = CandleRead::PairArrays,
                                      .slots = {0, 1, 2, 3, 4, 6},
                                      .seconds = true,
                                      .keepNewest = true};
constexpr CandleRest htxCandles(const char* path, const char* noEndQuery, const char* endQuery) {
    CandleRest c{.offered = true, .path = path, .endQuery = endQuery, .noEndQuery = noEndQuery,
                 .names = CandleNames::Fixed, .maxCount = 2000, .listAt = "data", .read = CandleRead::Objects,
                 .keys = {"id", "open", "high", "low", "close", "amount"}, .seconds = true};
    for (int k = 0; k < 7; ++k) c.fixedNames[k] = htxSteps[k];
    return c;
}
constexpr CandleRest poloniexCandles = {
    .offered = true,
    .path = "/markets/<s>/candles?interval=<i>&limit=<n>",
    .endQuery = "&endTime=<endMs>",
    .names = CandleNames::Fixed,
    .fixedNames = {poloniexSteps[0], poloniexSteps[1], poloniexSteps[2], poloniexSteps[3], poloniexSteps[4],
                   poloniexSteps[5], poloniexSteps[6]},
    .maxCount = 500,
    .read = CandleRead::Arrays,
    .slots = {12, 2, 1, 0, 3, 5},
    .minSize = 13};

// Poloniex signs its requests in headers; the API key goes in "key". Its
// private stream logs in with a signed "auth" subscription.
constexpr MarketNet withPoloniexPrivate(MarketNet n) {
    n.priv.keyHeader = "key";
    n.priv.streamPath = "/ws/private";
    n.priv.streamPingText = "{\"event\":\"ping\"}";
    n.priv.streamPingEveryMs = 20000;
    return n;
}

constexpr TradeHistoryRest aggTrades(const char* path) {
    return {.walk = TradeWalk::HourWindows,
            .path = path,
            .fields = {.time = "T", .side = "m", .buyText = "true", .buyUnless = true, .qty = "q", .price = "p"}};
}
constexpr TradeHistoryRest recentTrades(const char* path, const char* listAt, TradeFields fields) {
    return {.walk = TradeWalk::Recent, .path = path, .listAt = listAt, .fields = fields};
}
constexpr TradeFields bybitTrade = {.time = "time", .side = "side", .buyText = "Buy", .qty = "size", .price = "price"};
constexpr TradeHistoryRest hyperTrades = {
    .walk = TradeWalk::Recent,
    .path = "{\"type\":\"recentTrades\",\"coin\":\"<s>\"}",
    .postPath = "/info",
    .fields = {.time = "time", .side = "side", .buyText = "B", .qty = "sz", .price = "px"}};
constexpr TradeHistoryRest okxTrades(bool contracts) {
    return {.walk = TradeWalk::OkxCursor,
            .path = "/api/v5/market/history-trades?instId=<s>&type=2&limit=100",
            .cursorQuery = "&after=<cursor>",
            .listAt = "data",
            .fields = {.time = "ts", .side = "side", .buyText = "buy", .qty = "sz", .price = "px",
                       .contracts = contracts}};
}
constexpr TradeHistoryRest bitgetTrades(const char* path) {
    return {.walk = TradeWalk::BitgetBack,
            .path = path,
            .listAt = "data",
            .fields = {.time = "ts", .side = "side", .buyText = "buy|Buy", .qty = "size", .price = "price"}};
}
constexpr TradeHistoryRest gateSpotTrades = {
    .walk = TradeWalk::GateBack,
    .path = "/api/v4/spot/trades?currency_pair=<s>&from=<startS>&to=<endS>&limit=1000",
    .fields = {.time = "create_time_ms", .unit = TradeTime::MsNumber, .side = "side", .buyText = "buy",
               .qty = "amount", .price = "price"}};
constexpr TradeHistoryRest gateFuturesTrades = {
    .walk = TradeWalk::GateBack,
    .path = "/api/v4/futures/usdt/trades?contract=<s>&from=<startS>&to=<endS>&limit=1000",
    .fields = {.time = "create_time", .unit = TradeTime::Seconds, .qty = "size", .price = "price",
               .contracts = true, .signedQty = true}};
constexpr TradeFields lighterTrade = {.time = "timestamp", .side = "is_maker_ask", .buyText = "true", .qty = "size",
                                   .price = "price"};
constexpr TradeHistoryRest krakenTrades = {.walk = TradeWalk::KrakenForward,
                                           .path = "/0/public/Trades?pair=<s>&since=<cursor>&count=1000",
                                           .listAt = "result"};

// Kraken spot: signed calls under "/0/private" with the key in "API-Key" and
// no receive window (a nonce that rises per key instead); the authenticated
// trading socket v2, kept alive with its own ping, whose host also carries
// the private stream.
constexpr MarketNet krakenSpot() {
    MarketNet n = withStreamPath(
        net("api.kraken.com", "ws.kraken.com", "ws-auth.kraken.com", "ws-auth.kraken.com", "", ""), "/v2");
    n.priv = {.restBase = "/0/private",
              .keyHeader = "API-Key",
              .orderSocketPath = "/v2",
              .orderPingText = "{\"method\":\"ping\"}",
              .orderPingEveryMs = 10000,
              .streamPath = "/v2",
              .streamPingText = "{\"method\":\"ping\"}",
              .streamPingEveryMs = 30000};
    return n;
}

// Answers inside replies (AnswerCodes), from each exchange's error-code pages.
// Binance and Aster: -1006 "Execution status unknown", -1007 "Send status
// unknown; execution status unknown", and HTTP 408, the gateway's time-out
// waiting for the matching engine; -1003 and -1015 are the request and
// order limits.
constexpr const char* binanceUnknown[] = {"-1006", "-1007"};
constexpr const char* binanceRate[] = {"-1003", "-1015"};
constexpr int32_t binanceUnknownStatuses[] = {408};
constexpr AnswerCodes binanceAnswers = {binanceUnknown, binanceRate, binanceUnknownStatuses};
// Bybit: server time-out and server error; on spot the backend's time-outs
// of a new order or a cancel. Limits: per key, per address, the system's
// and the trade socket's, spot's order and request limits.
constexpr const char* bybitUnknown[] = {"10000", "10016", "170007", "170146", "170147"};
constexpr const char* bybitRate[] = {"10006", "10018", "10429", "20003", "170005", "170222"};
// OKX: service temporarily unavailable, endpoint request time-out (neither
// success nor failure), systems busy, system error; 50011 and 50061 are the
// request and sub-account limits.
constexpr const char* okxUnknown[] = {"50001", "50004", "50013", "50026"};
constexpr const char* okxRate[] = {"50011", "50061"};
// Bitget: request and operation time-outs, an abnormal system, an error
// returned by the service, an unknown error; on the socket the system error
// and time-out. Limits: "Too many requests" and the socket's "too frequent".
constexpr const char* bitgetUnknown[] = {"40010", "40015", "40725", "40910", "45001", "25000", "25001"};
constexpr const char* bitgetRate[] = {"429", "25004"};
// Gate (labels): the server's own error and its overload. Its order socket
// carries an HTTP-like header status, a 5xx of which leaves the outcome
// unknown as any 5xx does.
constexpr const char* gateUnknown[] = {"SERVER_ERROR", "TOO_BUSY"};
constexpr const char* gateRate[] = {"TOO_MANY_REQUESTS"};
// MEXC futures: internal error and system busy; spot: internal error and
// gateway time-out. Limits: futures 510, spot 429.
constexpr const char* mexcUnknown[] = {"500", "501", "504"};
constexpr const char* mexcRate[] = {"510", "429"};
// BingX: internal error and service unavailable.
constexpr const char* bingxUnknown[] = {"100500", "100503"};
// KuCoin: internal server error; limits: 429000 (too many requests) and
// 200002 (too many requests in a short time).
constexpr const char* kucoinUnknown[] = {"500000"};
constexpr const char* kucoinRate[] = {"429000", "200002"};
// Kraken: service unavailable or busy, internal error; limits: the order
// counter and the temporary lockout. The API counter's "EAPI:Rate limit
// exceeded" is no pause of the host: order calls do not count against it,
// and the connector keeps that counter itself.
constexpr const char* krakenUnknown[] = {"EService:Unavailable", "EService:Busy", "EGeneral:Internal error"};
constexpr const char* krakenRate[] = {"EOrder:Rate limit exceeded", "EGeneral:Temporary lockout"};
// HTX: swaps' system error and system busy, spot's system error; limit:
// swaps' 1032 (access count over the limit).
constexpr const char* htxUnknown[] = {"1000", "1004", "base-system-error"};
constexpr const char* htxRate[] = {"1032"};
// Poloniex: internal system error and internal request time-out.
constexpr const char* poloniexUnknown[] = {"500", "603"};
// Hyperliquid and Lighter document no such codes: a lost reply, a 5xx and the
// order socket's time-out are theirs.

// Order limits per key (OrderPace), from each exchange's rate-limit pages;
// places, amends and cancels count together, so where an exchange counts
// them apart the strictest of its counts holds for all.
// Binance USD-M futures: 300 orders per 10 s and 1200 per minute; spot 50
// per 10 s (the count its "too many new orders" refusal names; the day's
// 160000 is not held). Aster's futures and spot API keep Binance's.
constexpr const char* binanceFuturesOrders[] = {"/fapi/v1/order", "/fapi/v1/batchOrders", "/fapi/v1/algoOrder",
                                                "/fapi/v1/allOpenOrders", "/fapi/v1/algoOpenOrders"};
constexpr const char* binanceSpotOrders[] = {"/api/v3/order", "/api/v3/openOrders", "/api/v1/order",
                                             "/api/v1/openOrders", "/api/v1/allOpenOrders"};
constexpr OrderPace binanceOrders[] = {
    {"BN futures", MarketKind::Futures, binanceFuturesOrders, {{300, 10000}, {1200, 60000}}},
    {"BN spot", MarketKind::Spot, binanceSpotOrders, {{50, 10000}}},
};
constexpr OrderPace asterOrders[] = {
    {"AS futures", MarketKind::Futures, binanceFuturesOrders, {{300, 10000}, {1200, 60000}}},
    {"AS spot", MarketKind::Spot, binanceSpotOrders, {{50, 10000}}},
};
// Bybit counts per UID and endpoint over a rolling second: 10 on futures, 20
// on spot, whose requests share the futures' paths.
constexpr const char* bybitOrderPaths[] = {"/v5/order/create", "/v5/order/amend", "/v5/order/cancel",
                                           "/v5/position/trading-stop"};
constexpr OrderPace bybitOrders[] = {{"BY", MarketKind::Futures, bybitOrderPaths, {{10, 1000}}}};
// OKX: 60 places, amends or cancels per 2 s (per instrument; held per key).
constexpr const char* okxOrderPaths[] = {"/api/v5/trade/order", "/api/v5/trade/cancel", "/api/v5/trade/amend",
                                         "/api/v5/trade/batch"};
constexpr OrderPace okxOrders[] = {{"OK", MarketKind::Futures, okxOrderPaths, {{60, 2000}}}};
// Bitget: 10 per second per UID on futures and on spot.
constexpr const char* bitgetFuturesPaths[] = {"/api/v2/mix/order/place", "/api/v2/mix/order/cancel",
                                              "/api/v2/mix/order/batch", "/api/v2/mix/order/modify"};
constexpr const char* bitgetSpotPaths[] = {"/api/v2/spot/trade/place", "/api/v2/spot/trade/cancel",
                                           "/api/v2/spot/trade/batch"};
constexpr OrderPace bitgetOrders[] = {
    {"BG futures", MarketKind::Futures, bitgetFuturesPaths, {{10, 1000}}},
    {"BG spot", MarketKind::Spot, bitgetSpotPaths, {{10, 1000}}},
};
// Gate: futures 100 per second per UID; spot 10 per second (per pair; held per key).
constexpr const char* gateFuturesPaths[] = {"/futures/usdt/orders", "/futures/usdt/price_orders",
                                            "/futures/usdt/batch_orders"};
constexpr const char* gateSpotPaths[] = {"/spot/orders", "/spot/price_orders", "/spot/batch_orders",
                                         "/spot/cancel_batch_orders"};
constexpr OrderPace gateOrders[] = {
    {"GT futures", MarketKind::Futures, gateFuturesPaths, {{100, 1000}}},
    {"GT spot", MarketKind::Spot, gateSpotPaths, {{10, 1000}}},
};
// MEXC futures: 20 order requests per 2 s; spot: 5 per second.
constexpr const char* mexcFuturesPaths[] = {"/api/v1/private/order/submit", "/api/v1/private/order/cancel",
                                            "/api/v1/private/planorder/place", "/api/v1/private/planorder/cancel"};
constexpr OrderPace mexcOrders[] = {
    {"MX futures", MarketKind::Futures, mexcFuturesPaths, {{20, 2000}}},
    {"MX spot", MarketKind::Spot, binanceSpotOrders, {{5, 1000}}},
};
// BingX: 5 order requests per second per UID on perpetuals and on spot.
constexpr const char* bingxFuturesPaths[] = {"/openApi/swap/v2/trade/order", "/openApi/swap/v2/trade/allOpenOrders",
                                             "/openApi/swap/v2/trade/batchOrders"};
constexpr const char* bingxSpotPaths[] = {"/openApi/spot/v1/trade/order", "/openApi/spot/v1/trade/cancel"};
constexpr OrderPace bingxOrders[] = {
    {"BX futures", MarketKind::Futures, bingxFuturesPaths, {{5, 1000}}},
    {"BX spot", MarketKind::Spot, bingxSpotPaths, {{5, 1000}}},
};
// KuCoin: futures 30 order requests per 3 s, spot 45 per 3 s; both markets
// share the paths, not the hosts.
constexpr const char* kucoinOrderPaths[] = {"/api/v1/orders", "/api/v1/hf/orders", "/api/v1/stop-order"};
constexpr OrderPace kucoinOrders[] = {
    {"KC futures", MarketKind::Futures, kucoinOrderPaths, {{30, 3000}}, "api-futures.kucoin.com"},
    {"KC spot", MarketKind::Spot, kucoinOrderPaths, {{45, 3000}}},
};
// Kraken spot: the matching engine's rate counter of the starting tier, at
// most 60 and decaying by one a second, read as 60 a minute (the exchange
// counts per pair, held per key; the extra count of a cancel or amend of a
// young order is not held).
constexpr const char* krakenOrderPaths[] = {"/AddOrder", "/CancelOrder", "/CancelAll", "/EditOrder", "/AmendOrder"};
constexpr OrderPace krakenOrders[] = {{"KR spot", MarketKind::Spot, krakenOrderPaths, {{60, 60000}}}};
// HTX: swaps' trade interface 72 per 3 s per UID; spot 100 per 2 s.
constexpr const char* htxFuturesPaths[] = {"/swap_cross_order", "/swap_cross_cancel", "/swap_cross_trigger",
                                           "/swap_cross_tpsl", "/swap_cross_batchorder"};
constexpr const char* htxSpotPaths[] = {"/v1/order/orders/"};
constexpr OrderPace htxOrders[] = {
    {"HX futures", MarketKind::Futures, htxFuturesPaths, {{72, 3000}}},
    {"HX spot", MarketKind::Spot, htxSpotPaths, {{100, 2000}}},
};
// Poloniex spot: 50 order requests per second.
constexpr const char* poloniexOrderPaths[] = {"/orders"};
constexpr OrderPace poloniexOrders[] = {{"PL spot", MarketKind::Spot, poloniexOrderPaths, {{50, 1000}}}};
// Hyperliquid: 1200 request weight a minute per IP, an action weighing 1
// (one more per 40 orders of a batch), shared with the /info reads; the
// address's own count (10000 requests and one more per USDC traded) is not held.
constexpr const char* hyperOrderPaths[] = {"/exchange"};
constexpr OrderPace hyperOrders[] = {{"HL", MarketKind::Futures, hyperOrderPaths, {{1200, 60000}}}};
// Lighter, standard account: 60 requests a rolling minute.
constexpr const char* lighterOrderPaths[] = {"/sendTx"};
constexpr OrderPace lighterOrders[] = {{"LT", MarketKind::Futures, lighterOrderPaths, {{60, 60000}}}};

// The announcement pages the news pass opens from an item's link.
constexpr const char* okxNoticeHosts[] = {"www.okx.com"};
constexpr const char* bitgetNoticeHosts[] = {"www.bitget.com"};
constexpr const char* bybitNoticeHosts[] = {"announcements.bybit.com", "www.bybit.com"};

// Host columns: REST, public stream, private stream, order socket, server time; the
// public-data REST host where the exchange has one of its own.
constexpr ExchangeDesc exchanges[] = {
    {.prefix = "BN",
     .proxyId = "binance",
     .futures = withTextPace(withPing(net("fapi.binance.com", "fstream.binance.com", "fstream.binance.com",
                                          "ws-fapi.binance.com", "fapi.binance.com", "/fapi/v1/time"),
                                      "/fapi/v1/ping"),
                             10),
     .spot = withTextPace(withPublicRest(net("api.binance.com", "data-stream.binance.vision", "stream.binance.com",
                                             "ws-api.binance.com", "api.binance.com", "/api/v3/time"),
                                         "data-api.binance.vision"),
                          5),
     .budgets = binanceBudgets,
     .probe = {MarketKind::Spot, L"/api/v3/ping"},
     .futuresTrades = {true, "/market/stream?streams=", 180},
     .spotTrades = {true, "/stream?streams=", 300},
     .futuresTickers = {"/fapi/v1/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .spotTickers = {"/api/v3/ticker/24hr?type=MINI", "", "symbol", "lastPrice", "quoteVolume"},
     .futuresMarks = binanceMarks,
     .fees = {0.0005, 0.001},
     .futuresCandles = binanceLikeCandles("/fapi/v1/klines?symbol=<s>&interval=<i>&limit=<n>"),
     .spotCandles = binanceLikeCandles("/api/v3/klines?symbol=<s>&interval=<i>&limit=<n>"),
     .futuresHistory = aggTrades("/fapi/v1/aggTrades?symbol=<s>&startTime=<startMs>&endTime=<endMs>&limit=1000"),
     .spotHistory = aggTrades("/api/v3/aggTrades?symbol=<s>&startTime=<startMs>&endTime=<endMs>&limit=1000"),
     .answers = binanceAnswers,
     .orderPaces = binanceOrders,
     .news = {.web = "www.binance.com"}},
    {.prefix = "BY",
     .proxyId = "bybit",
     .futures = withPriv(net("api.bybit.com", "stream.bybit.com", "stream.bybit.com", "stream.bybit.com",
                             "api.bybit.com", "/v5/market/time"),
                         bybitPriv),
     .spot = withPriv(net("api.bybit.com", "stream.bybit.com", "stream.bybit.com", "stream.bybit.com", "api.bybit.com",
                          "/v5/market/time"),
                      bybitPriv),
     .budgets = bybitBudgets,
     .probe = {MarketKind::Futures, L"/v5/market/time"},
     .futuresTrades = {true, "/v5/public/linear", 300, 10, "{\"op\":\"ping\"}", 20000},
     .spotTrades = {true, "/v5/public/spot", 300, 10, "{\"op\":\"ping\"}", 20000},
     .futuresTickers = {"/v5/market/tickers?category=linear", "result/list", "symbol", "lastPrice", "turnover24h"},
     .spotTickers = {"/v5/market/tickers?category=spot", "result/list", "symbol", "lastPrice", "turnover24h"},
     .futuresMarks = {"/v5/market/tickers?category=linear", "result/list", "symbol", "markPrice",
                      "/v5/market/tickers?category=linear&symbol=", "", "result/list/0/markPrice",
                      "/v5/market/tickers?category=linear&symbol=", "", "result/list/0/fundingRate",
                      "result/list/0/nextFundingTime"},
     .fees = {0.00055, 0.001},
     .futuresCandles = bybitCandles("/v5/market/kline?category=linear&symbol=<s>&interval=<i>&limit=<n>"),
     .spotCandles = bybitCandles("/v5/market/kline?category=spot&symbol=<s>&interval=<i>&limit=<n>"),
     .futuresHistory = recentTrades("/v5/market/recent-trade?category=linear&symbol=<s>&limit=1000", "result.list",
                                    bybitTrade),
     .spotHistory = recentTrades("/v5/market/recent-trade?category=spot&symbol=<s>&limit=60", "result.list",
                                 bybitTrade),
     .answers = {bybitUnknown, bybitRate},
     .orderPaces = bybitOrders,
     .news = {.api = "api.bybit.com", .web = "announcements.bybit.com", .noticePages = bybitNoticeHosts}},
    {.prefix = "HL",
     .proxyId = "hyperliquid",
     .futures = withPrivate(withStreamPath(net("api.hyperliquid.xyz", "api.hyperliquid.xyz", "api.hyperliquid.xyz",
                                               "api.hyperliquid.xyz", "", ""),
                                           "/ws"),
                            hyperPrivate),
     .spot = withPrivate(withStreamPath(net("api.hyperliquid.xyz", "api.hyperliquid.xyz", "api.hyperliquid.xyz",
                                            "api.hyperliquid.xyz", "", ""),
                                        "/ws"),
                         hyperPrivate),
     .budgets = hyperBudgets,
     .probe = {MarketKind::Futures, L"/info"},
     .coinGroups = {.coinsPerGroup = 5, .maxGroups = 2, .pingMs = 30000, .textsPerMin = 2000},
     .futuresTrades = {true, "/ws", 0, 1, "{\"method\":\"ping\"}", 30000},
     .spotTrades = {true, "/ws", 0, 1, "{\"method\":\"ping\"}", 30000},
     .futuresTickers = {.path = "/info", .rows = "1", .key = "name", .last = "markPx", .volume = "dayNtlVlm",
                        .read = TickerRead::HyperPaired, .postType = "metaAndAssetCtxs"},
     .spotTickers = {.path = "/info", .rows = "1", .key = "coin", .last = "markPx", .volume = "dayNtlVlm",
                     .postType = "spotMetaAndAssetCtxs"},
     .futuresMarks = {.symbol = MarkSymbol::HyperTable},
     .fees = {0.00045, 0.0007},
     .futuresCandles = hyperCandles,
     .spotCandles = hyperCandles,
     .futuresHistory = hyperTrades,
     .spotHistory = hyperTrades,
     .orderPaces = hyperOrders},
    // The public stream listens on 8443.
    {.prefix = "OK",
     .proxyId = "okx",
     .futures = withPrivate(net("www.okx.com", {"ws.okx.com", 8443}, "ws.okx.com", "ws.okx.com", "www.okx.com",
                                "/api/v5/public/time"),
                            okxPrivate),
     .spot = withPrivate(net("www.okx.com", {"ws.okx.com", 8443}, "ws.okx.com", "ws.okx.com", "www.okx.com",
                             "/api/v5/public/time"),
                         okxPrivate),
     .budgets = okxBudgets,
     .probe = {MarketKind::Futures, L"/api/v5/public/time"},
     .futuresTrades = {true, "/ws/v5/public", 240, 60, "ping", 25000, 0, true},
     .spotTrades = {true, "/ws/v5/public", 240, 60, "ping", 25000},
     .futuresTickers = {.path = "/api/v5/market/tickers?instType=SWAP", .rows = "data", .key = "instId",
                        .last = "last", .volume = "volCcy24h", .dayOpen = "sodUtc0", .volumeTimesLast = true},
     .spotTickers = {"/api/v5/market/tickers?instType=SPOT", "data", "instId", "last", "volCcy24h", "sodUtc0"},
     .futuresMarks = {"/api/v5/public/mark-price?instType=SWAP", "data", "instId", "markPx",
                      "/api/v5/public/mark-price?instType=SWAP&instId=", "", "data/0/markPx",
                      "/api/v5/public/funding-rate?instId=", "", "data/0/fundingRate", "data/0/fundingTime"},
     .fees = {0.0005, 0.001},
     .futuresCandles = okxCandles,
     .spotCandles = okxCandles,
     .futuresHistory = okxTrades(true),
     .spotHistory = okxTrades(false),
     .answers = {okxUnknown, okxRate},
     .orderPaces = okxOrders,
     .news = {.web = "www.okx.com", .noticePages = okxNoticeHosts}},
    {.prefix = "BG",
     .proxyId = "bitget",
     .futures = withPrivate(withTextPace(net("api.bitget.com", "ws.bitget.com", "ws.bitget.com", "ws.bitget.com",
                                             "api.bitget.com", "/api/v2/public/time"),
                                         10, 240),
                            bitgetPrivate),
     .spot = withPrivate(withTextPace(net("api.bitget.com", "ws.bitget.com", "ws.bitget.com", "ws.bitget.com",
                                          "api.bitget.com", "/api/v2/public/time"),
                                      10, 240),
                         bitgetPrivate),
     .budgets = bitgetBudgets,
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
     .fees = {0.0006, 0.001},
     .futuresCandles = {.offered = true,
                        .path = "/api/v2/mix/market/candles?symbol=<ps>&productType=<pt>&granularity=<i>&limit=<n>",
                        .endQuery = "&endTime=<endMs>",
                        .names = CandleNames::UpperHours,
                        .listAt = "data"},
     .spotCandles = {.offered = true,
                     .path = "/api/v2/spot/market/candles?symbol=<s>&granularity=<i>&limit=<n>",
                     .endQuery = "&endTime=<endMs>",
                     .names = CandleNames::MinSuffix,
                     .listAt = "data"},
     .futuresHistory = bitgetTrades("/api/v2/mix/market/fills-history?symbol=<ps>&productType=<pt>"
                                    "&startTime=<startMs>&endTime=<endMs>&limit=1000"),
     .spotHistory = bitgetTrades("/api/v2/spot/market/fills-history?symbol=<s>&startTime=<startMs>"
                                 "&endTime=<endMs>&limit=1000"),
     .answers = {bitgetUnknown, bitgetRate},
     .orderPaces = bitgetOrders,
     .news = {.api = "api.bitget.com", .web = "www.bitget.com", .noticePages = bitgetNoticeHosts}},
    {.prefix = "GT",
     .proxyId = "gate",
     .futures = withGatePriv(withStreamPath(net("api.gateio.ws", "fx-ws.gateio.ws", "fx-ws.gateio.ws",
                                                "fx-ws.gateio.ws", "api.gateio.ws", "/api/v4/spot/time"),
                                            "/v4/ws/usdt"),
                             "/v4/ws/usdt", "{\"time\":0,\"channel\":\"futures.ping\"}"),
     .spot = withGatePriv(withStreamPath(net("api.gateio.ws", "api.gateio.ws", "api.gateio.ws", "api.gateio.ws",
                                             "api.gateio.ws", "/api/v4/spot/time"),
                                         "/ws/v4/"),
                          "/ws/v4/", "{\"time\":0,\"channel\":\"spot.ping\"}"),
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
     .fees = {0.0005, 0.002},
     .futuresCandles = gateCandles("/api/v4/futures/usdt/candlesticks?contract=<s>&interval=<i>",
                                   CandleRead::Objects, plainSlots, true),
     .spotCandles = gateCandles("/api/v4/spot/candlesticks?currency_pair=<s>&interval=<i>", CandleRead::Arrays,
                                gateSpotSlots, false),
     .futuresHistory = gateFuturesTrades,
     .spotHistory = gateSpotTrades,
     .answers = {gateUnknown, gateRate},
     .orderPaces = gateOrders,
     .news = {.api = "api.gateio.ws", .web = "www.gate.com"}},
    // The futures market's clock is read from the spot API host.
    {.prefix = "MX",
     .proxyId = "mexc",
     .futures = withPriv(withStreamPath(withPing(net("contract.mexc.com", "contract.mexc.com", "contract.mexc.com",
                                                     "", "api.mexc.com", "/api/v3/time"),
                                                 "/api/v1/contract/ping"),
                                        "/edge"),
                         mexcContractPriv),
     .spot = withPriv(withStreamPath(net("api.mexc.com", "wbs-api.mexc.com", "wbs-api.mexc.com", "", "api.mexc.com",
                                         "/api/v3/time"),
                                     "/ws"),
                      mexcSpotPriv),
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
     .fees = {0.0002, 0.0005},
     .futuresCandles = mexcFuturesCandles,
     .spotCandles = mexcSpotCandles,
     .futuresHistory = recentTrades("/api/v1/contract/deals/<s>?limit=100", "data",
                                    {.time = "t", .side = "T", .buyText = "1", .qty = "v", .price = "p",
                                     .contracts = true}),
     .spotHistory = aggTrades("/api/v3/aggTrades?symbol=<s>&startTime=<startMs>&endTime=<endMs>&limit=1000"),
     .answers = {mexcUnknown, mexcRate},
     .orderPaces = mexcOrders,
     .news = {.web = "www.mexc.com"}},
    {.prefix = "BX",
     .proxyId = "bingx",
     .futures = withBingxStream(withPriv(withStreamPath(net("open-api.bingx.com", "open-api-swap.bingx.com",
                                                            "open-api-swap.bingx.com", "", "open-api.bingx.com",
                                                            "/openApi/swap/v2/server/time"),
                                                        "/swap-market"),
                                         bingxPrivate),
                                "/swap-market"),
     .spot = withBingxStream(withPriv(withStreamPath(net("open-api.bingx.com", "open-api-ws.bingx.com",
                                                         "open-api-ws.bingx.com", "", "open-api.bingx.com",
                                                         "/openApi/swap/v2/server/time"),
                                                     "/market"),
                                      bingxPrivate),
                             "/market"),
     .budgets = bingxBudgets,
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
     .fees = {0.0005, 0.001},
     .futuresCandles = bingxFuturesCandles,
     .spotCandles = bingxSpotCandles,
     .futuresHistory = recentTrades("/openApi/swap/v2/quote/trades?symbol=<s>&limit=1000", "data",
                                    {.time = "time", .side = "isBuyerMaker", .buyText = "true", .buyUnless = true,
                                     .qty = "qty", .price = "price"}),
     .spotHistory = recentTrades("/openApi/spot/v1/market/trades?symbol=<s>&limit=100", "data",
                                 {.time = "time", .side = "buyerMaker", .buyText = "true", .buyUnless = true,
                                  .qty = "qty", .price = "price"}),
     .answers = {bingxUnknown},
     .orderPaces = bingxOrders},
    {.prefix = "KC",
     .proxyId = "kucoin",
     .futures = withKucoinPrivate(net("api-futures.kucoin.com", "", "", "", "api.kucoin.com", "/api/v1/timestamp",
                                      StreamHosts::GivenAtRunTime)),
     .spot = withKucoinPrivate(
         net("api.kucoin.com", "", "", "", "api.kucoin.com", "/api/v1/timestamp", StreamHosts::GivenAtRunTime)),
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
     .fees = {0.0006, 0.001},
     .futuresCandles = kucoinFuturesCandles,
     .spotCandles = kucoinSpotCandles,
     .futuresHistory = recentTrades("/api/v1/trade/history?symbol=<s>", "data",
                                    {.time = "ts", .unit = TradeTime::Nanos, .side = "side", .buyText = "buy",
                                     .qty = "size", .price = "price", .contracts = true}),
     .spotHistory = recentTrades("/api/v1/market/histories?symbol=<s>", "data",
                                 {.time = "time", .unit = TradeTime::Nanos, .side = "side", .buyText = "buy",
                                  .qty = "size", .price = "price"}),
     .answers = {kucoinUnknown, kucoinRate},
     .orderPaces = kucoinOrders,
     .news = {.api = "api.kucoin.com", .web = "www.kucoin.com"}},
    {.prefix = "AS",
     .proxyId = "aster",
     .futures = withTextPace(withPing(withAltStream(net("fapi.asterdex.com", "fstream.asterdex.com",
                                                        "fstream.asterdex.com", "", "fapi.asterdex.com",
                                                        "/fapi/v1/time"),
                                                    "fstream3.asterdex.com"),
                                      "/fapi/v1/ping"),
                             5),
     .spot = withTextPace(withPing(net("sapi.asterdex.com", "sstream.asterdex.com", "sstream.asterdex.com", "",
                                       "sapi.asterdex.com", "/api/v1/time"),
                                   "/api/v1/ping"),
                          5),
     .budgets = asterBudgets,
     .probe = {MarketKind::Futures, L"/fapi/v1/time"},
     .futuresTrades = {true, "/stream?streams=", 180},
     .spotTrades = {true, "/stream?streams=", 300},
     .futuresTickers = {"/fapi/v1/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .spotTickers = {"/api/v1/ticker/24hr", "", "symbol", "lastPrice", "quoteVolume"},
     .futuresMarks = binanceMarks,
     .fees = {0.00035, 0.001},
     .futuresCandles = binanceLikeCandles("/fapi/v1/klines?symbol=<s>&interval=<i>&limit=<n>"),
     .spotCandles = binanceLikeCandles("/api/v1/klines?symbol=<s>&interval=<i>&limit=<n>"),
     .futuresHistory = aggTrades("/fapi/v1/aggTrades?symbol=<s>&startTime=<startMs>&endTime=<endMs>&limit=1000"),
     .spotHistory = aggTrades("/api/v1/aggTrades?symbol=<s>&startTime=<startMs>&endTime=<endMs>&limit=1000"),
     .answers = binanceAnswers,
     .orderPaces = asterOrders,
     .news = {.web = "www.asterdex.com"}},
    {.prefix = "LT",
     .proxyId = "lighter",
     .futures = withPriv(withStreamPath(net("mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai",
                                            "mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai", "", ""),
                                        "/stream?readonly=true"),
                         lighterPriv),
     .spot = withPriv(withStreamPath(net("mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai",
                                         "mainnet.zklighter.elliot.ai", "mainnet.zklighter.elliot.ai", "", ""),
                                     "/stream?readonly=true"),
                      lighterPriv),
     .budgets = lighterBudgets,
     .probe = {MarketKind::Futures, L"/api/v1/status"},
     .futuresTrades = {true, "/stream?readonly=true", 100, 1, "{\"type\":\"ping\"}", 5000, 10},
     .spotTrades = {true, "/stream?readonly=true", 100, 1, "{\"type\":\"ping\"}", 5000, 10},
     .futuresTickers = {"/api/v1/orderBookDetails", "order_book_details", "market_id", "last_trade_price",
                        "daily_quote_token_volume", "", TickerRead::IntegerKey},
     .spotTickers = {"/api/v1/orderBookDetails", "spot_order_book_details", "market_id", "last_trade_price",
                     "daily_quote_token_volume", "", TickerRead::IntegerKey},
     .futuresMarks = {.markPath = "/api/v1/orderBookDetails?market_id=",
                      .markValue = "order_book_details/0/mark_price"},
     .fees = {0, 0},
     .futuresCandles = lighterCandles,
     .spotCandles = lighterCandles,
     .futuresHistory = recentTrades("/api/v1/recentTrades?market_id=<s>&limit=100", "trades", lighterTrade),
     .spotHistory = recentTrades("/api/v1/recentTrades?market_id=<s>&limit=100", "trades", lighterTrade),
     .orderPaces = lighterOrders},
    // Kraken allows far fewer stream connects, bans for ten minutes, refuses
    // with 403 as well, and wants market-data sockets back no sooner than 5 s.
    {.prefix = "KR",
     .proxyId = "kraken",
     .spot = krakenSpot(),
     .budgets = krakenBudgets,
     .probe = {MarketKind::Spot, L"/0/public/Time"},
     .pace = {.gapMs = 250, .capPerTenMin = 100, .banMs = 600000, .ban403 = BanOn403::Yes, .minRetryMs = 5000},
     .spotTrades = {true, "/v2", 0, 200, "{\"method\":\"ping\"}", 30000},
     .spotTickers = {"/0/public/Ticker", "result", "", "c/0", "v/1", "o", TickerRead::PairTable, true, "",
                     "/0/public/AssetPairs"},
     .eurUsd = {"/0/public/Ticker?pair=EURUSD", "result/ZEURZUSD/c/0"},
     .fees = {0.001, 0.004},
     .spotCandles = krakenCandles,
     .spotHistory = krakenTrades,
     .answers = {krakenUnknown, krakenRate},
     .orderPaces = krakenOrders,
     .news = {.support = "support.kraken.com"}},
    // HTX signs its REST requests in the query (signature version 2, no key
    // header or receive window): spot paths lie under "/v1", the linear
    // swaps' under "/linear-swap-api". No private stream, no order socket.
    {.prefix = "HX",
     .proxyId = "",
     .futures = withPriv(withStreamPath(net("api.hbdm.com", "api.hbdm.com", "api.hbdm.com", "", "api.huobi.pro",
                                            "/v1/common/timestamp"),
                                        "/linear-swap-ws"),
                         {.restBase = "/linear-swap-api"}),
     .spot = withPriv(withStreamPath(net("api.huobi.pro", "api.huobi.pro", "api.huobi.pro", "", "api.huobi.pro",
                                         "/v1/common/timestamp"),
                                     "/ws"),
                      {.restBase = "/v1"}),
     .budgets = htxBudgets,
     .futuresTickers = {"/linear-swap-ex/market/detail/batch_merged?business_type=swap", "ticks", "contract_code",
                        "close", "trade_turnover"},
     .spotTickers = {"/market/tickers", "data", "symbol", "close", "vol"},
     .fees = {0.0005, 0.002},
     .futuresCandles = htxCandles("/linear-swap-ex/market/history/kline?contract_code=<s>&period=<i>", "&size=<n>",
                                  "&from=<startS>&to=<endS>"),
     .spotCandles = htxCandles("/market/history/kline?symbol=<s>&period=<i>&size=<n>", "", ""),
     .answers = {htxUnknown, htxRate},
     .orderPaces = htxOrders},
    {.prefix = "PL",
     .proxyId = "",
     .spot = withPoloniexPrivate(withStreamPath(
         net("api.poloniex.com", "ws.poloniex.com", "ws.poloniex.com", "", "api.poloniex.com", "/timestamp"),
         "/ws/public")),
     .spotTrades = {true, "/ws/public", 100, 0, "{\"event\":\"ping\"}", 20000},
     .spotTickers = {"/markets/ticker24h", "", "symbol", "close", "amount"},
     .fees = {0.001, 0.00155},
     .spotCandles = poloniexCandles,
     .answers = {poloniexUnknown},
     .orderPaces = poloniexOrders},
};

}  // namespace

std::span<const ExchangeDesc> exchangeTable() { return exchanges; }

const ExchangeDesc& probeFallbackExchange() { return exchanges[0]; }

const NewsHosts* newsHosts(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    return e ? &e->news : nullptr;
}

bool isNoticeHost(Exch market, std::string_view host) {
    const NewsHosts* h = newsHosts(market);
    if (!h || host.empty()) return false;
    for (const char* known : h->noticePages) {
        const std::string_view k(known);
        if (k.size() != host.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < k.size() && same; ++i) {
            char c = host[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            same = c == k[i];
        }
        if (same) return true;
    }
    return false;
}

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
    std::span<const RequestBudget> all = requestBudgets(key);
    return all.empty() ? nullptr : &all.front();
}

// An exchange's budgets of one key stand together in its description.
std::span<const RequestBudget> requestBudgets(std::string_view key) {
    for (const ExchangeDesc& e : exchanges)
        for (std::size_t i = 0; i < e.budgets.size(); ++i)
            if (key == e.budgets[i].key) {
                std::size_t n = i + 1;
                while (n < e.budgets.size() && key == e.budgets[n].key) ++n;
                return e.budgets.subspan(i, n - i);
            }
    return {};
}

const CandleRest* candleRest(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e) return nullptr;
    const CandleRest& c = marketTable[market].spot ? e->spotCandles : e->futuresCandles;
    return c.offered ? &c : nullptr;
}

const TradeHistoryRest* tradeHistoryRest(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    if (!e) return nullptr;
    return marketTable[market].spot ? &e->spotHistory : &e->futuresHistory;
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

StreamTextPace streamTextPace(std::string_view host) {
    std::string lower(host);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto stricter = [](int32_t a, int32_t b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); };
    StreamTextPace pace;
    for (const ExchangeDesc& e : exchanges)
        for (const MarketNet* m : {&e.futures, &e.spot}) {
            if (!m->offered) continue;
            const char* alt = m->altPublicStream.host;
            if (lower != m->at(HostRole::PublicStream).host && !(*alt && lower == alt)) continue;
            pace.perSec = stricter(pace.perSec, m->streamTextsPerSec);
            pace.subsPerHour = stricter(pace.subsPerHour, m->streamSubsPerHour);
        }
    return pace;
}

int64_t streamMinRetryMs(std::string_view host) {
    const ExchangeDesc* e = exchangeOfDomain(registrableDomain(host));
    return e ? e->pace.minRetryMs : 0;
}
