#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "marketdata/binance_hosts.h"
#include "marketdata/fetch_common.h"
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

std::string binanceFilters(const char* tick, const char* step, const char* notional) {
    std::string f = R"([{"filterType":"PRICE_FILTER","tickSize":")" + std::string(tick) +
                    R"("},{"filterType":"LOT_SIZE","stepSize":")" + step + R"("})";
    if (notional) f += std::string(R"(,{"filterType":"MIN_NOTIONAL",)") + notional + "}";
    return f + "]";
}

std::string binanceSymbol(const char* symbol, const char* base, const char* quote, const char* status,
                          const char* contract, const std::string& filters) {
    std::string s = R"({"symbol":")" + std::string(symbol) + R"(","status":")" + status + R"(","baseAsset":")" +
                    base + R"(","quoteAsset":")" + quote + R"(")";
    if (contract) s += R"(,"contractType":")" + std::string(contract) + R"(")";
    return s + R"(,"filters":)" + filters + "}";
}

}  // namespace

TEST(FetchCommon, PercentEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percentEncode("ab-9._Z"), "ab-9._Z");
    EXPECT_EQ(percentEncode("a=b&c d%"), "a%3Db%26c%20d%25");
    EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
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
    const std::string f = binanceFilters("0.10", "0.001", R"("notional":"100")");
    Canned c;
    c.bodies["/fapi/v1/exchangeInfo"] =
        R"({"symbols":[)" + binanceSymbol("BTCUSDT", "BTC", "USDT", "TRADING", "PERPETUAL", f) + "," +
        binanceSymbol("BTCUSDT_250627", "BTC", "USDT", "TRADING", "CURRENT_QUARTER", f) + "," +
        binanceSymbol("ETHUSDT", "ETH", "USDT", "SETTLING", "PERPETUAL", f) + "," +
        binanceSymbol("XAUUSDT", "XAU", "USDT", "TRADING", "TRADIFI_PERPETUAL", f) + "," +
        binanceSymbol("BTCDOMUSDT", "BTCDOM", "USDT", "TRADING", "PERPETUAL_DELIVERING", f) + "," +
        binanceSymbol("NOLOT", "NO", "USDT", "TRADING", "PERPETUAL",
                      R"([{"filterType":"PRICE_FILTER","tickSize":"0.1"}])") +
        "]}";
    c.bodies["/fapi/v1/ticker/24hr"] =
        R"([{"symbol":"BTCUSDT","lastPrice":"110","openPrice":"100","quoteVolume":"5000"},)"
        R"({"symbol":"BTCUSDT_250627","lastPrice":"1","openPrice":"0","quoteVolume":"10"}])";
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
    c.bodies["/api/v3/exchangeInfo?symbolStatus=TRADING&showPermissionSets=false"] =
        R"({"symbols":[)" +
        binanceSymbol("ETHBTC", "ETH", "BTC", "TRADING", nullptr, binanceFilters("0.00001", "0.0001", nullptr)) +
        "," +
        binanceSymbol("A_B", "A", "TRY", "TRADING", nullptr,
                      binanceFilters("0.01", "1", R"("minNotional":"10")")) +
        "," +
        binanceSymbol("BTCUSDT", "BTC", "USDT", "TRADING", nullptr,
                      binanceFilters("0.01", "0.00001", R"("minNotional":"x")")) +
        "]}";
    c.bodies["/api/v3/ticker/24hr?type=MINI"] =
        R"([{"symbol":"ETHBTC","lastPrice":"0.03","openPrice":"0.03","quoteVolume":"2"},)"
        R"({"symbol":"A_B","lastPrice":"1","openPrice":"1","quoteVolume":"7"},)"
        R"({"symbol":"BTCUSDT","lastPrice":"60000","openPrice":"60000","quoteVolume":"1"}])";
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
    noTickers.bodies["/api/v1/exchangeInfo"] =
        R"({"symbols":[)" +
        binanceSymbol("ASTERUSDT", "ASTER", "USDT", "TRADING", nullptr, binanceFilters("0.0001", "0.01", nullptr)) +
        "]}";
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
    c.bodies["/v5/market/tickers?category=spot"] =
        R"({"result":{"list":[{"symbol":"AUSDT","lastPrice":"2","turnover24h":"300","price24hPcnt":"0.05"}]}})";
    c.bodies["/v5/market/instruments-info?category=spot&limit=1000"] =
        bybitPage(bybitSpot("AUSDT", "1") + "," + bybitSpot("BUSDT", "0"), "p=2&x");
    c.bodies["/v5/market/instruments-info?category=spot&limit=1000&cursor=p%3D2%26x"] =
        bybitPage(bybitSpot("CUSDT", nullptr), "");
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
    const std::string perp =
        R"({"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","status":"Trading","contractType":"LinearPerpetual",)"
        R"("priceFilter":{"tickSize":"0.1"},"lotSizeFilter":{"qtyStep":"0.001","minNotionalValue":"5"}})";
    const std::string dated =
        R"({"symbol":"BTC-26JUN","baseCoin":"BTC","quoteCoin":"USDT","status":"Trading","contractType":"LinearFutures",)"
        R"("priceFilter":{"tickSize":"0.1"},"lotSizeFilter":{"qtyStep":"0.001"}})";
    c.bodies["/v5/market/instruments-info?category=linear&limit=1000"] = bybitPage(perp + "," + dated, "c");
    c.bodies["/v5/market/instruments-info?category=linear&limit=1000&cursor=c"] = bybitPage("", "c");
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
    c.bodies["/api/v5/market/tickers?instType=SWAP"] =
        R"({"code":"0","data":[{"instId":"BTC-USDT-SWAP","last":"100","open24h":"80","volCcy24h":"3"}]})";
    c.bodies["/api/v5/public/instruments?instType=SWAP"] =
        R"({"code":"0","data":[)"
        R"({"instId":"BTC-USDT-SWAP","state":"live","ctType":"linear","ctVal":"0.01","ctValCcy":"BTC","settleCcy":"USDT","tickSz":"0.1","lotSz":"1"},)"
        R"({"instId":"BTC-USD-SWAP","state":"live","ctType":"inverse","ctVal":"100","ctValCcy":"USD","settleCcy":"BTC","tickSz":"0.1","lotSz":"1"},)"
        R"({"instId":"ETH-USDT-SWAP","state":"suspend","ctType":"linear","ctVal":"0.1","ctValCcy":"ETH","settleCcy":"USDT","tickSz":"0.01","lotSz":"1"}]})";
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
    c.bodies["/api/v5/market/tickers?instType=SPOT"] =
        R"({"data":[{"instId":"ETH-BTC","last":"0.05","open24h":"0","volCcy24h":"4"},)"
        R"({"instId":"BTC-USDT","last":"50000","open24h":"50000","volCcy24h":"10"}]})";
    c.bodies["/api/v5/public/instruments?instType=SPOT"] =
        R"({"data":[{"instId":"ETH-BTC","state":"live","baseCcy":"ETH","quoteCcy":"BTC","tickSz":"0.00001","lotSz":"0.0001"},)"
        R"({"instId":"ZERO-USDT","state":"live","baseCcy":"ZERO","quoteCcy":"USDT","tickSz":"0","lotSz":"1"}]})";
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
