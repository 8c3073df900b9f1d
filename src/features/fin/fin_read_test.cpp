#include "features/fin/fin_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "listed_market.h"
#include "reads_venue.h"
#include "temp_data_dir.h"
#include "wait_until.h"

namespace {

const Exch BNF = marketOf("BNF"), BNS = marketOf("BNS"), BYF = marketOf("BYF"), BYS = marketOf("BYS");

OpenOrderRow orderRow(const char* symbol, const char* id, bool buy, double price, double qty, bool stop = false) {
    OpenOrderRow r;
    r.symbol = symbol;
    r.order = UOrder{id, buy, price, qty, stop};
    return r;
}

// The snapshot, the PnL step's state, its hooks and the day records are the
// process's: each test starts with them empty and leaves them so.
class FinReadsTest : public ::testing::Test {
protected:
    TempDataDir dir;
    std::unique_ptr<PnlDays> book = std::make_unique<PnlDays>(toUtf8(dir.path() + L"\\finance.txt"));
    std::atomic<std::int64_t> wall{1710000000000};   // 2024-03-09 16:00 UTC
    std::atomic<std::int64_t> tick{1000000};

    void SetUp() override {
        reset();
        finHooks().wallMs = [this] { return wall.load(); };
        finHooks().tickMs = [this] { return tick.load(); };
        pnlDays = book.get();
    }
    void TearDown() override {
        ASSERT_TRUE(waitUntil([] { return finRunIdle(); }));
        flushFileWrites();
        pnlDays = nullptr;
        reset();
    }
    static void reset() {
        FinSnap& s = finSnap();
        std::lock_guard lock(s.mu);
        s.accts.clear();
        finHooks() = FinHooks{};
        finTickState().lastRun = 0;
        finTickState().lastClosedRead = 0;
        finTickState().seenCount = 0;
    }
    // One run to its end: the run flag clear and the file written.
    static void readAll() {
        const std::int32_t before = finSnap().changes.load();
        finReadAll();
        ASSERT_TRUE(waitUntil([&] { return finRunIdle() && finSnap().changes.load() != before; }));
        flushFileWrites();
    }
    std::string file(const wchar_t* name) { return readFile(dir.path() + L"\\" + name); }
};

// The four reads, one of them failing: the others still deliver, the failed
// list is empty and flagged, and the texts take their prefixes and blanks.
TEST_F(FinReadsTest, ListReadsKeepGoingWhenOneFails) {
    ReadsVenue v;
    v.onBalance = [](Exch) { return AccEquity{1000, 900}; };
    v.onPositions = [](Exch) { return std::vector<PosRow>{{"BTCUSDT", 0.5, 60000, 12}}; };
    v.onAllOpenOrders = [](Exch) -> std::vector<OpenOrderRow> {
        throw LiveError("Invalid API-key, IP, or permissions for action.");
    };
    v.onCoinBalances = [](Exch) { return std::vector<CoinBal>{{"USDT", 1000, 900}}; };
    FinReads reads;
    finReadLists(v, BNF, {}, reads);
    EXPECT_TRUE(reads.equityOk && reads.positionsOk && reads.balancesOk);
    EXPECT_FALSE(reads.ordersOk);
    EXPECT_EQ(reads.equity.equity, 1000);
    ASSERT_EQ(reads.positions.size(), 1u);
    EXPECT_EQ(reads.positions[0].symbol, "BTCUSDT");
    EXPECT_TRUE(reads.orders.empty());
    EXPECT_EQ(reads.listErrors(), "лимитки: Invalid API-key, IP, or permissions for action.  ");

    v.onBalance = [](Exch) -> AccEquity { throw LiveError("HTTP 502"); };
    v.onPositions = [](Exch) -> std::vector<PosRow> { throw 42; };
    v.onCoinBalances = [](Exch) -> std::vector<CoinBal> { throw LiveError("timeout"); };
    finReadLists(v, BNF, {}, reads);
    EXPECT_EQ(reads.equityError, "HTTP 502");
    EXPECT_EQ(reads.listErrors(),
              "позиции: неизвестная ошибка  лимитки: Invalid API-key, IP, or permissions for action.  балансы: timeout");
}

// The system refuses the orders reader's thread: that read fails, the other
// three run and are joined.
TEST_F(FinReadsTest, ReaderWithoutAThreadFails) {
    ReadsVenue v;
    v.onAllOpenOrders = [](Exch) { return std::vector<OpenOrderRow>{orderRow("ETHUSDT", "1", true, 3000, 1)}; };
    FinReads reads;
    int n = 0;
    ReaderStart start = [&](std::function<void()> body) {
        if (n++ == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    finReadLists(v, BNF, {}, reads, start);
    EXPECT_EQ(v.balanceReads.load(), 1);
    EXPECT_FALSE(reads.ordersOk);
    EXPECT_TRUE(reads.orders.empty());
    EXPECT_EQ(reads.listErrors(), "лимитки: не удалось запустить поток  ");
}

// What an exchange may answer: numbers of any kind are kept as they are,
// rows whose texts could not stand in a file line are left out, and the
// file still reads back line for line.
TEST_F(FinReadsTest, BadRepliesAreStoredOrSkippedNeverBreakTheFile) {
    ReadsRig rig({"BNF"});
    ReadsVenue& v = rig.venueOf("BNF");
    v.onBalance = [](Exch) { return AccEquity{NAN, -5}; };
    v.onPositions = [](Exch) {
        return std::vector<PosRow>{{"BTC USDT", 1, 1, 1}, {std::string(500, 'X'), 1, 1, 1}, {"ETHUSDT", NAN, -1e300, 1e308},
                                   {"", 1, 1, 1}, {"A\tB", 1, 1, 1}, {"XRPUSDT", -2, INFINITY, 0}};
    };
    v.onAllOpenOrders = [](Exch) {
        std::vector<OpenOrderRow> rows;
        for (int i = 0; i < 10000; ++i) rows.push_back(orderRow("BTCUSDT", std::to_string(i).c_str(), i % 2, 100 + i, 1));
        rows.push_back(orderRow("BTCUSDT", "id with blank", true, 1, 1));
        rows.push_back(orderRow("BTCUSDT", "", true, NAN, 1));
        return rows;
    };
    readAll();
    const FinAccts got = finSnapCopy();
    ASSERT_EQ(got.count(BNF), 1u);
    const FinAcct& a = got.at(BNF);
    ASSERT_EQ(a.positions.size(), 2u);
    EXPECT_EQ(a.positions[0].symbol, "ETHUSDT");
    EXPECT_EQ(a.positions[1].symbol, "XRPUSDT");
    EXPECT_EQ(a.orders.size(), 10001u);
    const std::string text = file(L"finsnap.txt");
    FinAccts back;
    EXPECT_EQ(finSnapParse(text, back), 0);
    ASSERT_EQ(back.count(BNF), 1u);
    EXPECT_TRUE(std::isnan(back[BNF].positions[0].qty));
    EXPECT_EQ(back[BNF].positions[1].entry, INFINITY);
    EXPECT_EQ(back[BNF].orders.size(), 10001u);
    EXPECT_TRUE(back[BNF].orders.back().id.empty());
    EXPECT_TRUE(std::isnan(back[BNF].orders.back().price));
    EXPECT_EQ(back[BNF].available, -5);
    EXPECT_NE(text.find("E 0 1710000000000 nan -5 0\r\n"), std::string::npos) << text.substr(0, 80);
}

// Spot capital by the exchange's kind: coins added to an exchange that
// values only money, an exchange that values them kept unless below the
// sum, coins without a price adding nothing.
TEST_F(FinReadsTest, SpotCapital) {
    SymbolInfo eth = listedCoin("ETH", "USDT");
    eth.lastPrice = 50;
    SymbolInfo dot = listedCoin("DOT", "BTC");   // a quote that is no stable coin gives no price
    dot.lastPrice = 7;
    ListedMarket market{"BNS", {eth, dot}};
    const std::vector<FinBal> held = {{"USDT", 100, 100}, {"ETH", 2, 2}, {"DOGE", 0, 0}};
    struct Case {
        const char* name;
        double equity;
        bool included;
        std::vector<FinBal> balances;
        double want;
    } cases[] = {
        {"money only: coins added", 100, false, held, 200},
        {"valued: the exchange's higher sum", 250, true, held, 250},
        {"valued but below the sum", 150, true, held, 200},
        {"no equity: money and coins", NAN, false, held, 200},
        {"unpriced coin only", 80, false, {{"DOT", 5, 5}}, 80},
        {"no balances", 42, false, {}, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(spotCapital(BNS, c.equity, c.included, c.balances), c.want);
    }
    EXPECT_EQ(spotCoinPrice(BNS, "USDC"), 1);
    EXPECT_EQ(spotCoinPrice(BNS, "ETH"), 50);
    // The futures side of the same key row prices the coin of a spot account.
    EXPECT_EQ(spotCoinPrice(BNF, "ETH"), 50);
    EXPECT_TRUE(std::isnan(spotCoinPrice(BNS, "XYZ")));
    EXPECT_TRUE(std::isnan(spotCoinPrice(BYS, "ETH")));
}

// A run over futures, spot and a unified wallet's spot side: the snapshot,
// finsnap.txt byte for byte, and the day's capital without the unified spot.
TEST_F(FinReadsTest, RunFillsSnapshotFileAndDay) {
    SymbolInfo eth = listedCoin("ETH", "USDT");
    eth.lastPrice = 50;
    ListedMarket market{"BNS", {eth}};
    ReadsRig rig({"BNF", "BNS", "BYF", "BYS"});
    ReadsVenue& bn = rig.venueOf("BNF");
    bn.onBalance = [](Exch m) { return m == BNF ? AccEquity{1000, 900} : AccEquity{100, 100}; };
    bn.onPositions = [](Exch m) {
        return m == BNF ? std::vector<PosRow>{{"BTCUSDT", -0.5, 60000, 12.25}} : std::vector<PosRow>{};
    };
    bn.onAllOpenOrders = [](Exch m) {
        return m == BNF ? std::vector<OpenOrderRow>{orderRow("BTCUSDT", "", true, 59000.5, 0.1)}
                        : std::vector<OpenOrderRow>{};
    };
    bn.onCoinBalances = [](Exch m) {
        return m == BNS ? std::vector<CoinBal>{{"USDT", 100, 100}, {"ETH", 2, 1.5}} : std::vector<CoinBal>{};
    };
    ReadsVenue& by = rig.venueOf("BYF");
    by.unified = true;
    by.onBalance = [](Exch m) { return m == BYF ? AccEquity{500, 400} : AccEquity{500, 400}; };
    readAll();

    EXPECT_EQ(file(L"finsnap.txt"),
              "E 0 1710000000000 1000 900 0\r\n"
              "P BTCUSDT -0.5 60000 12.25\r\n"
              "O BTCUSDT - 1 59000.5 0.1 0\r\n"
              "E 1 1710000000000 200 100 0\r\n"
              "B USDT 100 100\r\n"
              "B ETH 2 1.5\r\n"
              "E 2 1710000000000 500 400 0\r\n"
              "E 3 1710000000000 500 400 1\r\n");
    const FinAccts got = finSnapCopy();
    EXPECT_TRUE(got.at(BNF).orders.at(0).id.empty());
    EXPECT_EQ(got.at(BNF).error, "");
    // The live account's cache holds the equity read.
    EXPECT_EQ(rig.acc.equity(BNF).equity, 1000);
    EXPECT_EQ(rig.acc.balanceReadAt[static_cast<std::size_t>(BNF)].load(), wall.load());

    std::lock_guard lock(book->mu);
    const PnlDay& day = book->days.at("2024-03-09");
    EXPECT_EQ(day.last, (std::map<std::string, double>{{marketNameU8(BNF), 1000},
                                                        {marketNameU8(BNS), 200},
                                                        {marketNameU8(BYF), 500}}));
    EXPECT_NE(file(L"finance.txt").find("H\t2024-03-09\t1710000000000\t1700\r\n"), std::string::npos);
}

// Failed reads never remove what the last read showed: a paused exchange and
// a failed equity read change only the error text; a failed list read keeps
// that list (the PnL pages would read an empty one as "nothing open").
TEST_F(FinReadsTest, FailedReadsKeepThePreviousRead) {
    ReadsRig rig({"BNF"});
    ReadsVenue& v = rig.venueOf("BNF");
    v.onBalance = [](Exch) { return AccEquity{1000, 900}; };
    v.onPositions = [](Exch) { return std::vector<PosRow>{{"BTCUSDT", 1, 60000, 5}}; };
    v.onAllOpenOrders = [](Exch) { return std::vector<OpenOrderRow>{orderRow("BTCUSDT", "7", true, 59000, 1)}; };
    readAll();

    v.onPositions = [](Exch) -> std::vector<PosRow> { throw LiveError("HTTP 500"); };
    v.onBalance = [](Exch) { return AccEquity{1010, 905}; };
    wall += 60000;
    readAll();
    FinAcct a = finSnapCopy().at(BNF);
    EXPECT_EQ(a.equity, 1010);
    EXPECT_EQ(a.readMs, wall.load());
    ASSERT_EQ(a.positions.size(), 1u) << "a failed positions read emptied the list";
    EXPECT_EQ(a.positions[0].symbol, "BTCUSDT");
    EXPECT_EQ(a.orders.size(), 1u);
    EXPECT_EQ(a.error, "позиции: HTTP 500  ");

    v.onBalance = [](Exch) -> AccEquity { throw LiveError("Timestamp for this request is outside of the recvWindow."); };
    const std::int64_t lastRead = wall.load();
    wall += 60000;
    readAll();
    a = finSnapCopy().at(BNF);
    EXPECT_EQ(a.equity, 1010);
    EXPECT_EQ(a.readMs, lastRead);
    EXPECT_EQ(a.positions.size(), 1u);
    EXPECT_EQ(a.error, "Timestamp for this request is outside of the recvWindow.");

    {
        std::lock_guard lock(rig.acc.mu);
        rig.acc.pauseByExch[BNF] = rig.now.load() + 60000;
    }
    const int reads = v.balanceReads.load();
    readAll();
    a = finSnapCopy().at(BNF);
    EXPECT_EQ(v.balanceReads.load(), reads) << "a paused exchange was asked";
    EXPECT_EQ(a.equity, 1010);
    EXPECT_EQ(a.error, "биржа на паузе — показано прошлое чтение");
    // The day kept the capitals of the two reads that had one.
    std::lock_guard lock(book->mu);
    EXPECT_EQ(book->days.at("2024-03-09").last.at(marketNameU8(BNF)), 1010);
}

// An account never read before whose equity read fails gets an entry of its
// own: no capital, empty lists and the error.
TEST_F(FinReadsTest, FirstReadFailingMakesAnEntry) {
    ReadsRig rig({"BYF"});
    rig.venueOf("BYF").onBalance = [](Exch) -> AccEquity { throw LiveError("retCode 10003: API key is invalid."); };
    readAll();
    const FinAcct a = finSnapCopy().at(BYF);
    EXPECT_TRUE(std::isnan(a.equity));
    EXPECT_TRUE(a.positions.empty());
    EXPECT_EQ(a.error, "retCode 10003: API key is invalid.");
    std::lock_guard lock(book->mu);
    EXPECT_TRUE(book->days.empty());
}

// One run at a time; without the live account nothing; without a switched-on
// live connection a run reads and books nothing and writes the file anew.
TEST_F(FinReadsTest, RunsAreSingleAndNeedTheLiveAccount) {
    {
        ReadsRig rig({"BNF"});
        Gate gate;
        ReadsVenue& v = rig.venueOf("BNF");
        v.onBalance = [&gate](Exch) {
            gate.wait();
            return AccEquity{1, 1};
        };
        finReadAll();
        ASSERT_TRUE(gate.arrived());
        finReadAll();
        gate.open();
        ASSERT_TRUE(waitUntil([] { return finRunIdle(); }));
        EXPECT_EQ(v.balanceReads.load(), 1);
    }
    {
        FinSnap& s = finSnap();
        std::lock_guard lock(s.mu);
        s.accts.clear();
        s.accts[BNF].equity = 77;
    }
    const std::int32_t before = finSnap().changes.load();
    finReadAll();   // no live account
    EXPECT_TRUE(finRunIdle());
    EXPECT_EQ(finSnap().changes.load(), before);

    {
        std::lock_guard lock(book->mu);
        book->days.clear();
    }
    ReadsRig rig({});
    readAll();
    EXPECT_EQ(file(L"finsnap.txt"), "E 0 0 77 nan 0\r\n");
    std::lock_guard lock(book->mu);
    EXPECT_TRUE(book->days.empty());
}

// With the PnL window closed the first minute step reads every account and
// the next four only book the cached equities; the window open reads each
// minute and repaints when the snapshot changed.
TEST_F(FinReadsTest, MinuteStepsReadThenUpdateLightly) {
    ReadsRig rig({"BNF"});
    ReadsVenue& v = rig.venueOf("BNF");
    std::atomic<double> equity{1000};
    v.onBalance = [&equity](Exch) { return AccEquity{equity.load(), 1}; };
    finTick();   // the first step runs at once
    ASSERT_TRUE(waitUntil([&] { return finRunIdle() && v.balanceReads.load() == 1; }));
    for (int step = 1; step <= 4; ++step) {
        {
            std::lock_guard lock(rig.acc.mu);
            rig.acc.equityByExch[BNF] = AccEquity{1000.0 + step, 1};
        }
        tick += 30000;
        finTick();   // within the minute: nothing
        tick += 30001;
        wall += 60001;
        finTick();
        EXPECT_TRUE(finRunIdle());
        EXPECT_EQ(v.balanceReads.load(), 1) << "step " << step << " read the exchange";
        std::lock_guard lock(book->mu);
        EXPECT_EQ(book->days.at("2024-03-09").last.at(marketNameU8(BNF)), 1000.0 + step) << "step " << step;
    }
    tick += 60001;
    finTick();   // 300 s after the first read: a full one
    ASSERT_TRUE(waitUntil([&] { return finRunIdle() && v.balanceReads.load() == 2; }));

    int repaints = 0;
    finHooks().winOpen = [] { return true; };
    finHooks().repaint = [&repaints] { ++repaints; };
    tick += 60001;
    finTick();
    ASSERT_TRUE(waitUntil([&] { return finRunIdle() && v.balanceReads.load() == 3; }));
    EXPECT_EQ(repaints, 1);   // the count had moved since the last repaint
    finTick();
    EXPECT_EQ(repaints, 2);   // the run changed it
    finTick();
    EXPECT_EQ(repaints, 2);

    pnlDays = nullptr;   // no day records: the step does nothing
    finTickState().lastRun = 0;
    finTick();
    EXPECT_EQ(v.balanceReads.load(), 3);
}

// The file's reader: LF-only lines, "-" as an empty id, blocks by market,
// lines it cannot use counted; a load into a filled snapshot changes nothing.
TEST_F(FinReadsTest, SnapshotFileReadsBackAndLoadsOnlyIntoAnEmptySnapshot) {
    const std::string text =
        "P BEFORE 1 1 1\n"
        "E 7 1700000000000 250.5 nan 1\n"
        "O ETH-USDT-SWAP - 0 3100 2 1\n"
        "B BTC 0.5 0.25\r\n"
        "X whatever\n"
        "E 99 1 1 1 0\n"
        "P LOST 1 1 1\n"
        "E 0 5 1 2 0\n"
        "P BTCUSDT 0.001 65000 -3\n";
    FinAccts got;
    EXPECT_EQ(finSnapParse(text, got), 4);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[7].equity, 250.5);
    EXPECT_TRUE(std::isnan(got[7].available));
    EXPECT_TRUE(got[7].unifiedSpot);
    ASSERT_EQ(got[7].orders.size(), 1u);
    EXPECT_TRUE(got[7].orders[0].id.empty());
    EXPECT_TRUE(got[7].orders[0].stop);
    EXPECT_EQ(got[7].balances.size(), 1u);
    EXPECT_EQ(got[0].positions.size(), 1u);
    EXPECT_EQ(finSnapText(got),
              "E 0 5 1 2 0\r\nP BTCUSDT 0.001 65000 -3\r\n"
              "E 7 1700000000000 250.5 nan 1\r\nO ETH-USDT-SWAP - 0 3100 2 1\r\nB BTC 0.5 0.25\r\n");

    queueFileWrite(finSnapPath(), text);
    flushFileWrites();
    finSnapLoad();
    EXPECT_EQ(finSnapCopy().size(), 2u);
    // The lines it could not use are kept aside before the next write.
    finSnapWrite(finSnapCopy());
    flushFileWrites();
    EXPECT_FALSE(keptAsideAs(finSnapPath()).empty());
    {
        FinSnap& s = finSnap();
        std::lock_guard lock(s.mu);
        s.accts.clear();
        s.accts[BNS].equity = 3;
    }
    finSnapLoad();
    const FinAccts after = finSnapCopy();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(BNS).equity, 3);
}

}  // namespace
