// The PnL reads and the limit-order read against the scripted private
// exchange over WinHTTP, with the real connectors of Binance (futures and
// spot), Bybit (a unified wallet) and Kraken spot: the snapshot and
// finsnap.txt, the day's capitals, an order of a symbol no panel shows, and
// an exchange that asked for fewer requests shown from its last read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "accounts/live_acc.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/json.h"
#include "core/texts.h"
#include "features/fin/fin_read.h"
#include "features/limits/limits.h"
#include "listed_market.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"
#include "reads_venue.h"
#include "rest_venue.h"
#include "temp_data_dir.h"
#include "test_servers.h"
#include "venues/binance_live.h"
#include "venues/bybit_live.h"
#include "venues/exchange_keys.h"
#include "venues/kraken_live.h"
#include "wait_until.h"

namespace {

// SetUp gives each secret both to the scripted exchange and to the connector that signs for the
// same account, so the two sides have to share these constants.
constexpr const char* binanceSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";
constexpr const char* bybitSecret = "bybit-test-secret-0123456789";
constexpr const char* krakenSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

// Members are built in declaration order and destroyed in reverse. That matters for book, whose
// path comes from dir, and for live, which is built on acc and so has to go before it.
class FinReadWire : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = testsrv::privatePort();
        // A skip leaves SetUp here, but GoogleTest still calls TearDown, which therefore tests the
        // port itself before it undoes anything.
        if (port == 0) GTEST_SKIP() << "local test servers not running (run under the harness)";
        std::string map;
        // Builds one line per host, such as "api.kraken.com localhost:8080" for port 8080. The
        // four names lead to one local server, so requests are told apart by account name.
        for (const char* host : {"fapi.binance.com", "api.binance.com", "api.bybit.com", "api.kraken.com"})
            map += std::string(host) + " localhost:" + std::to_string(port) + "\n";
        setHostMapText(map);
        restHook = httpCall;
        // The limits belong to one instance shared by the whole process. They are dropped here and
        // again in TearDown, so a pause left by one test cannot silence an exchange in the next.
        HostLimits::instance().forgetAll();
        clockOffsetMs = 0;
        clockRetryAt = 0;
        clockCheckedAt = systemNowMs();
        // New names for each test keep requestsOf and the account filter of the refusal rules from
        // picking up another test's traffic.
        bn = freshAccountName();
        by = freshAccountName();
        kr = freshAccountName();
        // Only this account gets a position and an order. The tests rely on that: order 501 has to
        // be the single row of the limit list, and 5000 the capital booked for BNF.
        ASSERT_TRUE(testsrv::privateAccount(
            bn, 5000,
            std::string("\"secret\":\"") + binanceSecret +
                "\",\"positions\":[{\"symbol\":\"BTCUSDT\",\"qty\":\"0.5\",\"entry\":\"60000\"}],"
                "\"orders\":[{\"symbol\":\"BTCUSDT\",\"side\":\"BUY\",\"price\":\"59000\",\"qty\":\"0.01\","
                "\"reduceOnly\":false,\"id\":\"501\",\"clientId\":\"c501\"}]"));
        ASSERT_TRUE(testsrv::privateAccount(by, 3000, std::string("\"secret\":\"") + bybitSecret + "\""));
        ASSERT_TRUE(testsrv::privateAccount(kr, 1000, std::string("\"secret\":\"") + krakenSecret + "\""));
        // Kraken's coins are set by a separate control request. The asset goes in as XXBT, and the
        // first test expects the balance back under the name BTC.
        ASSERT_EQ(testsrv::control(testsrv::privateControl(), "POST", "/kraken",
                                   "{\"account\":\"" + kr + "\",\"assets\":{\"XXBT\":\"0.5\"}}"),
                  "{\"ok\": true}");
        // The maker ignores the key store and passes the constants above. It captures the fixture,
        // so it reads the account names and krakenAhead at the time of the call.
        acc.venueMaker = [this](const KeySpec& row, KeyStore&) -> std::unique_ptr<Venue> {
            if (row.prefix == "BINANCE") return std::make_unique<BinanceLive>(bn, binanceSecret, false);
            if (row.prefix == "BYBIT") return std::make_unique<BybitLive>(by, bybitSecret);
            if (row.prefix == "KRAKEN")
                return std::make_unique<KrakenLive>(
                    kr, krakenSecret,
                    KrakenLive::Clock{[this] { return systemNowMs() + krakenAhead.load(); },
                                      [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }});
            throw LiveError("в тесте нет этой биржи");
        };
        // Five markets come from three exchanges: Binance and Bybit each give a futures and a spot
        // market, Kraken a spot market alone.
        live = std::make_unique<LiveConns>(acc, std::vector<const char*>{"BNF", "BNS", "BYF", "BYS", "KRS"});
        {
            FinSnap& s = finSnap();
            std::lock_guard lock(s.mu);
            s.accts.clear();
        }
        // The global points at a member of this fixture, so TearDown has to set it back to null
        // before the fixture is gone.
        pnlDays = &book;
    }
    void TearDown() override {
        if (testsrv::privatePort() == 0) return;
        // Runs still in progress may use the accounts, the day book and the snapshot, so both
        // kinds of read must be idle before any of these is taken down.
        ASSERT_TRUE(waitUntil([] { return finRunIdle() && limitsReadIdle(); }));
        // Queued writes go to the test's temporary folder and have to be finished while dir still
        // exists.
        flushFileWrites();
        pnlDays = nullptr;
        live.reset();
        {
            FinSnap& s = finSnap();
            std::lock_guard lock(s.mu);
            s.accts.clear();
        }
        LimitsByAcct& l = limitsByAcct();
        {
            std::lock_guard lock(l.mu);
            l.rows.clear();
        }
        HostLimits::instance().forgetAll();
        restHook = nullptr;
        setHostMapText("");
    }
    static void readAll() {
        // The counter is taken before the run starts, so a change made before the wait begins
        // still counts. Idleness alone would not do, as it also holds when nothing has run yet.
        const std::int32_t before = finSnap().changes.load();
        finReadAll();
        ASSERT_TRUE(waitUntil([&] { return finRunIdle() && finSnap().changes.load() != before; }));
        // The run only queues finsnap.txt; after the flush a test can read it from disk.
        flushFileWrites();
    }
    std::size_t requestsOf(const std::string& who) const {
        std::size_t n = 0;
        for (const auto& r : testsrv::privateRequests("")) n += r.account == who;
        return n;
    }

    ListedMarket futures{"BNF", {listedCoin("BTC", "USDT")}};
    TempDataDir dir;
    // Takes its path from dir, which is why it is declared after it.
    PnlDays book{toUtf8(dir.path() + L"\\finance.txt")};
    StoredKeys keys;
    LiveAcc acc{KeyStore{}};
    std::string bn, by, kr;
    // How far the Kraken connector's clock runs ahead: its reads are served
    // from a cache of 1.5 s, which a test moves past.
    std::atomic<std::int64_t> krakenAhead{0};
    std::unique_ptr<LiveConns> live;
};

TEST_F(FinReadWire, AccountsOfFourExchangesReadIntoTheSnapshotFileAndDay) {
    readAll();
    const FinAccts got = finSnapCopy();
    for (const char* code : {"BNF", "BNS", "BYF", "BYS", "KRS"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(got.count(marketOf(code)), 1u);
        EXPECT_EQ(got.at(marketOf(code)).error, "");
    }
    const FinAcct& bnf = got.at(marketOf("BNF"));
    EXPECT_DOUBLE_EQ(bnf.equity, 5000);
    ASSERT_EQ(bnf.positions.size(), 1u);
    EXPECT_EQ(bnf.positions[0].symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(bnf.positions[0].qty, 0.5);
    ASSERT_EQ(bnf.orders.size(), 1u);
    EXPECT_EQ(bnf.orders[0].id, "501");
    EXPECT_TRUE(bnf.orders[0].buy);
    EXPECT_TRUE(got.at(marketOf("BYS")).unifiedSpot);
    EXPECT_FALSE(got.at(marketOf("BYF")).unifiedSpot);
    EXPECT_EQ(got.at(marketOf("KRS")).balances.at(0).coin, "BTC");

    const std::string text = readFile(finSnapPath());
    // The number after E is the market's. The blank behind it is part of the search, otherwise "E
    // 2" would also be found in "E 22".
    for (const char* head : {"E 0 ", "E 1 ", "E 2 ", "E 22 "}) EXPECT_NE(text.find(head), std::string::npos) << head;
    const std::size_t bys = text.find("E 3 ");
    ASSERT_NE(bys, std::string::npos);
    // The flag is the last field of an E line, so the two characters before its CR LF are the
    // separator and the flag: " 1" when set.
    EXPECT_EQ(text.substr(text.find("\r\n", bys) - 2, 2), " 1") << "the unified spot side's flag";

    std::lock_guard lock(book.mu);
    ASSERT_EQ(book.days.size(), 1u);
    const PnlDay& day = book.days.begin()->second;
    // Both Bybit markets show one wallet. Its 3000 is booked under BYF, and booking it under BYS
    // as well would count the money twice.
    EXPECT_EQ(day.last.count(marketNameU8(marketOf("BYS"))), 0u) << "a unified wallet's spot side books no capital";
    EXPECT_EQ(day.last.at(marketNameU8(marketOf("BNF"))), 5000);
    EXPECT_EQ(day.last.at(marketNameU8(marketOf("BYF"))), 3000);
    EXPECT_EQ(day.last.count(marketNameU8(marketOf("KRS"))), 1u);
}

// The exchange lists an order of a symbol no panel shows: the limit list's
// read finds it.
TEST_F(FinReadWire, AnOrderNoPanelShowsIsListed) {
    // No PnL read runs in this test, so the row can come only from the limit list's own read.
    limitsReadAcct();
    ASSERT_TRUE(waitUntil([] { return limitsReadIdle(); }));
    const std::vector<LimRow> rows = limitsCollect();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].info.key(), "BNF:BTCUSDT");
    EXPECT_EQ(rows[0].id, "501");
    EXPECT_TRUE(rows[0].read);
}

// Kraken answers 429: the live account's own read pauses the exchange, and
// the next run asks it nothing and shows its last read with the pause text.
TEST_F(FinReadWire, APausedExchangeShowsItsLastRead) {
    readAll();
    // Copied before the refusals are set, as the reference for what the paused exchange must still
    // show.
    const FinAcct before = finSnapCopy().at(marketOf("KRS"));
    std::vector<testsrv::PrivateRule> rules;
    for (const char* path : {"/0/private/OpenOrders", "/0/private/BalanceEx", "/0/private/TradeBalance"}) {
        testsrv::PrivateRule r;
        r.path = path;
        // The refusal is tied to the Kraken account, so the other exchanges go on answering and
        // the last check can expect a clean BNF.
        r.account = kr;
        r.times = 0;
        r.refuse = "rate_limit";
        rules.push_back(r);
    }
    ASSERT_TRUE(testsrv::privateRules(rules));
    // 2000 ms is more than the 1.5 s the cache lasts, so the refresh below has to ask the exchange
    // and meets the refusal.
    krakenAhead = 2000;
    SymbolInfo s = btcKraken();
    Journal notes;
    // Collects what the refresh reports, for the failure message below. The journal is a local, so
    // acc must let go of it before the test ends.
    acc.journal = &notes;
    acc.refreshNow(s, true, true);
    std::string said;
    {
        std::lock_guard lock(notes.mu);
        for (const JournalEntry& e : notes.entries) said += e.text + "\n";
    }
    acc.journal = nullptr;
    ASSERT_NE(acc.pauseUntil(s.market), 0) << "the 429 paused no reads: " << said;
    // Counted after the refresh, whose own refused requests are thus included. Any increase later
    // can come only from the run that follows.
    const std::size_t asked = requestsOf(kr);
    readAll();
    EXPECT_EQ(requestsOf(kr), asked) << "a paused exchange was asked";
    const FinAcct after = finSnapCopy().at(marketOf("KRS"));
    EXPECT_EQ(after.error, "биржа на паузе — показано прошлое чтение");
    // An unchanged read time shows that the entry is the earlier read carried over and not a new
    // one.
    EXPECT_EQ(after.readMs, before.readMs);
    EXPECT_EQ(after.balances.size(), before.balances.size());
    EXPECT_EQ(finSnapCopy().at(marketOf("BNF")).error, "");
}

}  // namespace
