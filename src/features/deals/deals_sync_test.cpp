#include "features/deals/deals_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "accounts/acc.h"
#include "core/file_writer.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/deals/deal_build.h"
#include "features/deals/deals_journal.h"
#include "journal_lines.h"
#include "ladder/ladder_click.h"
#include "listed_market.h"
#include "temp_data_dir.h"
#include "venues/binance_live.h"
#include "venues/venue.h"
#include "net/clock.h"
#include "rest_script.h"
#include "wait_until.h"

namespace {

constexpr std::int64_t t0 = 1700000000000;
constexpr std::int64_t hourMs = 3600000;
constexpr std::int64_t dayMs = 24 * hourMs;

const std::string fut = "BNF:BTCUSDT";
const std::string spotUsdt = "BNS:BTCUSDT";
const std::string spotUsdc = "BNS:BTCUSDC";

SymbolInfo row(const std::string& base, const std::string& quote, double step, double minQty) {
    SymbolInfo s = listedCoin(base, quote);
    s.step = step;
    s.minQty = minQty;
    return s;
}

DealFill live(std::int64_t t, bool buy, double price, double qty, std::string id = {}) {
    DealFill f;
    f.time = t;
    f.buy = buy;
    f.price = price;
    f.qty = qty;
    f.id = std::move(id);
    return f;
}

OwnFill own(std::int64_t t, bool buy, double price, double qty, std::string id) {
    OwnFill f;
    f.timeMs = t;
    f.buy = buy;
    f.price = price;
    f.qty = qty;
    f.id = std::move(id);
    return f;
}

struct Read {
    std::string key;
    std::int64_t from;
};

// The one journal, the sync's clocks and an exchange history of the test's
// own: every read is recorded, and answered from `answers` (by key, the
// first answer taken) or with a failure for the keys in `failing`.
class DealsSync : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = dealsSwapJournal(&j);
        j.path = dir.path() + L"\\deals.txt";
        j.isSpotKey = [](const std::string& key) { return dealsSpotKey(key); };
        j.coinOf = [](const std::string& key) { return baseCoin(key); };
        dealsSyncReset();
        clearJournal();
        DealsSyncHooks& h = dealsSyncHooks();
        h.wallMs = [this] { return wall.load(); };
        h.tickMs = [this] { return tick.load(); };
        h.liveExists = [] { return true; };
        h.readable = [](const SymbolInfo&) { return true; };
        h.quoteRate = [this](const std::string&) { return rate.load(); };
        h.history = [this](const SymbolInfo& s, std::int64_t from) {
            std::lock_guard<std::mutex> lock(mu);
            reads.push_back({s.key(), from});
            for (const std::string& k : failing)
                if (k == s.key()) throw LiveError("HTTP 503: биржа недоступна");
            std::vector<OwnFill> out;
            auto it = answers.find(s.key());
            if (it != answers.end() && !it->second.empty()) {
                out = std::move(it->second.front());
                it->second.erase(it->second.begin());
            }
            return out;
        };
    }
    void TearDown() override {
        EXPECT_TRUE(waitUntil(dealsSyncIdle));
        dealsSyncHooks() = {};
        dealsSyncReset();
        {
            std::lock_guard lock(pendingSyncPriceMu);
            pendingSyncPrice.clear();
        }
        dealsSwapJournal(saved_);
        EXPECT_TRUE(flushFileWrites());
    }

    std::vector<Read> takeReads() {
        std::lock_guard<std::mutex> lock(mu);
        return std::exchange(reads, {});
    }
    std::size_t fillCount(const std::string& key) {
        std::lock_guard<std::mutex> lock(j.mu);
        const auto it = j.fills.find(key);
        return it == j.fills.end() ? 0 : it->second.size();
    }
    // A pass of the main tick one second after the last.
    void tickPass() {
        tick += 1000;
        dealsTick();
    }
    void waitIdle() { ASSERT_TRUE(waitUntil([] { return !dealsSyncRunning(); })); }

    TempDataDir dir;
    ListedMarket futures{"BNF", {row("BTC", "USDT", 0.001, 0.001)}};
    ListedMarket spot{"BNS", {row("BTC", "USDT", 0.00001, 0.0001), row("BTC", "USDC", 0.00001, 0.0001)}};
    DealsJournal j;
    std::atomic<std::int64_t> wall{t0};
    std::atomic<std::int64_t> tick{50000};
    std::atomic<double> rate{1.0};
    std::mutex mu;   // guards the three below
    std::vector<Read> reads;
    std::map<std::string, std::vector<std::vector<OwnFill>>> answers;
    std::vector<std::string> failing;

private:
    DealsJournal* saved_ = nullptr;
};

}  // namespace

// The first order is anchored 2 s before it; its fill seen leads to a read
// 3 s and one 15 s later, both from the anchor while the journal holds no
// live fill of the key; a second a tick only once a second.
TEST_F(DealsSync, FillSeenReadsTheHistoryThreeAndFifteenSecondsLater) {
    const SymbolInfo si = symbolByKey(fut);
    dealsOnOrder(si);
    wall = t0 + 400;
    dealsOnFillSeen(si);
    EXPECT_EQ(dealsScheduled(fut), (std::vector<std::int64_t>{t0 + 3400, t0 + 15400}));
    answers[fut] = {{}, {own(t0 + 300, true, 100, 2, "77")}};

    wall = t0 + 3399;
    tickPass();
    EXPECT_FALSE(dealsSyncRunning());
    wall = t0 + 3400;
    tick += 999;
    dealsTick();   // less than a second since the last pass
    EXPECT_FALSE(dealsSyncRunning());
    tick += 1;
    dealsTick();
    waitIdle();
    std::vector<Read> r = takeReads();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].key, fut);
    EXPECT_EQ(r[0].from, t0 - 2000);
    EXPECT_EQ(fillCount(fut), 0u);
    EXPECT_EQ(dealsScheduled(fut), (std::vector<std::int64_t>{t0 + 15400}));

    wall = t0 + 15400;
    tickPass();
    waitIdle();
    r = takeReads();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].from, t0 - 2000);
    ASSERT_EQ(fillCount(fut), 1u);
    EXPECT_EQ(j.fills[fut][0].id, "77");
    EXPECT_FALSE(j.fills[fut][0].demo);
    EXPECT_TRUE(dealsScheduled(fut).empty());
    // The thread saved the journal it changed.
    EXPECT_FALSE(j.dirty);
}

// Where a read starts: just after the newest live fill, but never more than
// 23 hours back and never before the anchor (24 hours back without one); a
// reconciliation reads from the anchor alone.
TEST_F(DealsSync, ReadStartsAfterTheNewestFillWithinTwentyThreeHoursAndTheAnchor) {
    const std::int64_t now = t0 + 100 * dayMs;
    struct Case {
        const char* name;
        std::int64_t fillAgo;     // newest live fill; 0: none
        std::int64_t anchorAgo;   // 0: no anchor
        bool demoFill;            // the newest fill is a demo one
        bool reconcile;
        std::int64_t fromAgo;     // the read's start, before now; -1: 1 ms after the fill
    };
    const Case cases[] = {
        {"fill 3 hours old", 3 * hourMs, 10 * dayMs, false, false, -1},
        {"fill 2 days old", 2 * dayMs, 10 * dayMs, false, false, 23 * hourMs},
        {"anchor after the fill", 3 * hourMs, hourMs, false, false, hourMs},
        {"no fill", 0, 10 * dayMs, false, false, 23 * hourMs},
        {"a demo fill counts not", hourMs, 10 * dayMs, true, false, 23 * hourMs},
        {"no anchor", 3 * hourMs, 0, false, false, -1},
        {"no anchor, no fill", 0, 0, false, false, 23 * hourMs},
        {"reconcile: the anchor", 3 * hourMs, 10 * dayMs, false, true, 10 * dayMs},
        {"reconcile: no anchor", 3 * hourMs, 0, false, true, dayMs},
    };
    wall = now;
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(j.mu);
            j.fills.clear();
        }
        if (c.fillAgo) {
            DealFill f = live(now - c.fillAgo, true, 100, 1, "1");
            f.demo = c.demoFill;
            j.add(fut, f);
        }
        std::map<std::string, std::int64_t> anchors;
        if (c.anchorAgo) anchors[fut] = now - c.anchorAgo;
        dealsSyncStep(fut, anchors, c.reconcile);
        const std::vector<Read> r = takeReads();
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].from, c.fromAgo < 0 ? now - c.fillAgo + 1 : now - c.fromAgo) << c.name;
    }
}

// "Обновить": only the keys whose anchor or newest live fill is less than 7
// days old are read, and at once.
TEST_F(DealsSync, RefreshReadsOnlyKeysActiveInTheLastSevenDays) {
    const std::int64_t now = t0 + 100 * dayMs;
    wall = now;
    j.anchors = {{fut, now - dayMs}, {spotUsdt, now - 30 * dayMs}, {spotUsdc, now - 30 * dayMs}};
    j.add(spotUsdt, live(now - 6 * dayMs, true, 100, 1, "a"));
    j.add(spotUsdc, live(now - 7 * dayMs, true, 100, 1, "b"));   // 7 days exactly: not recent
    DealFill demo = live(now - hourMs, true, 100, 1);
    demo.demo = true;
    j.add(spotUsdc, demo);

    dealsRefresh();
    waitIdle();
    std::vector<std::string> keys;
    for (const Read& r : takeReads()) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<std::string>{fut, spotUsdt}));
    EXPECT_TRUE(dealsScheduled(fut).empty());
}

// A failed read adds nothing of its key, leaves a quiet entry in the
// system's words, and the next key is still read.
TEST_F(DealsSync, FailedReadAddsNothingAndTheNextKeyIsRead) {
    j.anchors = {{fut, t0 - 2000}, {spotUsdt, t0 - 2000}};
    failing = {fut};
    answers[spotUsdt] = {{own(t0 - 1000, true, 100, 1, "s1")}};
    const std::int64_t changes = j.changes;
    dealsSchedule(fut, {0});
    dealsSchedule(spotUsdt, {0});
    tickPass();
    waitIdle();
    EXPECT_EQ(takeReads().size(), 2u);
    EXPECT_EQ(fillCount(fut), 0u);
    EXPECT_EQ(fillCount(spotUsdt), 1u);
    EXPECT_EQ(j.changes, changes + 1);
    EXPECT_EQ(journalLines(JournalFlag::quiet),
              (std::vector<std::string>{"Сделки BNF:BTCUSDT: HTTP 503: биржа недоступна|1|"}));
    EXPECT_EQ(journalLines(JournalFlag::error),
              (std::vector<std::string>{"Сделки BNF:BTCUSDT: HTTP 503: биржа недоступна|0|"}));
}

// «Синхр.» on futures with the exchange's position 0 and an open long of 2:
// the price kept at the click closes it by a sell of 2, 1 ms after the last
// leg, with its journal entry; the keys are read from their anchors first.
TEST_F(DealsSync, SyncWithoutPositionClosesTheOpenLongAtTheKeptPrice) {
    j.anchors = {{fut, t0 - 2000}};
    j.add(fut, live(t0, true, 100, 1, "1"));
    j.add(fut, live(t0 + 10, true, 110, 1, "2"));
    DealFill demo = live(t0 + 20, true, 90, 1);
    demo.demo = true;
    j.add(fut, demo);   // a demo deal is never reconciled
    wall = t0 + 5;      // the clock behind the last leg
    keepSyncMid(fut, 119.5, 120.5);

    dealsOnSynced(symbolByKey(fut), 0);
    ASSERT_TRUE(waitUntil([] { return !journalLines(JournalFlag::error).empty(); }));
    EXPECT_EQ(journalLines(JournalFlag::error),
              (std::vector<std::string>{
                  "Сделки BNF:BTCUSDT: закрыто сверкой — 1 (позиции на бирже нет, цена выхода — текущая)|0|"}));
    const std::vector<Read> r = takeReads();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].from, t0 - 2000);
    {
        std::lock_guard lock(pendingSyncPriceMu);
        EXPECT_TRUE(pendingSyncPrice.empty());
    }
    ASSERT_TRUE(waitUntil(dealsSyncIdle));
    EXPECT_FALSE(j.dirty);   // saved by the reconciliation
    std::lock_guard<std::mutex> lock(j.mu);
    const std::vector<DealFill>& v = j.fills[fut];
    ASSERT_EQ(v.size(), 4u);
    const auto at = std::find_if(v.begin(), v.end(), [](const DealFill& f) { return f.id.rfind("sync:", 0) == 0; });
    ASSERT_NE(at, v.end());
    const DealFill& s = *at;
    EXPECT_EQ(s.time, t0 + 11);   // after the last leg of the live deal
    EXPECT_FALSE(s.buy);
    EXPECT_FALSE(s.demo);
    EXPECT_DOUBLE_EQ(s.price, 120);
    EXPECT_DOUBLE_EQ(s.qty, 2);
    EXPECT_EQ(s.fee, 0);
    EXPECT_EQ(s.id, "sync:" + std::to_string(t0 + 11));
    const std::vector<Deal> deals = dealsBuild(j, true);
    int reconciled = 0;
    for (const Deal& d : deals)
        if (d.reconciled) {
            ++reconciled;
            EXPECT_FALSE(d.open());
            EXPECT_DOUBLE_EQ(d.pnl, 30);
        }
    EXPECT_EQ(reconciled, 1);
}

// What counts as no position at the exchange, on futures and spot; only then
// are the open live deals of the key and of its spot coin closed. The keys of
// the coin are read either way.
TEST_F(DealsSync, ReconciliationClosesOnlyWhenTheExchangeHoldsNothing) {
    struct Case {
        const char* name;
        std::string key;
        double position;
        double dust;        // quote money; spot only
        double rate;        // the quote's dollar rate now
        int closed;
        double exitPrice;   // of the key's sync fill
    };
    const Case cases[] = {
        {"futures position held", fut, 2, 0, 1, 0, 0},
        {"futures short held", fut, -0.001, 0, 1, 0, 0},
        {"futures below half a step", fut, 0.0004, 0, 1, 1, 120},
        {"futures: the price in the deal's money", fut, 0, 0, 2, 1, 240},
        {"spot below the minimum quantity", spotUsdt, 0.00005, 0, 1, 2, 120},
        {"spot worth less than the dust", spotUsdt, 0.01, 5, 1, 2, 120},
        {"spot held", spotUsdt, 0.01, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(j.mu);
            j.fills.clear();
        }
        clearJournal();
        j.anchors = {{c.key, t0 - 2000}};
        j.add(c.key, live(t0, true, 100, 2, "1"));
        if (c.key == spotUsdt) j.add(spotUsdc, live(t0 + 1, true, 101, 1, "2"));
        wall = t0 + 1000;
        const double dust = c.dust;
        dustQuoteOf = [dust](const SymbolInfo&) { return dust; };
        dealsCloseBySync(symbolByKey(c.key), c.key, c.position, 120, c.rate);
        dustQuoteOf = nullptr;

        const std::size_t readsWanted = c.key == spotUsdt ? 2 : 1;
        EXPECT_EQ(takeReads().size(), readsWanted) << c.name;
        std::lock_guard<std::mutex> lock(j.mu);
        int syncFills = 0;
        for (const auto& [key, v] : j.fills)
            for (const DealFill& f : v)
                if (f.id.rfind("sync:", 0) == 0) {
                    ++syncFills;
                    EXPECT_EQ(f.time, t0 + 1000) << c.name;
                    if (key == c.key) EXPECT_DOUBLE_EQ(f.price, c.exitPrice) << c.name;
                }
        EXPECT_EQ(syncFills, c.closed) << c.name;
        const std::vector<std::string> lines = journalLines(JournalFlag::error);
        if (c.closed)
            EXPECT_EQ(lines, (std::vector<std::string>{"Сделки " + c.key + ": закрыто сверкой — " + std::to_string(c.closed) +
                                                       " (позиции на бирже нет, цена выхода — текущая)|0|"}))
                << c.name;
        else
            EXPECT_TRUE(lines.empty()) << c.name;
    }
}

// Without a price kept at «Синхр.» (a one-sided book) nothing is reconciled,
// nor with no open deal; a price 0 closes nothing.
TEST_F(DealsSync, NoKeptPriceOrNothingOpenChangesNothing) {
    j.anchors = {{fut, t0 - 2000}};
    j.add(fut, live(t0, true, 100, 2, "1"));
    keepSyncMid(fut, 0, 120.5);
    dealsOnSynced(symbolByKey(fut), 0);
    EXPECT_EQ(j.closeOpen(fut, 0, t0 + 5), 0);
    EXPECT_EQ(j.closeOpen(spotUsdt, 120, t0 + 5), 0);
    EXPECT_EQ(fillCount(fut), 1u);
    EXPECT_TRUE(takeReads().empty());
}

namespace {

// The sync reading Binance futures' own trades through its connector, on a
// scripted exchange.
class DealsSyncBinance : public RestScript {
protected:
    DealsSyncBinance() : RestScript("/fapi/v1/time", [](std::int64_t ms) {
        return R"({"serverTime":)" + std::to_string(ms) + "}";
    }) {}
    void SetUp() override {
        RestScript::SetUp();
        saved_ = dealsSwapJournal(&j);
        j.path = dir.path() + L"\\deals.txt";
        dealsSyncReset();
        clearJournal();
        DealsSyncHooks& h = dealsSyncHooks();
        h.wallMs = [this] { return now; };
        h.liveExists = [] { return true; };
        h.readable = [](const SymbolInfo&) { return true; };
        h.quoteRate = [](const std::string&) { return 1.0; };
        h.history = [this](const SymbolInfo& s, std::int64_t from) { return fillsHistory(&venue, s, from); };
    }
    void TearDown() override {
        dealsSyncHooks() = {};
        dealsSyncReset();
        dealsSwapJournal(saved_);
        EXPECT_TRUE(flushFileWrites());
        RestScript::TearDown();
    }
    std::vector<std::string> tradeQueries() {
        std::vector<std::string> v;
        for (const SentRequest& r : sent)
            if (r.path() == "/fapi/v1/userTrades") v.push_back(r.query());
        return v;
    }

    TempDataDir dir;
    ListedMarket futures{"BNF", {row("BTC", "USDT", 0.001, 0.001)}};
    BinanceLive venue{"k", "s", false};
    DealsJournal j;

private:
    DealsJournal* saved_ = nullptr;
};

constexpr const char* twoBuys =
    R"([{"buyer":true,"commission":"0.04","commissionAsset":"USDT","id":901,"maker":false,"orderId":1,
         "price":"100","qty":"1","quoteQty":"100","realizedPnl":"0","side":"BUY","positionSide":"BOTH",
         "symbol":"BTCUSDT","time":1699999999000},
        {"buyer":true,"commission":"0.044","commissionAsset":"USDT","id":902,"maker":false,"orderId":2,
         "price":"110","qty":"1","quoteQty":"110","realizedPnl":"0","side":"BUY","positionSide":"BOTH",
         "symbol":"BTCUSDT","time":1699999999500}])";

}  // namespace

// «Синхр.» with the exchange's position 0: the fills the stream missed are
// read from the anchor, then the long they make is closed by reconciliation;
// a second reconciliation reads the same trades again and adds nothing.
TEST_F(DealsSyncBinance, ReconciliationReadsTheMissedFillsThenClosesTheirLong) {
    j.anchors = {{fut, now - 60000}};
    replies["GET /fapi/v1/userTrades"] = {{200, twoBuys}};
    dealsCloseBySync(symbolByKey(fut), fut, 0, 120, 1);

    const std::vector<std::string> q = tradeQueries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("symbol=BTCUSDT&startTime=" + std::to_string(now - 60000) + "&"), std::string::npos) << q[0];
    {
        std::lock_guard<std::mutex> lock(j.mu);
        const std::vector<DealFill>& v = j.fills[fut];
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].id, "901");
        EXPECT_DOUBLE_EQ(v[1].fee, 0.044);
        EXPECT_EQ(v[2].id, "sync:" + std::to_string(now));
        EXPECT_DOUBLE_EQ(v[2].qty, 2);
        EXPECT_FALSE(v[2].buy);
    }
    EXPECT_EQ(journalLines(JournalFlag::error),
              (std::vector<std::string>{
                  "Сделки BNF:BTCUSDT: закрыто сверкой — 1 (позиции на бирже нет, цена выхода — текущая)|0|"}));

    dealsCloseBySync(symbolByKey(fut), fut, 0, 120, 1);
    EXPECT_EQ(tradeQueries().size(), 2u);
    std::lock_guard<std::mutex> lock(j.mu);
    EXPECT_EQ(j.fills[fut].size(), 3u);
}

// With the position still held nothing closes, though the trades are read;
// an exchange refusal adds nothing and is noted quietly.
TEST_F(DealsSyncBinance, HeldPositionOrRefusedReadClosesNothing) {
    j.anchors = {{fut, now - 60000}};
    replies["GET /fapi/v1/userTrades"] = {{200, twoBuys}, {400, R"({"code":-1121,"msg":"Invalid symbol."})"}};
    dealsCloseBySync(symbolByKey(fut), fut, 2, 120, 1);
    {
        std::lock_guard<std::mutex> lock(j.mu);
        EXPECT_EQ(j.fills[fut].size(), 2u);
        j.fills.clear();
    }
    dealsCloseBySync(symbolByKey(fut), fut, 0, 120, 1);
    EXPECT_EQ(tradeQueries().size(), 2u);
    {
        std::lock_guard<std::mutex> lock(j.mu);
        EXPECT_TRUE(j.fills[fut].empty());
    }
    const std::vector<std::string> quiet = journalLines(JournalFlag::quiet);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].rfind("Сделки BNF:BTCUSDT: ", 0), 0u) << quiet[0];
    EXPECT_EQ(quiet[0].substr(quiet[0].size() - 3), "|1|");
}

namespace {

std::string spotBuy(const char* symbol, int id, const char* price, std::int64_t t) {
    return std::string(R"([{"symbol":")") + symbol + R"(","id":)" + std::to_string(id) +
           R"(,"orderId":5,"orderListId":-1,"price":")" + price +
           R"(","qty":"0.5","quoteQty":"50","commission":"0.05","commissionAsset":"USDT","time":)" +
           std::to_string(t) + R"(,"isBuyer":true,"isMaker":false,"isBestMatch":true}])";
}

}  // namespace

// Spot with two quotes of one coin: the other quote's key, known only from a
// demo fill and without an anchor, is read from 24 hours ago, its live fills
// count, and a balance of 0 closes the open longs of both keys.
TEST_F(DealsSyncBinance, SpotReconciliationReadsAndClosesEveryQuoteOfTheCoin) {
    ListedMarket spot{"BNS", {row("BTC", "USDT", 0.00001, 0.0001), row("BTC", "USDC", 0.00001, 0.0001)}};
    j.isSpotKey = [](const std::string& key) { return dealsSpotKey(key); };
    j.coinOf = [](const std::string& key) { return baseCoin(key); };
    j.anchors = {{spotUsdt, now - 60000}};
    DealFill demo = live(now - 120000, true, 99, 1);
    demo.demo = true;
    j.add(spotUsdc, demo);
    replies["GET /api/v3/myTrades"] = {{200, spotBuy("BTCUSDT", 11, "100", now - 50000)},
                                       {200, spotBuy("BTCUSDC", 12, "101", now - 40000)}};
    dealsCloseBySync(symbolByKey(spotUsdt), spotUsdt, 0, 120, 1);

    std::vector<std::string> q;
    for (const SentRequest& r : sent)
        if (r.path() == "/api/v3/myTrades") q.push_back(r.query());
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NE(q[0].find("symbol=BTCUSDT&startTime=" + std::to_string(now - 60000) + "&"), std::string::npos) << q[0];
    EXPECT_NE(q[1].find("symbol=BTCUSDC&startTime=" + std::to_string(now - 86400000) + "&"), std::string::npos) << q[1];
    {
        std::lock_guard<std::mutex> lock(j.mu);
        for (const std::string& key : {spotUsdt, spotUsdc}) {
            const std::vector<DealFill>& v = j.fills[key];
            ASSERT_FALSE(v.empty()) << key;
            EXPECT_EQ(v.back().id, "sync:" + std::to_string(now)) << key;
            EXPECT_DOUBLE_EQ(v.back().qty, 0.5) << key;
        }
        EXPECT_EQ(j.fills[spotUsdc].size(), 3u);   // the demo fill stays beside them
    }
    EXPECT_EQ(journalLines(JournalFlag::error),
              (std::vector<std::string>{
                  "Сделки BNS:BTCUSDT: закрыто сверкой — 2 (позиции на бирже нет, цена выхода — текущая)|0|"}));
}
