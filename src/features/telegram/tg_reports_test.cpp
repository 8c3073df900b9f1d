/*
 * Compares the report texts, mostly whole, with deals, account snapshots and demo balances built
 * by hand. The code under test reads process-wide state, so Deals saves and restores algoMarks,
 * and TgAccounts does so for the connections and the snapshot and resets the demo account. Deal
 * times are counted from noon of a fixed local day, which keeps "today" the same in any time zone.
 * The reading test goes through the dispatcher instead: it moves the rig's clock and the
 * finished-reads count by hand and looks at which messages tgUpdates queues.
 */
#include "features/telegram/tg_reports.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "core/dates.h"
#include "features/deals/algo_marks.h"
#include "features/fin/fin_snap.h"
#include "ladder/order_route.h"
#include "stored_keys.h"
#include "tg_test_rig.h"

namespace {

constexpr int64_t hourMs = 3'600'000;
constexpr int64_t dayMs = 86'400'000;

// Closed deals whose algorithm marks sit on their entry (or, for a manual
// entry, their exit) leg; the marks are put back as they were.
class Deals {
public:
    // The marks are copied in the initializer, before the body clears them; the order matters, as
    // the destructor puts this copy back.
    Deals() : saved_(algoMarks) { algoMarks.clear(); }
    ~Deals() { algoMarks = saved_; }
    Deals(const Deals&) = delete;
    Deals& operator=(const Deals&) = delete;

    Deal& add(const std::string& key, int kind, int64_t closeMs, double net, bool entered = true) {
        Deal d;
        d.key = key;
        // The list size shifts the open time, and below the price, so that deals of one coin have
        // different legs and a mark fits only its own deal.
        d.openTime = closeMs - 60'000 - static_cast<int64_t>(list.size());
        d.closeTime = closeMs;
        // The 0.5 of fees is added on top so that the net result comes out as the value asked for:
        // net 10 is stored as pnl 10.5 less 0.5.
        d.pnl = net + 0.5;
        d.fees = 0.5;
        d.entryQty = d.exitQty = d.ownExitQty = 1;
        d.entryValue = 100;
        d.exitValue = 110;
        const double price = 100 + static_cast<double>(list.size());
        d.legs.push_back({d.openTime, true, true, price, 1, price, 0, false, {}, false});
        d.legs.push_back({closeMs, false, false, price + 1, 1, price + 1, 0, false, {}, false});
        const DealLeg& marked = d.legs[entered ? 0 : 1];
        // A mark repeats the time, side and price of its leg, by which the two are matched. With
        // entered false it sits on the exit, so the deal counts as entered by hand.
        algoMarks[key].push_back({marked.time, marked.buy, marked.price, kind});
        list.push_back(d);
        // Refers into the vector, so it is good only until the next add, which may move the deals.
        return list.back();
    }
    std::vector<Deal> list;

private:
    std::map<std::string, std::vector<AlgoMark>> saved_;
};

// Noon of a local day, so that "today" holds the hours before.
int64_t noonMs() { return tgLocalDayStartMs(1'780'000'000'000) + 12 * hourMs; }

}  // namespace

TEST(TgReports, SummaryOfABucket) {
    EXPECT_EQ(dealsSummaryHtml({}), "нет сделок");
    EXPECT_EQ(dealsSummaryHtml({3, 2, 12.5}), "<b>+12.50 $</b> · 3 сд. · 67% в плюс");
    // A tiny loss rounds to zero but keeps its minus sign.
    EXPECT_EQ(dealsSummaryHtml({2, 1, -0.004}), "<b>-0.00 $</b> · 2 сд. · 50% в плюс");
    EXPECT_EQ(dealsSummaryHtml({8, 1, 0}), "<b>+0.00 $</b> · 8 сд. · 13% в плюс");   // 12.5 rounds up
}

TEST(TgReports, NoAlgorithmDealsInThirtyDays) {
    Deals deals;
    const int64_t now = noonMs();
    // One day past the 30, so it is left out although it has a mark.
    deals.add("BNF:OLDUSDT", 0, now - 31 * dayMs, 5);
    Deal open;
    open.key = "BNF:OPENUSDT";
    // Its closeTime is still 0, which means open.
    deals.list.push_back(open);
    // A copy with the same legs under another key: algoMarks holds nothing for that key, so the
    // deal is recent and closed but belongs to no algorithm.
    Deal manual = deals.list.front();
    manual.key = "BNF:NOMARKS";   // no marks: no algorithm took part
    manual.closeTime = now - hourMs;
    deals.list.push_back(manual);
    EXPECT_EQ(tgAlgoResultsOf(deals.list, false, now),
              "<b>Результаты алгоритмов</b> (закрытые сделки)\nЗа 30 дней закрытых сделок алгоритмов нет.");
    EXPECT_EQ(tgAlgoResultsOf(deals.list, true, now),
              "<b>Алгоритмы за сегодня</b>\nЗа 30 дней закрытых сделок алгоритмов нет.");
}

TEST(TgReports, FullFormByNameAndPeriodWithTheLastSix) {
    Deals deals;
    const int64_t now = noonMs();
    deals.add("BNF:AUSDT", 1, now - hourMs, 10);            // Прострелы, today
    deals.add("BNF:AUSDT", 1, now - 2 * hourMs, 0);         // today, a zero result: no win
    deals.add("BNF:AUSDT", 1, now - 3 * dayMs, 2.5);        // 7 days
    deals.add("BNF:BUSDT", 0, now - 20 * dayMs, -4, false); // Перекидка, manual entry, 30 days
    // Closed 10, 11, 12 and 13 days ago. In all that makes 8 deals: 12.5 - 4 + 4 = 12.50 $, with 2
    // wins of the first name and 4 of this one, 6 of 8 or 75%.
    for (int i = 0; i < 4; ++i) deals.add("BNF:CUSDT", 2, now - (10 + i) * dayMs, 1);   // Выход
    // Index 3 is the deal entered by hand, index 0 the newest one, whose line must end in the demo
    // mark.
    deals.list[3].isLong = false;
    deals.list[0].demo = true;
    const std::string text = tgAlgoResultsOf(deals.list, false, now);
    // The names come in byte order of their UTF-8, so "Выход" is first although its deals were
    // added last.
    const std::string expected =
        "<b>Результаты алгоритмов</b> (закрытые сделки)"
        "\n\n<b>Выход</b>\n  сегодня: нет сделок\n  7 дней: нет сделок\n  30 дней: <b>+4.00 $</b> · 4 сд. · 100% в плюс"
        "\n\n<b>Перекидка (вход вручную)</b>\n  сегодня: нет сделок\n  7 дней: нет сделок\n  30 дней: <b>-4.00 $</b> · "
        "1 сд. · 0% в плюс"
        "\n\n<b>Прострелы</b>\n  сегодня: <b>+10.00 $</b> · 2 сд. · 50% в плюс\n  7 дней: <b>+12.50 $</b> · 3 сд. · 67% "
        "в плюс\n  30 дней: <b>+12.50 $</b> · 3 сд. · 67% в плюс"
        "\n\n<b>Всего</b>: сегодня <b>+10.00 $</b> · 2 сд. · 50% в плюс\n  7 дней <b>+12.50 $</b> · 3 сд. · 67% в плюс"
        "\n  30 дней <b>+12.50 $</b> · 8 сд. · 75% в плюс"
        "\n\nПоследние:";
    // Must stop the test on a mismatch: with a text shorter than expected the substr below would
    // throw.
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    const std::string last = text.substr(expected.size());
    const std::string first = "\n " + shortDateTime(now - hourMs) + " BNF:AUSDT лонг +10.00 $ (+10.00 %) · демо";
    EXPECT_EQ(last.substr(0, first.size()), first);
    // Six lines, newest close first: the three of A, then C at 10, 11, 12 days.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 6);
    EXPECT_NE(last.find(shortDateTime(now - 12 * dayMs)), std::string::npos);
    EXPECT_EQ(last.find(shortDateTime(now - 13 * dayMs) + " BNF:CUSDT"), std::string::npos);
    // The close 20 days ago is older than the six shown, so this coin appears only in the totals.
    EXPECT_EQ(last.find("BNF:BUSDT"), std::string::npos);
}

TEST(TgReports, ShortFormLeavesOutNamesWithoutDealsToday) {
    Deals deals;
    const int64_t now = noonMs();
    // Two days old: inside the 30 days, so the "no deals" sentence is not used, but outside today,
    // so its name gets no line.
    deals.add("BNF:AUSDT", 1, now - 2 * dayMs, 3);
    EXPECT_EQ(tgAlgoResultsOf(deals.list, true, now), "<b>Алгоритмы за сегодня</b>\n<b>Всего</b>: нет сделок");
    // The key holds angle brackets to check the escaping; only the full form, asserted last, lists
    // coins.
    deals.add("BNF:A<B>", 0, now - hourMs, -1);
    EXPECT_EQ(tgAlgoResultsOf(deals.list, true, now),
              "<b>Алгоритмы за сегодня</b>\n<b>Перекидка</b>: <b>-1.00 $</b> · 1 сд. · 0% в плюс\n<b>Всего</b>: <b>-1.00 "
              "$</b> · 1 сд. · 0% в плюс");
    EXPECT_NE(tgAlgoResultsOf(deals.list, false, now).find(" BNF:A&lt;B&gt; лонг"), std::string::npos);
}

class TgAccounts : public TgRig {
protected:
    void SetUp() override {
        TgRig::SetUp();
        savedConns_ = conns;
        setLiveAccountExists(true);
        resetDemo();
        // Taken last and held to the end of SetUp; the helpers that lock the snapshot themselves
        // can be called only after that.
        std::lock_guard<std::mutex> lk(finSnap().mu);
        savedSnap_ = finSnap().accts;
        finSnap().accts.clear();
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lk(finSnap().mu);
            finSnap().accts = savedSnap_;
        }
        resetDemo();
        setLiveAccountExists(false);
        conns = savedConns_;
        TgRig::TearDown();
    }
    static void resetDemo() {
        std::lock_guard<std::recursive_mutex> lk(demoAcc.mu);
        demoAcc.balance = DemoAcc::startBalance;
        demoAcc.positions.clear();
    }
    static Exch market(const char* code) {
        Exch m = -1;
        parseMarket(code, m);
        return m;
    }
    static void conn(const char* code, const std::wstring& name, bool enabled = true) {
        Conn c;
        c.exch = market(code);
        c.name = name;
        c.enabled = enabled;
        conns.push_back(c);
    }
    // Locks the snapshot itself, so the caller must not hold finSnap().mu.
    static void snapshot(const char* code, const FinAcct& a) {
        std::lock_guard<std::mutex> lk(finSnap().mu);
        finSnap().accts[market(code)] = a;
    }
    std::vector<Conn> savedConns_;
    FinAccts savedSnap_;
};

TEST_F(TgAccounts, NoLiveConnectionAndAnUntouchedDemo) {
    conns.clear();
    // A connection that is switched off counts the same as none.
    conn("BNF", L"off", false);
    EXPECT_EQ(tgAccountsTextAt(false, 0), "<b>Позиции и балансы</b>\nНет подключённых бирж с ключами (боевой режим).");
    {
        std::lock_guard<std::recursive_mutex> lk(demoAcc.mu);
        demoAcc.positions["BNF:XUSDT"].qty = 0;   // flat: no position
    }
    EXPECT_EQ(tgAccountsTextAt(true, 0), "<b>Счета</b>\nНет подключённых бирж с ключами (боевой режим).");
    {
        std::lock_guard<std::recursive_mutex> lk(demoAcc.mu);
        // A short position: the count goes by a qty other than zero, not above it. That alone
        // brings the demo section back, with the balance still at its start.
        demoAcc.positions["BNF:YUSDT"].qty = -2;
    }
    EXPECT_EQ(tgAccountsTextAt(true, 0),
              "<b>Счета</b>\nНет подключённых бирж с ключами (боевой режим).\n\n<b>Демо</b>: 10000.00 $ · позиций 1");
}

TEST_F(TgAccounts, SnapshotsOfTheLiveConnections) {
    StoredKeys keys;
    conns.clear();
    conn("BNF", L"Main <1>");
    conn("BYF", L"Second");
    conn("OKF", L"Unread");
    const int64_t now = 1'780'000'000'000;
    FinAcct a;
    // 9 minutes is within tgSnapshotStaleMs, so no read time is shown; the second account's 11
    // minutes is past it.
    a.readMs = now - 9 * 60'000;
    a.equity = 1234.5;
    a.available = 1000;
    // The second position has neither entry nor PnL, so its line ends after the quantity.
    a.positions = {{"BTCUSDT", 0.5, 60000, 12.25}, {"ETHUSDT", -2, NAN, NAN}};
    a.orders.resize(3);
    // C3 has a zero total and is skipped without being counted. With Z below, 10 coins are held:
    // C0 to C8 without C3 are the 8 named, C9 and Z are the "ещё 2".
    for (int i = 0; i < 10; ++i) a.balances.push_back({"C" + std::to_string(i), i == 3 ? 0.0 : 1.5 + i, 0});
    a.balances.push_back({"Z", 7, 0});
    snapshot("BNF", a);
    FinAcct b;
    b.readMs = now - 11 * 60'000;
    b.error = std::string(199, 'x') + "ж tail";   // the cut falls inside the letter
    snapshot("BYF", b);
    EXPECT_EQ(tgAccountsTextAt(false, now),
              "<b>Позиции и балансы</b>"
              "\n\n<b>Main &lt;1&gt;</b>: 1234.50 $ (свободно 1000.00 $)"
              "\n  BTCUSDT  0.5 @ 60000 · PnL +12.25 $\n  ETHUSDT  -2"
              "\n  монеты: C0 1.5, C1 2.5, C2 3.5, C4 5.5, C5 6.5, C6 7.5, C7 8.5, C8 9.5 и ещё 2"
              "\n  лимиток: 3"
              "\n\n<b>Second</b> · чтение " +
                  shortDateTime(b.readMs) + "\n  ⚠️ " + std::string(199, 'x') +
                  "\n\n<b>Unread</b>: ещё не прочитано");
    // The compact form gives the number of positions in place of their lines and drops coins and
    // orders; the error and the read time stay.
    EXPECT_EQ(tgAccountsTextAt(true, now), "<b>Счета</b>\n\n<b>Main &lt;1&gt;</b>: 1234.50 $ (свободно 1000.00 $) · "
                                           "позиций 2\n\n<b>Second</b> · чтение " +
                                               shortDateTime(b.readMs) + "\n  ⚠️ " + std::string(199, 'x') +
                                               "\n\n<b>Unread</b>: ещё не прочитано");
}

TEST_F(TgAccounts, AReadingIsAnsweredOnceAfterItEnds) {
    activate();
    tgState.chat = 77;
    uint32_t done = 4;
    bool running = false;
    // The hook captures by reference, so changing done later in the test is what ends the reading.
    tgHooks.pnlReads = [&] { return TgPnlReads{running, done}; };
    tgHooks.tgAccountsText = [] { return tgAccountsText(false); };
    // One tick up front, then the queue is cleared, so that whatever the start of the dispatcher
    // sends is not counted below.
    tgUpdates();
    clearQueued();
    tgReadAccounts(77, false);
    clock += 1000;
    tgReadAccounts(77, false);   // a second "/pos" replaces the first
    EXPECT_EQ(messagesTo(77), (std::vector<std::string>{"Читаю счета бирж…", "Читаю счета бирж…"}));
    clearQueued();
    // Differs from the 4 noted at the request, which tells the dispatcher that a reading has
    // finished.
    done = 5;
    // 2500 ms after the first request but 1500 after the second: still silent, which shows that
    // the wait runs from the later one. One more millisecond lets the answer out.
    clock += 1500;
    tgUpdates();
    EXPECT_TRUE(messagesTo(77).empty());   // not yet 1500 ms after the second request
    clock += 1;
    tgUpdates();
    ASSERT_EQ(messagesTo(77).size(), 1u);
    EXPECT_EQ(messagesTo(77)[0].rfind("<b>Позиции и балансы</b>", 0), 0u);
    // The answer used up the pending request, so a much later tick sends nothing more.
    clock += 30000;
    tgUpdates();
    EXPECT_EQ(messagesTo(77).size(), 1u);
}

TEST_F(TgAccounts, TheDailyReportAsksQuietlyAndJoinsBoth) {
    activate();
    tgState.chat = 5;
    // A daily request announces nothing; only the pending record shows that it was made.
    tgReadAccounts(5, true);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(tgPendingReport.daily);
    conns.clear();
    // Built directly, without waiting for the dispatcher. With no connections and an untouched
    // demo account the accounts part shrinks to its one sentence.
    const std::string text = tgDailyReportText(noonMs());
    EXPECT_EQ(text, "📋 <b>Отчёт Вартена за " + shortDateTime(noonMs()).substr(0, 5) +
                        "</b>\n\n<b>Алгоритмы за сегодня</b>\nЗа 30 дней закрытых сделок алгоритмов нет.\n\nРаботают "
                        "алгоритмов: 0\n\n<b>Счета</b>\nНет подключённых бирж с ключами (боевой режим).");
}
