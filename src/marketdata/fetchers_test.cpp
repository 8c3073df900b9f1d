#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "list_replies.h"
#include "marketdata/binance_hosts.h"
#include "marketdata/fetch_common.h"
#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

namespace {

Exch code(const char* c) {
    Exch e = -1;
    parseMarket(c, e);
    return e;
}

// Canned replies by path; any other path fails (empty body).
struct Canned {
    std::map<std::string, std::string> bodies;
    std::vector<std::pair<std::string, std::string>> asked;
    ProtoGet get() {
        return [this](const std::string& host, const std::string& path) {
            asked.emplace_back(host, path);
            auto it = bodies.find(path);
            return it == bodies.end() ? std::string() : it->second;
        };
    }
};

const SymbolInfo* find(const ListFetch& f, const std::string& symbol) {
    for (const SymbolInfo& s : f.rows)
        if (s.symbol == symbol) return &s;
    return nullptr;
}

}  // namespace

TEST(FetchCommon, PercentEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percentEncode("ab-9._Z"), "ab-9._Z");
    EXPECT_EQ(percentEncode("a=b&c d%"), "a%3Db%26c%20d%25");
    EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
}

// Decimal counts become the nearest double of the step, so the cache files
// hold 1e-08, never 1.0000000000000008e-08 (a runtime's pow may be off).
TEST(FetchCommon, PowersOfTenAreTheNearestDoubles) {
    const struct {
        double minusP, want;
    } cases[] = {{0, 1}, {1, 0.1}, {2, 0.01}, {8, 1e-8}, {12, 1e-12}, {22, 1e-22}, {-3, 1000}};
    for (const auto& c : cases) EXPECT_EQ(tenTo(c.minusP), c.want) << c.minusP;
}

TEST(FetchCommon, DollarFactor) {
    const J t = J::parse(R"([{"s":"BTCUSDT","p":"50000"},{"s":"ZEROUSDT","p":"0"}])");
    const TickerIndex idx = indexTickers(t, "s");
    EXPECT_EQ(dollarFactor("USDC", idx, "USDCUSDT", "p"), 1);
    EXPECT_EQ(dollarFactor("BTC", idx, "BTCUSDT", "p"), 50000);
    EXPECT_EQ(dollarFactor("ZERO", idx, "ZEROUSDT", "p"), 1);
    EXPECT_EQ(dollarFactor("ETH", idx, "ETHUSDT", "p"), 1);
}

TEST(FetchBinance, FuturesKeepsTradingContractsAndSuffixesDeliveryBases) {
    Canned c;
    c.bodies = testlists::keyedReplies("binance_futures");
    const ListFetch r = fetchBinance(code("BNF"), c.get());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(c.asked[0].first, exchangeHost(code("BNF"), HostRole::Rest));
    const SymbolInfo& perp = r.rows[0];   // largest volume first
    EXPECT_EQ(perp.symbol, "BTCUSDT");
    EXPECT_EQ(perp.base, "BTC");
    EXPECT_EQ(perp.tick, 0.1);
    EXPECT_EQ(perp.step, 0.001);
    EXPECT_EQ(perp.minValue, 100);
    EXPECT_EQ(perp.lastPrice, 110);
    EXPECT_EQ(perp.volume24h, 5000);
    EXPECT_NEAR(perp.change24h, 10, 1e-9);
    const SymbolInfo* q = find(r, "BTCUSDT_250627");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->base, "BTC_250627");
    EXPECT_TRUE(std::isnan(q->change24h));
    const SymbolInfo* x = find(r, "XAUUSDT");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->volume24h, 0);   // no ticker: sorts last
    EXPECT_EQ(r.rows.back().symbol, "XAUUSDT");
}

TEST(FetchBinance, SpotConvertsVolumeAndKeepsBaseAndDefaultsNotional) {
    Canned c;
    c.bodies = testlists::keyedReplies("binance_spot");
    const ListFetch r = fetchBinance(code("BNS"), c.get());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.asked[0].first, exchangeHost(code("BNS"), HostRole::PublicRest));
    const SymbolInfo* e = find(r, "ETHBTC");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->volume24h, 120000);   // 2 BTC at 60000
    EXPECT_EQ(e->minValue, 5);         // no notional filter
    const SymbolInfo* a = find(r, "A_B");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->base, "A");           // spot bases never take a suffix
    EXPECT_EQ(a->minValue, 10);
    EXPECT_EQ(a->volume24h, 7);        // no TRYUSDT ticker
    EXPECT_EQ(find(r, "BTCUSDT")->minValue, 5);
}

TEST(FetchBinance, FailedRequestsAndAsterHosts) {
    Canned none;
    EXPECT_FALSE(fetchBinance(code("ASF"), none.get()).ok);
    ASSERT_FALSE(none.asked.empty());
    EXPECT_EQ(none.asked[0].first, exchangeHost(code("ASF"), HostRole::Rest));
    EXPECT_EQ(none.asked[0].second, "/fapi/v1/exchangeInfo");

    Canned noTickers;   // instruments still listed, without prices
    noTickers.bodies = testlists::keyedReplies("aster_spot");
    const ListFetch r = fetchBinance(code("ASS"), noTickers.get());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].market, code("ASS"));
    EXPECT_EQ(r.rows[0].lastPrice, 0);
    EXPECT_TRUE(std::isnan(r.rows[0].change24h));
}

TEST(BinanceHosts, TableByMarket) {
    struct Case {
        const char* market;
        const char* prefix;
        bool futures;
        HostRole rest;
    };
    const Case cases[] = {{"BNF", "/fapi/v1", true, HostRole::Rest},
                          {"BNS", "/api/v3", false, HostRole::PublicRest},
                          {"ASF", "/fapi/v1", true, HostRole::Rest},
                          {"ASS", "/api/v1", false, HostRole::Rest},
                          {"BYF", "/fapi/v1", true, HostRole::Rest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.market);
        const BinanceHosts h = binanceHosts(code(c.market));
        const Exch own = std::string(c.market).rfind("BY", 0) == 0 ? code("BNF") : code(c.market);
        EXPECT_EQ(h.restPrefix, c.prefix);
        EXPECT_EQ(h.futures, c.futures);
        EXPECT_EQ(h.restHost, exchangeHost(own, c.rest));
        EXPECT_EQ(h.streamHost, exchangeHost(own, HostRole::PublicStream));
        EXPECT_FALSE(h.restHost.empty());
    }
}

namespace {

std::string bybitPage(const std::string& list, const std::string& cursor) {
    return R"({"retCode":0,"result":{"category":"spot","list":[)" + list + R"(],"nextPageCursor":")" + cursor +
           R"("}})";
}

std::string bybitSpot(const char* symbol, const char* stTag) {
    std::string s = R"({"symbol":")" + std::string(symbol) +
                    R"(","baseCoin":"B","quoteCoin":"USDT","status":"Trading","priceFilter":{"tickSize":"0.01"},)"
                    R"("lotSizeFilter":{"basePrecision":"0.001","minOrderAmt":"2"})";
    if (stTag) s += R"(,"stTag":")" + std::string(stTag) + R"(")";
    return s + "}";
}

}  // namespace

TEST(FetchBybit, SpotPagesFollowTheEncodedCursorAndReadTheStTag) {
    Canned c;
    c.bodies = testlists::keyedReplies("bybit_spot");
    const ListFetch r = fetchBybit(c.get(), true);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(c.asked.size(), 3u);
    const SymbolInfo& a = r.rows[0];
    EXPECT_EQ(a.symbol, "AUSDT");
    EXPECT_TRUE(a.st);
    EXPECT_EQ(a.step, 0.001);
    EXPECT_EQ(a.minValue, 2);
    EXPECT_EQ(a.volume24h, 300);
    EXPECT_NEAR(a.change24h, 5, 1e-9);
    EXPECT_FALSE(find(r, "BUSDT")->st);
    EXPECT_FALSE(find(r, "CUSDT")->st);
    EXPECT_TRUE(std::isnan(find(r, "CUSDT")->change24h));
    EXPECT_EQ(a.market, code("BYS"));
}

TEST(FetchBybit, FailedLaterPageFailsTheWholeList) {
    Canned c;
    c.bodies["/v5/market/instruments-info?category=spot&limit=1000"] = bybitPage(bybitSpot("AUSDT", nullptr), "n");
    const ListFetch r = fetchBybit(c.get(), true);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rows.empty());
}

TEST(FetchBybit, LinearKeepsPerpetualsAndStopsAtTenPages) {
    Canned c;
    c.bodies = testlists::keyedReplies("bybit_linear");
    const ListFetch r = fetchBybit(c.get(), false);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].symbol, "BTCUSDT");
    EXPECT_EQ(r.rows[0].minValue, 5);
    EXPECT_EQ(c.asked.size(), 11u);   // the tickers and ten pages
    EXPECT_EQ(c.asked[0].first, exchangeHost(code("BYF"), HostRole::Rest));
}

TEST(FetchOkx, SwapScalesStepByContractValueAndTakesBaseVolume) {
    Canned c;
    c.bodies = testlists::keyedReplies("okx_swap");
    const ListFetch r = fetchOkx(c.get(), false);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 1u);
    const SymbolInfo& s = r.rows[0];
    EXPECT_EQ(s.base, "BTC");
    EXPECT_EQ(s.quote, "USDT");
    EXPECT_EQ(s.multiplier, 0.01);
    EXPECT_EQ(s.step, 0.01);
    EXPECT_EQ(s.volume24h, 300);
    EXPECT_NEAR(s.change24h, 25, 1e-9);
    EXPECT_EQ(c.asked[0].first, exchangeHost(code("OKF"), HostRole::Rest));
}

TEST(FetchOkx, SpotVolumeInDollarsAndMissingInstrumentsFail) {
    Canned c;
    c.bodies = testlists::keyedReplies("okx_spot");
    const ListFetch r = fetchOkx(c.get(), true);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].volume24h, 200000);
    EXPECT_EQ(r.rows[0].multiplier, 1);
    EXPECT_TRUE(std::isnan(r.rows[0].change24h));
    EXPECT_EQ(r.rows[0].market, code("OKS"));

    Canned none;
    EXPECT_FALSE(fetchOkx(none.get(), true).ok);
}
