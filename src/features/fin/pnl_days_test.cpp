#include "features/fin/pnl_days.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/texts.h"
#include "features/fin/fin_view.h"
#include "temp_data_dir.h"
#include "ui/shared_geometry.h"

namespace {

constexpr std::int64_t dayMs = 86400000;
// 2024-03-09 00:00 UTC.
const std::int64_t mar9 = dateMs("2024-03-09");

class PnlBook : public ::testing::Test {
protected:
    TempDataDir dir;
    PnlDays book{toUtf8(dir.path() + L"\\finance.txt")};

    void TearDown() override {
        flushFileWrites();
        pnlDays = nullptr;
    }
    double pnl(const std::string& d) {
        double v = NAN;
        EXPECT_TRUE(book.dayPnl(d, v)) << d;
        return v;
    }
    std::string file() {
        flushFileWrites();
        return readFile(dir.path() + L"\\finance.txt");
    }
    std::string lastJournal() {
        std::lock_guard lock(appJournal.mu);
        return appJournal.entries.empty() ? std::string() : appJournal.entries.back().text;
    }
};

TEST(PnlDates, DayKeysAndMonths) {
    struct Case {
        std::int64_t ms;
        const char* key;
    } cases[] = {
        {0, "1970-01-01"},
        {-1, "1969-12-31"},
        {dateMs("2024-02-29") + dayMs - 1, "2024-02-29"},
        {dateMs("2100-03-01"), "2100-03-01"},
        {mar9 + 16 * 3600000LL, "2024-03-09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dayKey(c.ms), c.key) << c.ms;
        EXPECT_EQ(dayKey(dateMs(c.key)), c.key);
    }
    EXPECT_EQ(monthDays(2024, 2), 29);
    EXPECT_EQ(monthDays(2100, 2), 28);
    EXPECT_EQ(monthDays(2000, 2), 29);
    EXPECT_EQ(monthDays(2023, 4), 30);
}

// Reads within a minute overwrite the day's last history point; a later one
// adds a point. The day's open is the first read, its last the latest.
TEST_F(PnlBook, ReadsBookOpenLastAndOnePointAMinute) {
    const std::int64_t t = mar9 + 10 * 3600000LL;
    book.update({{"Binance: Futures", 1000}, {"Bybit", 500}}, t);
    book.update({{"Binance: Futures", 1010}, {"Bybit", NAN}, {"Bad", -1}}, t + 30000);
    std::lock_guard lock(book.mu);
    ASSERT_EQ(book.history["2024-03-09"].size(), 1u);
    EXPECT_EQ(book.history["2024-03-09"][0].time, t);
    EXPECT_EQ(book.history["2024-03-09"][0].capital, 1510);
    book.update({{"Bybit", 520}}, t + 90000);
    ASSERT_EQ(book.history["2024-03-09"].size(), 2u);
    EXPECT_EQ(book.history["2024-03-09"][1].capital, 1530);
    const PnlDay& d = book.days["2024-03-09"];
    EXPECT_EQ(d.open, (std::map<std::string, double>{{"Binance: Futures", 1000}, {"Bybit", 500}}));
    EXPECT_EQ(d.readMs, t + 90000);
    EXPECT_EQ(pnl("2024-03-09"), 30);
    // Nothing usable: no day, no save.
    book.update({{"X", NAN}}, t + 5 * dayMs);
    EXPECT_FALSE(book.days.count(dayKey(t + 5 * dayMs)));
}

// An account first seen on a day opens at its last capital of the newest of
// the 7 records before the day that knows it; further back it opens at its
// first capital of the day.
TEST_F(PnlBook, FirstSeenOpensAtTheLastRecordThatKnowsIt) {
    book.update({{"A", 100}, {"B", 50}}, mar9 - 9 * dayMs);   // 9 records before: too far for B
    book.update({{"A", 120}}, mar9 - 8 * dayMs);
    for (int k = 7; k >= 2; --k) book.update({{"C", 1}}, mar9 - k * dayMs);
    book.update({{"A", 130}}, mar9 - dayMs + 1);   // the 7th record back, the newest with A
    book.update({{"A", 140}, {"B", 70}}, mar9 + 3600000);
    std::lock_guard lock(book.mu);
    EXPECT_EQ(book.days["2024-03-09"].open["A"], 130);
    EXPECT_EQ(book.days["2024-03-09"].open["B"], 70);
    EXPECT_EQ(book.accountPnl("2024-03-09"), (std::map<std::string, double>{{"A", 10}, {"B", 0}}));
}

// Money moved is not profit: a deposit matching a rise gives 0; a transfer
// moves its amount between the two accounts' results and leaves the day's.
TEST_F(PnlBook, OperationsAreNotProfit) {
    const std::int64_t t = mar9 + 3600000;
    book.update({{"A", 1000}, {"B", 300}}, t);
    book.update({{"A", 1100}, {"B", 300}}, t + 120000);
    book.addOperation(opDeposit, "", "A", 100, "USD", 100, t + 60000);
    EXPECT_EQ(pnl("2024-03-09"), 0);
    EXPECT_EQ(book.accountPnl("2024-03-09")["A"], 0);
    book.update({{"A", 1050}, {"B", 350}}, t + 240000);
    book.addOperation(opTransfer, "A", "B", 50, "USD", 50, t + 200000);
    EXPECT_EQ(pnl("2024-03-09"), 0);
    EXPECT_EQ(book.accountPnl("2024-03-09"), (std::map<std::string, double>{{"A", 0}, {"B", 0}}));
    const std::string w = book.addOperation(opWithdrawal, "B", "", 25, "USD", 25, t + 300000);
    EXPECT_EQ(w.size(), 16u);
    EXPECT_EQ(w.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(pnl("2024-03-09"), 25);
    const std::vector<PnlOp> ops = book.dayOps("2024-03-09");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].id, w);   // newest first
    book.removeOperation(w);
    EXPECT_EQ(book.dayOps("").size(), 2u);
    EXPECT_EQ(pnl("2024-03-09"), 0);
}

// A manual PnL stores the difference to the computed one: the day shows the
// typed value, and follows later reads by their change.
TEST_F(PnlBook, ManualPnlFollowsTheComputed) {
    const std::int64_t t = mar9 + 3600000;
    book.update({{"A", 1000}}, t);
    book.update({{"A", 1030}}, t + 120000);
    book.setManual("2024-03-09", true, 50);
    {
        std::lock_guard lock(book.mu);
        EXPECT_EQ(book.days["2024-03-09"].manualValue, 20);
    }
    EXPECT_EQ(pnl("2024-03-09"), 50);
    book.update({{"A", 1040}}, t + 240000);
    EXPECT_EQ(pnl("2024-03-09"), 60);
    // A day without reads shows the typed value; a reset drops it.
    book.setManual("2024-03-20", true, -7);
    EXPECT_EQ(pnl("2024-03-20"), -7);
    book.clearManual("2024-03-20");
    double v = 0;
    EXPECT_FALSE(book.dayPnl("2024-03-20", v));

    // The day card's field: a comma, the chosen day, the leading number.
    pnlDays = &book;
    finView.selectedDay = "2024-03-09";
    EXPECT_TRUE(finManualEnter(L"12,5 $"));
    EXPECT_EQ(pnl("2024-03-09"), 12.5);
    EXPECT_FALSE(finManualEnter(L""));
    EXPECT_FALSE(finManualEnter(L"1e999"));
    EXPECT_EQ(pnl("2024-03-09"), 12.5);
    finView.selectedDay.clear();
}

TEST_F(PnlBook, StreaksAndMonthStatistics) {
    const auto day = [&](const char* key, double result) { book.setManual(key, true, result); };
    day("2024-02-25", 5);
    day("2024-02-26", 0);
    day("2024-02-27", 10);
    day("2024-02-28", 20);
    day("2024-02-29", -5);
    day("2024-03-01", 7);
    day("2024-03-02", 8);
    EXPECT_EQ(book.plusStreak("2024-03-02"), 2);
    EXPECT_EQ(book.plusStreak("2024-03-03"), 2);   // no PnL yet: from the day before
    EXPECT_EQ(book.plusStreak("2024-02-28"), 2);   // the 0 of the 26th ends it
    EXPECT_EQ(book.plusStreak("2024-02-29"), 0);
    const MonthStats feb = book.monthStats(2024, 2);
    EXPECT_EQ(feb.days, 5);   // the 29th counts
    EXPECT_EQ(feb.plusDays, 3);
    EXPECT_EQ(feb.total, 30);
    EXPECT_EQ(feb.average, 6);
    EXPECT_EQ(feb.best, "2024-02-28");
    EXPECT_EQ(feb.worst, "2024-02-29");
    day("2100-02-28", 1);
    day("2100-02-29", 1);   // no such day: not in the month
    EXPECT_EQ(book.monthStats(2100, 2).days, 1);
    // Ties keep the earlier day.
    day("2024-04-03", 4);
    day("2024-04-09", 4);
    EXPECT_EQ(book.monthStats(2024, 4).best, "2024-04-03");
    EXPECT_EQ(book.monthStats(2024, 5).average, 0);
}

// Old history thins to one point an hour after 14 days and goes after 800.
TEST_F(PnlBook, HistoryIsPrunedByAge) {
    const std::int64_t old15 = mar9 - 15 * dayMs;
    {
        std::lock_guard lock(book.mu);
        for (int i = 0; i < 30; ++i) book.history[dayKey(old15)].push_back({old15 + i * 6 * 60000LL, 1.0 * i});
        book.history[dayKey(mar9 - 801 * dayMs)].push_back({mar9 - 801 * dayMs, 1});
        book.history[dayKey(mar9 - 799 * dayMs)].push_back({mar9 - 799 * dayMs, 1});
        for (int i = 0; i < 30; ++i) book.history[dayKey(mar9 - 13 * dayMs)].push_back({mar9 - 13 * dayMs + i, 2});
    }
    book.update({{"A", 1}}, mar9 + 1000);
    std::lock_guard lock(book.mu);
    const std::vector<CapPoint>& thin = book.history[dayKey(old15)];
    ASSERT_EQ(thin.size(), 3u);
    EXPECT_EQ(thin[0].capital, 9);    // the last point of each hour
    EXPECT_EQ(thin[2].capital, 29);
    EXPECT_FALSE(book.history.count(dayKey(mar9 - 801 * dayMs)));
    EXPECT_TRUE(book.history.count(dayKey(mar9 - 799 * dayMs)));
    EXPECT_EQ(book.history[dayKey(mar9 - 13 * dayMs)].size(), 30u);
}

// finance.txt byte for byte: a day's D, O and L lines, then the operations,
// then the history; tabs in names as blanks, an empty name as "-", and the
// file reads back to the same text.
TEST_F(PnlBook, FinanceFileByteForByte) {
    book.update({{"Binance\tFutures", 1000.5}, {"", 20}}, mar9 + 1000);
    book.setManual("2024-03-09", true, 1.25);
    const std::string id = book.addOperation(opDeposit, "", "Kraken", 100, "USD", 100, mar9 + 2000);
    const std::string want = "D\t2024-03-09\t1709942401000\t1\t1.25\r\n"
                             "O\t2024-03-09\t-\t20\r\n"
                             "O\t2024-03-09\tBinance Futures\t1000.5\r\n"
                             "L\t2024-03-09\t-\t20\r\n"
                             "L\t2024-03-09\tBinance Futures\t1000.5\r\n"
                             "M\t" + id + "\t2024-03-09\t1709942402000\t0\t-\tKraken\t100\tUSD\t100\r\n"
                             "H\t2024-03-09\t1709942401000\t1020.5\r\n";
    EXPECT_EQ(book.text(), want);
    EXPECT_EQ(file(), want);

    PnlDays again{book.path};
    again.load();
    std::lock_guard lock(again.mu);
    EXPECT_EQ(again.days["2024-03-09"].last.count(""), 1u);
    EXPECT_EQ(again.ops.at(0).from, "");
    EXPECT_EQ(again.text(), want);
}

// Lines the reader cannot use are skipped, numbers that do not parse read as
// 0, and the file is kept aside before the first save replaces it.
TEST_F(PnlBook, DamagedLinesAreSkippedAndKeptAside) {
    queueFileWrite(toWide(book.path), "D\t2024-03-09\tx\t1\tnope\n"
                                      "O\t2024-03-09\tA\n"
                                      "Z\tunknown\r\n"
                                      "\r\n"
                                      "L\t2024-03-09\tA\t5\n"
                                      "H\t2024-03-09\t1\t2\n");
    flushFileWrites();
    book.load();
    {
        std::lock_guard lock(book.mu);
        EXPECT_EQ(book.days["2024-03-09"].readMs, 0);
        EXPECT_EQ(book.days["2024-03-09"].manual, 1);
        EXPECT_EQ(book.days["2024-03-09"].last["A"], 5);
        EXPECT_TRUE(book.days["2024-03-09"].open.empty());
        EXPECT_EQ(book.history["2024-03-09"].size(), 1u);
    }
    book.save();
    flushFileWrites();
    EXPECT_FALSE(keptAsideAs(toWide(book.path)).empty());
}

// The export: a header, one line a day, an empty PnL field for a day without
// one, C-locale numbers; the file with CR LF and the folder opened.
TEST_F(PnlBook, CsvExport) {
    book.update({{"A", 1000}}, mar9 + 1000);
    book.update({{"A", 1012.3}}, mar9 + 200000);
    book.addOperation(opWithdrawal, "A", "", 10, "USD", 10, mar9 + 3000);
    {
        std::lock_guard lock(book.mu);
        book.days["2024-03-10"];   // a day clicked in the calendar: no PnL
    }
    const std::string want =
        "date;capital_open;capital_last;pnl;deposits;withdrawals\n"
        "2024-03-09;1000.00;1012.30;22.300000;0.00;10.00\n"
        "2024-03-10;0.00;0.00;;0.00;0.00\n";
    EXPECT_EQ(pnlCsv(book), want);
    pnlDays = &book;
    std::wstring opened;
    shellOpenHook = [&opened](const std::wstring& p) { opened = p; };
    finrezExport();
    shellOpenHook = nullptr;
    EXPECT_EQ(readFile(dir.path() + L"\\finrez.csv"),
              "date;capital_open;capital_last;pnl;deposits;withdrawals\r\n"
              "2024-03-09;1000.00;1012.30;22.300000;0.00;10.00\r\n"
              "2024-03-10;0.00;0.00;;0.00;0.00\r\n");
    EXPECT_EQ(opened, dataDir());
}

// "Добавить" of the money page: refused without an exchange or an amount
// (and a transfer without its destination), else booked by its kind, on a
// past day at 12:00 UTC.
TEST_F(PnlBook, OperationFromTheMoneyPage) {
    pnlDays = &book;
    const FinView saved = finView;
    finView = FinView{};
    finView.editField = finAmountField;
    finView.editText = L"100";
    finOpAdd();
    EXPECT_EQ(lastJournal(), "Финрез: выберите биржу и сумму");
    finView.opFrom = 0;
    finView.opKind = opTransfer;
    finOpAdd();
    EXPECT_TRUE(book.dayOps("").empty());
    finView.opTo = 1;
    finView.editText = L"12,5";
    finView.opDaysBack = 2;
    finOpAdd();
    std::vector<PnlOp> ops = book.dayOps("");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, opTransfer);
    EXPECT_EQ(ops[0].from, marketNameU8(0));
    EXPECT_EQ(ops[0].to, marketNameU8(1));
    EXPECT_EQ(ops[0].usd, 12.5);
    EXPECT_EQ(ops[0].currency, "USD");
    EXPECT_EQ(ops[0].time % dayMs, 12 * 3600000LL);
    EXPECT_EQ(ops[0].day, dayKey(nowMs() - 2 * dayMs));
    // Only the amount goes: the kind, the accounts and the day stay.
    EXPECT_TRUE(finView.editText.empty());
    EXPECT_EQ(finView.editField, -1);
    EXPECT_EQ(finView.opTo, 1);
    EXPECT_EQ(finView.opDaysBack, 2);
    finView.opKind = opWithdrawal;
    finView.opDaysBack = 0;
    finView.editField = finAmountField;
    finView.editText = L"0";
    finOpAdd();
    EXPECT_EQ(book.dayOps("").size(), 1u);
    finView.editText = L"5";
    finOpAdd();
    ops = book.dayOps(dayKey(nowMs()));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].from, marketNameU8(0));
    EXPECT_TRUE(ops[0].to.empty());
    // An amount typed while the field is no longer edited is not taken.
    finView.editField = -1;
    finView.editText = L"7";
    finOpAdd();
    EXPECT_EQ(book.dayOps("").size(), 2u);
    finView = saved;
}

// The month goal: a positive number or 0, kept with all its digits.
TEST_F(PnlBook, MonthGoal) {
    EXPECT_EQ(parseFinGoal("2500.5\n"), 2500.5);
    EXPECT_EQ(parseFinGoal("-3"), 0);
    EXPECT_EQ(parseFinGoal("abc"), 0);
    EXPECT_EQ(parseFinGoal(""), 0);
    finGoal = 1234567;
    ASSERT_TRUE(finGoalSave());
    EXPECT_EQ(readFile(dataDir() + L"\\fingoal.txt"), "1234567");
    finGoal = 0;
    finGoalLoad();
    EXPECT_EQ(finGoal, 1234567);
    finGoal = 0;
}

}  // namespace
