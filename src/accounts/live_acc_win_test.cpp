// The live account over the network: its connector is the network test
// connector (tests/fixtures/rest_venue.h) trading on the scripted private
// exchange through WinHTTP, so the job pipeline's request counts and new
// connections, the refresh's fills, the exchange's refusals, rate limits and
// lost answers are the real ones. The account thread is not started: each
// test drives the reads itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/json.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/http.h"
#include "rest_venue.h"
#include "test_servers.h"
#include "wait_until.h"

namespace {

// Polls until the condition holds; the lost answer's time-out needs longer
// than the scripted tests' ten seconds.
bool waitFor(const std::function<bool()>& cond, int seconds = eventWaitMs / 1000) {
    return waitUntil(cond, seconds * 1000, 10);
}

class LiveAccWire : public ::testing::Test {
protected:
    void SetUp() override {
        if (!route.up) GTEST_SKIP() << "local test servers not running (run under the harness)";
        account = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(account, 1000));
        // The connector lookup would measure the clock against the real
        // exchange's time address: a measurement "already running" keeps
        // the test off the internet.
        savedBusy = clockCheckBusy.exchange(true);
    }
    void TearDown() override {
        acc.reset();
        clockCheckBusy = savedBusy;
    }

    // The account; with `fake` its clock is wallMs, moved by the test.
    LiveAcc& make(bool fake = false) {
        LiveAcc::Clock c;
        if (fake) c.now = [this] { return wallMs.load(); };
        acc = std::make_unique<LiveAcc>(KeyStore{}, c);
        acc->journal = &journal;
        acc->venueMaker = [url = route.url, name = account](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
            return std::make_unique<RestVenue>(url, name);
        };
        return *acc;
    }

    std::vector<JournalEntry> entries() {
        std::lock_guard<std::mutex> lock(journal.mu);
        return {journal.entries.begin(), journal.entries.end()};
    }
    std::optional<JournalEntry> entry(const std::string& prefix) {
        for (const JournalEntry& e : entries())
            if (e.text.rfind(prefix, 0) == 0) return e;
        return std::nullopt;
    }
    std::vector<testsrv::PrivateRequest> mine(const std::string& prefix = "/api/") const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests(prefix))
            if (r.account == account) out.push_back(r);
        return out;
    }
    J serverOrders() const { return J::parse(testsrv::privateState(account)).get("orders"); }
    testsrv::PrivateRule rule(const std::string& path, const std::string& refuse = "") const {
        testsrv::PrivateRule r;
        r.path = path;
        r.account = account;
        r.refuse = refuse;
        return r;
    }
    std::string px(double p) const { return priceText(s.tick, s.sigDigits, s.maxDecimals, p); }
    std::string label() const { return symbolLabel(s); }

    PrivateRoute route;
    std::string account;
    SymbolInfo s = btcFutures();
    Journal journal;
    std::atomic<std::int64_t> wallMs{netWallMs()};
    std::unique_ptr<LiveAcc> acc;
    bool savedBusy = false;
};

TEST_F(LiveAccWire, ALimitIsPlacedThroughTheNetworkAndListedWithItsExchangeId) {
    LiveAcc& a = make();
    a.limit(s, true, 100, 0.5, Reduce::No);
    ASSERT_TRUE(waitFor([&] { return serverOrders().size() == 1; }));
    const std::string id = serverOrders().at(0).get("id").str();
    const std::string timing = label() + ": BUY лимит 0.5 @ " + px(100) + " — ";
    ASSERT_TRUE(waitFor([&] { return entry(timing).has_value(); }));
    const JournalEntry e = *entry(timing);
    EXPECT_FALSE(e.error);
    EXPECT_TRUE(e.quiet);
    EXPECT_NE(e.text.find(" мс (биржа "), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("; запросов 1: отправка "), std::string::npos) << e.text;
    // The refresh after the job settles the in-flight record by the exchange's order.
    ASSERT_TRUE(waitFor([&] {
        std::vector<UOrder> o = a.orders(s);
        return o.size() == 1 && o[0].id == id && !o[0].pending;
    }));
    std::vector<UOrder> o = a.orders(s);
    EXPECT_TRUE(o[0].buy);
    EXPECT_DOUBLE_EQ(o[0].price, 100);
    EXPECT_DOUBLE_EQ(o[0].qty, 0.5);
    for (const JournalEntry& x : entries()) EXPECT_FALSE(x.error) << x.text;
}

TEST_F(LiveAccWire, AFillByATradeIsFoundByTheRefreshAndAnOrderCancelledElsewhereIsNoFill) {
    ASSERT_TRUE(testsrv::privateAccount(
        account, 1000,
        R"("orders":[{"id":"5001","symbol":"BTCUSDT","side":"BUY","price":"100","qty":"0.5"},)"
        R"({"id":"5002","symbol":"BTCUSDT","side":"SELL","price":"120","qty":"0.5"}])"));
    LiveAcc& a = make(true);
    // The first read only fills the cache.
    ASSERT_TRUE(a.refreshNow(s, true, false));
    EXPECT_EQ(a.orders(s).size(), 2u);
    EXPECT_EQ(journal.fills.load(), 0u);

    EXPECT_EQ(testsrv::privateTrade("BTCUSDT", 99.5, account), std::vector<std::string>{"5001"});
    ASSERT_TRUE(a.refreshNow(s, true, false));
    const auto filled = entry(label() + ": исполнено BUY лимит 0.5 @ " + px(100));
    ASSERT_TRUE(filled.has_value());
    EXPECT_TRUE(filled->quiet);
    EXPECT_EQ(journal.fills.load(), 1u);
    EXPECT_DOUBLE_EQ(a.position(s).qty, 0.5);
    ASSERT_EQ(a.orders(s).size(), 1u);
    EXPECT_EQ(a.orders(s)[0].id, "5002");

    // The sell is cancelled on the exchange's site; more than 5 s later the
    // position has not moved: a vanished order, and no fill notice.
    RestVenue site(route.url, account);
    site.cancel(s, UOrder{"5002", false, 120, 0.5});
    wallMs += 6000;
    ASSERT_TRUE(a.refreshNow(s, true, false));
    EXPECT_TRUE(entry(label() + ": заявка исчезла, позиция не изменилась (снята вне программы или исполнение ещё "
                                "не пришло) — SELL 0.5 @ " + px(120))
                    .has_value());
    EXPECT_EQ(journal.fills.load(), 1u);
    EXPECT_FALSE(entry(label() + ": исполнено SELL").has_value());
    EXPECT_TRUE(a.orders(s).empty());
}

// The timing entry counts what went over the wire. The exchange closes the
// connection after a first answer, so the job's request opens a new one; a
// slow answer gives the slow entry with the reason that fits.
TEST_F(LiveAccWire, AJobCountsItsRequestsAndNewConnections) {
    testsrv::PrivateRule closing = rule("/api/balance");
    closing.close = true;
    ASSERT_TRUE(testsrv::privateRules({closing}));
    RestVenue(route.url, account).balance(s.market);
    testsrv::PrivateRule slow = rule("/api/order");
    slow.delayMs = 1100;
    ASSERT_TRUE(testsrv::privateRules({slow}));
    std::set<int> earlier;
    for (auto& r : testsrv::privateRequests()) earlier.insert(r.clientPort);

    LiveAcc& a = make();
    a.limit(s, false, 130, 0.2, Reduce::No);
    const std::string timing = label() + ": SELL лимит 0.2 @ " + px(130) + " — ";
    ASSERT_TRUE(waitFor([&] { return entry(timing).has_value(); }));
    const std::string text = entry(timing)->text;
    auto orders = mine("/api/order");
    ASSERT_EQ(orders.size(), 1u);
    const bool fresh = !earlier.count(orders[0].clientPort);
    EXPECT_NE(text.find("; запросов 1: отправка "), std::string::npos) << text;
    EXPECT_EQ(text.find(", новое соединение") != std::string::npos, fresh) << text;
    const auto slowEntry = entry(label() + ": медленный ответ биржи — ");
    ASSERT_TRUE(slowEntry.has_value());
    EXPECT_TRUE(slowEntry->quiet);
    if (fresh)
        EXPECT_NE(slowEntry->text.find(" мс: открывалось новое соединение с биржей"), std::string::npos)
            << slowEntry->text;
    else
        EXPECT_NE(slowEntry->text.find(" мс — задержка у биржи (на всплесках её движок тормозит) или на связи до "
                                       "неё (прокси, сеть)"),
                  std::string::npos)
            << slowEntry->text;
    EXPECT_EQ(a.latencies(s).size(), 1u);
}

TEST_F(LiveAccWire, AnInsufficientBalanceRefusalStandsOrClearsALeftoverOrder) {
    ASSERT_TRUE(testsrv::privateAccount(account, 10));
    LiveAcc& a = make();
    // 5 at 100 needs 50 of margin at leverage 10; nothing was cancelled
    // lately, so nothing is read and the refusal stands.
    a.limit(s, true, 100, 5, Reduce::No);
    const std::string refused = "ОШИБКА " + label() + ": BUY лимит 5 @ " + px(100) + " — HTTP 400: insufficient balance";
    ASSERT_TRUE(waitFor([&] { return entry(refused).has_value(); }));
    EXPECT_TRUE(entry(refused)->error);
    EXPECT_EQ(a.lastError(s).text, "HTTP 400: insufficient balance");
    {
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        EXPECT_TRUE(a.pends.empty());
    }
    EXPECT_EQ(mine("/api/order").size(), 1u);
    EXPECT_TRUE(serverOrders().size() == 0);

    // An order whose cancel failed 30 s ago still rests and holds the money:
    // it is cancelled and the order goes once more.
    ASSERT_TRUE(testsrv::privateAccount(
        account, 1000, R"("orders":[{"id":"6001","symbol":"BTCUSDT","side":"BUY","price":"90","qty":"1"}])"));
    {
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        a.failedCancels[s.key()]["6001"] = a.nowMs() - 30000;
    }
    ASSERT_TRUE(testsrv::privateRules({rule("/api/order", "insufficient")}));
    a.limit(s, true, 95, 1, Reduce::No);
    const std::string again = label() + ": недостаточно средств — на бирже оставалась снятая заявка (1), снята, заявка "
                                        "отправлена снова";
    ASSERT_TRUE(waitFor([&] { return entry(again).has_value(); }));
    ASSERT_TRUE(waitFor([&] { return serverOrders().size() == 1; }));
    EXPECT_DOUBLE_EQ(serverOrders().at(0).get("price").num(), 95);
    EXPECT_EQ(mine("/api/order").size(), 3u);
    EXPECT_EQ(mine("/api/cancel").size(), 1u);
}

TEST_F(LiveAccWire, ARateLimitPausesReadsButNotOrders) {
    LiveAcc& a = make(true);
    ASSERT_TRUE(a.refreshNow(s, true, false));
    ASSERT_TRUE(testsrv::privateRules({rule("/api/openOrders", "rate_limit")}));
    EXPECT_FALSE(a.refreshNow(s, true, false));
    const auto paused = entry(label() + ": биржа просит реже — пауза 12 с (HTTP 429: too many requests (GET "
                                        "/api/openOrders))");
    ASSERT_TRUE(paused.has_value());
    EXPECT_TRUE(paused->error);
    EXPECT_EQ(a.pauseUntil(s.market), wallMs.load() + 12000);

    // The pause is the account's own: with the HTTPS layer's ban lifted the
    // next read still sends nothing.
    HostLimits::instance().forgetAll();
    const std::size_t reads = mine("/api/openOrders").size();
    EXPECT_FALSE(a.refreshNow(s, true, false));
    EXPECT_EQ(mine("/api/openOrders").size(), reads);
    {
        std::lock_guard<std::recursive_mutex> lock(a.mu);
        EXPECT_EQ(a.readNoteByKey[s.key()], "пауза: биржа просит реже");
    }

    // A second hit names its ban end a minute ahead: the pause lasts until
    // then plus a second, longer than the second hit's 30 s.
    wallMs += 12001;
    testsrv::PrivateRule banned = rule("/api/openOrders", "rate_limit");
    banned.banMs = 60000;
    ASSERT_TRUE(testsrv::privateRules({banned}));
    EXPECT_FALSE(a.refreshNow(s, true, false));
    auto reqs = mine("/api/openOrders");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().outcome, "refused");
    const std::string note = label() + ": биржа просит реже — пауза ";
    std::string text;
    for (const JournalEntry& e : entries())
        if (e.text.rfind(note, 0) == 0 && e.text.find("banned until ") != std::string::npos) text = e.text;
    ASSERT_FALSE(text.empty());
    const long long until = std::atoll(text.c_str() + text.find("banned until ") + 13);
    EXPECT_EQ(a.pauseUntil(s.market), until + 1000);
    EXPECT_EQ(text.rfind(note + std::to_string((until + 1000 - wallMs.load() + 500) / 1000) + " с (", 0), 0u) << text;

    // A third names an end more than an hour ahead, which is ignored: 60 s.
    HostLimits::instance().forgetAll();
    wallMs = until + 1001;
    testsrv::PrivateRule farAhead = rule("/api/openOrders", "rate_limit");
    farAhead.untilMs = wallMs.load() + 3600000;
    ASSERT_TRUE(testsrv::privateRules({farAhead}));
    EXPECT_FALSE(a.refreshNow(s, true, false));
    EXPECT_EQ(a.pauseUntil(s.market), wallMs.load() + 60000);

    // Orders are not paused (last: the job's follow-up reads would take the
    // rules above).
    HostLimits::instance().forgetAll();
    a.limit(s, true, 90, 0.1, Reduce::No);
    EXPECT_TRUE(waitFor([&] { return serverOrders().size() == 1; }));
}

// The exchange takes the order and never answers: the job ends with the
// HTTPS layer's time-out, the order behind it on the same queue goes next,
// and the refresh lists both orders the exchange holds.
TEST_F(LiveAccWire, ALostAnswerTimesOutWithoutAStuckQueue) {
    testsrv::PrivateRule lost = rule("/api/order");
    lost.lost = true;
    ASSERT_TRUE(testsrv::privateRules({lost}));
    LiveAcc& a = make();
    a.limit(s, true, 100, 0.5, Reduce::No);
    a.limit(s, true, 99, 0.5, Reduce::No);
    const std::string timedOut =
        "ОШИБКА " + label() + ": BUY лимит 0.5 @ " + px(100) + " — HTTP 0: нет связи с биржей (POST /api/order)";
    ASSERT_TRUE(waitFor([&] { return entry(timedOut).has_value(); }, 40));
    EXPECT_EQ(a.lastError(s).text, "HTTP 0: нет связи с биржей (POST /api/order)");
    const std::string second = label() + ": BUY лимит 0.5 @ " + px(99) + " — ";
    ASSERT_TRUE(waitFor([&] { return entry(second).has_value(); }));
    EXPECT_NE(entry(second)->text.find(", в очереди "), std::string::npos) << entry(second)->text;
    const auto slowEntry = entry(label() + ": медленный ответ биржи — ");
    ASSERT_TRUE(slowEntry.has_value());
    EXPECT_TRUE(slowEntry->text.find("заявка ждала в очереди программы") != std::string::npos ||
                slowEntry->text.find("открывалось новое соединение с биржей") != std::string::npos)
        << slowEntry->text;
    ASSERT_EQ(serverOrders().size(), 2u);
    ASSERT_TRUE(waitFor([&] {
        std::vector<UOrder> o = a.orders(s);
        return o.size() == 2 && !o[0].pending && !o[1].pending;
    }));
    std::set<double> prices;
    for (const UOrder& o : a.orders(s)) prices.insert(o.price);
    EXPECT_EQ(prices, (std::set<double>{99, 100}));
    EXPECT_EQ(mine("/api/order").size(), 2u);
}

// Three orders cancelled at once go as three requests; the exchange refuses
// one, which the account journals at once and, 3000 ms later on its clock,
// finds still resting and cancels again.
TEST_F(LiveAccWire, ARefusedCancelIsCancelledAgainAtTheRecheck) {
    ASSERT_TRUE(testsrv::privateAccount(
        account, 1000,
        R"("orders":[{"id":"6001","symbol":"BTCUSDT","side":"BUY","price":"100","qty":"0.1"},)"
        R"({"id":"6002","symbol":"BTCUSDT","side":"BUY","price":"99","qty":"0.1"},)"
        R"({"id":"6003","symbol":"BTCUSDT","side":"SELL","price":"120","qty":"0.1"}])"));
    LiveAcc& a = make(true);
    ASSERT_TRUE(a.refreshNow(s, true, false));
    ASSERT_EQ(a.orders(s).size(), 3u);
    ASSERT_TRUE(testsrv::privateRules({rule("/api/cancel", "insufficient")}));
    a.cancelList(s, a.orders(s));
    EXPECT_TRUE(a.orders(s).empty());   // off the list before the exchange answered
    const std::string refused = "ОШИБКА " + label() + ": Отменено заявок: 3 — ";
    ASSERT_TRUE(waitFor([&] { return entry(refused).has_value(); }));
    EXPECT_EQ(mine("/api/cancel").size(), 3u);
    ASSERT_EQ(serverOrders().size(), 1u);
    wallMs += 3000;
    a.timed.recheck();
    const std::string again = label() + ": заявка осталась на бирже после неудачного снятия — снята повторно (1)";
    ASSERT_TRUE(waitFor([&] { return entry(again).has_value(); }));
    EXPECT_TRUE(waitFor([&] { return serverOrders().size() == 0; }));
    EXPECT_EQ(mine("/api/cancel").size(), 4u);
}

// CLOSE in real time: the sweep is a reduce-only sell 4 % under the book
// price (the exchange names no band), which trades through the last price at
// once; after the 700 ms wait the position reads flat.
TEST_F(LiveAccWire, CloseSweepsThePositionAwayInRealTime) {
    ASSERT_TRUE(testsrv::privateAccount(
        account, 1000,
        R"("orders":[{"id":"7001","symbol":"BTCUSDT","side":"SELL","price":"130","qty":"0.5"}],)"
        R"("positions":[{"symbol":"BTCUSDT","qty":"0.5","entry":"100"}])"));
    testsrv::privateTrade("BTCUSDT", 100, account);
    LiveAcc& a = make();
    ASSERT_TRUE(a.refreshNow(s, true, false));
    ASSERT_DOUBLE_EQ(a.position(s).qty, 0.5);
    a.close(s, [](bool) { return 100.0; });
    EXPECT_TRUE(a.orders(s).empty());
    const std::string done = "CLOSE " + label() + ": закрыто (свипов: 1) (";
    ASSERT_TRUE(waitFor([&] { return entry(done).has_value(); }));
    EXPECT_TRUE(entry(done)->quiet);
    EXPECT_FALSE(entry(done)->error);
    const J state = J::parse(testsrv::privateState(account));
    EXPECT_EQ(state.get("positions").size(), 0u);
    EXPECT_EQ(state.get("orders").size(), 0u);
    const auto orders = mine("/api/order");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_NE(orders[0].body.find("\"reduceOnly\":true"), std::string::npos) << orders[0].body;
    EXPECT_NE(orders[0].body.find("96"), std::string::npos) << orders[0].body;
    EXPECT_EQ(mine("/api/cancelAll").size(), 1u);
}

}  // namespace
