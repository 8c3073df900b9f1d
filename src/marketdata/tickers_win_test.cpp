// Tickers, mark prices and funding over WinHTTP against the local HTTPS test
// server (tests/servers/https_role.py): the exchange hosts reach it through
// the host map, and the server records the exact requests.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/market.h"
#include "marketdata/mark_prices.h"
#include "marketdata/tickers.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/http.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

Exch code(const char* c) {
    Exch e = -1;
    parseMarket(c, e);
    return e;
}

testsrv::Rule rule(const std::string& path, const std::string& body) {
    testsrv::Rule r;
    r.path = path;
    r.body = body;
    return r;
}

// The host map is set once before the first test and cleared after the last, so the redirection
// does not reach other suites in the process. Without the servers the port is 0, the suite setup
// does nothing and each test is skipped.
class PublicRest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (testsrv::httpsPort() == 0) return;
        dir = std::make_unique<TempDataDir>();
        const std::string to = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        // One line per host. Only these two lead to the local server, so a test of another
        // exchange has to add its host here.
        setHostMapText(std::string("www.okx.com") + to + "api-futures.kucoin.com" + to);
    }
    static void TearDownTestSuite() {
        setHostMapText("");
        // dir is still null when the setup returned early; reset does nothing then.
        dir.reset();
    }

protected:
    void SetUp() override {
        // A skip inside SetUp also keeps the test body from running.
        if (testsrv::httpsPort() == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
    }
    static std::unique_ptr<TempDataDir> dir;
};
std::unique_ptr<TempDataDir> PublicRest::dir;

}  // namespace

TEST_F(PublicRest, OkxSwapTickersOneRequestWithItsQuery) {
    // The rule names the path without its query; the full request with the query is compared
    // below.
    ASSERT_TRUE(testsrv::script({rule("/api/v5/market/tickers",
                                      R"({"data":[{"instId":"BTC-USDT-SWAP","last":"2","volCcy24h":"10","sodUtc0":"1.5"}]})")}));
    const Tickers24 got = loadTickers24h(code("OKF"), winGet, winPost);
    const auto reqs = testsrv::requests("/api/v5/market/tickers");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/v5/market/tickers?instType=SWAP");
    ASSERT_EQ(got.size(), 1u);
    const Tick24& t = got.at("BTC-USDT-SWAP");
    // 2, 20 (10 coins times 2) and 1.5 are exact in binary, so these comparisons need no
    // tolerance.
    EXPECT_EQ(t.last, 2);
    EXPECT_EQ(t.quoteVol, 20);
    EXPECT_EQ(t.utcOpen, 1.5);
}

TEST_F(PublicRest, KucoinMarkAndFundingOfOneContract) {
    // Mark price and funding come from two different paths, each with the contract symbol in it,
    // so each needs a rule.
    ASSERT_TRUE(testsrv::script({rule("/api/v1/mark-price/XBTUSDTM/current", R"({"data":{"value":60000.5}})"),
                                 rule("/api/v1/contracts/XBTUSDTM",
                                      R"({"data":{"fundingFeeRate":0.0001,"nextFundingRateDateTime":1700000000000}})")}));
    SymbolInfo s;
    s.market = code("KCF");
    s.symbol = "XBTUSDTM";
    EXPECT_EQ(loadMarkPrice(s, winGet, {}), 60000.5);
    double rate = NAN;
    int64_t next = 0;
    ASSERT_TRUE(loadFunding(s, winGet, {}, rate, next));
    EXPECT_EQ(rate, 0.0001);
    EXPECT_EQ(next, 1700000000000);
    // Asks by the leading part of the path; the check below then pins the contract and the ending.
    const auto marks = testsrv::requests("/api/v1/mark-price/");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].path, "/api/v1/mark-price/XBTUSDTM/current");
    const auto funds = testsrv::requests("/api/v1/contracts/XBTUSDTM");
    ASSERT_EQ(funds.size(), 1u);
    EXPECT_EQ(funds[0].path, "/api/v1/contracts/XBTUSDTM");
}
