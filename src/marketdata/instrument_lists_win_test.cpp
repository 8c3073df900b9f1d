// The instrument lists of all the markets through the real transport (WinHTTP,
// the host map, the test CA) against the local HTTPS server, whose rules serve
// the canned list replies the fetchers' host tests use (tests/fixtures/lists).
// A first start loads every market's list by ensureList, as the program does,
// and writes the markets_ cache files; a second start, with fresh catalogue
// state and a server that serves no list, fills every market from them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "list_replies.h"
#include "marketdata/instrument_lists.h"
#include "net/exchanges.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "quick_limits.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

constexpr int waitMs = 60000;

bool waitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Exch marketOf(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// A row the market's list must hold; the values are those of the host tests.
struct RowCheck {
    const char* symbol;
    const char* base;
    const char* quote;
    double tick;
    double step;
    double vol;
};

struct MarketCase {
    const char* code;
    const char* set;  // reply set of tests/fixtures/lists
    size_t count;     // rows of the market
    std::vector<RowCheck> rows;
};

const std::vector<MarketCase>& marketCases() {
    static const std::vector<MarketCase> cases = {
        {"BNF", "binance_futures", 3, {{"BTCUSDT", "BTC", "USDT", 0.1, 0.001, 5000},
                                       {"BTCUSDT_250627", "BTC_250627", "USDT", 0.1, 0.001, 10}}},
        {"BNS", "binance_spot", 3, {{"ETHBTC", "ETH", "BTC", 0.00001, 0.0001, 120000},
                                    {"A_B", "A", "TRY", 0.01, 1, 7}}},
        {"BYF", "bybit_linear", 1, {{"BTCUSDT", "BTC", "USDT", 0.1, 0.001, 0}}},
        {"BYS", "bybit_spot", 3, {{"AUSDT", "B", "USDT", 0.01, 0.001, 300}, {"CUSDT", "B", "USDT", 0.01, 0.001, 0}}},
        {"HLF", "hyperliquid_futures", 4, {{"ETH", "ETH", "USDC", 0.1, 0.0001, 5000},
                                           {"flx:TSLA", "flx:TSLA", "USDH", 0.01, 0.01, 20}}},
        {"HLS", "hyperliquid_spot", 3, {{"@107", "HYPE", "USDC", 0.001, 0.01, 2000000},
                                        {"@5", "FOO", "HYPE", 0.00001, 1, 2550}}},
        {"OKF", "okx_swap", 1, {{"BTC-USDT-SWAP", "BTC", "USDT", 0.1, 0.01, 300}}},
        {"OKS", "okx_spot", 1, {{"ETH-BTC", "ETH", "BTC", 0.00001, 0.0001, 200000}}},
        {"BGF", "bitget_futures", 3, {{"USDT-FUTURES:BTCUSDT", "BTC", "USDT", 0.5, 0.001, 900000},
                                      {"USDC-FUTURES:BTCUSDT", "BTC", "USDC", 0.01, 0.0001, 7000}}},
        {"BGS", "bitget_spot", 2, {{"ETHBTC", "ETH", "BTC", 0.0001, 0.0001, 99}}},
        {"GTF", "gate_futures", 3, {{"BTC_USDT", "BTC", "USDT", 0.1, 0.0001, 123456},
                                    {"ODD", "ODD", "USDT", 0.01, 1, 50}}},
        {"GTS", "gate_spot", 3, {{"ETH_BTC", "ETH", "BTC", 0.00001, 0.001, 600000}}},
        {"MXF", "mexc_futures", 2, {{"BTC_USDT", "BTC", "USDT", 0.1, 0.0001, 5e8}}},
        {"MXS", "mexc_spot", 2, {{"ETHBTC", "ETH", "BTC", 0.000001, 0.0001, 600000}}},
        {"BXF", "bingx_futures", 2, {{"NCSKGME-USDT", "NCSKGME", "USDT", 0.001, 0.01, 0}}},
        {"BXS", "bingx_spot", 3, {{"ETH-BTC", "ETH", "BTC", 0.000001, 0.001, 600000},
                                  {"ODD", "ODD", "", 0.0001, 0.0001, 4}}},
        {"KCF", "kucoin_futures", 2, {{"XBTUSDTM", "BTC", "USDT", 0.1, 0.001, 1.5e8}}},
        {"KCS", "kucoin_spot", 3, {{"FOO-USDC", "FOO", "USDC", 0.0001, 0.0001, 7}}},
        // Aster's futures answer as Binance's do, on a host of their own.
        {"ASF", "binance_futures", 3, {{"BTCUSDT", "BTC", "USDT", 0.1, 0.001, 5000}}},
        // No ticker rule: the instruments come without prices.
        {"ASS", "aster_spot", 1, {{"ASTERUSDT", "ASTER", "USDT", 0.0001, 0.01, 0}}},
        {"LTF", "lighter", 3, {{"1", "BTC", "USDC", 0.1, 0.00001, 1e7}}},
        {"LTS", "lighter", 1, {{"2048", "ETH", "USDC", 0.01, 0.0001, 500}}},
        {"KRS", "kraken", 4, {{"XDGEUR", "DOGE", "EUR", 1e-7, 1e-8, 1100}}},
        {"HXF", "htx_futures", 2, {{"BTC-USDT", "BTC", "USDT", 0.1, 0.001, 7000000}}},
        {"HXS", "htx_spot", 2, {{"ethbtc", "ETH", "BTC", 0.000001, 0.0001, 600000}}},
        {"PLS", "poloniex", 3, {{"TRX_USDC", "TRX", "USDC", 0.0001, 0.0001, 50}}},
    };
    return cases;
}

// The HTTPS role's rules for a reply set: the path, its query exactly (a
// trailing "=" any value of the last field), a POST's body exactly.
std::vector<testsrv::Rule> rulesOf(const std::string& set) {
    std::vector<testsrv::Rule> rules;
    for (const testlists::CannedReply& r : testlists::listReplies(set)) {
        testsrv::Rule rule;
        rule.method = r.method;
        const size_t q = r.path.find('?');
        rule.path = r.path.substr(0, q);
        const std::string query = q == std::string::npos ? std::string() : r.path.substr(q + 1);
        if (!query.empty() && query.back() == '=')
            rule.queryPrefix = query;
        else
            rule.query = query;
        if (r.method == "POST") rule.requestBody = r.body;
        rule.body = r.reply;
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<SymbolInfo> catalogueRows(Exch m) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    std::vector<SymbolInfo> out;
    for (const SymbolInfo& s : c.rows)
        if (s.market == m) out.push_back(s);
    return out;
}

const SymbolInfo* rowOf(const std::vector<SymbolInfo>& rows, const std::string& symbol) {
    for (const SymbolInfo& s : rows)
        if (s.symbol == symbol) return &s;
    return nullptr;
}

void expectCase(const MarketCase& c, const std::vector<SymbolInfo>& rows) {
    const Exch m = marketOf(c.code);
    EXPECT_EQ(rows.size(), c.count);
    EXPECT_EQ(listCount[m].load(), static_cast<int32_t>(c.count));
    EXPECT_TRUE(listLoaded[m].load());
    for (const RowCheck& w : c.rows) {
        SCOPED_TRACE(w.symbol);
        const SymbolInfo* s = rowOf(rows, w.symbol);
        ASSERT_NE(s, nullptr) << "row missing";
        EXPECT_EQ(s->base, w.base);
        EXPECT_EQ(s->quote, w.quote);
        EXPECT_NEAR(s->tick, w.tick, w.tick * 1e-12);
        EXPECT_NEAR(s->step, w.step, w.step * 1e-12);
        EXPECT_NEAR(s->volume24h, w.vol, w.vol * 1e-12);
    }
}

// Every field the cache file keeps.
void expectSameRows(const std::vector<SymbolInfo>& got, const std::vector<SymbolInfo>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (const SymbolInfo& w : want) {
        SCOPED_TRACE(w.symbol);
        const SymbolInfo* s = rowOf(got, w.symbol);
        ASSERT_NE(s, nullptr) << "row missing";
        EXPECT_EQ(s->market, w.market);
        EXPECT_EQ(s->base, w.base);
        EXPECT_EQ(s->quote, w.quote);
        EXPECT_EQ(s->tick, w.tick);
        EXPECT_EQ(s->step, w.step);
        EXPECT_EQ(s->minValue, w.minValue);
        EXPECT_EQ(s->lastPrice, w.lastPrice);
        EXPECT_EQ(s->volume24h, w.volume24h);
        EXPECT_EQ(s->multiplier, w.multiplier);
        EXPECT_EQ(s->sigDigits, w.sigDigits);
        EXPECT_EQ(s->maxDecimals, w.maxDecimals);
        EXPECT_EQ(s->st, w.st);
        EXPECT_EQ(s->minQty, w.minQty);
        EXPECT_EQ(s->status, w.status);
    }
}

// A program start as far as the lists go: no list loaded or running, an empty catalogue.
void freshListState() {
    for (int m = 0; m < marketCount; ++m) {
        listBusy[m].exchange(false);
        listLoaded[m].exchange(false);
        listCount[m].exchange(0);
        listAnnounced[m].exchange(false);
    }
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    c.rows.clear();
    ++c.gen;
}

std::string fileText(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class InstrumentListsWin : public ::testing::Test {
protected:
    // Kraken's public budget is one request a second: its lists go at once here.
    QuickLimits quickLimits;
    void SetUp() override {
        if (testsrv::httpsPort() == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        dir = std::make_unique<TempDataDir>();
        // Every host of every market goes to the local server.
        std::set<std::string> hosts;
        for (int m = 0; m < marketCount; ++m)
            for (int r = 0; r < hostRoleCount; ++r) {
                const std::string h = exchangeHost(m, static_cast<HostRole>(r));
                if (!h.empty()) hosts.insert(h);
            }
        std::string text;
        for (const std::string& h : hosts) text += h + " localhost:" + std::to_string(testsrv::httpsPort()) + "\r\n";
        std::ofstream(dir->fs() / "hosts.txt", std::ios::binary) << text;
        reloadHostMap();
        // A failed attempt goes straight on to the next; the rest is the program's own.
        ListDeps d;
        d.sleepMs = [](int32_t) {};
        setListDeps(d);
        // A list thread an earlier test started must not finish into this one.
        for (int m = 0; m < marketCount; ++m) ASSERT_TRUE(waitUntil([m] { return !listBusy[m].load(); }));
        freshListState();
        // The request budgets the earlier tests of this program used up.
        HostLimits::instance().forgetAll();
        ASSERT_TRUE(testsrv::reset());
    }
    void TearDown() override {
        if (!dir) return;
        for (int m = 0; m < marketCount; ++m) waitUntil([m] { return !listBusy[m].load(); });
        resetListDeps();
        freshListState();
        setHostMapText("");
        testsrv::reset();
        dir.reset();
    }
    std::filesystem::path cacheFile(const char* code) const {
        return dir->fs() / (std::string("markets_") + code + ".txt");
    }

    std::unique_ptr<TempDataDir> dir;
};

// Markets go one at a time: several exchanges' lists share request paths,
// and every exchange host reaches the one local server.
TEST_F(InstrumentListsWin, EveryMarketFillsTheCatalogueWritesItsCacheAndASecondStartReadsIt) {
    ASSERT_EQ(marketCases().size(), static_cast<size_t>(marketCount));
    std::map<Exch, std::vector<SymbolInfo>> first;
    std::map<Exch, std::string> files;
    std::map<std::string, std::vector<testsrv::Request>> asked;
    for (const MarketCase& c : marketCases()) {
        SCOPED_TRACE(c.code);
        const Exch m = marketOf(c.code);
        ASSERT_GE(m, 0);
        ASSERT_TRUE(testsrv::reset());
        ASSERT_TRUE(testsrv::script(rulesOf(c.set)));
        ensureList(m, false, false);
        ASSERT_TRUE(waitUntil([m] { return listLoaded[m].load() && !listBusy[m].load(); }));
        const std::vector<SymbolInfo> rows = catalogueRows(m);
        expectCase(c, rows);
        EXPECT_TRUE(takeListAnnouncement(m));
        EXPECT_EQ(listStatusText(m), "Подключено — " + std::to_string(c.count) + " монет");

        // The cache file: one CR LF line per row, read back as the same rows.
        files[m] = fileText(cacheFile(c.code));
        EXPECT_EQ(files[m], marketsFileText(marketsFileLoad(m)));
        expectSameRows(marketsFileLoad(m), rows);
        first[m] = rows;
        asked[c.code] = testsrv::requests();
    }

    // The requests as the fetchers send them: paged queries with the encoded
    // cursor, POST bodies, a time-stamped query.
    struct Sent {
        const char* code;
        std::vector<std::string> lines;  // method, path with query, body
    };
    const Sent sent[] = {
        {"BYS",
         {"GET /v5/market/tickers?category=spot ", "GET /v5/market/instruments-info?category=spot&limit=1000 ",
          "GET /v5/market/instruments-info?category=spot&limit=1000&cursor=p%3D2%26x "}},
        {"HLF",
         {R"(POST /info {"type":"metaAndAssetCtxs"})", R"(POST /info {"type":"perpDexs"})",
          R"(POST /info {"type":"metaAndAssetCtxs","dex":"xyz"})",
          R"(POST /info {"type":"metaAndAssetCtxs","dex":"flx"})",
          R"(POST /info {"type":"spotMeta"})"}},
        {"BGF",
         {"GET /api/v2/mix/market/tickers?productType=USDT-FUTURES ",
          "GET /api/v2/mix/market/contracts?productType=USDT-FUTURES ",
          "GET /api/v2/mix/market/tickers?productType=USDC-FUTURES ",
          "GET /api/v2/mix/market/contracts?productType=USDC-FUTURES "}},
        {"BNS",
         {"GET /api/v3/exchangeInfo?symbolStatus=TRADING&showPermissionSets=false ",
          "GET /api/v3/ticker/24hr?type=MINI "}},
    };
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.code);
        std::multiset<std::string> got;
        for (const testsrv::Request& r : asked[s.code]) got.insert(r.method + " " + r.path + " " + r.body);
        EXPECT_EQ(got, std::multiset<std::string>(s.lines.begin(), s.lines.end()));
    }
    {
        // BingX spot: the ticker query carries the time in milliseconds.
        int stamped = 0;
        for (const testsrv::Request& r : asked["BXS"]) {
            const std::string head = "/openApi/spot/v1/ticker/24hr?timestamp=";
            if (r.path.rfind(head, 0) != 0) continue;
            ++stamped;
            const std::string digits = r.path.substr(head.size());
            EXPECT_FALSE(digits.empty());
            EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << r.path;
        }
        EXPECT_EQ(stamped, 1);
    }

    // Second start: the server serves no list at all; every market at once.
    freshListState();
    ASSERT_TRUE(testsrv::reset());
    for (int m = 0; m < marketCount; ++m) ensureList(m, false, true);
    for (int m = 0; m < marketCount; ++m)
        ASSERT_TRUE(waitUntil([m] { return listLoaded[m].load() && !listBusy[m].load(); })) << marketTable[m].code;
    for (const MarketCase& c : marketCases()) {
        SCOPED_TRACE(c.code);
        const Exch m = marketOf(c.code);
        const std::vector<SymbolInfo> rows = catalogueRows(m);
        expectCase(c, rows);
        expectSameRows(rows, first[m]);
        EXPECT_EQ(fileText(cacheFile(c.code)), files[m]) << "a failed load leaves the cache file alone";
    }
    // The lists were asked for, and refused, before the caches stood in.
    EXPECT_FALSE(testsrv::requests("/fapi/v1/exchangeInfo").empty());
    EXPECT_FALSE(testsrv::requests("/info").empty());
}

}  // namespace
