/*
 * Drives a live account's reads of orders and positions against a scripted exchange and a fake
 * clock, then checks what the account cached, journaled and scheduled. A test sets the answers the
 * exchange will give, calls refreshNow or starts the account thread, and compares the journal
 * entries, the account's tables and the exchange's call log. Time moves when a test moves it or
 * the account sleeps, so pauses and expiry limits can be hit to the millisecond. Reads queued on
 * the account's reader run on another thread, so a test drains the reader or waits for the effect
 * before it counts calls. The account's tables, the journal, the scripted book and the socket
 * model each have their own mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/journal.h"
#include "core/markets.h"
#include "net/clock.h"
#include "scripted_venue.h"

namespace {

// The fake clock's first reading, in milliseconds. It is far from zero, so a time 5 s in the past,
// as one ban case uses, is still an ordinary positive number.
constexpr std::int64_t startMs = 1'800'000'000'000;

// Turns a market code such as "BNF" into the value that the per-market tables are indexed by. The
// codes passed here are literals in the tests, so the answer of parseMarket is not looked at.
Exch exch(const char* code) {
    Exch e = 0;
    parseMarket(code, e);
    return e;
}

// The quote is fixed, so base "BTC" gives the symbol "BTCUSDT" and, on BNF, the key "BNF:BTCUSDT"
// that journal and table checks spell out. The tick of 0.1 is the price unit in which the
// in-flight order test measures its distances.
SymbolInfo coin(const char* market, const char* base) {
    SymbolInfo s;
    s.market = exch(market);
    s.base = base;
    s.quote = "USDT";
    s.symbol = s.base + s.quote;
    s.tick = 0.1;
    s.step = 0.001;
    s.maxDecimals = 2;
    return s;
}

// The pending flag keeps its default here; tests that need an order the exchange has not confirmed
// set it by hand afterwards.
UOrder ord(const std::string& id, bool buy, double price, double qty, bool stop = false) {
    UOrder o;
    o.id = id;
    o.buy = buy;
    o.price = price;
    o.qty = qty;
    o.stop = stop;
    return o;
}

// Steps the account thread: every sleep moves the clock on by its length, and
// after each cycle (100 sleeps) the thread waits until the test lets the next
// cycle run.
struct Stepper {
    // Guards the counters and the released flag below. The clock itself is atomic, because tests
    // and the account read it without this lock.
    std::mutex mu;
    std::condition_variable cv;
    long sleeps = 0;
    int cyclesDone = 0;
    // Number of the last cycle that may run, counted from 0. After cycle 0 cyclesDone is 1, so the
    // thread parks until this reaches 1; the starting 0 therefore lets exactly one cycle through.
    int cyclesAllowed = 0;
    // Never goes back to false, so once it is set no later cycle end parks the thread.
    bool released = false;
    // Borrowed from the Rig, which sets it in its constructor before a test starts the account
    // thread.
    std::atomic<std::int64_t>* clockMs = nullptr;

    // Returns without any real waiting except at a cycle end. The clock moves before the cycle is
    // counted, so a test that returns from waitCycle sees the time of the whole cycle already gone
    // by.
    void sleep(std::int64_t ms) {
        std::unique_lock<std::mutex> lock(mu);
        *clockMs += ms;
        // Calls 100, 200, 300 and so on fall through to the cycle end; the others return here.
        if (++sleeps % 100 != 0) return;
        ++cyclesDone;
        // Wakes waitCycle before this thread parks. The wait below gives the mutex up, which is
        // what lets the test thread get into allow or release.
        cv.notify_all();
        // The condition is looked at before waiting, so it does not matter whether the test
        // allowed the next cycle before or after the thread got here.
        cv.wait(lock, [&] { return released || cyclesAllowed >= cyclesDone; });
    }
    // Waits until the thread finished cycle n (0-based).
    bool waitCycle(int n) {
        std::unique_lock<std::mutex> lock(mu);
        // cyclesDone is a count, so cycle 0 is finished once it is above 0. The ten seconds are
        // real time, not the fake clock: a stuck thread makes this return false instead of hanging
        // the test run.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return cyclesDone > n; });
    }
    // Takes the number of a cycle, not a count to add: after allow(1), allow(2) lets just one more
    // cycle run. The value changes under the mutex, so the parked thread cannot miss it between
    // checking the condition and going to sleep.
    void allow(int n) {
        std::lock_guard<std::mutex> lock(mu);
        cyclesAllowed = n;
        cv.notify_all();
    }
    // Lets the account thread run on without parking, so that it can come to its end while the Rig
    // is taken down.
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        released = true;
        cv.notify_all();
    }
};

// Every key row's connector is a handle on one scripted exchange, so one call
// log shows the reads of all markets.
class SharedVenue : public Venue, public FillSource {
public:
    // Holds no state of its own besides the shared pointer, so handles can be made and dropped
    // freely while the script and its call log live on.
    explicit SharedVenue(std::shared_ptr<ScriptedVenue> v) : v(std::move(v)) {}
    AccEquity balance(Exch m) override { return v->balance(m); }
    VenuePos position(const SymbolInfo& s) override { return v->position(s); }
    std::vector<UOrder> openOrders(const SymbolInfo& s) override { return v->openOrders(s); }
    OrdersRead readOpenOrders(const SymbolInfo& s) override { return v->readOpenOrders(s); }
    std::int64_t ordersReadAt(const SymbolInfo& s) override { return v->ordersReadAt(s); }
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduce) override {
        v->limit(s, buy, price, qty, reduce);
    }
    void market(const SymbolInfo& s, bool buy, double qty, bool reduce, double refPrice) override {
        v->market(s, buy, qty, reduce, refPrice);
    }
    void cancel(const SymbolInfo& s, const UOrder& o) override { v->cancel(s, o); }
    std::vector<OwnFill> ownFills(const SymbolInfo& s, std::int64_t since) override {
        return v->ownFills(s, since);
    }

private:
    std::shared_ptr<ScriptedVenue> v;
};

// An account on a fake clock with one scripted exchange whose open orders
// and position the test sets.
struct Rig {
    // Atomic because the account's threads read it through the clock lambdas while the test moves
    // it.
    std::atomic<std::int64_t> nowMs{startMs};
    Journal j;
    std::mutex bookMu;
    std::vector<UOrder> book;            // bookMu
    VenuePos pos;                        // bookMu
    // Called without bookMu, so a hook may block or throw without holding up setBook. A hook used
    // by two reading threads has to guard its own state, as the tests do with atomic counters.
    std::function<std::vector<UOrder>()> readHook;   // replaces the book when set
    Stepper stepper;
    // Counts calls rather than orders: a read that sees both a position change and a vanished
    // order is expected to add one.
    std::atomic<int> filledCalls{0};
    // One copy of the opening times for each saveOpened call, so the size tells how often the
    // account saved.
    std::vector<std::map<std::string, std::int64_t>> saved;
    // Not owning. The maker lambda stored in the account holds a shared pointer to the script, so
    // this stays good for as long as the account exists.
    ScriptedVenue* v = nullptr;
    // The connector lookup starts no clock check against a real exchange
    // while the flag says one is running; put back after the account's
    // threads ended (members go in reverse order).
    struct NoClockCheck {
        // exchange sets the flag and hands back its former value in one step, so the destructor
        // restores what was there instead of assuming false.
        bool before = clockCheckBusy.exchange(true);
        ~NoClockCheck() { clockCheckBusy = before; }
    } noClockCheck;
    // Declared last and so destroyed first, while the clock, journal, book and stepper that its
    // lambdas reach through this are still there.
    LiveAcc a;

    Rig()
        : a(KeyStore{},
            LiveAcc::Clock{[this] { return nowMs.load(); }, [this](std::int64_t ms) { stepper.sleep(ms); }}) {
        stepper.clockMs = &nowMs;
        a.journal = &j;
        // The journal counts in whole seconds of the same clock, so half a second more than
        // startMs still gives the same journal time.
        j.clockSec = [this] { return nowMs.load() / 1000; };
        auto sv = std::make_shared<ScriptedVenue>();
        v = sv.get();
        // Returns a copy made under the lock, so a setBook during a read changes the next answer
        // and not the one under way.
        sv->onOpenOrders = [this](const SymbolInfo&) {
            if (readHook) return readHook();
            std::lock_guard<std::mutex> lock(bookMu);
            return book;
        };
        sv->onPosition = [this](const SymbolInfo&) {
            std::lock_guard<std::mutex> lock(bookMu);
            return pos;
        };
        // The fill history is shorter than any deal: the break-even read that
        // a position change starts on the reader finds nothing to count and
        // writes no entry of its own.
        sv->onFills = [](const SymbolInfo&, std::int64_t) { return std::vector<OwnFill>{}; };
        // The lambda captures the shared pointer by value, which keeps the script alive for
        // connectors made later, whenever the account first needs one.
        a.venueMaker = [sv](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
            return std::make_unique<SharedVenue>(sv);
        };
        a.onFilled = [this](const SymbolInfo&) { ++filledCalls; };
        a.saveOpened = [this](const std::map<std::string, std::int64_t>& m) { saved.push_back(m); };
    }
    // Runs before the members are destroyed. A thread still parked in sleep could not end, so it
    // has to be let go before the account is taken down.
    ~Rig() { stepper.release(); }

    void setBook(std::vector<UOrder> b) {
        std::lock_guard<std::mutex> lock(bookMu);
        book = std::move(b);
    }
    // Starts from a fresh VenuePos, so nothing from an earlier call stays behind. The entry is
    // fixed at 100, and the default mark makes the position's value 100 times its quantity.
    void setPos(double qty, double mark = 100) {
        std::lock_guard<std::mutex> lock(bookMu);
        pos = VenuePos{};
        pos.qty = qty;
        pos.entry = 100;
        pos.mark = mark;
    }
    void advance(std::int64_t ms) { nowMs += ms; }
    // Copies the texts under the journal's lock, because the account's threads may be adding
    // entries. The caller must not hold that lock already, since it is not recursive.
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(j.mu);
        std::vector<std::string> out;
        for (const JournalEntry& e : j.entries) out.push_back(e.text);
        return out;
    }
    int countText(const std::string& part) {
        int n = 0;
        // The comparison adds 0 or 1 per entry, so an entry that holds the part twice still counts
        // once.
        for (const std::string& t : texts()) n += t.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> tabFills() {
        std::lock_guard<std::mutex> lock(j.mu);
        return {j.tabFills.begin(), j.tabFills.end()};
    }
    std::vector<std::string> cachedIds(const SymbolInfo& s) {
        // The mutex is recursive, so a test that already holds it may call this.
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        std::vector<std::string> ids;
        // Indexing makes an empty list for a key that was never read. The result is then empty,
        // but a later count of that key would find it.
        for (const UOrder& o : a.ordersByKey[s.key()]) ids.push_back(o.id);
        return ids;
    }
    // Waits until every read queued so far on the reader has run.
    void drainReader() {
        // Shared with the posted job instead of living on the stack: if the wait below gives up,
        // the job may still run later and needs somewhere to write.
        auto done = std::make_shared<std::atomic<bool>>(false);
        a.reader.post([done] { *done = true; });
        // A failed ASSERT leaves only this helper. The calling test goes on and fails on its own
        // checks.
        ASSERT_TRUE(eventually([&] { return done->load(); }));
    }
};

// The socket model is one object for the whole program: a test that makes a
// market usable puts it back.
struct FastModelScope {
    // A test may also fill this directly when it needs just the reset and not the usable flags.
    std::vector<Exch> markets;
    void usable(Exch m) {
        markets.push_back(m);
        fastModel().streamUp[m] = true;
        fastModel().ordersOk[m] = true;
    }
    // Puts the markets into the default state, not into the state they had before. The tests
    // declare this scope ahead of the Rig, so it runs after the account and its threads are gone.
    ~FastModelScope() {
        FastModel& f = fastModel();
        std::lock_guard<std::mutex> lock(f.mu);
        for (Exch m : markets) {
            f.slots[m] = FastSlot{};
            f.mismatches[m] = 0;
            f.disabled[m] = f.streamUp[m] = f.ordersOk[m] = f.positionsOk[m] = f.silent[m] = false;
        }
    }
};

// Start of the entry for an order that left the list while the position stayed. The test appends
// side, quantity and price, such as "SELL 1 @ 110".
const char* const vanishedText =
    "BNF BTC/USDT: заявка исчезла, позиция не изменилась (снята вне программы или исполнение ещё не пришло) — ";

// ---- fills and vanished orders -----------------------------------------------

TEST(LiveRefresh, FirstReadReportsNothingAndAVanishedLimitWithAPositionChangeIsAFill) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    r.setBook({ord("11", true, 100, 0.5), ord("12", false, 120, 1)});
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    // The first read has no earlier list to compare with, so the two standing orders are no news.
    EXPECT_TRUE(r.texts().empty());
    EXPECT_EQ(r.j.fills.load(), 0u);
    EXPECT_EQ(r.filledCalls.load(), 0);
    EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"11", "12"}));

    r.advance(800);
    r.setBook({ord("12", false, 120, 1)});
    // Order 11 is gone and the position went from 0 to 0.5, which is exactly its quantity, so the
    // read must write it as filled at its own price of 100. Order 12 is in both lists and is not
    // mentioned.
    r.setPos(0.5);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"BNF BTC/USDT: исполнено BUY лимит 0.5 @ 100"}));
    EXPECT_EQ(r.j.fills.load(), 1u);
    // One tab notice for the position change, one with the fill notice.
    EXPECT_EQ(r.tabFills(), (std::vector<std::string>{"BNF:BTCUSDT", "BNF:BTCUSDT"}));
    EXPECT_EQ(r.filledCalls.load(), 1);
    EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"12"}));
}

// An order that leaves the list while the position stays put is not a fill:
// no fill notice, no tab notice, no bot message, no fill count.
TEST(LiveRefresh, VanishedOrderIsAnnouncedAsAFillOnlyWhenWrittenAsOne) {
    struct Case {
        const char* name;
        std::int64_t quietMs;   // since the last position change, before the order vanishes
        bool withPos;
        bool vanished;          // written as "заявка исчезла"
    };
    // The limit is strict: 5000 ms after the last position change the vanished order is still
    // written as a fill, 6000 ms after it no longer is. The last case has been quiet just as long,
    // but without a position read nothing shows that the position stayed put, so it is a fill
    // again.
    const Case cases[] = {
        {"position unchanged for 6 s", 6000, true, true},
        {"position unchanged for exactly 5 s", 5000, true, false},
        {"position changed 3 s ago", 3000, true, false},
        {"no position read", 6000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const SymbolInfo s = coin("BNF", "BTC");
        r.setBook({ord("7", false, 110, 1)});
        r.setPos(0);
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        // Starts the quiet time: the change is stamped with the present clock, so the advance
        // below gives the exact distance to the read in which the order vanishes.
        r.setPos(0.25);   // the position changes here, the order stays
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        // The position change has made a tab notice of its own, so the checks below compare with
        // this count and not with zero.
        const auto tabBefore = r.tabFills().size();
        r.advance(c.quietMs);
        r.setBook({});
        ASSERT_TRUE(r.a.refreshNow(s, c.withPos, false));
        if (c.vanished) {
            EXPECT_EQ(r.texts(), (std::vector<std::string>{std::string(vanishedText) + "SELL 1 @ 110"}));
            EXPECT_EQ(r.j.fills.load(), 0u);
            EXPECT_EQ(r.tabFills().size(), tabBefore);
            // The queue of fill notices has to be empty as well, not just the counter.
            EXPECT_TRUE(r.j.takeFills().empty());
        } else {
            EXPECT_EQ(r.texts(), (std::vector<std::string>{"BNF BTC/USDT: исполнено SELL лимит 1 @ 110"}));
            EXPECT_EQ(r.j.fills.load(), 1u);
            EXPECT_EQ(r.tabFills().size(), tabBefore + 1);
        }
        // Either way the deals reader hears of it.
        EXPECT_EQ(r.filledCalls.load(), 2);
    }
}

TEST(LiveRefresh, VanishedStopIsWrittenAsAStop) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    r.setBook({ord("stop:5", false, 90.5, 2, true)});
    r.setPos(2);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    r.setBook({});
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    // The position went from 2 to 0, so the lost order counts as filled, and the entry says "стоп"
    // where a limit order would have "лимит".
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"BNF BTC/USDT: исполнено SELL стоп 2 @ 90.5"}));
}

// Follows three cancel records to their different ends, all measured from cancelAt. Order 21 was
// listed and ends once the exchange no longer shows it, pending9 has no confirmation and ends
// after more than 2000 ms, and 99 was in no list and ends after more than 15000 ms. None of them
// may be reported as a fill.
TEST(LiveRefresh, CancelledOrdersVanishSilentlyAndTheirRecordsEnd) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    const std::string key = s.key();
    r.setBook({ord("21", true, 100, 1), ord("22", true, 99, 1)});
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    const std::int64_t cancelAt = r.nowMs;
    UOrder pending = ord("pending9", true, 98, 1);
    pending.pending = true;
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        // The records are written straight into the account's tables, as if the cancels had been
        // sent, so the scripted exchange sees no cancel call.
        r.a.cancelledIds.insert("21");
        r.a.cancelSentAt["21"] = cancelAt;
        r.a.cancelSentAt["99"] = cancelAt;   // an id no read ever listed
        // Index 0 is order 21, the first in the book set above; the second mark stands for an
        // order without an exchange id.
        r.a.cancellingByKey[key] = {CancelMark{r.a.ordersByKey[key][0], cancelAt}, CancelMark{pending, cancelAt}};
    }

    // Still listed for a moment: left out of the picture, the record stays.
    r.advance(500);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"22"}));
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        // The read found 21 in this symbol's list and tied the id to the key. No list had 99, so
        // it stays without a key, and that decides which time limit applies to it.
        EXPECT_EQ(r.a.cancelIdKey["21"], key);
        EXPECT_EQ(r.a.cancellingByKey[key].size(), 2u);
        EXPECT_EQ(r.a.cancelIdKey.count("99"), 0u);
    }

    // Gone from the exchange: nothing reported, the record ends after 1 s.
    r.advance(700);
    // The clock is now 500 + 700 = 1200 ms past the cancel, beyond the 1 s that the record of a
    // listed order lasts.
    r.setBook({ord("22", true, 99, 1)});
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_TRUE(r.texts().empty());
    EXPECT_EQ(r.j.fills.load(), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        EXPECT_EQ(r.a.cancelSentAt.count("21"), 0u);
        EXPECT_EQ(r.a.cancelIdKey.count("21"), 0u);
        ASSERT_EQ(r.a.cancellingByKey[key].size(), 1u);   // the unconfirmed one waits 2 s
        EXPECT_EQ(r.a.cancellingByKey[key][0].order.id, "pending9");
        EXPECT_EQ(r.a.cancelSentAt.count("99"), 1u);
    }
    // Exactly 2000 ms after the cancel the mark still stands; one millisecond more and it goes,
    // together with the key's whole entry once its list is empty.
    r.nowMs = cancelAt + 2000;
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.cancellingByKey.count(key), 1u);
    r.nowMs = cancelAt + 2001;
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        EXPECT_EQ(r.a.cancellingByKey.count(key), 0u);
    }
    // A record no read placed lasts 15 s.
    r.nowMs = cancelAt + 15000;
    // The same edge again: 15000 ms keeps the record and 15001 ms ends it.
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.cancelSentAt.count("99"), 1u);
    r.nowMs = cancelAt + 15001;
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.cancelSentAt.count("99"), 0u);
    EXPECT_TRUE(r.texts().empty());
}

// A read whose stop list failed takes nothing as gone: the orders it leaves
// out stay in the picture, unreported, and their cancel records and
// cancelled ids stay; the next whole read reports what went.
TEST(LiveRefresh, AReadWhoseStopListFailedTakesNothingAsGone) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    const std::string key = s.key();
    r.setBook({ord("31", true, 100, 1), ord("algo:32", false, 90, 1, true), ord("algo:33", false, 80, 1, true)});
    r.setPos(1);
    ASSERT_TRUE(r.a.refreshNow(s, true, true));
    const std::int64_t cancelAt = r.nowMs;
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        r.a.cancelledIds.insert("algo:33", key);
        r.a.cancelSentAt["algo:33"] = cancelAt;
        // Index 2 is algo:33, the third order in the book set above.
        r.a.cancellingByKey[key] = {CancelMark{r.a.ordersByKey[key][2], cancelAt}};
    }
    // The hook below captures this by reference. While it has text, the exchange reports its stop
    // list as unread; clearing it later makes the next read a whole one.
    std::string missing = "Binance -1001: Internal error";
    r.v->onStopsMissing = [&](const SymbolInfo&) { return missing; };
    r.setBook({ord("31", true, 100, 1)});   // the plain orders only
    const std::string note = "BNF BTC/USDT: стоп-заявки не прочитаны (Binance -1001: Internal error) — "
                             "пропавшие из списка заявки считаются стоящими";
    // Three reads 1500 ms apart reach 4500 ms past the cancel. That is beyond the 1 s and 2 s
    // after which whole reads drop such records, so their survival shows that an incomplete read
    // ends nothing.
    for (int read = 0; read < 3; ++read) {
        r.advance(1500);
        ASSERT_TRUE(r.a.refreshNow(s, true, true));
        // algo:32 stays although this book lacks it, while algo:33 stays hidden because its cancel
        // was sent.
        EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"31", "algo:32"})) << "read " << read;
    }
    EXPECT_EQ(r.texts(), (std::vector<std::string>{note})) << "the note once, no fill";
    EXPECT_EQ(r.j.fills.load(), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        EXPECT_EQ(r.a.cancelledIds.count("algo:33"), 1u);
        EXPECT_EQ(r.a.cancelSentAt.count("algo:33"), 1u);
        EXPECT_EQ(r.a.cancellingByKey[key].size(), 1u);
    }

    // The whole read again: the stop that went is a fill, the cancelled one
    // vanishes silently.
    missing.clear();
    // The position goes from 1 to 0 along with the whole read, so the loss of algo:32 can be told
    // as a fill and not as a plain disappearance.
    r.setPos(0);
    r.advance(1500);
    ASSERT_TRUE(r.a.refreshNow(s, true, true));
    EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"31"}));
    EXPECT_EQ(r.texts(), (std::vector<std::string>{note, "BNF BTC/USDT: исполнено SELL стоп 1 @ 90"}));
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        EXPECT_EQ(r.a.cancellingByKey.count(key), 0u);
    }
}

// ---- position bookkeeping ------------------------------------------------------

TEST(LiveRefresh, FlatAndDustPositionsEraseTheOpeningTimeAndReadNoBreakEven) {
    struct Case {
        const char* name;
        const char* market;
        double qty;
        bool open;   // counts as an open position
    };
    // On futures the size alone decides, sign ignored, and 1e-12 itself is still flat. On spot the
    // value is held against the dust limit of 5: 0.04 at 100 is worth 4 and is dust, 0.06 at 100
    // is worth 6 and is open.
    const Case cases[] = {
        {"futures 1e-12 is flat", "BNF", 1e-12, false},
        {"futures -1e-12 is flat", "BNF", -1e-12, false},
        {"futures 2e-12 is open", "BNF", 2e-12, true},
        {"spot 0.04 at 100 with dust 5 is dust", "BNS", 0.04, false},
        {"spot 0.06 at 100 with dust 5 is open", "BNS", 0.06, true},
    };
    // dustQuoteOf is shared by the whole program, so its former value has to come back on every
    // way out, including an ASSERT that returns early.
    struct DustScope {
        std::function<double(const SymbolInfo&)> kept = dustQuoteOf;
        ~DustScope() { dustQuoteOf = kept; }
    } dustScope;
    dustQuoteOf = [](const SymbolInfo& s) { return isSpotMarket(s.market) ? 5.0 : 0.0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const SymbolInfo s = coin(c.market, "BTC");
        // An opening time left from an earlier deal. It must survive only if the position read
        // below counts as open.
        r.a.openedAt[s.key()] = 42;
        r.setPos(c.qty, 100);
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        EXPECT_EQ(r.a.openedAt.count(s.key()), c.open ? 1u : 0u);
        // Erasing the time changes the table, so it is saved once; an open position that already
        // has its time gives nothing to save.
        EXPECT_EQ(r.saved.size(), c.open ? 0u : 1u);
        EXPECT_EQ(r.a.beReadAt.count(s.key()), c.open ? 1u : 0u);
        EXPECT_TRUE(r.a.posByKey[s.key()].valid);
        // Flat or dust affects the bookkeeping only. The cached quantity is the one the exchange
        // sent, not rounded to zero.
        EXPECT_EQ(r.a.posByKey[s.key()].qty, c.qty);
    }
}

TEST(LiveRefresh, OpeningTimeIsThePreviousReadAndBreakEvenCarriesOnTheSameSide) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    const std::string key = s.key();
    auto be = [&] {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        return r.a.posByKey[key].breakEven;
    };
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    // The position is seen flat here and long 2000 ms later. The opening lies somewhere between
    // the two reads, and the account records the earlier one.
    const std::int64_t flatRead = r.nowMs;
    r.advance(2000);
    r.setPos(1);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.openedAt[key], flatRead);
    ASSERT_EQ(r.saved.size(), 1u);
    EXPECT_EQ(r.saved[0].at(key), flatRead);
    EXPECT_EQ(r.a.beReadAt[key], r.nowMs.load());
    EXPECT_EQ(r.a.posChangedAt[key], r.nowMs.load());

    r.drainReader();   // the break-even read asked for has answered
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        r.a.posByKey[key].breakEven = 95;   // as the break-even reader would set it
    }
    r.advance(1000);
    r.setPos(2);   // adds to the long: carried
    {
        // The reader is held, so the new break-even read that the change
        // asks for answers only after the carried value was looked at.
        auto hold = std::make_shared<Gate>();
        // Occupies the reader. Once arrived() is true this job is running, so whatever the refresh
        // posts has to queue behind it.
        r.a.reader.post([hold] { hold->wait(); });
        ASSERT_TRUE(hold->arrived());
        // Opens the gate on every way out of the block, because a failed ASSERT would otherwise
        // leave the reader waiting for good.
        struct Open {
            std::shared_ptr<Gate> g;
            ~Open() { g->open(); }
        } open{hold};
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        EXPECT_EQ(be(), 95);
    }
    r.drainReader();
    EXPECT_EQ(r.a.openedAt[key], flatRead);
    // The last read that sees the long, which becomes the opening time of the short that follows.
    const std::int64_t longRead = r.nowMs;

    r.advance(1000);
    r.setPos(-1);   // the other side: a new deal
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    // The 95 belonged to the long. Going from 2 to -1 starts a deal for which no break-even is
    // known yet, and NaN marks that.
    EXPECT_TRUE(std::isnan(be()));
    EXPECT_EQ(r.a.openedAt[key], longRead);

    // Unchanged within a minute: no new break-even read; after it, one.
    const std::int64_t beAt = r.a.beReadAt[key];
    // At exactly 60000 ms since the last break-even read nothing new is asked for; the millisecond
    // added below brings it on.
    r.advance(60000);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.beReadAt[key], beAt);
    r.advance(1);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.beReadAt[key], r.nowMs.load());
}

// ---- failures --------------------------------------------------------------------

TEST(LiveRefresh, RateLimitsPauseTheMarketLongerEachTimeAndStartOverAfterQuiet) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    const Exch m = s.market;
    r.readHook = []() -> std::vector<UOrder> { throw LiveError("HTTP 429: Too Many Requests"); };
    // Makes one refused read and checks the pause it starts. The call count must rise by exactly
    // one, which also proves that the previous pause was over.
    auto hit = [&](int seconds) {
        const int reads = r.v->count("openOrders");
        EXPECT_FALSE(r.a.refreshNow(s, true, false));
        EXPECT_EQ(r.v->count("openOrders"), reads + 1);
        EXPECT_EQ(r.texts().back(), "BNF BTC/USDT: биржа просит реже — пауза " + std::to_string(seconds) +
                                        " с (HTTP 429: Too Many Requests)");
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        // Both tables get the same end, the one that holds back reads and the general one for the
        // market.
        EXPECT_EQ(r.a.readPauseByExch[m], r.nowMs + seconds * 1000);
        EXPECT_EQ(r.a.pauseByExch[m], r.nowMs + seconds * 1000);
        EXPECT_EQ(r.a.readNoteByKey[s.key()], "HTTP 429: Too Many Requests");
    };
    // Stops 1 ms before the pause ends, shows that the market still waits, then steps onto the end
    // itself. The following hit thus also proves that the end is the first moment at which reads
    // are let through.
    auto waitOut = [&](int seconds) {
        // Paused: no exchange call, the reason is kept for «Синхр.».
        r.advance(seconds * 1000 - 1);
        const int reads = r.v->count("openOrders");
        EXPECT_FALSE(r.a.refreshNow(coin("BNF", "ETH"), true, false));   // the whole market waits
        // ETH never met the limit itself, yet its read makes no call, since the pause belongs to
        // the market and not to the symbol.
        EXPECT_EQ(r.v->count("openOrders"), reads);
        EXPECT_EQ(r.a.readNoteByKey["BNF:ETHUSDT"], "пауза: биржа просит реже");
        r.advance(1);
    };
    // The pause climbs through 12, 30 and 60 s to 120 s, and the repeated 120 shows that it grows
    // no further.
    for (int seconds : {12, 30, 60, 120, 120}) {
        SCOPED_TRACE(seconds);
        hit(seconds);
        waitOut(seconds);
    }
    // The last hit was 120 s ago, the length of its pause. Another 60 s makes 180 s without a
    // refusal, and the steps begin again at 12.
    r.advance(180000 - 120000);
    hit(12);
    waitOut(12);
    // After the restart the next refusal moves on to the second step as before.
    hit(30);
}

TEST(LiveRefresh, ABanEndNamedByTheExchangeLengthensThePauseUpToAnHour) {
    struct Case {
        const char* name;
        std::string text;   // "<T>" stands for now + aheadMs
        std::int64_t aheadMs;
        int seconds;
    };
    // A named end counts with one more second: 30000 ms ahead gives 31 s. 5 s ahead gives 6 s,
    // less than the first step of 12 s, so 12 stays. 3599999 ms ahead gives 3600999 ms, shown as
    // 3601 s, while a full hour ahead or an end in the past is not taken and leaves 12.
    const Case cases[] = {
        {"banned until 30 s ahead", "Way too many requests; IP banned until <T>.", 30000, 31},
        {"unblocked after 30 s ahead", "HTTP 418: IP unblocked after <T>", 30000, 31},
        {"5 s ahead is shorter than the pause", "HTTP 418: banned until <T>", 5000, 12},
        {"one hour ahead", "HTTP 429 banned until <T>", 3599999, 3601},
        {"more than an hour ahead", "HTTP 429 banned until <T>", 3600000, 12},
        {"in the past", "HTTP 429 banned until <T>", -5000, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const SymbolInfo s = coin("BNF", "BTC");
        std::string text = c.text;
        text.replace(text.find("<T>"), 3, std::to_string(r.nowMs + c.aheadMs));
        r.readHook = [text]() -> std::vector<UOrder> { throw LiveError(text); };
        EXPECT_FALSE(r.a.refreshNow(s, true, false));
        EXPECT_EQ(r.texts().back(),
                  "BNF BTC/USDT: биржа просит реже — пауза " + std::to_string(c.seconds) + " с (" + text + ")");
        // A 12 in the table means the ordinary first step held. Otherwise the stored end is exact
        // to the millisecond, while the journal shows whole seconds rounded up.
        const std::int64_t end = c.seconds == 12 ? r.nowMs + 12000 : r.nowMs + c.aheadMs + 1000;
        EXPECT_EQ(r.a.readPauseByExch[s.market], end);
    }
    // A number too long for a time is no ban end.
    Rig r;
    // The number does not fit into 64 bits, so the read has to fall back on the ordinary 12 s and
    // not on a wrapped value.
    r.readHook = []() -> std::vector<UOrder> { throw LiveError("HTTP 429 banned until 99999999999999999999999"); };
    EXPECT_FALSE(r.a.refreshNow(coin("BNF", "BTC"), true, false));
    EXPECT_EQ(r.a.readPauseByExch[exch("BNF")], r.nowMs + 12000);
}

TEST(LiveRefresh, RateLimitTextIsCutAt200BytesOnACharacterBoundary) {
    Rig r;
    std::string text = "HTTP 429 ";
    // In UTF-8 each of these letters takes two bytes, so the text has 9 + 300 = 309 bytes. A cut
    // at 200 would leave 191 bytes after the prefix and split a letter; 95 whole letters take 190,
    // which gives the 199 expected below.
    for (int i = 0; i < 150; ++i) text += "я";
    r.readHook = [text]() -> std::vector<UOrder> { throw LiveError(text); };
    EXPECT_FALSE(r.a.refreshNow(coin("BNF", "BTC"), true, false));
    const std::string entry = r.texts().back();
    const std::size_t open = entry.find(" с (");
    ASSERT_NE(open, std::string::npos);
    // The marker " с (" is five bytes long because its Cyrillic letter takes two. The length
    // leaves out those five and the closing bracket.
    const std::string inside = entry.substr(open + 5, entry.size() - open - 6);
    EXPECT_EQ(inside.size(), 199u);
    EXPECT_EQ(inside, text.substr(0, 199));
    EXPECT_EQ(entry.back(), ')');
}

TEST(LiveRefresh, AReadErrorIsWrittenOncePerDistinctTextUntilAReadSucceeds) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    std::string err = "timeout";
    // Captures the text by reference, so the test changes what the exchange does by assigning err;
    // an empty text makes the read succeed.
    r.readHook = [&]() -> std::vector<UOrder> {
        if (!err.empty()) throw std::runtime_error(err);
        return {};
    };
    // Five failures give three entries, because each text is compared with the one just before it:
    // "timeout" returns after "HTTP 502" and is written again. The note kept for the symbol
    // follows every failure, written or not.
    for (const char* e : {"timeout", "timeout", "HTTP 502", "HTTP 502", "timeout"}) {
        err = e;
        EXPECT_FALSE(r.a.refreshNow(s, true, false));
        EXPECT_EQ(r.a.readNoteByKey[s.key()], e);
    }
    err.clear();
    EXPECT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.a.readNoteByKey.count(s.key()), 0u);
    // The good read in between has cleared the memory, so the same text as the last failure is
    // news once more and becomes the fourth entry.
    err = "timeout";
    EXPECT_FALSE(r.a.refreshNow(s, true, false));
    const std::vector<std::string> want = {"BNF BTC/USDT: timeout", "BNF BTC/USDT: HTTP 502", "BNF BTC/USDT: timeout",
                                           "BNF BTC/USDT: timeout"};
    EXPECT_EQ(r.texts(), want);
    // Taken only after texts() has returned, since that locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(r.j.mu);
    for (const JournalEntry& e : r.j.entries) {
        EXPECT_EQ(e.error, 1);
        EXPECT_EQ(e.quiet, 0);
        EXPECT_EQ(e.key, s.key());
    }
}

TEST(LiveRefresh, GarbageInAReadGivesAnEntryAndKeepsTheLastGoodPicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<UOrder> book;
        double posQty;
    };
    // Each case spoils one number, in an order or in the position, and the rest of the answer is
    // good. The read must refuse the whole answer, not just the bad item.
    const Case cases[] = {
        {"NaN quantity", {ord("1", true, 100, 1), ord("2", true, 99, nan)}, 1},
        {"negative quantity", {ord("1", true, 100, 1), ord("2", false, 101, -3)}, 1},
        {"NaN price", {ord("1", true, 100, 1), ord("2", false, nan, 1)}, 1},
        {"infinite quantity", {ord("1", true, 100, 1), ord("2", false, 101, inf)}, 1},
        {"NaN position", {ord("1", true, 100, 1)}, nan},
        {"negative infinite position", {ord("1", true, 100, 1)}, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const SymbolInfo s = coin("BNF", "BTC");
        r.setBook({ord("1", true, 100, 1), ord("3", false, 105, 1)});
        r.setPos(1);
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        // The bad books also leave out order 3. If any part of such a read were applied, that
        // order would be missing from the cache or be reported as gone.
        r.setBook(c.book);
        r.setPos(c.posQty);
        EXPECT_FALSE(r.a.refreshNow(s, true, false));
        // Fails with the same text as the read before, so it must not add a second entry.
        EXPECT_FALSE(r.a.refreshNow(s, true, false));
        ASSERT_EQ(r.texts().size(), 1u);
        EXPECT_NE(r.texts()[0].find("BNF BTC/USDT: биржа прислала негодн"), std::string::npos) << r.texts()[0];
        EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"1", "3"}));
        EXPECT_EQ(r.a.posByKey[s.key()].qty, 1);
        EXPECT_EQ(r.j.fills.load(), 0u);
    }
}

TEST(LiveRefresh, UnknownAndEmptyIdsAreListedWithoutReports) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    r.setBook({ord("1", true, 100, 1)});
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    // An empty id and a stop with zero price and zero quantity are accepted, unlike the NaN,
    // infinite and negative numbers of the test above. Orders that newly appear are not announced.
    r.setBook({ord("1", true, 100, 1), ord("", true, 99, 1), ord("zz-unknown", false, 0, 0, true)});
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_TRUE(r.texts().empty());
    EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"1", "", "zz-unknown"}));
}

// ---- in-flight orders ------------------------------------------------------------

TEST(LiveRefresh, InFlightOrderIsSettledByAnExchangeOrderWithinSixTenthsOfAPriceUnit) {
    struct Case {
        double awayUnits;
        bool settled;
    };
    // With a tick of 0.1, half a unit away is 100.05 or 99.95 and settles the order at 100; 0.7
    // units away is 100.07 or 99.93 and does not.
    for (const Case& c : {Case{0.5, true}, Case{-0.5, true}, Case{0.7, false}, Case{-0.7, false}}) {
        SCOPED_TRACE(c.awayUnits);
        Rig r;
        const SymbolInfo s = coin("BNF", "BTC");
        r.setPos(0);
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        const std::int64_t ackMs = r.nowMs;
        {
            std::lock_guard<std::recursive_mutex> lock(r.a.mu);
            LiveAcc::Pend p;
            p.key = s.key();
            p.order = ord("pending1", true, 100, 1);
            p.order.pending = true;
            p.ackMs = ackMs;
            r.a.pends.push_back(p);
        }
        // Order 32 has exactly the wanted price and quantity but the other side. That the record
        // survives the 0.7 cases shows that it never settles a buy.
        r.setBook({ord("31", true, 100 + c.awayUnits * s.tick, 1), ord("32", false, 100, 1)});
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        EXPECT_EQ(r.a.pends.empty(), c.settled);
        if (c.settled) continue;
        // The record's time is up 4000 ms after its answer.
        r.nowMs = ackMs + 4000;
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        EXPECT_EQ(r.a.pends.size(), 1u);
        r.nowMs = ackMs + 4001;
        ASSERT_TRUE(r.a.refreshNow(s, true, false));
        EXPECT_TRUE(r.a.pends.empty());
    }
}

// The list stays empty throughout, so the position's move from 0 to 1 is the only sign of what
// became of the three buys. Each record differs from the first in one respect that should keep it
// from being settled.
TEST(LiveRefresh, InFlightOrderSettlesOnAPositionMoveOnlyWhenAnsweredBeforeTheRead) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    auto addPend = [&](const char* id, std::int64_t ackMs, bool cancelWanted) {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        LiveAcc::Pend p;
        p.key = s.key();
        p.order = ord(id, true, 100, 1);
        // Zero stands for an order the exchange has not answered yet; the read may not take the
        // position change as its fill.
        p.ackMs = ackMs;
        p.cancelWanted = cancelWanted;
        r.a.pends.push_back(p);
    };
    addPend("pending1", r.nowMs, false);        // answered: settles on the fill
    addPend("pending2", 0, false);              // no answer yet: stays
    addPend("pending3", r.nowMs, true);         // a cancel is wanted: stays for its cancel
    r.setPos(1);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    std::vector<std::string> left;
    for (const LiveAcc::Pend& p : r.a.pends) left.push_back(p.order.id);
    EXPECT_EQ(left, (std::vector<std::string>{"pending2", "pending3"}));
}

TEST(LiveRefresh, AnInFlightOrderWhoseCancelWasAskedIsCancelledWhenFound) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    r.setBook({ord("30", true, 95, 1)});
    r.setPos(0);
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        LiveAcc::Pend p;
        p.key = s.key();
        p.order = ord("pending1", false, 120, 1);
        p.ackMs = r.nowMs;
        p.cancelWanted = true;
        r.a.pends.push_back(p);
    }
    // Order 31 has the side, price and quantity of pending1, so the read recognises it as that
    // order and has to carry out the cancel that could not be sent without an exchange id.
    r.setBook({ord("30", true, 95, 1), ord("31", false, 120, 1)});
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    // The found order is hidden by the same read, before the exchange has confirmed anything.
    EXPECT_EQ(r.cachedIds(s), (std::vector<std::string>{"30"}));
    EXPECT_TRUE(r.a.pends.empty());
    EXPECT_EQ(r.a.cancelledIds.count("31"), 1u);
    EXPECT_EQ(r.a.cancelSentAt["31"], r.nowMs.load());
    // The entry may come from another thread, so the test waits for it before it looks at the call
    // log.
    ASSERT_TRUE(eventually([&] { return r.countText("Отменено заявок") == 1; }));
    EXPECT_EQ(r.v->count("cancel 31"), 1);
    // The clock has not moved since the read, hence the 0 ms.
    EXPECT_EQ(r.texts().back(), "BNF BTC/USDT: Отменено заявок: 1 (найдены при чтении) — 0 мс");
    // Its disappearance afterwards is no fill.
    r.setBook({ord("30", true, 95, 1)});
    ASSERT_TRUE(r.a.refreshNow(s, true, false));
    EXPECT_EQ(r.countText("исполнено"), 0);
}

// ---- triggers and concurrency ----------------------------------------------------

TEST(LiveRefresh, ReadSoonTwiceWithin150MsQueuesOneRead) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    ASSERT_TRUE(r.a.refreshNow(s, true, false));   // builds the connector
    // The direct read just before does not slow this one down, so it is queued. The next request
    // comes 149 ms later and is dropped, which leaves two reads in the log.
    r.a.readSoon(s);
    r.advance(149);
    r.a.readSoon(s);
    r.drainReader();
    EXPECT_EQ(r.v->count("openOrders"), 2);
    // Now 150 ms after the request that was queued. The dropped one did not start the wait anew,
    // so BTC is read again, and ETH with it, which makes four.
    r.advance(1);
    r.a.readSoon(s);
    r.a.readSoon(coin("BNF", "ETH"));   // another symbol has its own pace
    r.drainReader();
    EXPECT_EQ(r.v->count("openOrders"), 4);
}

TEST(LiveRefresh, AccountEventsReadTheMarketsSymbolsAtMostOncePer150Ms) {
    Rig r;
    const SymbolInfo btc = coin("BNF", "BTC"), eth = coin("BNF", "ETH"), spot = coin("BNS", "BTC");
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        // An account event names just a market, so the symbols to read have to be known to the
        // account beforehand.
        for (const SymbolInfo& s : {btc, eth, spot}) r.a.symbols[s.key()] = s;
    }
    r.a.onAccountEvent(btc.market);
    r.advance(100);
    r.a.onAccountEvent(btc.market);
    r.drainReader();
    EXPECT_EQ(r.v->count("openOrders BTCUSDT"), 1);
    EXPECT_EQ(r.v->count("openOrders ETHUSDT"), 1);
    // The second event, 100 ms after the first, adds no read, and the spot symbol belongs to
    // another market and is left alone.
    EXPECT_EQ(r.v->count("openOrders"), 2);
    EXPECT_TRUE(r.a.balanceDirty[btc.market].load());
    EXPECT_FALSE(r.a.balanceDirty[spot.market].load());
    // The follow-up reads 400 and 1200 ms after the event.
    r.advance(300);
    // The clock is now 100 + 300 = 400 ms past the first event. Moving the fake clock wakes
    // nobody, so the timer is told to look at it again.
    r.a.timed.recheck();
    ASSERT_TRUE(eventually([&] { return r.v->count("openOrders") == 4; }));
    r.advance(800);
    r.a.timed.recheck();
    ASSERT_TRUE(eventually([&] { return r.v->count("openOrders") == 6; }));
}

TEST(LiveRefresh, RefreshSoonReadsNowAndFourTimesLater) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    r.a.refreshSoon(s);
    r.drainReader();
    EXPECT_EQ(r.v->count("openOrders"), 1);
    int want = 1;
    std::int64_t at = 0;
    for (std::int64_t due : {300, 1000, 2000, 4000}) {
        // The due times count from the refreshSoon call, so the clock moves by the differences:
        // 300, 700, 1000 and 2000 ms. Each step must bring exactly one more read.
        r.advance(due - at);
        at = due;
        r.a.timed.recheck();
        ++want;
        ASSERT_TRUE(eventually([&] { return r.v->count("openOrders") == want; })) << due;
    }
}

TEST(LiveRefresh, TwoRefreshesOfOneSymbolAtOnceLeaveTheLaterPicture) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    Gate first;
    std::atomic<int> reads{0};
    r.readHook = [&]() -> std::vector<UOrder> {
        // The counter decides the roles: whichever read comes first is held at the gate and later
        // answers with quantity 2, while the other answers at once with quantity 1.
        if (reads++ == 0) {
            first.wait();   // read first, answered last
            return {ord("1", true, 100, 2), ord("2", true, 99, 1)};
        }
        return {ord("1", true, 100, 1), ord("2", true, 99, 1)};
    };
    r.setPos(1);
    std::thread slow([&] { EXPECT_TRUE(r.a.refreshNow(s, true, false)); });
    // Makes sure the slow thread has taken the first read before the refresh below begins;
    // otherwise the roles could be swapped.
    ASSERT_TRUE(first.arrived());
    // The account is not locked while a read waits for the exchange.
    EXPECT_TRUE(r.a.refreshNow(s, true, false));
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        ASSERT_EQ(r.a.ordersByKey[s.key()].size(), 2u);
        EXPECT_EQ(r.a.ordersByKey[s.key()][0].qty, 1);
    }
    first.open();
    slow.join();
    std::lock_guard<std::recursive_mutex> lock(r.a.mu);
    ASSERT_EQ(r.a.ordersByKey[s.key()].size(), 2u);
    // The answer that arrives last is the one kept, even though its read began first.
    EXPECT_EQ(r.a.ordersByKey[s.key()][0].qty, 2);
    EXPECT_EQ(r.a.posByKey[s.key()].qty, 1);
    // Both answers list the same two ids, so a changed quantity alone must not produce an entry.
    EXPECT_TRUE(r.texts().empty());
}

TEST(LiveRefresh, ManyRefreshesOnTwoThreadsKeepTheCacheWhole) {
    Rig r;
    const SymbolInfo s = coin("BNF", "BTC");
    std::atomic<int> n{0};
    r.readHook = [&]() -> std::vector<UOrder> {
        const int k = n++;
        std::vector<UOrder> b;
        // Each answer has one to four orders whose ids run from 0 upwards without a gap. A cache
        // mixed from two answers could break that run, which is what the final loop looks for.
        for (int i = 0; i < 1 + k % 4; ++i) b.push_back(ord(std::to_string(i), i % 2 == 0, 100 - i, 1));
        return b;
    };
    auto loop = [&] {
        for (int i = 0; i < 100; ++i) r.a.refreshNow(s, true, false);
    };
    std::thread t1(loop), t2(loop);
    t1.join();
    t2.join();
    std::lock_guard<std::recursive_mutex> lock(r.a.mu);
    const auto& cached = r.a.ordersByKey[s.key()];
    ASSERT_GE(cached.size(), 1u);
    ASSERT_LE(cached.size(), 4u);
    for (std::size_t i = 0; i < cached.size(); ++i) EXPECT_EQ(cached[i].id, std::to_string(i));
}

TEST(LiveRefresh, SocketRequestsAreReadOnlyForSymbolsInUseOnUsableMarkets) {
    FastModelScope fm;
    Rig r;
    const SymbolInfo btc = coin("BNF", "BTC"), spot = coin("BNS", "BTC");
    fm.usable(btc.market);
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        r.a.symbols[btc.key()] = btc;
        r.a.symbols[spot.key()] = spot;
    }
    {
        std::lock_guard<std::mutex> lock(r.a.wantMu);
        // Only the first of these should be read: the spot market has not been made usable, and
        // the third key belongs to no symbol the account knows.
        r.a.wantKeys = {btc.key(), spot.key(), "BNF:NOTUSED"};
    }
    r.a.drainRefresh();   // the flag is not set: nothing
    EXPECT_EQ(r.v->count("openOrders"), 0);
    r.a.wantFlag = true;
    r.a.drainRefresh();
    // One full read, orders before position, and nothing for the other two keys.
    EXPECT_EQ(r.v->calls(), (std::vector<std::string>{"openOrders BTCUSDT", "position BTCUSDT"}));
    // Requests that could not be served are dropped as well, not kept for the next call.
    EXPECT_TRUE(r.a.wantKeys.empty());
    EXPECT_FALSE(r.a.wantFlag.load());
}

TEST(LiveRefresh, StreamChangesStartTheSocketPictureOver) {
    FastModelScope fm;
    Rig r;
    const Exch bxs = exch("BXS"), bnf = exch("BNF");
    // Registered for the reset only. usable() is left out because this test watches the stream
    // flag change by itself.
    fm.markets = {bxs, bnf};
    FastModel& f = fastModel();
    {
        std::lock_guard<std::mutex> lock(f.mu);
        // A marker: if it is gone later, the market's socket picture has been started over. The
        // disabled flag set with it has to outlast that.
        f.slots[bnf].listedAt["BTCUSDT"] = 5;
        f.disabled[bnf] = true;
    }
    r.a.setStream(bnf, true);
    r.a.setStream(bxs, true);
    EXPECT_TRUE(r.a.streamSeen[bnf].load());
    EXPECT_EQ(r.a.streamSince[bnf].load(), r.nowMs.load());
    EXPECT_EQ(r.a.streamsUp, (std::set<Exch>{bnf, bxs}));
    {
        std::lock_guard<std::mutex> lock(f.mu);
        EXPECT_TRUE(f.streamUp[bnf]);
        EXPECT_TRUE(f.disabled[bnf]);
        EXPECT_TRUE(f.slots[bnf].listedAt.empty());
        EXPECT_FALSE(f.silent[bnf].load());
        // The two markets differ here: the BXS stream is marked silent when it comes up, the BNF
        // stream is not.
        EXPECT_TRUE(f.silent[bxs].load());
    }
    // Up again: nothing starts over.
    {
        std::lock_guard<std::mutex> lock(f.mu);
        f.slots[bnf].listedAt["BTCUSDT"] = 7;
    }
    r.advance(10);
    r.a.setStream(bnf, true);
    // Still the time of the first start, 10 ms ago, because a repeated "up" is no change.
    EXPECT_EQ(r.a.streamSince[bnf].load(), r.nowMs.load() - 10);
    {
        std::lock_guard<std::mutex> lock(f.mu);
        EXPECT_EQ(f.slots[bnf].listedAt.count("BTCUSDT"), 1u);
    }
    r.a.setStream(bnf, false);
    EXPECT_EQ(r.a.streamSince[bnf].load(), r.nowMs.load());
    EXPECT_EQ(r.a.streamsUp, (std::set<Exch>{bxs}));
    std::lock_guard<std::mutex> lock(f.mu);
    EXPECT_FALSE(f.streamUp[bnf]);
    // Going down clears the marker as coming up did, so neither change leaves orders from before
    // it in the picture.
    EXPECT_TRUE(f.slots[bnf].listedAt.empty());
}

// ---- the account thread ------------------------------------------------------------

TEST(LiveRefresh, AccountThreadForcesAtMostThreeStaleReadsPerMarketAndOneOnBingx) {
    FastModelScope fm;
    Rig r;
    const Exch bnf = exch("BNF"), bxf = exch("BXF");
    fm.usable(bnf);
    fm.usable(bxf);
    std::vector<SymbolInfo> coins;
    for (const char* b : {"A1", "A2", "A3", "A4", "A5"}) coins.push_back(coin("BNF", b));
    for (const char* b : {"B1", "B2"}) coins.push_back(coin("BXF", b));
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        for (const SymbolInfo& s : coins) r.a.symbols[s.key()] = s;
    }
    // Counts a market's symbols whose recorded read time is not older than the given moment. In
    // cycle 0 all seven symbols are read but only 3 + 1 are counted here, so the table does not
    // record the ordinary reads.
    auto forcedSince = [&](std::int64_t since, Exch m) {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        int byKey = 0;
        for (const SymbolInfo& s : coins)
            if (s.market == m) {
                // Uses find because indexing would add the key and change the table under test.
                auto it = r.a.readAtByKey.find(s.key());
                byKey += it != r.a.readAtByKey.end() && it->second >= since;
            }
        return byKey;
    };
    std::int64_t cycleStart = r.nowMs;
    r.a.start();
    ASSERT_TRUE(r.stepper.waitCycle(0));
    // Nothing seen on the socket yet: all stale, 3 + 1 forced; every symbol read.
    EXPECT_EQ(forcedSince(cycleStart, bnf), 3);
    EXPECT_EQ(forcedSince(cycleStart, bxf), 1);
    EXPECT_EQ(r.v->count("openOrders"), 7);
    EXPECT_EQ(r.v->count("balance"), 2);   // cycle 0 reads every market's balance
    // The reads put every symbol on the socket picture: cycle 1 forces none.
    cycleStart = r.nowMs;
    r.stepper.allow(1);
    ASSERT_TRUE(r.stepper.waitCycle(1));
    EXPECT_EQ(forcedSince(cycleStart, bnf), 0);
    EXPECT_EQ(forcedSince(cycleStart, bxf), 0);
    EXPECT_EQ(r.v->count("balance"), 2);
    // 16 s on: futures stale, BingX not (60 s).
    r.advance(16000);
    cycleStart = r.nowMs;
    r.stepper.allow(2);
    ASSERT_TRUE(r.stepper.waitCycle(2));
    // All five BNF symbols are older than their limit, and the cap of three per cycle leaves two
    // of them waiting.
    EXPECT_EQ(forcedSince(cycleStart, bnf), 3);
    EXPECT_EQ(forcedSince(cycleStart, bxf), 0);
    // An account event's dirty balance is read once it is 10 s old.
    r.a.balanceDirty[bnf] = true;
    r.stepper.allow(3);
    ASSERT_TRUE(r.stepper.waitCycle(3));
    EXPECT_EQ(r.v->count("balance"), 3);
    EXPECT_FALSE(r.a.balanceDirty[bnf].load());
}

TEST(LiveRefresh, AccountThreadReadsWithoutASocketModelByStreamState) {
    Rig r;
    const SymbolInfo fut = coin("BNF", "BTC"), spot = coin("BNS", "ETH"), up = coin("BYF", "SOL");
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        for (const SymbolInfo& s : {fut, spot, up}) r.a.symbols[s.key()] = s;
        // Marks the stream as up in the account alone. The socket model is not touched, so the
        // account has to decide by its own stream state.
        r.a.streamsUp.insert(up.market);
    }
    r.a.start();
    ASSERT_TRUE(r.stepper.waitCycle(0));
    // Cycle 0: all read with positions.
    EXPECT_EQ(r.v->count("openOrders"), 3);
    EXPECT_EQ(r.v->count("position"), 3);
    r.stepper.allow(1);
    ASSERT_TRUE(r.stepper.waitCycle(1));
    // Cycle 1: the streamed symbol is cached and skipped; the cached spot
    // holding is read without its position.
    EXPECT_EQ(r.v->count("openOrders"), 5);
    // Of the two symbols read in cycle 1 only BTC brings its position along: 3 + 1 = 4, against 3
    // + 2 = 5 order reads.
    EXPECT_EQ(r.v->count("position"), 4);
    EXPECT_EQ(r.v->count("position BTCUSDT"), 2);
    EXPECT_EQ(r.v->count("openOrders SOLUSDT"), 1);
}

TEST(LiveRefresh, AccountThreadOutlivesAConnectorThatThrowsAnythingElse) {
    Rig r;
    const SymbolInfo bad = coin("BNF", "BAD"), good = coin("BNF", "GOOD");
    r.v->onOpenOrders = [](const SymbolInfo& s) -> std::vector<UOrder> {
        // An int is no std::exception, so only a catch-all stops it, and an exception that leaves
        // a thread's function ends the whole program.
        if (s.base == "BAD") throw 42;
        return {ord("1", true, 100, 1)};
    };
    // Throws as well, so the bad symbol fails whichever of the two calls comes first.
    r.v->onPosition = [](const SymbolInfo& s) -> VenuePos {
        if (s.base == "BAD") throw 42;
        return VenuePos{};
    };
    {
        std::lock_guard<std::recursive_mutex> lock(r.a.mu);
        r.a.symbols[bad.key()] = bad;
        r.a.symbols[good.key()] = good;
    }
    r.a.start();
    ASSERT_TRUE(r.stepper.waitCycle(0));
    r.stepper.allow(1);
    ASSERT_TRUE(r.stepper.waitCycle(1));
    EXPECT_EQ(r.v->count("openOrders GOODUSDT"), 2);
    // The failure does not take the symbol out of the rounds: it is tried once in each cycle.
    EXPECT_EQ(r.v->count("openOrders BADUSDT"), 2);
    std::lock_guard<std::recursive_mutex> lock(r.a.mu);
    // A read that never succeeded leaves no entry at all, so an unread symbol can be told from one
    // with an empty order list.
    EXPECT_EQ(r.a.ordersByKey.count(bad.key()), 0u);
    EXPECT_EQ(r.a.ordersByKey[good.key()].size(), 1u);
    EXPECT_TRUE(r.a.posByKey[good.key()].valid);
}

}  // namespace
