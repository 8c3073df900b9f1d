#include "marketdata/instrument_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/data_folder.h"
#include "temp_data_dir.h"

namespace {

Exch code(const char* c) {
    Exch e = -1;
    parseMarket(c, e);
    return e;
}

SymbolInfo row(Exch m, const std::string& symbol, double vol) {
    SymbolInfo s;
    s.market = m;
    s.symbol = symbol;
    s.base = symbol.substr(0, 3);
    s.quote = "USDT";
    s.volume24h = vol;
    return s;
}

std::vector<std::string> symbolsOf(Exch m) {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lk(c.mu);
    std::vector<std::string> out;
    for (const SymbolInfo& s : c.rows)
        if (s.market == m) out.push_back(s.symbol);
    return out;
}

void writeCache(Exch m, const std::vector<SymbolInfo>& rows) {
    ASSERT_TRUE(writeFileAtomic(marketsFilePath(m), marketsFileText(rows)));
}

// Fresh flags, an empty catalogue and list threads run by the test itself:
// each started thread body is queued and run by runQueued.
class ListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        {
            SymbolCatalogue& c = symbolCatalogue();
            std::lock_guard lk(c.mu);
            savedRows = c.rows;
        }
        clearState();
        ListDeps d;
        d.get = [](const std::string&, const std::string&) { return std::string(); };
        d.post = [](const std::string&, const std::string&, const std::string&) { return std::string(); };
        d.sleepMs = [this](int32_t ms) { sleeps.push_back(ms); };
        d.load = [this](Exch m, const ProtoGet&, const ProtoPost&) {
            ++loads;
            if (onLoad) onLoad(m);
            return reply;
        };
        d.spawn = [this](std::function<void()> body) { queued.push_back(std::move(body)); };
        setListDeps(std::move(d));
    }
    void TearDown() override {
        resetListDeps();
        clearState();
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lk(c.mu);
        c.rows = std::move(savedRows);
        ++c.gen;
    }
    static void clearState() {
        for (int i = 0; i < marketCount; ++i) {
            listBusy[i] = false;
            listLoaded[i] = false;
            listCount[i] = 0;
            listAnnounced[i] = false;
        }
        listsChanged = false;
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lk(c.mu);
        c.rows.clear();
        ++c.gen;
    }
    void runQueued() {
        auto bodies = std::move(queued);
        queued.clear();
        for (auto& b : bodies) b();
    }

    TempDataDir dir;
    std::vector<SymbolInfo> savedRows;
    std::vector<std::function<void()>> queued;
    std::vector<int32_t> sleeps;
    int loads = 0;
    ListFetch reply;
    std::function<void(Exch)> onLoad;
    const Exch bnf = code("BNF");
    const Exch bys = code("BYS");
};

}  // namespace

TEST(MarketsFile, LineHoldsFourteenTabFieldsWithSeventeenDigits) {
    SymbolInfo s;
    s.symbol = "ABCUSDT";
    s.base = "";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.01;
    s.minValue = 5;
    s.lastPrice = 1e-7;
    s.volume24h = 123456789012345678.0;
    s.multiplier = 1;
    s.sigDigits = true;
    s.maxDecimals = 8;
    s.st = true;
    s.minQty = 0.5;
    EXPECT_EQ(marketsFileText({s}),
              "ABCUSDT\t\tUSDT\t0.10000000000000001\t0.01\t5\t9.9999999999999995e-08\t1.2345678901234568e+17"
              "\t1\t1\t8\t1\t0.5\t-\r\n");
}

TEST(MarketsFile, LinesReadAsTheTableSays) {
    struct Case {
        const char* line;
        bool kept;
        bool st;
        double minQty;
        const char* tag;
    };
    const Case cases[] = {
        {"A\tB\tC\t0.1\t1\t5\t2\t3\t1\t0\t4", true, false, 0, ""},                      // 11 fields
        {"A\tB\tC\t0.1\t1\t5\t2\t3\t1\t0", false, false, 0, ""},                         // 10 fields
        {"A\tB\tC\t0\t1\t5\t2\t3\t1\t0\t4\t1\t2\tCO", false, false, 0, ""},              // tick 0
        {"A\tB\tC\t0.1\tx\t5\t2\t3\t1\t0\t4\t1\t2\tCO", false, false, 0, ""},            // step not a number
        {"A\tB\tC\t0.1\t1\t5\t2\t3\t1\t0\t4\t1\t2\t-", true, true, 2, ""},                // "-" tag
        {"A\tB\tC\t0.1\t1\t5\t2\t3\t1\t0\t4\t1\t2\tCO", true, true, 2, "CO"},
        {"A\tB\tC\t0.1\t1\t5\t2\t3\t1\t0\t4\ttrue\t2.5kg\tLO", true, false, 2.5, "LO"},  // only "1" is true
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SymbolInfo s;
        ASSERT_EQ(readMarketsLine(c.line, 7, s), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(s.market, 7);
        EXPECT_EQ(s.st, c.st);
        EXPECT_EQ(s.minQty, c.minQty);
        EXPECT_EQ(s.status, c.tag);
        EXPECT_EQ(s.maxDecimals, 4);
        EXPECT_TRUE(std::isnan(s.change24h));
    }
}

TEST(MarketsFile, RoundTripKeepsEmptyBaseAndDropsCarriageReturns) {
    TempDataDir dir;
    SymbolInfo a;
    a.market = 3;
    a.symbol = "X1";
    a.base = "";
    a.quote = "EUR";
    a.tick = 0.25;
    a.step = 3;
    a.status = "";
    a.change24h = 4;
    SymbolInfo b = a;
    b.symbol = "X2";
    b.base = "ДОГ";   // UTF-8 bytes as they are
    b.status = "MT";
    writeCache(3, {a, b});
    const std::vector<SymbolInfo> got = marketsFileLoad(3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].base, "");
    EXPECT_EQ(got[0].quote, "EUR");
    EXPECT_EQ(got[0].tick, 0.25);
    EXPECT_EQ(got[0].step, 3);
    EXPECT_EQ(got[0].status, "");
    EXPECT_TRUE(std::isnan(got[0].change24h));
    EXPECT_EQ(got[1].base, "ДОГ");
    EXPECT_EQ(got[1].status, "MT");
    EXPECT_TRUE(marketsFileLoad(4).empty());   // absent file
}

TEST(MarketsFile, PathNamesTheMarketCode) {
    TempDataDir dir;
    EXPECT_EQ(marketsFilePath(code("KRS")), dir.path() + L"\\markets_KRS.txt");
}

TEST_F(ListFixture, TwoCallsStartOneThreadAndForceDoesNotOverrideIt) {
    ensureList(bnf, false, false);
    ensureList(bnf, false, false);
    ensureList(bnf, true, false);
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_TRUE(listBusy[bnf]);
    reply = {true, {row(bnf, "BTCUSDT", 5)}};
    runQueued();
    EXPECT_FALSE(listBusy[bnf]);
    EXPECT_TRUE(listLoaded[bnf]);
    EXPECT_EQ(loads, 1);
}

TEST_F(ListFixture, LoadedMarketNeedsForceAndQuietKeepsTheAnnouncement) {
    reply = {true, {row(bnf, "BTCUSDT", 5)}};
    ensureList(bnf, true, false);
    runQueued();
    EXPECT_TRUE(takeListAnnouncement(bnf));
    EXPECT_FALSE(takeListAnnouncement(bnf));

    ensureList(bnf, false, false);   // loaded, not forced: nothing at all
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(listAnnounced[bnf]);

    ensureList(bnf, true, true);     // refetch without a second announcement
    runQueued();
    EXPECT_EQ(loads, 2);
    EXPECT_FALSE(takeListAnnouncement(bnf));

    ensureList(bnf, true, false);
    EXPECT_FALSE(listAnnounced[bnf]);
    runQueued();
    EXPECT_TRUE(takeListAnnouncement(bnf));
}

TEST_F(ListFixture, EveryFetchFailingWithoutCacheEndsLoadedWithNoRowsAndNoFile) {
    onLoad = [this](Exch m) { EXPECT_FALSE(listLoaded[m]); };
    ensureList(bnf, true, false);
    runQueued();
    EXPECT_EQ(loads, listFetchAttempts);
    EXPECT_EQ(sleeps, (std::vector<int32_t>{2000, 2000, 2000}));
    EXPECT_TRUE(listLoaded[bnf]);
    EXPECT_EQ(listCount[bnf], 0);
    EXPECT_TRUE(listsChanged);
    EXPECT_EQ(listStatusText(bnf), "нет связи");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(marketsFilePath(bnf))));
}

TEST_F(ListFixture, CacheIsAnnouncedFirstAndStaysWhenEveryFetchFails) {
    SymbolInfo cached = row(bnf, "ETHUSDT", 2);
    writeCache(bnf, {cached, row(bnf, "BTCUSDT", 9)});
    symbolCatalogue().rows.push_back(row(bys, "SOLUSDT", 5));
    onLoad = [](Exch m) {
        EXPECT_TRUE(listLoaded[m]);
        EXPECT_EQ(listCount[m], 2);
        EXPECT_TRUE(listsChanged);
    };
    ensureList(bnf, true, false);
    runQueued();
    EXPECT_EQ(symbolsOf(bnf), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(symbolsOf(bys), (std::vector<std::string>{"SOLUSDT"}));
    EXPECT_EQ(listCount[bnf], 2);
    EXPECT_EQ(listStatusText(bnf), "Подключено — 2 монет");
}

TEST_F(ListFixture, PartialFetchKeepsTheOldRowsAndTheCacheFile) {
    writeCache(bnf, {row(bnf, "AAAUSDT", 1), row(bnf, "BBBUSDT", 2)});
    const std::string before = readFile(marketsFilePath(bnf));
    reply = {false, {row(bnf, "AAAUSDT", 1)}};   // a later page failed
    ensureList(bnf, true, false);
    runQueued();
    EXPECT_EQ(loads, listFetchAttempts);
    EXPECT_EQ(symbolsOf(bnf), (std::vector<std::string>{"BBBUSDT", "AAAUSDT"}));
    EXPECT_EQ(listCount[bnf], 2);
    EXPECT_EQ(readFile(marketsFilePath(bnf)), before);
}

TEST_F(ListFixture, FetchedListReplacesRowsAndRewritesTheCacheAtomically) {
    writeCache(bnf, {row(bnf, "OLDUSDT", 1), row(bnf, "BTCUSDT", 2)});
    symbolCatalogue().rows.push_back(row(bys, "SOLUSDT", 5));
    reply = {true, {row(bnf, "BTCUSDT", 10), row(bnf, "ETHUSDT", 1)}};
    std::vector<std::string> steps;
    atomicWriteStepHook = [&steps](const char* step) { steps.push_back(step); };
    ensureList(bnf, true, false);
    runQueued();
    atomicWriteStepHook = nullptr;
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(symbolsOf(bnf), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(symbolsOf(bys), (std::vector<std::string>{"SOLUSDT"}));
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lk(c.mu);
        ASSERT_EQ(c.rows.size(), 3u);
        EXPECT_EQ(c.rows[0].symbol, "BTCUSDT");   // sorted by volume, largest first
        EXPECT_EQ(c.rows[1].symbol, "SOLUSDT");
    }
    EXPECT_EQ(listCount[bnf], 2);
    EXPECT_NE(std::find(steps.begin(), steps.end(), std::string("replaced")), steps.end());
    const std::vector<SymbolInfo> file = marketsFileLoad(bnf);
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].symbol, "BTCUSDT");
    EXPECT_EQ(file[1].symbol, "ETHUSDT");
}

TEST_F(ListFixture, SecondFetchSkipsTheCacheAndEmptyOkListIsAFailure) {
    reply = {true, {row(bnf, "BTCUSDT", 10)}};
    ensureList(bnf, true, false);
    runQueued();
    writeCache(bnf, {row(bnf, "ZZZUSDT", 1)});   // read once per run only
    reply = {true, {}};
    ensureList(bnf, true, false);
    runQueued();
    EXPECT_EQ(symbolsOf(bnf), (std::vector<std::string>{"BTCUSDT"}));
    EXPECT_EQ(sleeps.size(), 3u);
}

TEST_F(ListFixture, EscapedExceptionFreesTheMarket) {
    onLoad = [](Exch) { throw std::runtime_error("boom"); };
    ensureList(bnf, true, false);
    runQueued();
    EXPECT_FALSE(listBusy[bnf]);
}

TEST(LoadInstruments, UnknownMarketFailsAndKnownOnesReachTheirExchange) {
    std::vector<std::string> paths;
    const ProtoGet get = [&paths](const std::string&, const std::string& path) {
        paths.push_back(path);
        return std::string();
    };
    const ProtoPost post = [](const std::string&, const std::string&, const std::string&) { return std::string(); };
    EXPECT_FALSE(loadInstruments(26, get, post).ok);
    EXPECT_FALSE(loadInstruments(-1, get, post).ok);
    EXPECT_TRUE(paths.empty());
    struct Case {
        const char* market;
        const char* firstPath;
    };
    const Case cases[] = {
        {"BNF", "/fapi/v1/exchangeInfo"},
        {"BNS", "/api/v3/exchangeInfo?symbolStatus=TRADING&showPermissionSets=false"},
        {"ASF", "/fapi/v1/exchangeInfo"},
        {"ASS", "/api/v1/exchangeInfo"},
        {"BYS", "/v5/market/tickers?category=spot"},
        {"OKF", "/api/v5/market/tickers?instType=SWAP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.market);
        paths.clear();
        EXPECT_FALSE(loadInstruments(code(c.market), get, post).ok);
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths[0], c.firstPath);
    }
}
