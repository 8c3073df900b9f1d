// The screener end to end through WinHTTP against the scripted exchange:
// the public trade streams of 300 instruments of two markets and the HTX
// ticker poll feed the price store; on a fixed clock the screener step's
// scans raise a signal for the coin the exchange moves by 2 % and for the
// HTX coin whose ticker rose, and with no running screener every feed stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/screener/scan_store.h"
#include "features/screener/scr_history.h"
#include "features/screener/scr_step.h"
#include "features/screener/scr_template.h"
#include "ladder/panel.h"
#include "net/clock.h"
#include "net/hosts.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

constexpr std::int64_t t0 = 1700000000000;

// Tests pred before the deadline, so it runs at least once, then every 50 ms. The steady clock
// keeps the timeout independent of the fixed wall time. pred may have side effects, which
// stepUntil relies on.
bool waitUntil(const std::function<bool()>& pred, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

Exch code(const char* c) {
    Exch m = -1;
    parseMarket(c, m);
    return m;
}

// Names follow each market's style: F7USDT for the trade-stream markets, c3usdt for HXS. They must
// match the symbols in the scripted feeds and the keys the test asks for.
std::vector<SymbolInfo> rows(Exch m, const char* prefix, int n, const char* quote) {
    std::vector<SymbolInfo> out;
    for (int i = 0; i < n; ++i) {
        SymbolInfo s;
        s.market = m;
        s.base = std::string(prefix) + std::to_string(i);
        s.quote = quote;
        s.symbol = m == code("HXS") ? "c" + std::to_string(i) + "usdt" : s.base + quote;
        s.tick = 0.01;
        out.push_back(s);
    }
    return out;
}

// The wall time the hook returns. Atomic because feed threads can read the clock while the test
// moves it forward.
std::atomic<std::int64_t> wall{t0};

// Sets up the process-wide state the screener works on: host map, clock hook, market rows, store,
// templates and panels. The test then drives the screener by calling step itself, while the feeds
// run on their own threads, and TearDown stops them before it takes that state away.
class ScreenerFeeds : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips before dir is created; TearDown takes an empty dir as the sign that there is
        // nothing to undo.
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
        dir = std::make_unique<TempDataDir>();
        const std::string ws = " localhost:" + std::to_string(testsrv::envPort("VD_WS_PORT")) + "\n";
        const std::string rest = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        // The trade-stream markets' minute tickers go to the HTTPS role too,
        // which has no rule for them (an empty poll): nothing leaves the machine.
        setHostMapText(exchangeHost(bnf, HostRole::PublicStream) + ws + exchangeHost(bns, HostRole::PublicStream) +
                       ws + exchangeHost(hxs, HostRole::Rest) + rest + exchangeHost(bnf, HostRole::Rest) + rest +
                       exchangeHost(bns, HostRole::Rest) + rest);
        wall = t0;
        systemMsHook = [] { return wall.load(); };
        // 150 instruments in each of the two trade-stream markets make the 300 the test waits for.
        replaceMarketRows(bnf, rows(bnf, "F", 150, "USDT"));
        replaceMarketRows(bns, rows(bns, "S", 150, "USDT"));
        replaceMarketRows(hxs, rows(hxs, "C", 20, "USDT"));
        // The store lives for the whole process, so samples of an earlier test could otherwise
        // raise signals here.
        resetStore();
        scrStepState() = ScrStepState{};
        ScrTemplate t;
        t.name = "Шаблон 1";
        // A change of 1 % within one minute is enough, so the moves of 2 % and 4 % pass and steady
        // prices do not.
        t.thresholdPct = 1;
        t.windowMin = 1;
        t.markets = {bnf, bns, hxs};
        scrTemplates = {t};
        screener = panelCreate("");
        screener->kind = screenerPanel;
        screener->scrName = t.name;
    }
    void TearDown() override {
        if (!dir) return;
        // Switching the panel off stops nothing by itself; the feeds are let go in the step that
        // follows.
        if (screener) screener->scrOn = false;
        step();   // no running screener: every feed is let go
        // Waits until the feeds have ended before the rows, the store and the clock hook go, since
        // running feeds still use them.
        for (Exch m : {bnf, bns, hxs})
            EXPECT_TRUE(waitUntil([m] { return !scrMarketFeeds().running(m); })) << marketTable[m].code;
        testsrv::control(testsrv::wsControl(), "POST", "/tradefeed/reset", "{}");
        testsrv::reset();
        panelRegistry.clear();
        scrTemplates.clear();
        scrHistory.clear();
        for (Exch m : {bnf, bns, hxs}) replaceMarketRows(m, {});
        resetStore();
        systemMsHook = nullptr;
        setHostMapText("");
        dir.reset();
    }
    static void resetStore() {
        ScanStore& s = scanStore();
        // The lock is needed because feed threads may write to the store. Only the contents are
        // cleared, so event numbers go on from where they were.
        std::lock_guard lock(s.mu);
        s.instruments.clear();
        s.events.clear();
    }
    void step() {
        // The tick moves 200 ms per step however long the step really took, and apart from the
        // wall time, which stays put until the test changes it.
        tick += 200;
        ScrStepEnv e;
        e.tickMs = tick;
        e.wallMs = wall.load();
        // Just the three markets under test count as connected. Their rows were set by hand, so
        // the list callbacks have nothing to load.
        e.connectionOn = [this](Exch m) { return m == bnf || m == bns || m == hxs; };
        e.listLoaded = [](Exch) { return true; };
        e.ensureList = [](Exch) {};
        // Counts tones instead of playing them.
        e.playTone = [this](int) { ++tones; };
        e.journal = &journal;
        e.store = &scanStore();
        e.feeds = &scrMarketFeeds();
        screenerTick(e);
    }
    // Steps the screener until pred holds.
    bool stepUntil(const std::function<bool()>& pred) {
        // Each try runs one step and then tests pred, and the 50 ms pause between tries gives the
        // feed threads time to deliver.
        return waitUntil([&] {
            step();
            return pred();
        });
    }
    static std::size_t tradedInstruments() {
        ScanStore& s = scanStore();
        std::lock_guard lock(s.mu);
        std::size_t n = 0;
        // Counts only markets fed by trades, so the 20 HTX coins of the poll do not add to the
        // 300.
        for (const auto& [key, sym] : s.instruments) n += ScanStore::fedByTrades(sym.info.market) ? 1 : 0;
        return n;
    }
    static double newest(const std::string& key) { return scanStore().currentPrice(key); }

    const Exch bnf = code("BNF"), bns = code("BNS"), hxs = code("HXS");
    std::unique_ptr<TempDataDir> dir;
    Panel* screener = nullptr;
    Journal journal;
    std::uint64_t tick = 1000000;
    int tones = 0;
};

TEST_F(ScreenerFeeds, TradesOfTwoMarketsAndTheHtxPollRaiseSignals) {
    // Left open on purpose; the closing brackets are added once all 20 coins are in.
    std::string tickers = R"({"status":"ok","data":[)";
    for (int i = 0; i < 20; ++i) tickers += std::string(i ? "," : "") + R"({"symbol":"c)" + std::to_string(i) + R"(usdt","close":100,"vol":1000})";
    const std::string first = tickers + "]}";
    std::string risen = first;
    // Takes in symbol and price together, since every coin has the same price and only this one
    // may change.
    const std::string c3 = R"("c3usdt","close":100)";
    risen.replace(risen.find(c3), c3.size(), R"("c3usdt","close":104)");
    testsrv::Rule poll;
    poll.path = "/market/tickers";
    poll.body = first;
    ASSERT_TRUE(testsrv::reset());
    ASSERT_TRUE(testsrv::script({poll}));
    // Trades at a steady 100 every 250 ms, stamped with the fixed wall time so that they are as
    // recent as the screener's clock.
    ASSERT_FALSE(testsrv::control(testsrv::wsControl(), "POST", "/tradefeed",
                                  R"({"paths":["/market/stream","/stream"],"every_ms":250,"price":100,"time_ms":)" +
                                      std::to_string(t0) + "}")
                     .empty());

    // Every instrument of both markets trades; the HTX coins come with the poll.
    ASSERT_TRUE(stepUntil([] { return tradedInstruments() == 300; })) << tradedInstruments();
    // The price of 100 must be stored before the poll changes, or the rise would have no earlier
    // sample to be measured against.
    ASSERT_TRUE(stepUntil([this] { return newest("HXS:c3usdt") == 100; }));
    // Steady prices must raise nothing, so the signals below come from the moves alone.
    EXPECT_TRUE(screener->signals.empty());
    EXPECT_TRUE(journal.entries.empty());

    // Five seconds on, the exchange moves one coin by 2 % and the next poll
    // has the HTX coin 4 % up.
    wall = t0 + 5000;
    // The clock has to move first: a poll less than a second after the last sample would overwrite
    // the 100. Five seconds keep both samples, well inside the one-minute window.
    poll.body = risen;
    ASSERT_TRUE(testsrv::reset());
    ASSERT_TRUE(testsrv::script({poll}));
    // Stamped with the new wall time, in step with the clock the screener now sees.
    ASSERT_FALSE(testsrv::control(testsrv::wsControl(), "POST", "/tradefeed/move",
                                  R"({"symbol":"F7USDT","pct":2,"time_ms":)" + std::to_string(t0 + 5000) + "}")
                     .empty());
    ASSERT_TRUE(stepUntil([this] { return screener->signals.count("BNF:F7USDT") != 0; }));
    // From 100 to 102 is 2 %; the tolerance only covers floating-point rounding.
    EXPECT_NEAR(screener->signals["BNF:F7USDT"].changePct, 2, 1e-6);
    EXPECT_EQ(screener->signals["BNF:F7USDT"].info.base, "F7");
    // Waited for separately, because the poll and the trade stream deliver at their own pace.
    ASSERT_TRUE(stepUntil([this] { return screener->signals.count("HXS:c3usdt") != 0; }));
    EXPECT_NEAR(screener->signals["HXS:c3usdt"].changePct, 4, 1e-6);
    EXPECT_EQ(screener->signals.size(), 2u);   // nothing else moved
    // One history entry for each of the two signals, with no repeats while the steps went on.
    ASSERT_EQ(scrHistory.size(), 2u);
    // Asks for at least one tone and leaves open how many the two signals play.
    EXPECT_GE(tones, 1);
}

}  // namespace
