// The private streams of Kraken and Poloniex over WinHTTP against the
// scripted exchange (tests/servers: the REST calls on the private role, the
// sockets on the WebSocket role with kraken_dialect.py and
// poloniex_dialect.py): Kraken's stream takes a socket token, subscribes its
// two channels with it, and an order placed through the connector comes back
// as the exchange's "executions" updates (completed from the order cache)
// into the socket-fed state, its market fill into the fill store as well;
// Poloniex's stream subscribes only after its signed auth was accepted, gets
// the order's placing and fill, and a refused auth breaks the stream with the
// exchange's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_stream.h"
#include "core/json.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "priv_stream_watch.h"
#include "private_wire.h"
#include "venues/kraken_fills.h"
#include "venues/kraken_live.h"
#include "venues/poloniex_live.h"

namespace {

constexpr const char* krakenSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
constexpr const char* poloniexSecret = "poloniex-test-secret";

Exch market(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo spot(const char* code, const char* symbol, const char* base, const char* quote) {
    SymbolInfo s;
    s.market = market(code);
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

class PrivStreamsKrPl : public PrivateWire {
protected:
    PrivStreamsKrPl() : PrivateWire({"api.kraken.com", "api.poloniex.com"}) {}

    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        const int ws = testsrv::envPort("VD_WS_PORT");
        if (ws == 0) GTEST_SKIP() << "WebSocket test server not running";
        const std::string rest = " localhost:" + std::to_string(testsrv::privatePort()) + "\n";
        const std::string stream = " localhost:" + std::to_string(ws) + "\n";
        setHostMapText("api.kraken.com" + rest + "api.poloniex.com" + rest + "ws-auth.kraken.com" + stream +
                       "ws.poloniex.com" + stream);
        savedPairs = krakenPairHook;
        hooked = true;
        krakenPairHook = [](const std::string& pair) { return pair == "BTC/USD" ? std::string("XBTUSD") : ""; };
        record.install([this] { return venue; });
        clearSlots();
    }
    void TearDown() override {
        EXPECT_TRUE(PrivStreamWatch::stop(stream));
        if (hooked) krakenPairHook = savedPairs;
        clearSlots();
        PrivateWire::TearDown();
    }
    void clearSlots() {
        FastModel& f = fastModel();
        std::lock_guard<std::mutex> lock(f.mu);
        f.slots[market("KRS")] = FastSlot{};
        f.slots[market("PLS")] = FastSlot{};
    }
    // The texts the WebSocket role recorded under the tag since `from` of them.
    static std::vector<std::string> wsTexts(const std::string& tag, std::size_t from) {
        std::vector<std::string> all = testsrv::wsLog(tag);
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    // Polls a condition on state outside the recorded calls.
    static bool poll(const std::function<bool()>& pred, int ms = 20000) {
        for (int i = 0; i < ms / 20; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }
    // The socket-fed order of the symbol, or none.
    static bool socketOrder(Exch m, const std::string& symbol, const std::string& id, UOrder& out) {
        FastModel& f = fastModel();
        std::lock_guard<std::mutex> lock(f.mu);
        const auto& orders = f.slots[m].orders;
        const auto list = orders.find(symbol);
        if (list == orders.end()) return false;
        const auto it = list->second.find(id);
        if (it == list->second.end()) return false;
        out = it->second;
        return true;
    }
    static std::size_t socketFills(Exch m, const std::string& symbol) {
        FastModel& f = fastModel();
        std::lock_guard<std::mutex> lock(f.mu);
        const auto it = f.slots[m].fills.find(symbol);
        return it == f.slots[m].fills.end() ? 0 : it->second.size();
    }

    std::shared_ptr<Venue> venue;
    std::shared_ptr<PrivStream> stream;
    std::function<std::string(const std::string&)> savedPairs;
    bool hooked = false;
    PrivStreamWatch record;
};

TEST_F(PrivStreamsKrPl, KrakenStreamsAnOrderAndAFillIntoTheSocketState) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000, std::string("\"secret\":\"") + krakenSecret + "\""));
    auto kr = std::make_shared<KrakenLive>(account, krakenSecret);
    venue = kr;
    const Exch krs = market("KRS");
    const SymbolInfo s = spot("KRS", "XBTUSD", "BTC", "USD");
    fastModel().reconcile(krs, s.symbol, {}, systemNowMs());
    const std::size_t before = testsrv::wsLog("/v2").size();
    stream = PrivStream::start(krs);
    ASSERT_TRUE(record.waitFor([&] { return record.count("KRS: приватный поток открыт (сокетов 1)") == 1; }));
    ASSERT_EQ(mine("/0/private/GetWebSocketsToken").size(), 1u);
    // Both subscriptions carry the token the exchange gave; the balance snapshot lands.
    ASSERT_TRUE(poll([&] {
        FastModel& f = fastModel();
        std::lock_guard<std::mutex> lock(f.mu);
        return f.slots[krs].balKnown.count("USD") > 0;
    }));
    int subscriptions = 0;
    for (const std::string& t : wsTexts("/v2", before)) {
        const J m = J::parse(t);
        if (m.get("method").str() != "subscribe") continue;
        EXPECT_FALSE(m.get("params").get("token").str().empty());
        ++subscriptions;
    }
    EXPECT_GE(subscriptions, 2);

    kr->limit(s, true, 100, 0.01, false);
    const std::string id = kr->lastOrderId;
    ASSERT_FALSE(id.empty());
    // "pending_new" with its fields, then "new" naming only the order: both told.
    EXPECT_TRUE(record.waitFor([&] { return record.events >= 2; }));
    UOrder o;
    ASSERT_TRUE(poll([&] { return socketOrder(krs, s.symbol, id, o); }));
    EXPECT_TRUE(o.buy);
    EXPECT_DOUBLE_EQ(o.price, 100);
    EXPECT_DOUBLE_EQ(o.qty, 0.01);
    kr->cancel(s, UOrder{.id = id});
    EXPECT_TRUE(poll([&] { return !socketOrder(krs, s.symbol, id, o); }));

    // A market buy fills at once: the fill reaches the socket state and the fill store.
    testsrv::privateTrade("XBTUSD", 100, account);
    kr->market(s, true, 0.02, false, 100);
    EXPECT_TRUE(poll([&] { return socketFills(krs, s.symbol) == 1; }));
    EXPECT_TRUE(poll([&] { return !krakenStoredFills("BTC/USD", 0).empty(); }));
    const std::vector<OwnFill> stored = krakenStoredFills("BTC/USD", 0);
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(stored.back().buy);
    EXPECT_DOUBLE_EQ(stored.back().price, 100);
    EXPECT_DOUBLE_EQ(stored.back().qty, 0.02);
    std::lock_guard lock(record.mu);
    EXPECT_TRUE(record.journal.empty());
    EXPECT_EQ(record.marks, std::vector<bool>{true});
}

TEST_F(PrivStreamsKrPl, PoloniexSubscribesAfterItsAuthAndGetsTheOrderAndItsFill) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000,
                                        std::string("\"leverage\":1,\"secret\":\"") + poloniexSecret + "\""));
    auto pl = std::make_shared<PoloniexLive>(account, poloniexSecret);
    venue = pl;
    const Exch pls = market("PLS");
    const SymbolInfo s = spot("PLS", "BTC_USDT", "BTC", "USDT");
    fastModel().reconcile(pls, s.symbol, {}, systemNowMs());
    const std::size_t before = testsrv::wsLog("/ws/private").size();
    stream = PrivStream::start(pls);
    ASSERT_TRUE(record.waitFor([&] { return record.count("PLS: приватный поток открыт (сокетов 1)") == 1; }));
    const std::string sub = R"({"event":"subscribe","channel":["orders","balances"],"symbols":["all"]})";
    std::vector<std::string> texts;
    ASSERT_TRUE(poll([&] {
        texts = wsTexts("/ws/private", before);
        return std::count(texts.begin(), texts.end(), sub) == 1;
    }));
    const auto auth = std::find_if(texts.begin(), texts.end(),
                                   [](const std::string& t) { return t.find(R"("channel":["auth"])") != std::string::npos; });
    ASSERT_NE(auth, texts.end());
    EXPECT_LT(auth - texts.begin(), std::find(texts.begin(), texts.end(), sub) - texts.begin());

    pl->limit(s, true, 100, 0.5, false);
    const std::string id = pl->lastOrderId;
    ASSERT_FALSE(id.empty());
    UOrder o;
    ASSERT_TRUE(poll([&] { return socketOrder(pls, s.symbol, id, o); }));
    EXPECT_DOUBLE_EQ(o.qty, 0.5);
    EXPECT_TRUE(record.waitFor([&] { return record.events >= 1; }));
    EXPECT_EQ(testsrv::privateTrade("BTC_USDT", 100, account), std::vector<std::string>{id});
    EXPECT_TRUE(poll([&] { return socketFills(pls, s.symbol) == 1 && !socketOrder(pls, s.symbol, id, o); }));
    std::lock_guard lock(record.mu);
    EXPECT_TRUE(record.journal.empty());
}

TEST_F(PrivStreamsKrPl, ARefusedPoloniexAuthBreaksTheStreamWithTheExchangesWords) {
    ASSERT_TRUE(testsrv::privateAccount(account, 1000,
                                        std::string("\"leverage\":1,\"secret\":\"") + poloniexSecret + "\""));
    venue = std::make_shared<PoloniexLive>(account, "a-wrong-secret");
    const std::size_t before = testsrv::wsLog("/ws/private").size();
    stream = PrivStream::start(market("PLS"));
    ASSERT_TRUE(record.waitFor(
        [&] { return answerEndLine(record.log, "PLS", "Poloniex: Authentication failed!") >= 0; }));
    std::lock_guard lock(record.mu);
    ASSERT_FALSE(record.journal.empty());
    EXPECT_EQ(record.journal[0], "E Poloniex: Authentication failed!");
    // Nothing was subscribed without a login.
    for (const std::string& t : wsTexts("/ws/private", before)) EXPECT_EQ(t.find(R"("orders")"), std::string::npos);
}

}  // namespace
