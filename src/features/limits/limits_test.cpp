#include "features/limits/limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/journal.h"
#include "features/fin/fin_read.h"
#include "limit_rig.h"
#include "listed_market.h"
#include "reads_venue.h"
#include "wait_until.h"

namespace {

const Exch BNF = marketOf("BNF"), BYF = marketOf("BYF");

SymbolInfo coin(const char* code, const char* base) {
    SymbolInfo s = listedCoin(base, "USDT");
    s.market = marketOf(code);
    s.tick = 0.1;
    return s;
}

OpenOrderRow exchangeOrder(const char* symbol, const char* id, bool buy, double price, bool stop = false) {
    OpenOrderRow r;
    r.symbol = symbol;
    r.order = UOrder{id, buy, price, 1, stop};
    return r;
}

std::string listed(const std::vector<LimRow>& rows) {
    std::string out;
    for (const LimRow& r : rows) {
        char b[160];
        std::snprintf(b, sizeof b, "%s %s %g%s%s\n", r.info.key().c_str(), r.id.c_str(), r.price, r.demo ? " demo" : "",
                      r.read ? " read" : "");
        out += b;
    }
    return out;
}

// Journal entries added since the mark.
class JournalMark {
public:
    JournalMark() : at_(appJournal.changes.load()) {}
    std::vector<JournalEntry> since() const {
        std::lock_guard lock(appJournal.mu);
        const std::size_t n = std::min<std::size_t>(appJournal.changes.load() - at_, appJournal.entries.size());
        return {appJournal.entries.end() - static_cast<std::ptrdiff_t>(n), appJournal.entries.end()};
    }
    bool has(const std::string& text) const {
        for (const JournalEntry& e : since())
            if (e.text == text) return true;
        return false;
    }

private:
    std::uint32_t at_;
};

class LimitsTest : public ::testing::Test {
protected:
    ListedMarket bnf{"BNF", {coin("BNF", "BTC"), coin("BNF", "ETH")}};
    LimitRig lim;
    std::atomic<int> readSoon{0};
    void SetUp() override {
        limitHooks().readSoon = [this] { ++readSoon; };
    }
    void TearDown() override {
        ASSERT_TRUE(waitUntil([] { return limitsReadIdle(); }));
    }
    void readAll() {
        limitsReadAcct();
        ASSERT_TRUE(waitUntil([] { return limitsReadIdle(); }));
    }
};

// The accounts' own lists of the symbols in use merged with the exchange's
// read of the others: stops and orders the program keeps left out, a live
// symbol's demo orders marked, a symbol in use listed once, sorted by pair,
// key and the higher price first.
TEST_F(LimitsTest, CollectMergesAndSorts) {
    ReadsRig rig({"BNF"});
    const SymbolInfo btc = coin("BNF", "BTC"), btcBy = coin("BYF", "BTC");
    lim.inUse(btc);
    lim.inUse(btcBy);
    lim.live.byKey["BNF:BTCUSDT"] = {limitOrder("a99", true, 99, 1), limitOrder("a101", false, 101, 1),
                                     UOrder{"st", true, 90, 1, true}, UOrder{"wh", false, 120, 0, false, true},
                                     UOrder{"take1", false, 130, 1, false, false, true}};
    lim.demo.byKey["BNF:BTCUSDT"] = {limitOrder("7", true, 100, 2)};
    lim.demo.byKey["BYF:BTCUSDT"] = {limitOrder("8", true, 50000, 1)};
    rig.venueOf("BNF").onAllOpenOrders = [](Exch) {
        return std::vector<OpenOrderRow>{exchangeOrder("BTCUSDT", "a99", true, 99), exchangeOrder("ETHUSDT", "e1", true, 3000),
                                         exchangeOrder("ETHUSDT", "e2", false, 3100), exchangeOrder("ETHUSDT", "s", false, 2000, true),
                                         exchangeOrder("NOPEUSDT", "n", true, 5), exchangeOrder("ETHUSDT", "z", true, 0)};
    };
    readAll();
    EXPECT_EQ(listed(limitsCollect()),
              "BNF:BTCUSDT a101 101\n"
              "BNF:BTCUSDT 7 100 demo\n"
              "BNF:BTCUSDT a99 99\n"
              "BYF:BTCUSDT 8 50000 demo\n"
              "BNF:ETHUSDT e2 3100 read\n"
              "BNF:ETHUSDT e1 3000 read\n");
    // The panel closed: the read lists the order.
    lim.notInUse(btc);
    EXPECT_EQ(listed(limitsCollect()),
              "BNF:BTCUSDT a99 99 read\n"
              "BYF:BTCUSDT 8 50000 demo\n"
              "BNF:ETHUSDT e2 3100 read\n"
              "BNF:ETHUSDT e1 3000 read\n");
}

// A run reads each live market once at a time; a paused exchange and a
// failed read keep the market's last list; the windows are told at the end.
TEST_F(LimitsTest, ReadRunsKeepTheLastListOnFailure) {
    ReadsRig rig({"BNF"});
    std::atomic<int> invalidated{0};
    limitHooks().invalidateAll = [&invalidated] { ++invalidated; };
    ReadsVenue& v = rig.venueOf("BNF");
    v.onAllOpenOrders = [](Exch) { return std::vector<OpenOrderRow>{exchangeOrder("ETHUSDT", "e1", true, 3000)}; };
    readAll();
    EXPECT_TRUE(waitUntil([&] { return invalidated.load() == 1; }));
    v.onAllOpenOrders = [](Exch) -> std::vector<OpenOrderRow> { throw LiveError("HTTP 503"); };
    readAll();
    EXPECT_EQ(listed(limitsCollect()), "BNF:ETHUSDT e1 3000 read\n");
    v.onAllOpenOrders = [](Exch) { return std::vector<OpenOrderRow>{}; };
    {
        std::lock_guard lock(rig.acc.mu);
        rig.acc.pauseByExch[BNF] = rig.now.load() + 60000;
    }
    readAll();
    EXPECT_EQ(listed(limitsCollect()), "BNF:ETHUSDT e1 3000 read\n");
    // Every run told the windows (the last one after its flag was clear).
    EXPECT_TRUE(waitUntil([&] { return invalidated.load() == 3; }));
}

// Without the live account nothing is read and only demo and replay orders
// are listed; a market no longer live hides its read rows.
TEST_F(LimitsTest, WithoutTheLiveAccountOnlyDemoAndReplay) {
    SymbolInfo replayed = coin("BNF", "BTC");
    replayed.replay = 3;
    lim.inUse(replayed);
    lim.inUse(coin("BYF", "BTC"));
    lim.retro.byKey["BNF:BTCUSDT"] = {limitOrder("retro", true, 10, 1)};
    lim.demo.byKey["BYF:BTCUSDT"] = {limitOrder("1", false, 2, 1)};
    {
        LimitsByAcct& l = limitsByAcct();
        std::lock_guard lock(l.mu);
        LimRow r;
        r.info = coin("BNF", "ETH");
        r.id = "old";
        r.price = 1;
        r.read = true;
        l.rows[BNF] = {r};
    }
    limitsReadAcct();
    EXPECT_TRUE(limitsReadIdle());
    EXPECT_EQ(listed(limitsCollect()), "BNF:BTCUSDT retro 10 demo\nBYF:BTCUSDT 1 2 demo\n");
}

// A read row leaves the list at once and goes to the exchange on a thread of
// its own; "Лимитка снята" only once the exchange has said so, "не снята"
// with its words when it refused.
TEST_F(LimitsTest, ReadRowCancelIsSaidWhenTheExchangeAnswers) {
    ReadsRig rig({"BNF"});
    ReadsVenue& v = rig.venueOf("BNF");
    v.onAllOpenOrders = [](Exch) {
        return std::vector<OpenOrderRow>{exchangeOrder("ETHUSDT", "e1", true, 3000), exchangeOrder("ETHUSDT", "e2", true, 2900)};
    };
    readAll();
    std::vector<LimRow> rows = limitsCollect();
    ASSERT_EQ(rows.size(), 2u);
    Gate gate;
    v.onCancel = [&gate](const SymbolInfo&, const UOrder&) { gate.wait(); };
    JournalMark mark;
    limitRowCancel(rows[0]);
    EXPECT_EQ(listed(limitsCollect()), "BNF:ETHUSDT e2 2900 read\n");
    ASSERT_TRUE(gate.arrived());
    EXPECT_FALSE(mark.has("Лимитка снята: ETH/USDT 3000")) << "said before the exchange answered";
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return mark.has("Лимитка снята: ETH/USDT 3000"); }));
    EXPECT_EQ(v.calls(), std::vector<std::string>{"cancel e1"});
    EXPECT_TRUE(waitUntil([this] { return readSoon.load() == 1; }));

    v.onCancel = [](const SymbolInfo&, const UOrder&) { throw LiveError("Unknown order sent."); };
    limitRowCancel(rows[1]);
    ASSERT_TRUE(waitUntil([&] { return mark.has("Лимитка не снята: ETH/USDT — Unknown order sent."); }));
    EXPECT_FALSE(mark.has("Лимитка снята: ETH/USDT 2900"));
    EXPECT_TRUE(waitUntil([this] { return readSoon.load() == 2; }));
}

// An account row cancels its own order by id through its account: never a
// range over its price (which takes every order there, stops too); a demo
// row on the demo account, a replay row on the replay account.
TEST_F(LimitsTest, AccountRowsCancelTheirOwnOrder) {
    ReadsRig rig({"BNF"});
    SymbolInfo btc = coin("BNF", "BTC");
    lim.inUse(btc);
    SymbolInfo replayed = coin("BYF", "ETH");
    replayed.replay = 2;
    lim.inUse(replayed);
    lim.live.byKey["BNF:BTCUSDT"] = {limitOrder("L1", true, 99, 1)};
    lim.demo.byKey["BNF:BTCUSDT"] = {limitOrder("5", true, 98, 1)};
    lim.retro.byKey["BYF:ETHUSDT"] = {limitOrder("retro", true, 7, 1)};
    for (const LimRow& r : limitsCollect()) limitRowCancel(r);
    EXPECT_EQ(lim.live.calls, std::vector<std::string>{"cancelList BNF:BTCUSDT L1"});
    EXPECT_EQ(lim.demo.calls, std::vector<std::string>{"cancelList BNF:BTCUSDT 5"});
    EXPECT_EQ(lim.retro.calls, std::vector<std::string>{"cancelList BYF:ETHUSDT retro"});
}

TEST_F(LimitsTest, CancelAllAsksFirst) {
    JournalMark mark;
    std::wstring asked;
    bool answer = false;
    limitHooks().askWarn = [&](void*, const std::wstring& text, const std::wstring& caption) {
        asked = text + L" | " + caption;
        return answer;
    };
    cancelAllLimits(nullptr);
    EXPECT_TRUE(mark.has("Лимиток нет"));
    EXPECT_TRUE(asked.empty());
    lim.inUse(coin("BYF", "BTC"));
    lim.demo.byKey["BYF:BTCUSDT"] = {limitOrder("1", true, 1, 1), limitOrder("2", true, 2, 1), limitOrder("3", true, 3, 1)};
    cancelAllLimits(nullptr);
    EXPECT_EQ(asked, L"Снять все лимитки: 3? | Лимитки");
    EXPECT_TRUE(lim.demo.calls.empty());
    answer = true;
    cancelAllLimits(nullptr);
    EXPECT_EQ(lim.demo.calls.size(), 3u);
    EXPECT_TRUE(mark.has("Сняты все лимитки: 3"));
}

// The PnL window's order card: one cancel and its line; all of them counted,
// a failure making the count line an error; the PnL step reads again.
TEST_F(LimitsTest, PnlCancels) {
    ReadsRig rig({"BNF"});
    ReadsVenue& v = rig.venueOf("BNF");
    v.onCancel = [](const SymbolInfo&, const UOrder& o) {
        if (o.id == "bad") throw LiveError("Unknown order sent.");
    };
    JournalMark mark;
    finTickState().lastRun = 5;
    finLimitCancelOne(BNF, coin("BNF", "BTC"), FinOrder{"BTCUSDT", "o1", true, 59000.5, 1});
    ASSERT_TRUE(waitUntil([&] { return mark.has("Снята: BTC/USDT BUY @ 59000.5"); }));
    EXPECT_TRUE(waitUntil([] { return finTickState().lastRun.load() == 0; }));
    finLimitCancelOne(BNF, coin("BNF", "BTC"), FinOrder{"BTCUSDT", "bad", false, 1, 1});
    ASSERT_TRUE(waitUntil([&] { return mark.has("Не снята: Unknown order sent."); }));

    finTickState().lastRun = 5;
    finLimitsCancelAll({{BNF, FinOrder{"BTCUSDT", "x1", true, 1, 1}},
                        {BNF, FinOrder{"ETHUSDT", "bad", true, 1, 1}},
                        {BNF, FinOrder{"ETHUSDT", "x3", false, 1, 1, true}}});
    ASSERT_TRUE(waitUntil([&] { return mark.has("Финрез: снято лимиток 2 из 3"); }));
    for (const JournalEntry& e : mark.since())
        if (e.text == "Финрез: снято лимиток 2 из 3") {
            EXPECT_TRUE(e.error);
        }
    EXPECT_TRUE(waitUntil([] { return finTickState().lastRun.load() == 0; }));
    EXPECT_EQ(v.count("cancel "), 5);
}

}  // namespace
