#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/market.h"
#include "marketdata/fetch_test_kit.h"
#include "marketdata/mark_prices.h"

namespace {

SymbolInfo row(const char* market, const std::string& symbol) {
    SymbolInfo s;
    s.market = marketByCode(market);
    s.symbol = symbol;
    return s;
}

struct OneCase {
    const char* market;
    const char* symbol;
    const char* host;
    const char* path;   // empty: no request at all
    const char* reply;
    double want;        // NaN: unknown
};

const OneCase markCases[] = {
    {"BNF", "BTCUSDT", "fapi.binance.com", "/fapi/v1/premiumIndex?symbol=BTCUSDT", R"({"markPrice":"60000.5"})",
     60000.5},
    {"BYF", "BTCUSDT", "api.bybit.com", "/v5/market/tickers?category=linear&symbol=BTCUSDT",
     R"({"result":{"list":[{"markPrice":"2"}]}})", 2},
    {"OKF", "BTC-USDT-SWAP", "www.okx.com", "/api/v5/public/mark-price?instType=SWAP&instId=BTC-USDT-SWAP",
     R"({"data":[{"markPx":"3"}]})", 3},
    {"BGF", "USDT-FUTURES:BTCUSDT", "api.bitget.com",
     "/api/v2/mix/market/symbol-price?symbol=BTCUSDT&productType=USDT-FUTURES", R"({"data":[{"markPrice":"4"}]})",
     4},
    {"BGF", "BTCUSDT", "", "", "", NAN},   // no product type: nothing asked
    {"GTF", "BTC_USDT", "api.gateio.ws", "/api/v4/futures/usdt/contracts/BTC_USDT", R"({"mark_price":"5"})", 5},
    {"MXF", "BTC_USDT", "contract.mexc.com", "/api/v1/contract/fair_price/BTC_USDT", R"({"data":{"fairPrice":6}})",
     6},
    {"BXF", "BTC-USDT", "open-api.bingx.com", "/openApi/swap/v2/quote/premiumIndex?symbol=BTC-USDT",
     R"({"data":{"markPrice":"7"}})", 7},
    {"KCF", "XBTUSDTM", "api-futures.kucoin.com", "/api/v1/mark-price/XBTUSDTM/current", R"({"data":{"value":8}})",
     8},
    {"ASF", "BTCUSDT", "fapi.asterdex.com", "/fapi/v1/premiumIndex?symbol=BTCUSDT", R"({"markPrice":"9"})", 9},
    {"LTF", "1", "mainnet.zklighter.elliot.ai", "/api/v1/orderBookDetails?market_id=1",
     R"({"order_book_details":[{"mark_price":"10"}]})", 10},
    {"HXF", "BTC-USDT", "", "", "", NAN},
    {"BNF", "ZEROUSDT", "fapi.binance.com", "/fapi/v1/premiumIndex?symbol=ZEROUSDT", R"({"markPrice":"0"})", NAN},
    {"BNF", "GONEUSDT", "fapi.binance.com", "/fapi/v1/premiumIndex?symbol=GONEUSDT", "", NAN},
    {"BNS", "BTCUSDT", "", "", "", NAN},   // spot markets have no mark price
};

struct FundCase {
    const char* market;
    const char* symbol;
    const char* host;
    const char* path;
    const char* reply;
    bool ok;
    double rate;
    int64_t next;
};

const FundCase fundCases[] = {
    {"BNF", "BTCUSDT", "fapi.binance.com", "/fapi/v1/premiumIndex?symbol=BTCUSDT",
     R"({"lastFundingRate":"0.0001","nextFundingTime":1700000000000})", true, 0.0001, 1700000000000},
    {"ASF", "BTCUSDT", "fapi.asterdex.com", "/fapi/v1/premiumIndex?symbol=BTCUSDT",
     R"({"lastFundingRate":"-0.0002","nextFundingTime":"1700000000001"})", true, -0.0002, 1700000000001},
    {"BYF", "BTCUSDT", "api.bybit.com", "/v5/market/tickers?category=linear&symbol=BTCUSDT",
     R"({"result":{"list":[{"fundingRate":"0.0003","nextFundingTime":"1700000000002"}]}})", true, 0.0003,
     1700000000002},
    {"OKF", "BTC-USDT-SWAP", "www.okx.com", "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP",
     R"({"data":[{"fundingRate":"0.0004","fundingTime":"1700000000003"}]})", true, 0.0004, 1700000000003},
    {"BGF", "USDC-FUTURES:BTCPERP", "api.bitget.com",
     "/api/v2/mix/market/current-fund-rate?symbol=BTCPERP&productType=USDC-FUTURES",
     R"({"data":[{"fundingRate":"0.0005","nextUpdate":"1700000000004"}]})", true, 0.0005, 1700000000004},
    {"BGF", "BTCPERP", "", "", "", false, NAN, 0},
    // Gate gives the next funding in seconds.
    {"GTF", "BTC_USDT", "api.gateio.ws", "/api/v4/futures/usdt/contracts/BTC_USDT",
     R"({"funding_rate":"0.0006","funding_next_apply":1700000000})", true, 0.0006, 1700000000000},
    {"MXF", "BTC_USDT", "contract.mexc.com", "/api/v1/contract/funding_rate/BTC_USDT",
     R"({"data":{"fundingRate":0.0007,"nextSettleTime":1700000000005}})", true, 0.0007, 1700000000005},
    {"BXF", "BTC-USDT", "open-api.bingx.com", "/openApi/swap/v2/quote/premiumIndex?symbol=BTC-USDT",
     R"({"data":{"lastFundingRate":"0.0008","nextFundingTime":1700000000006}})", true, 0.0008, 1700000000006},
    {"KCF", "XBTUSDTM", "api-futures.kucoin.com", "/api/v1/contracts/XBTUSDTM",
     R"({"data":{"fundingFeeRate":0.0009,"nextFundingRateDateTime":1700000000007}})", true, 0.0009, 1700000000007},
    // A rate without a next time is still a rate.
    {"BNF", "NEXTLESS", "fapi.binance.com", "/fapi/v1/premiumIndex?symbol=NEXTLESS", R"({"lastFundingRate":"0"})",
     true, 0, 0},
    {"BNF", "FAILED", "fapi.binance.com", "/fapi/v1/premiumIndex?symbol=FAILED", "", false, NAN, 0},
    {"LTF", "1", "", "", "", false, NAN, 0},
    {"HXF", "BTC-USDT", "", "", "", false, NAN, 0},
};

std::vector<std::string> expectedAsked(const char* path) {
    return *path ? std::vector<std::string>{path} : std::vector<std::string>{};
}

}  // namespace

TEST(MarkPrices, OneSymbolExactRequestAndValue) {
    for (const OneCase& c : markCases) {
        SCOPED_TRACE(std::string(c.market) + " " + c.symbol);
        FakeRest rest{{{c.path, c.reply}}};
        expectNear(loadMarkPrice(row(c.market, c.symbol), rest.get(), {}), c.want, "mark");
        EXPECT_EQ(rest.asked, expectedAsked(c.path));
        if (*c.path) {
            EXPECT_EQ(rest.hosts, std::vector<std::string>{c.host});
        }
    }
}

TEST(MarkPrices, FundingExactRequestRateAndNextTime) {
    for (const FundCase& c : fundCases) {
        SCOPED_TRACE(std::string(c.market) + " " + c.symbol);
        FakeRest rest{{{c.path, c.reply}}};
        double rate = 1;
        int64_t next = 1;
        EXPECT_EQ(loadFunding(row(c.market, c.symbol), rest.get(), {}, rate, next), c.ok);
        expectNear(rate, c.rate, "rate");
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(rest.asked, expectedAsked(c.path));
        if (*c.path) {
            EXPECT_EQ(rest.hosts, std::vector<std::string>{c.host});
        }
    }
}

TEST(MarkPrices, BulkSourcesPerMarket) {
    struct Case {
        const char* market;
        const char* host;
        const char* path;
        const char* reply;
    };
    const Case cases[] = {
        {"BNF", "fapi.binance.com", "/fapi/v1/premiumIndex",
         R"([{"symbol":"A","markPrice":"1"},{"symbol":"Z","markPrice":"0"},{"markPrice":"3"}])"},
        {"BYF", "api.bybit.com", "/v5/market/tickers?category=linear",
         R"({"result":{"list":[{"symbol":"A","markPrice":"1"},{"symbol":"Z"}]}})"},
        {"OKF", "www.okx.com", "/api/v5/public/mark-price?instType=SWAP",
         R"({"data":[{"instId":"A","markPx":"1"},{"instId":"Z","markPx":"-2"}]})"},
        {"GTF", "api.gateio.ws", "/api/v4/futures/usdt/tickers",
         R"([{"contract":"A","mark_price":"1"},{"contract":"Z","mark_price":"x"}])"},
        {"MXF", "contract.mexc.com", "/api/v1/contract/ticker",
         R"({"data":[{"symbol":"A","fairPrice":1},{"symbol":"Z","fairPrice":0}]})"},
        {"BXF", "open-api.bingx.com", "/openApi/swap/v2/quote/premiumIndex",
         R"({"data":[{"symbol":"A","markPrice":"1"},{"symbol":"Z"}]})"},
        {"ASF", "fapi.asterdex.com", "/fapi/v1/premiumIndex", R"([{"symbol":"A","markPrice":"1"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.market);
        FakeRest rest{{{c.path, c.reply}}};
        const auto got = loadMarkPrices(marketByCode(c.market), rest.get());
        EXPECT_EQ(rest.asked, std::vector<std::string>{c.path});
        EXPECT_EQ(rest.hosts, std::vector<std::string>{c.host});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.at("A"), 1);
    }
    for (const char* none : {"BGF", "KCF", "HLF", "LTF", "HXF", "BNS"}) {
        SCOPED_TRACE(none);
        FakeRest rest;
        EXPECT_TRUE(loadMarkPrices(marketByCode(none), rest.get()).empty());
        EXPECT_TRUE(rest.asked.empty());
    }
}

TEST(MarkPrices, HyperliquidTablesAndNextHour) {
    const std::string body = R"({"type":"metaAndAssetCtxs"})";
    FakeRest rest{{{body, R"([{"universe":[{"name":"BTC"},{"name":"ETH"},{"name":"SOL"},{"name":"DOGE"},
                                         {"name":"XRP"},{"name":"LONE"}]},
                            [{"markPx":"60000","funding":"0.0000125"},{"markPx":"0","funding":"0"},
                             {"funding":"-0.0001"},{"markPx":"x","funding":"x"},{"markPx":true,"funding":""}]])"}}};
    const HyperTable marks = hlMarkTable(rest.post());
    EXPECT_EQ(marks, (HyperTable{{"BTC", 60000}, {"XRP", 1}}));
    const HyperTable funds = hlFundTable(rest.post());
    EXPECT_EQ(funds, (HyperTable{{"BTC", 0.0000125}, {"ETH", 0}, {"SOL", -0.0001}}));
    EXPECT_EQ(rest.hosts, (std::vector<std::string>{"api.hyperliquid.xyz", "api.hyperliquid.xyz"}));
    EXPECT_EQ(rest.asked, (std::vector<std::string>{body, body}));

    FakeRest none;
    EXPECT_TRUE(hlMarkTable(none.post()).empty());
    EXPECT_TRUE(hlFundTable(none.post()).empty());
    none.asked.clear();

    EXPECT_EQ(loadMarkPrice(row("HLF", "BTC"), none.get(), marks), 60000);
    EXPECT_TRUE(std::isnan(loadMarkPrice(row("HLF", "ETH"), none.get(), marks)));
    double rate = 0;
    int64_t next = 0;
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(loadFunding(row("HLF", "ETH"), none.get(), funds, rate, next));
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(next % 3600000, 0);
    EXPECT_GT(next, now);
    EXPECT_LE(next, now + 3600000 + 60000);
    EXPECT_FALSE(loadFunding(row("HLF", "NOPE"), none.get(), funds, rate, next));
    EXPECT_TRUE(none.asked.empty());
}

namespace {

// The mark list of a test, restored empty afterwards.
struct Ladders {
    std::vector<std::shared_ptr<Market>> markets;
    explicit Ladders(const std::vector<SymbolInfo>& rows) {
        for (const SymbolInfo& s : rows) markets.push_back(std::make_shared<Market>(s));
        std::lock_guard lock(markList().mu);
        markList().markets = markets;
    }
    ~Ladders() {
        std::lock_guard lock(markList().mu);
        markList().markets.clear();
    }
};

struct Loop {
    FakeRest rest;
    MarkLoopState state;
    Loop() {
        state.get = rest.get();
        state.post = rest.post();
    }
    // The requests of the next pass.
    std::vector<std::string> pass() {
        rest.asked.clear();
        rest.hosts.clear();
        markPass(state);
        return rest.asked;
    }
};

using Paths = std::vector<std::string>;

}  // namespace

TEST(MarkLoop, FewSymbolsAskedAloneEveryPass) {
    Ladders ladders({row("BNF", "A"), row("BNF", "B")});
    Loop loop;
    loop.rest.replies = {{"/fapi/v1/premiumIndex?symbol=A", R"({"markPrice":"1","lastFundingRate":"0.01"})"},
                         {"/fapi/v1/premiumIndex?symbol=B", R"({"markPrice":"2"})"}};
    const Paths single = {"/fapi/v1/premiumIndex?symbol=A", "/fapi/v1/premiumIndex?symbol=B"};
    // Pass 1 reads funding too (the same request on this exchange).
    Paths first = single;
    first.insert(first.end(), single.begin(), single.end());
    EXPECT_EQ(loop.pass(), first);
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(loop.pass(), single) << "pass " << n;
    EXPECT_EQ(ladders.markets[0]->markPrice.load(), 1);
    EXPECT_EQ(ladders.markets[1]->markPrice.load(), 2);
    EXPECT_EQ(ladders.markets[0]->fundingRate.load(), 0.01);
    EXPECT_TRUE(std::isnan(ladders.markets[1]->fundingRate.load())) << "no rate, nothing stored";
}

TEST(MarkLoop, CrowdedExchangeInBulkEveryOtherPass) {
    Ladders ladders({row("BNF", "A"), row("BNF", "B"), row("BNF", "C")});
    Loop loop;
    loop.rest.replies = {{"/fapi/v1/premiumIndex", R"([{"symbol":"A","markPrice":"1"},{"symbol":"B","markPrice":"2"}])"},
                         {"/fapi/v1/premiumIndex?symbol=C", R"({"markPrice":"3"})"}};
    loop.pass();   // pass 1: funding only
    EXPECT_EQ(loop.pass(), (Paths{"/fapi/v1/premiumIndex", "/fapi/v1/premiumIndex?symbol=C"}));
    EXPECT_EQ(loop.pass(), Paths{});
    EXPECT_EQ(loop.pass(), (Paths{"/fapi/v1/premiumIndex", "/fapi/v1/premiumIndex?symbol=C"}));
    EXPECT_EQ(ladders.markets[0]->markPrice.load(), 1);
    EXPECT_EQ(ladders.markets[1]->markPrice.load(), 2);
    EXPECT_EQ(ladders.markets[2]->markPrice.load(), 3);
}

TEST(MarkLoop, CrowdedExchangeWithoutBulkSourceAskedAloneOnEvenPasses) {
    Ladders ladders({row("KCF", "A"), row("KCF", "B"), row("KCF", "C")});
    Loop loop;
    const Paths funding = {"/api/v1/contracts/A", "/api/v1/contracts/B", "/api/v1/contracts/C"};
    const Paths marks = {"/api/v1/mark-price/A/current", "/api/v1/mark-price/B/current",
                         "/api/v1/mark-price/C/current"};
    EXPECT_EQ(loop.pass(), funding);
    EXPECT_EQ(loop.pass(), marks);
    EXPECT_EQ(loop.pass(), Paths{});
    EXPECT_EQ(loop.pass(), marks);
}

TEST(MarkLoop, HyperliquidEveryFifthPassFundingEveryThirtieth) {
    Ladders ladders({row("HLF", "BTC")});
    Loop loop;
    const std::string body = R"({"type":"metaAndAssetCtxs"})";
    loop.rest.replies = {{body, R"([{"universe":[{"name":"BTC"}]},[{"markPx":"5","funding":"0.001"}]])"}};
    // Each table is one POST: marks on passes 1, 6, 11, ...; funding on 1, 31, 61.
    for (int n = 1; n <= 61; ++n) {
        const std::size_t want = (n % 5 == 1) + (n % 30 == 1);
        EXPECT_EQ(loop.pass().size(), want) << "pass " << n;
    }
    EXPECT_EQ(ladders.markets[0]->markPrice.load(), 5);
    EXPECT_EQ(ladders.markets[0]->fundingRate.load(), 0.001);
    EXPECT_EQ(ladders.markets[0]->nextFundingMs.load() % 3600000, 0);
}

TEST(MarkLoop, FailuresKeepOldValuesAndTheLoopGoesOn) {
    Ladders ladders({row("BYF", "A"), row("GTF", "B"), row("HXF", "C")});
    Loop loop;
    ladders.markets[0]->markPrice.store(7);
    int calls = 0;
    loop.state.get = [&](const std::string& host, const std::string& path) -> std::string {
        ++calls;
        if (path.find("category=linear") != std::string::npos) throw std::runtime_error("link lost");
        if (path == "/api/v4/futures/usdt/contracts/B") return R"({"mark_price":"2","funding_rate":"0.1"})";
        return {};
    };
    loop.pass();
    EXPECT_EQ(ladders.markets[0]->markPrice.load(), 7);
    EXPECT_EQ(ladders.markets[1]->markPrice.load(), 2);
    EXPECT_EQ(ladders.markets[1]->fundingRate.load(), 0.1);
    EXPECT_EQ(ladders.markets[1]->nextFundingMs.load(), 0);
    EXPECT_TRUE(std::isnan(ladders.markets[2]->markPrice.load())) << "no source for this market";
    EXPECT_EQ(calls, 4);
}

TEST(MarkLoop, EmptyListAsksNothingAndDoesNotCount) {
    Ladders ladders({});
    Loop loop;
    EXPECT_EQ(loop.pass(), Paths{});
    EXPECT_EQ(loop.state.pass, 0u);
}
