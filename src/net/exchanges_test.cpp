#include "net/exchanges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "net/host_limits.h"

namespace {

// A host name as a connection takes it: no scheme, no path, no upper case.
bool plainHost(std::string_view h) {
    if (h.find('.') == std::string_view::npos) return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return true;
}

bool hasHost(const ExchangeDesc& e, std::string_view host) {
    for (const MarketNet* m : {&e.futures, &e.spot})
        for (const Endpoint& h : m->hosts)
            if (h.host == host) return true;
    return false;
}

bool hasDomain(const ExchangeDesc& e, std::string_view domain) {
    for (const MarketNet* m : {&e.futures, &e.spot})
        for (const Endpoint& h : m->hosts)
            if (*h.host && registrableDomain(h.host) == domain) return true;
    return false;
}

TEST(ExchangeDesc, EveryMarketRowHasItsExchangeAndBack) {
    for (Exch m = 0; m < marketCount; ++m) {
        const char* code = marketTable[m].code;
        SCOPED_TRACE(code);
        ASSERT_EQ(std::strlen(code), 3u);
        EXPECT_EQ(code[2] == 'S', marketTable[m].spot);
        const ExchangeDesc* e = exchangeOf(m);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(marketNet(m), nullptr) << "the exchange does not offer this market";
        EXPECT_EQ(marketOf(*e, marketTable[m].spot ? MarketKind::Spot : MarketKind::Futures), m);
    }
    EXPECT_EQ(exchangeOf(-1), nullptr);
    EXPECT_EQ(marketNet(marketCount), nullptr);
}

TEST(ExchangeDesc, EveryOfferedMarketHasARowAndPrefixesDiffer) {
    std::set<std::string> prefixes;
    for (const ExchangeDesc& e : exchangeTable()) {
        SCOPED_TRACE(e.prefix);
        ASSERT_EQ(std::strlen(e.prefix), 2u);
        EXPECT_TRUE(e.prefix[0] >= 'A' && e.prefix[0] <= 'Z' && e.prefix[1] >= 'A' && e.prefix[1] <= 'Z');
        EXPECT_TRUE(prefixes.insert(e.prefix).second) << "two exchanges with one prefix";
        EXPECT_TRUE(e.futures.offered || e.spot.offered);
        for (MarketKind k : {MarketKind::Futures, MarketKind::Spot})
            if (e.market(k).offered) { EXPECT_GE(marketOf(e, k), 0) << "no row in marketTable"; }
    }
}

TEST(ExchangeDesc, HostsOfEveryMarketAreComplete) {
    for (Exch m = 0; m < marketCount; ++m) {
        SCOPED_TRACE(marketTable[m].code);
        const MarketNet* n = marketNet(m);
        ASSERT_NE(n, nullptr);
        for (const Endpoint& h : n->hosts) {
            if (*h.host) { EXPECT_TRUE(plainHost(h.host)) << h.host; }
            EXPECT_TRUE(h.port >= 1 && h.port <= 65535) << h.host;
        }
        EXPECT_TRUE(*n->at(HostRole::Rest).host);
        // Both stream hosts come from the table, or both from the exchange at run time.
        const bool fixed = n->streams == StreamHosts::Fixed;
        EXPECT_EQ(*n->at(HostRole::PublicStream).host != 0, fixed);
        EXPECT_EQ(*n->at(HostRole::PrivateStream).host != 0, fixed);
        if (!fixed) { EXPECT_STREQ(n->at(HostRole::OrderSocket).host, ""); }
        // A server-time path needs its host, and a host is there only for a path.
        EXPECT_EQ(*n->serverTimePath != 0, *n->at(HostRole::ServerTime).host != 0);
        if (*n->serverTimePath) { EXPECT_EQ(n->serverTimePath[0], '/'); }
    }
}

TEST(ExchangeDesc, BudgetKeysBelongToTheirExchange) {
    std::set<std::string> keys;
    for (const ExchangeDesc& e : exchangeTable()) {
        std::string previous;
        for (const RequestBudget& b : e.budgets) {
            SCOPED_TRACE(b.key);
            // a key's budgets stand together, in one exchange only
            if (b.key != previous) EXPECT_TRUE(keys.insert(b.key).second) << "a key's budgets lie apart";
            previous = b.key;
            EXPECT_LE(requestBudgets(b.key).size(), HostLimits::maxBudgetsPerKey) << "admit would skip the rest";
            EXPECT_GT(b.hardWeight, 0);
            EXPECT_GT(b.weight, 0);
            EXPECT_GT(b.windowMs, 0);
            EXPECT_EQ(*b.heavyPath != 0, b.heavyWeight > 0);
            for (const char* p : b.paths) EXPECT_TRUE(p && *p) << "an empty path part matches every request";
            for (const PartWeight& w : b.weights) {
                EXPECT_TRUE(w.part && *w.part);
                EXPECT_GT(w.weight, 0);
            }
            if (b.own == OwnKey::Yes)
                EXPECT_TRUE(hasHost(e, b.key)) << "an own-key budget names a host of the exchange";
            else
                EXPECT_TRUE(hasDomain(e, b.key)) << "a budget names a domain of the exchange's hosts";
        }
    }
}

// The pace and budget lookups go by domain: one domain, one exchange.
TEST(ExchangeDesc, EveryHostCountsAgainstItsOwnExchange) {
    for (const ExchangeDesc& e : exchangeTable()) {
        for (const MarketNet* m : {&e.futures, &e.spot}) {
            for (const Endpoint& h : m->hosts) {
                if (!*h.host) continue;
                SCOPED_TRACE(h.host);
                EXPECT_EQ(exchangeOfDomain(registrableDomain(h.host)), &e);
                const RequestBudget* b = requestBudget(hostLimitKey(h.host));
                if (b) { EXPECT_TRUE(hasHost(e, b->key) || hasDomain(e, b->key)); }
            }
        }
    }
}

TEST(ExchangeDesc, ProxyIdsAndTestTargets) {
    std::set<std::string> ids;
    for (const ExchangeDesc& e : exchangeTable()) {
        SCOPED_TRACE(e.prefix);
        for (const char* c = e.proxyId; *c; ++c) EXPECT_TRUE(*c >= 'a' && *c <= 'z') << e.proxyId;
        if (*e.proxyId) { EXPECT_TRUE(ids.insert(e.proxyId).second) << "two exchanges with one proxy id"; }
        // An exchange without a rule is never looked up by id: a target would go unused.
        EXPECT_EQ(e.probe.path != nullptr, *e.proxyId != 0);
        if (e.probe.path) {
            EXPECT_EQ(e.probe.path[0], L'/');
            EXPECT_TRUE(e.market(e.probe.kind).offered);
        }
        EXPECT_GT(e.pace.gapMs, 0);
        EXPECT_GT(e.pace.capPerTenMin, 0u);
        EXPECT_GT(e.pace.banMs, 0);
    }
    EXPECT_NE(probeFallbackExchange().probe.path, nullptr);
}

TEST(RegistrableDomain, CutsToTheLastTwoLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"stream.binance.com", "binance.com"},
        {"WS.Kraken.COM", "kraken.com"},
        {"a.b.c.example.org", "example.org"},
        {"kraken.com", "kraken.com"},
        {"localhost", "localhost"},
        {".com", ".com"},
        {"", ""},
        {"127.0.0.1", "0.1"},
    };
    for (auto [host, want] : cases) EXPECT_EQ(registrableDomain(host), want) << host;
}

TEST(RestPingPath, ByHostAndExchange) {
    const std::pair<const char*, const char*> cases[] = {
        {"contract.mexc.com", "/api/v1/contract/ping"},
        {"api.mexc.com", "/api/v3/ping"},
        {"api.gateio.ws", "/api/v4/spot/time"},
        {"api.kucoin.com", "/api/v1/timestamp"},
        {"api-futures.kucoin.com", "/api/v1/timestamp"},
        {"fapi.binance.com", "/fapi/v1/ping"},
        {"FAPI.asterdex.com", "/fapi/v1/ping"},
        {"sapi.asterdex.com", "/api/v1/ping"},
        {"api.binance.com", "/api/v3/ping"},
        {"data-api.binance.vision", "/api/v3/ping"},
        {"api.bybit.com", "/api/v3/ping"},
        {"localhost", "/api/v3/ping"},
    };
    for (auto [host, want] : cases) EXPECT_EQ(restPingPath(host), want) << host;
}

TEST(StreamMinRetry, OnlyKrakenHostsWaitLonger) {
    EXPECT_EQ(streamMinRetryMs("ws.kraken.com"), 5000);
    EXPECT_EQ(streamMinRetryMs("WS-AUTH.Kraken.com"), 5000);
    EXPECT_EQ(streamMinRetryMs("stream.binance.com"), 0);
    EXPECT_EQ(streamMinRetryMs("kraken.com.example.org"), 0);
    EXPECT_EQ(streamMinRetryMs(""), 0);
}

// The texts a public stream connection may send, by its host: the market's
// documented limits (alternative hosts too); none for other hosts.
TEST(StreamTextPace, ByPublicStreamHost) {
    struct Case {
        const char* host;
        int32_t perSec;
        int32_t subsPerHour;
    };
    const Case cases[] = {
        {"fstream.binance.com", 10, 0},
        {"data-stream.binance.vision", 5, 0},
        {"fstream.asterdex.com", 5, 0},
        {"FSTREAM3.asterdex.com", 5, 0},
        {"sstream.asterdex.com", 5, 0},
        {"ws.bitget.com", 10, 240},
        {"api.binance.com", 0, 0},   // a REST host
        {"ws.a.example", 0, 0},
    };
    for (const Case& c : cases) {
        const StreamTextPace p = streamTextPace(c.host);
        EXPECT_EQ(p.perSec, c.perSec) << c.host;
        EXPECT_EQ(p.subsPerHour, c.subsPerHour) << c.host;
    }
}

TEST(ExchangeDesc, BitgetPrivateFactsServeBothMarkets) {
    for (const char* code : {"BGF", "BGS"}) {
        Exch m = -1;
        ASSERT_TRUE(parseMarket(code, m));
        const MarketNet::Private& p = marketNet(m)->priv;
        EXPECT_STREQ(p.keyHeader, "ACCESS-KEY") << code;
        EXPECT_STREQ(p.restBase, "") << "requests name their whole path";
        EXPECT_STREQ(p.streamPath, "/v2/ws/private") << code;
        EXPECT_STREQ(p.streamPingText, "ping") << code;
        EXPECT_EQ(p.streamPingEveryMs, 25000) << code;
        EXPECT_STREQ(p.orderSocketPath, "") << "no order socket";
    }
}

}  // namespace

// Gate's signed requests, order sockets and private streams: the socket of a
// market kind is its public stream path, kept alive with that kind's ping.
TEST(ExchangeDesc, GatePrivateFacts) {
    for (const char* code : {"GTF", "GTS"}) {
        Exch m = -1;
        ASSERT_TRUE(parseMarket(code, m));
        const MarketNet* n = marketNet(m);
        ASSERT_NE(n, nullptr);
        const bool spot = code[2] == 'S';
        EXPECT_STREQ(n->priv.restBase, "/api/v4") << code;
        EXPECT_STREQ(n->priv.keyHeader, "KEY") << code;
        EXPECT_EQ(n->priv.recvWindowMs, 0) << code;
        EXPECT_STREQ(n->priv.orderSocketPath, n->streamPath) << code;
        EXPECT_STREQ(n->priv.orderSocketPath, spot ? "/ws/v4/" : "/v4/ws/usdt") << code;
        EXPECT_STREQ(n->priv.orderPingText,
                     spot ? "{\"time\":0,\"channel\":\"spot.ping\"}" : "{\"time\":0,\"channel\":\"futures.ping\"}");
        EXPECT_EQ(n->priv.orderPingEveryMs, 15000) << code;
        EXPECT_STREQ(n->priv.streamPath, n->priv.orderSocketPath) << code;
        EXPECT_STREQ(n->priv.streamPingText, n->priv.orderPingText) << code;
        EXPECT_EQ(n->priv.streamPingEveryMs, 15000) << code;
        EXPECT_STREQ(n->at(HostRole::OrderSocket).host, n->at(HostRole::PublicStream).host) << code;
    }
}

// BingX signs both markets alike on one REST host, without an order socket;
// the private stream's listen key is kept alive every 30 minutes.
TEST(ExchangeDesc, BingxPrivateFacts) {
    for (const char* code : {"BXF", "BXS"}) {
        Exch m = -1;
        ASSERT_TRUE(parseMarket(code, m));
        const MarketNet* n = marketNet(m);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->priv.restBase, "") << code;
        EXPECT_STREQ(n->priv.keyHeader, "X-BX-APIKEY") << code;
        EXPECT_EQ(n->priv.recvWindowMs, 10000) << code;
        EXPECT_EQ(n->priv.keepAliveEveryMs, 1800000) << code;
        EXPECT_STREQ(n->priv.orderSocketPath, "") << code;
        EXPECT_STREQ(n->at(HostRole::Rest).host, "open-api.bingx.com") << code;
    }
}

// HTX signs in the query: its rows name only the base paths of the two REST
// hosts; the swaps measure the clock on the spot host.
TEST(ExchangeDesc, HtxPrivateFacts) {
    struct Case {
        const char* code;
        const char* host;
        const char* restBase;
    } cases[] = {{"HXF", "api.hbdm.com", "/linear-swap-api"}, {"HXS", "api.huobi.pro", "/v1"}};
    for (const Case& c : cases) {
        Exch m = -1;
        ASSERT_TRUE(parseMarket(c.code, m));
        const MarketNet* n = marketNet(m);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->at(HostRole::Rest).host, c.host) << c.code;
        EXPECT_STREQ(n->priv.restBase, c.restBase) << c.code;
        EXPECT_STREQ(n->priv.keyHeader, "") << c.code;
        EXPECT_EQ(n->priv.recvWindowMs, 0) << c.code;
        EXPECT_STREQ(n->priv.orderSocketPath, "") << c.code;
        EXPECT_STREQ(n->priv.streamPath, "") << c.code;
        EXPECT_STREQ(n->at(HostRole::ServerTime).host, "api.huobi.pro") << c.code;
        EXPECT_STREQ(n->serverTimePath, "/v1/common/timestamp") << c.code;
    }
}

// MEXC futures sign on the contract host under "/api/v1/private" with the key
// in "ApiKey"; spot speaks the Binance-style dialect with its own key header.
TEST(ExchangeDesc, MexcPrivateFacts) {
    Exch f = -1, s = -1;
    ASSERT_TRUE(parseMarket("MXF", f));
    ASSERT_TRUE(parseMarket("MXS", s));
    const MarketNet* fut = marketNet(f);
    const MarketNet* spot = marketNet(s);
    ASSERT_NE(fut, nullptr);
    ASSERT_NE(spot, nullptr);
    EXPECT_STREQ(fut->priv.restBase, "/api/v1/private");
    EXPECT_STREQ(fut->priv.keyHeader, "ApiKey");
    EXPECT_EQ(fut->priv.recvWindowMs, 0);
    EXPECT_STREQ(fut->at(HostRole::Rest).host, "contract.mexc.com");
    EXPECT_STREQ(spot->priv.restBase, "/api/v3");
    EXPECT_STREQ(spot->priv.keyHeader, "X-MEXC-APIKEY");
    EXPECT_EQ(spot->priv.recvWindowMs, 10000);
    EXPECT_STREQ(spot->at(HostRole::Rest).host, "api.mexc.com");
    const RequestBudget* contract = requestBudget("contract.mexc.com");
    ASSERT_NE(contract, nullptr) << "the contract host has a budget of its own";
    EXPECT_NE(contract, requestBudget("api.mexc.com"));
}

// Lighter's transactions and account reads go under "/api/v1" of one REST
// host for both markets; nothing is signed in headers.
TEST(ExchangeDesc, LighterPrivateFacts) {
    for (const char* code : {"LTF", "LTS"}) {
        Exch m = -1;
        ASSERT_TRUE(parseMarket(code, m));
        const MarketNet* n = marketNet(m);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->priv.restBase, "/api/v1") << code;
        EXPECT_STREQ(n->priv.keyHeader, "") << code;
        EXPECT_STREQ(n->at(HostRole::Rest).host, "mainnet.zklighter.elliot.ai") << code;
        EXPECT_STREQ(n->streamPath, "/stream?readonly=true") << code;
    }
}
