// One description per exchange: its markets' hosts and ports per role and
// server-time paths, its request budgets, its proxy rule id and test target,
// and the pace of its stream connections. The mechanisms that need a fact of
// one exchange (host map, request limits, clock, proxies, WebSocket pacing)
// read it here; a new exchange or fact adds a row or a field, not a table.
// Constant data; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/markets.h"

enum class HostRole {
    Rest,           // REST API host of the market
    PublicStream,   // public market-data WebSocket host
    PrivateStream,  // private (user-data) WebSocket host
    OrderSocket,    // order WebSocket host
    ServerTime,     // host of the server-time endpoint used by the clock correction
    PublicRest,     // REST host of public market data (book snapshots); empty: the Rest host
};
constexpr int hostRoleCount = 6;

struct Endpoint {
    const char* host;   // empty: the market has no such host
    int port;
    constexpr Endpoint(const char* host = "", int port = 443) : host(host), port(port) {}
};

// KuCoin hands out its stream hosts with a token at run time.
enum class StreamHosts { Fixed, GivenAtRunTime };

// The network facts of one market (a row of marketTable).
struct MarketNet {
    bool offered = false;             // false: the exchange has no market of this kind
    Endpoint hosts[hostRoleCount];    // by HostRole
    const char* serverTimePath = "";  // on the ServerTime host; empty: no server-time endpoint
    StreamHosts streams = StreamHosts::Fixed;
    // A second public stream host that a start-up probe may find faster
    // (Aster futures); empty: none. exchangeHost gives it while preferred.
    Endpoint altPublicStream = {};
    const char* pingPath = "";        // cheap public request on the REST host; empty: the exchange's own
    // Request path of the public market-data stream on the PublicStream host;
    // empty where the exchange hands it out with the host or has no stream.
    const char* streamPath = "";
    // Texts a client may send on one public stream connection: per second
    // (every kind of text) and subscriptions per hour; 0: no limit known.
    // The exchange drops a socket that sends more.
    int32_t streamTextsPerSec = 0;
    int32_t streamSubsPerHour = 0;

    // The private facts the market's connector and private stream read; each
    // connector fills its rows, empty and 0 meaning none.
    struct Private {
        const char* restBase = "";        // base path of the signed REST requests ("/fapi")
        const char* keyHeader = "";       // header carrying the API key
        int32_t recvWindowMs = 0;         // receive window sent with signed requests
        const char* orderSocketPath = ""; // order WebSocket on the OrderSocket host
        const char* orderPingText = "";
        int32_t orderPingEveryMs = 0;
        const char* streamPath = "";      // private stream on the PrivateStream host
        const char* streamPingText = "";
        int32_t streamPingEveryMs = 0;
        int32_t keepAliveEveryMs = 0;     // listen key or token kept alive this often
        int32_t reconnectEveryMs = 0;     // planned reconnect before the exchange ends the socket
        int32_t orderRecvWindowMs = 0;    // receive window of requests on the order socket, where it has its own
    };
    Private priv = {};

    const Endpoint& at(HostRole role) const { return hosts[static_cast<int>(role)]; }
};

// Weight tiers of order-book requests (paths with "/depth") by their "limit=".
enum class DepthWeight {
    None,         // a depth request weighs as any other
    Spot,         // 5 / 25 / 50 / 250 up to 100 / 500 / 1000 / more
    Futures,      // 2 / 5 / 10 / 20 up to 50 / 100 / 500 / more
    SpotOnApiV3,  // Spot for "/api/v3/" paths (spot API on a shared domain), else Futures
};

// Whether the budget's key is a single host that does not share its domain's budget.
enum class OwnKey { No, Yes };

// A request whose path contains `part` (with InBody::Yes: whose POST body
// does, e.g. Hyperliquid's "type" of an info request) weighs `weight`.
enum class InBody { No, Yes };
struct PartWeight {
    const char* part;
    int32_t weight;
    InBody inBody = InBody::No;
};

// One request budget of an exchange: at most `hardWeight` of weight in any
// `windowMs`; the soft cap is 70 % of hard. A key may have several budgets
// (its overall one and per-endpoint ones): a request counts against each of
// them that it matches.
struct RequestBudget {
    const char* key;                // registrable domain, or a host with OwnKey::Yes
    int32_t hardWeight;
    OwnKey own = OwnKey::No;
    DepthWeight depth = DepthWeight::None;
    int32_t weight = 1;             // of any request not priced otherwise
    const char* heavyPath = "";     // a path containing this weighs heavyWeight
    int32_t heavyWeight = 0;
    int32_t windowMs = 60000;
    std::span<const char* const> paths = {};   // not empty: only requests whose path contains one of these
    std::span<const PartWeight> weights = {};  // the first that matches prices the request
};

enum class MarketKind { Futures, Spot };

// The proxy test: a GET of `path` on the REST host of the exchange's market of `kind`.
struct ProbeTarget {
    MarketKind kind = MarketKind::Spot;
    const wchar_t* path = nullptr;  // null: the exchange has no test of its own
};

enum class BanOn403 { No, Yes };

// New WebSocket connections per registrable domain and route.
struct StreamPace {
    int64_t gapMs = 50;              // between two connects
    std::size_t capPerTenMin = 300;  // connects in any 10 minutes
    int64_t banMs = 60000;           // after the exchange refused an upgrade
    BanOn403 ban403 = BanOn403::No;  // a 403 on the upgrade is such a refusal too
    int64_t minRetryMs = 0;          // shortest reconnect delay of a market-data socket (before jitter)
};

// Market data shared out by coin over groups of sockets (Hyperliquid: each
// group has one socket per book kind, every coin of the group on each).
struct CoinGroups {
    int32_t coinsPerGroup = 0;       // a new group opens when every group holds this many; 0: no groups
    int32_t maxGroups = 0;           // beyond it coins go to the least-loaded group
    int32_t pingMs = 0;              // keep-alive period of each socket
    // Texts a client may send a minute over all its sockets together (the
    // exchange's limit per address); 0: no limit known.
    int32_t textsPerMin = 0;
};

// The public trade streams of a market, which carry every instrument of it to
// the screener: the catalogue rows are cut into connections of perSocket
// symbols, each connection's subscribe texts carry perText symbols. The texts
// themselves are the exchange's own (marketdata/pub_trades.cpp).
struct TradeStreamNet {
    bool offered = false;        // false: no trade stream (the screener polls tickers)
    const char* path = "";       // on the PublicStream host; empty where a token gives it
    int32_t perSocket = 0;       // symbols per connection; 0: all in one
    int32_t perText = 0;         // symbols per subscribe text; 0: the connection's all in one
    const char* pingText = "";
    int32_t pingMs = 0;          // 0: no keep-alive (the exchange pings)
    int32_t pauseMs = 0;         // after each subscribe text
    bool contracts = false;      // quantities count contracts: times the row's multiplier
};

// How a market's 24-hour tickers are asked for and read, one bulk reply per
// market (marketdata/tickers.cpp). Value names may be paths: keys and array
// indexes joined by "/" ("c/0").
enum class TickerRead {
    Rows,            // one reply, one row array
    OpenFromChange,  // dayOpen names the change in percent: open = last / (change / 100 + 1)
    ProductTypes,    // one GET per product type of `variants` (path + type), keys "type:symbol"
    StampedQuery,    // the path ends in "timestamp=" and takes the computer's time in ms
    IntegerKey,      // the key is an integer, kept in decimal digits
    PairTable,       // rows are the members of `rows`, named by the altname of the pair list `variants`
    HyperPaired,     // names of element 0 "universe" paired by index with the contexts of element 1
};
struct TickerNet {
    const char* path = "";       // on the public REST host; empty: no tickers
    const char* rows = "";       // the row array in the reply; empty: the reply itself
    const char* key = "";
    const char* last = "";
    const char* volume = "";
    const char* dayOpen = "";    // empty: the exchange gives no day open
    TickerRead read = TickerRead::Rows;
    bool volumeTimesLast = false;  // the volume counts the base coin (or contracts' coin)
    const char* postType = "";   // not empty: a POST of {"type": postType} instead of a GET
    const char* variants = "";
};

// How the mark price and funding of one futures symbol S are read
// (marketdata/mark_prices.cpp): GET path + S + suffix on the REST host.
enum class MarkSymbol {
    Plain,
    ProductType,  // S is "type:symbol": path + symbol + suffix + type; no ":" asks nothing
    HyperTable,   // no requests: the Hyperliquid asset-context tables
};
struct MarkNet {
    const char* bulkPath = "";    // every mark price of the market at once; empty: none
    const char* bulkRows = "";
    const char* bulkSymbol = "";
    const char* bulkMark = "";
    const char* markPath = "";    // empty: no mark price of a single symbol
    const char* markSuffix = "";
    const char* markValue = "";
    const char* fundPath = "";    // empty: no funding
    const char* fundSuffix = "";
    const char* fundRate = "";
    const char* fundNext = "";
    int32_t fundNextMsPer = 1;    // milliseconds per unit of fundNext (1000: seconds)
    MarkSymbol symbol = MarkSymbol::Plain;
};

// Taker fees as fractions, for comparing prices across markets.
struct TakerFees {
    double futures = 0.001;
    double spot = 0.001;
};

// A single rate read from one ticker request on the REST host (Kraken's EUR/USD).
struct RateTicker {
    const char* path = "";
    const char* value = "";
};

// Candles of one market over public REST, read by marketdata/candles_rest.cpp.
// Request templates take <s> the symbol (<pt> and <ps> the text before and
// after its first colon), <i> the interval name, <n> the count after the cap,
// <startMs> <endMs> the window, <startS> <endS> the window in seconds,
// <startS1> the start in seconds plus one interval, <capStartMs> the end less
// the capped count of intervals, <E> the end time as the caller gave it.
enum class CandleNames : int8_t {
    Minutes,      // 1m 5m ... 1h 4h 1d
    UpperHours,   // 1m ... 1H 4H 1Dutc
    MinSuffix,    // 1min ... 1h 4h 1Dutc
    Bybit,        // 1 5 ... 60 240 D
    MinuteCount,  // the minute count for every length
    Fixed,        // fixedNames by the largest step not above the length
};
enum class CandleRead : int8_t {
    Rows,         // positional rows [time, open, high, low, close, volume]
    Arrays,       // positional arrays at `slots`
    Objects,      // objects with `keys`
    Columns,      // an object of parallel arrays named by `keys`
    PairArrays,   // an object whose every field but "last" holds arrays at `slots`
};
struct CandleRest {
    bool offered = false;
    const char* path = "";           // GET path and query; with postPath set, the POST body
    const char* postPath = "";       // non-empty: POST to this path
    const char* endQuery = "";       // appended when an end time is given
    const char* noEndQuery = "";     // appended when none is
    CandleNames names = CandleNames::Minutes;
    const char* fixedNames[7] = {};  // for 1440, 240, 60, 30, 15, 5 and fewer minutes
    const char* hourName = "";       // exactly 60 minutes, where it differs from the scheme
    int32_t maxCount = 0;            // 0: the count asked
    bool noHistory = false;          // an end time gets no request and no candles
    bool dayFromMidnight = false;    // daily candles without an end time start at UTC midnight
    const char* listAt = "";         // key path of the candles ("result.list"); empty: the reply
    CandleRead read = CandleRead::Rows;
    const char* keys[6] = {"t", "o", "h", "l", "c", "v"};  // time, open, high, low, close, volume
    int8_t slots[6] = {0, 1, 2, 3, 4, 5};
    int8_t minSize = 0;              // Arrays: shorter arrays are skipped
    bool seconds = false;            // times in seconds
    bool contracts = false;          // volume in contracts: times the symbol's multiplier
    bool keepNewest = false;         // the reply may hold more than asked: keep the newest count
};

// Public trades of a time range over REST, read by marketdata/trade_history.cpp.
// Templates as CandleRest's, with <startMs> <endMs> (<startS> <endS>) the
// request's own bounds and <cursor> the paging cursor.
enum class TradeWalk : int8_t {
    None,          // no history: nothing is asked
    HourWindows,   // aggregate trades, one hour window at a time
    BitgetBack,    // backwards by end time
    GateBack,      // backwards by end time in seconds
    OkxCursor,     // backwards by trade id cursor
    KrakenForward, // forwards by nanosecond cursor
    Recent,        // one request of the latest trades
};
enum class TradeTime : int8_t { Ms, MsNumber, Seconds, Nanos };
struct TradeFields {
    const char* time = "";
    TradeTime unit = TradeTime::Ms;
    const char* side = "";           // the field that tells the taker's side
    const char* buyText = "";        // its texts that mean a buy, "|" between alternatives
    bool buyUnless = false;          // a buy is any other text (buyer-was-maker flags)
    const char* qty = "";
    const char* price = "";
    bool contracts = false;          // quantity in contracts: times the symbol's multiplier
    bool signedQty = false;          // the sign of the quantity gives the side
};
struct TradeHistoryRest {
    TradeWalk walk = TradeWalk::None;
    const char* path = "";           // GET path and query; with postPath set, the POST body
    const char* postPath = "";
    const char* cursorQuery = "";    // appended once a cursor is known
    const char* listAt = "";         // key path of the trades; empty: the reply
    TradeFields fields;
};

// How an exchange words, inside a reply, an answer after which a request may
// or may not have been carried out, and its request limit: its codes (in the
// reply's code or label field, or Kraken's error texts). A code matches an
// entry equal to it or one it begins with followed by ":" (Kraken's
// "EGeneral:Internal error:<extra info>"). Beyond these lists a lost reply
// (status 0) and a 5xx leave every exchange's outcome unknown, and a 429 or
// 418 is every exchange's request limit (net/clock.h, answerOf).
struct AnswerCodes {
    std::span<const char* const> unknown;      // carried out or not: read back, never sent again
    std::span<const char* const> rateLimited;  // the request limit: counts as a 429 of the host
    std::span<const int32_t> unknownStatuses;  // HTTP statuses below 500 that leave the outcome unknown
};

// An order limit of the exchange: at most `orders` requests in any `ms`.
struct OrderWindow {
    int32_t orders = 0;  // 0: no such window
    int32_t ms = 0;
};
// The order limit of one market of an exchange, per key (the API key or
// account the exchange counts by): every request but a GET whose path
// contains one of `paths` is a place, amend or cancel, and these count
// together against both windows (net/order_pacer.h holds them). The order
// socket's requests of a market count against the first row of its kind.
struct OrderPace {
    const char* name;                   // the count's own name, unique over the exchanges
    MarketKind kind;
    std::span<const char* const> paths;
    OrderWindow windows[2];
    const char* host = "";              // not empty: only requests to this host
};

// Where an exchange publishes its listing and delisting announcements (the
// news pass reads them, features/news): empty where it has no such host.
struct NewsHosts {
    const char* api = "";       // JSON announcement interface, and Gate's spot pair list
    const char* web = "";       // web site: announcement lists and articles, the links of items
    const char* support = "";   // support site with the delisting articles (Kraken)
    // The hosts of the notice pages its announcements link to that the news
    // pass may open; a link to any other host is never followed.
    std::span<const char* const> noticePages = {};
};

struct ExchangeDesc {
    const char* prefix;              // first two letters of its market codes
    const char* proxyId;             // route pattern of proxies.txt; empty: no proxy rule
    MarketNet futures;
    MarketNet spot;
    std::span<const RequestBudget> budgets;
    ProbeTarget probe;
    StreamPace pace;
    const char* pingPath = "";       // cheap public request on its REST hosts; empty: "/api/v3/ping"
    CoinGroups coinGroups = {};
    TradeStreamNet futuresTrades = {};
    TradeStreamNet spotTrades = {};
    // Public REST market data read by the ticker, mark-price and funding requests.
    TickerNet futuresTickers = {};
    TickerNet spotTickers = {};
    MarkNet futuresMarks = {};
    RateTicker eurUsd = {};
    TakerFees fees = {};
    // Candles and trade history over public REST
    CandleRest futuresCandles = {};
    CandleRest spotCandles = {};
    TradeHistoryRest futuresHistory = {};
    TradeHistoryRest spotHistory = {};
    AnswerCodes answers = {};
    std::span<const OrderPace> orderPaces = {};  // empty: the exchange documents no order limit
    NewsHosts news = {};


    const MarketNet& market(MarketKind kind) const { return kind == MarketKind::Spot ? spot : futures; }
};

// Reply headers in which exchanges tell how much of a limit is used
// (httpCall keeps them in HttpReply::headers, names as listed):
// Binance and Aster the request weight used in the current minute, Bybit
// the requests left on the endpoint, its limit and when the count restarts
// (ms since 1970).
constexpr const char* usedWeightHeader = "X-MBX-USED-WEIGHT-1M";
constexpr const char* bybitLeftHeader = "X-Bapi-Limit-Status";
constexpr const char* bybitLimitHeader = "X-Bapi-Limit";
constexpr const char* bybitResetHeader = "X-Bapi-Limit-Reset-Timestamp";
constexpr const char* limitHeaderNames[] = {usedWeightHeader, bybitLeftHeader, bybitLimitHeader, bybitResetHeader};

// Every exchange, in no particular order.
std::span<const ExchangeDesc> exchangeTable();
// The exchange whose ping tests a proxy that no market uses (or whose exchange has no test).
const ExchangeDesc& probeFallbackExchange();

// The exchange of a market (by its code's prefix); null for an unknown market.
const ExchangeDesc* exchangeOf(Exch market);
// The announcement hosts of a market's exchange; null for an unknown market.
const NewsHosts* newsHosts(Exch market);
// Whether the host is one of the notice-page hosts of the market's exchange
// (ASCII case ignored).
bool isNoticeHost(Exch market, std::string_view host);
// The network facts of a market; null for an unknown market.
const MarketNet* marketNet(Exch market);
// The row of marketTable of the exchange's market of that kind; -1 when it has none.
Exch marketOf(const ExchangeDesc& exchange, MarketKind kind);
// The exchange one of whose hosts lies in this registrable domain; null when none.
const ExchangeDesc* exchangeOfDomain(std::string_view domain);
// The first budget whose key this is; null when the key has no caps.
const RequestBudget* requestBudget(std::string_view key);
// Every budget whose key this is, in the order of its exchange's description.
std::span<const RequestBudget> requestBudgets(std::string_view key);

// The trade-stream facts of a market; null for an unknown market or one without them.
const TradeStreamNet* tradeStreamNet(Exch market);
// The 24-hour ticker request of a market; null for an unknown market or one without it.
const TickerNet* tickerNet(Exch market);
// The mark-price and funding requests of a futures market; null for a spot or unknown market.
const MarkNet* markNet(Exch market);

// The candle and trade-history facts of a market; null for an unknown market
// or one without them.
const CandleRest* candleRest(Exch market);
const TradeHistoryRest* tradeHistoryRest(Exch market);

// Registrable domain of a host: ASCII lower case, cut to its last two labels;
// a host with fewer than two dots stays whole. "stream.binance.com" -> "binance.com".
std::string registrableDomain(std::string_view host);
// The request that keeps a REST host's connection open: the ping path of the
// market whose REST host it is, else that of the exchange whose domain the
// host lies in, else "/api/v3/ping".
std::string_view restPingPath(std::string_view host);
// What a public stream connection to this host may send: the limits of the
// market whose public stream host (or alternative) it is; of two markets on
// one host the stricter. Zeros for any other host.
struct StreamTextPace {
    int32_t perSec = 0;
    int32_t subsPerHour = 0;
};
StreamTextPace streamTextPace(std::string_view host);
// Shortest reconnect delay (StreamPace::minRetryMs) of the exchange whose
// domain the host lies in; 0 for any other host.
int64_t streamMinRetryMs(std::string_view host);
