// The private streams through the live account over WinHTTP against the
// scripted exchange (tests/servers: the REST side on the private role, the
// private sockets on the WebSocket role). The stream takes its connector
// from the program's live account and tells it of its state and its
// account data, as at start-up: an order placed through the account comes
// back as the exchange's own push (Binance futures "ORDER_TRADE_UPDATE" and
// "ACCOUNT_UPDATE", Binance spot "executionReport" and
// "outboundAccountPosition", Gate spot "spot.orders", "spot.usertrades" and
// "spot.balances"), lands in
// the socket-fed account state, and the account's next read of the symbol
// sends the exchange no request. A socket that misses orders is found out
// by the account's REST reads: each miss logs a discrepancy, the second in
// a row the notice of a silent socket, and the reads go to the exchange
// until the socket speaks again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "accounts/priv_parsers.h"
#include "accounts/priv_stream.h"
#include "core/journal.h"
#include "core/markets.h"
#include "marketdata/gate_priv.h"
#include "net/clock.h"
#include "private_wire.h"
#include "test_servers.h"
#include "wait_until.h"
#include "venues/binance_live.h"
#include "venues/gate_live.h"

namespace {

constexpr const char* bnSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
constexpr const char* gtSecret = "d7d3f6a2c1e94b0aa5f2e8c7b6d5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7";

Exch market(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo binanceSpot() {
    SymbolInfo s = btcFutures();
    s.market = market("BNS");
    return s;
}

SymbolInfo gateSpot() {
    SymbolInfo s;
    s.market = market("GTS");
    s.symbol = "BTC_USDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.multiplier = 1;
    return s;
}

// What stays the same for one exchange's run of the common story.
struct Case {
    const char* name;
    SymbolInfo sym;
    std::string secret;
    std::string modelSymbol;   // the account model's name of the symbol (private_role.py)
    std::function<std::unique_ptr<Venue>(const std::string& account)> make;
};

std::vector<Case> cases() {
    return {
        {"BinanceFutures", btcFutures(), bnSecret, "BTCUSDT",
         [](const std::string& a) { return std::make_unique<BinanceLive>(a, bnSecret, false); }},
        {"BinanceSpot", binanceSpot(), bnSecret, "BTCUSDT",
         [](const std::string& a) { return std::make_unique<BinanceLive>(a, bnSecret, false); }},
        {"GateSpot", gateSpot(), gtSecret, "spot:BTC_USDT",
         [](const std::string& a) { return std::make_unique<GateLive>(a, gtSecret); }},
    };
}

class PrivStreamAcc : public PrivateWire {
protected:
    PrivStreamAcc()
        : PrivateWire({"fapi.binance.com", "api.binance.com"},
                      {"fstream.binance.com", "ws-api.binance.com", "api.gateio.ws"}) {}

    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        savedBusy = clockCheckBusy.exchange(true);
        FastModel& fm = fastModel();
        savedLog = fm.onLog;
        fm.onLog = [this](const std::string& t) { add([&] { modelLog.push_back(t); }); };
        for (Exch m = 0; m < marketCount; ++m) {
            savedOrdersOk[m] = fm.ordersOk[m].load();
            savedPositionsOk[m] = fm.positionsOk[m].load();
            savedDisabled[m] = fm.disabled[m].exchange(false);
        }
        enableMarketFlags();
        {
            // Orders an earlier test's socket reported stay young for a few
            // seconds and would survive this test's first read.
            std::lock_guard lock(fm.mu);
            for (const Case& c : cases()) fm.slots[c.sym.market] = FastSlot{};
        }
        savedGateParse = gateAccountParse();
        installPrivParsers();
        // The stream's defaults reach the program's live account; only its
        // texts are kept here.
        PrivEnv& e = privEnv();
        e.journal = [this](const std::string& t, bool error, bool) {
            add([&] { streamJournal.push_back((error ? "E " : "I ") + t); });
        };
        e.log = [this](const std::string& t, bool) { add([&] { log.push_back(t); }); };
        e.sleep = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20 + 1)); };
        // The Gate spot pair is unsigned and reaches the HTTPS role through the
        // WebSocket role, which shares the spot host with the signed requests.
        ASSERT_TRUE(testsrv::reset());
        testsrv::Rule pair;
        pair.path = "/api/v4/spot/currency_pairs/BTC_USDT";
        pair.body = R"({"id":"BTC_USDT","base":"BTC","quote":"USDT","trade_status":"tradable"})";
        ASSERT_TRUE(testsrv::script({pair}));
    }
    void TearDown() override {
        if (stream) {
            stream->halt();
            for (int i = 0; i < 1000 && !stream->ended(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(stream->ended());
        }
        resetPrivEnv();
        liveAcc = nullptr;
        acc.reset();
        if (!IsSkipped()) {
            FastModel& fm = fastModel();
            fm.onLog = savedLog;
            setGateAccountParse(savedGateParse);
            for (Exch m = 0; m < marketCount; ++m) {
                fm.ordersOk[m] = savedOrdersOk[m];
                fm.positionsOk[m] = savedPositionsOk[m];
                fm.disabled[m] = savedDisabled[m];
            }
            clockCheckBusy = savedBusy;
        }
        PrivateWire::TearDown();
    }

    template <class F>
    void add(F f) {
        std::lock_guard lock(mu);
        f();
    }
    bool waitFor(const std::function<bool()>& pred, int ms = eventWaitMs) { return waitUntil(pred, ms, 10); }
    std::vector<std::string> modelLines() {
        std::lock_guard lock(mu);
        return modelLog;
    }

    // The live account of the program, its connector `make`'s, with the
    // symbol in use and its market's private stream up.
    LiveAcc& start(const Case& c, const std::string& members = "") {
        EXPECT_TRUE(testsrv::privateAccount(account, 1000, "\"secret\":\"" + c.secret + "\"" + members));
        acc = std::make_unique<LiveAcc>(KeyStore{});
        acc->journal = &journal;
        acc->venueMaker = [make = c.make, name = account](const KeySpec&, KeyStore&) { return make(name); };
        liveAcc = acc.get();
        acc->useMarkets({c.sym});
        stream = PrivStream::start(c.sym.market);
        const std::string up = std::string(marketTable[c.sym.market].code) + ": приватный поток открыт (сокетов ";
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard lock(mu);
            for (const std::string& l : log)
                if (l.rfind(up, 0) == 0) return true;
            return false;
        }));
        EXPECT_TRUE(fastModel().usable(c.sym.market));
        // The exchange notes the account's orders on each socket's first
        // push round; what comes later is pushed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return *acc;
    }
    // The socket state's orders of the symbol: price -> remaining quantity.
    std::map<double, double> socketOrders(const SymbolInfo& s) {
        FastModel& fm = fastModel();
        std::lock_guard lock(fm.mu);
        std::map<double, double> out;
        auto it = fm.slots[s.market].orders.find(s.symbol);
        if (it != fm.slots[s.market].orders.end())
            for (const auto& [id, o] : it->second) out[o.price] = o.qty;
        return out;
    }
    bool socketPosition(const SymbolInfo& s, double qty) {
        VenuePos p;
        return fastModel().position(s.market, isSpotMarket(s.market), s.symbol, s.base, p) &&
               std::fabs(p.qty - qty) < 1e-9;
    }
    std::size_t requests() const { return mine("/").size(); }
    // What the socket state and the account's journal hold, for a failure's message.
    std::string picture(const SymbolInfo& s) {
        std::string out = "socket orders:";
        for (const auto& [price, qty] : socketOrders(s)) out += " " + std::to_string(qty) + "@" + std::to_string(price);
        for (const JournalEntry& e : entries()) out += "\n" + e.text;
        std::lock_guard lock(mu);
        for (const std::string& t : streamJournal) out += "\nstream: " + t;
        return out;
    }
    std::vector<JournalEntry> entries() {
        std::lock_guard<std::mutex> lock(journal.mu);
        return {journal.entries.begin(), journal.entries.end()};
    }

    std::unique_ptr<LiveAcc> acc;
    std::shared_ptr<PrivStream> stream;
    Journal journal;
    std::mutex mu;
    std::vector<std::string> log, streamJournal, modelLog;
    std::function<void(const std::string&)> savedLog;
    GateAccountParse savedGateParse;
    bool savedOrdersOk[marketCount] = {}, savedPositionsOk[marketCount] = {}, savedDisabled[marketCount] = {};
    bool savedBusy = false;
};

class PrivStreamAccStory : public PrivStreamAcc, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PrivStreamAccStory, OrdersAndFillsComeOverTheStreamAndTheNextReadAsksTheExchangeNothing) {
    const Case c = cases()[GetParam()];
    const SymbolInfo& s = c.sym;
    const std::int64_t since = systemNowMs() - 1000;
    LiveAcc& a = start(c);
    // The first read lists the symbol from the exchange.
    ASSERT_TRUE(a.refreshNow(s, true, false));

    a.limit(s, true, 100, 0.5, Reduce::No);
    ASSERT_TRUE(waitFor([&] { return socketOrders(s) == std::map<double, double>{{100, 0.5}}; })) << picture(s);
    // The fill: the order leaves the socket state, the position (spot: the
    // base coin) comes over the stream.
    ASSERT_EQ(testsrv::privateTrade(c.modelSymbol, 100, account).size(), 1u);
    ASSERT_TRUE(waitFor([&] { return socketOrders(s).empty() && socketPosition(s, 0.5); })) << picture(s);

    a.limit(s, false, 120, 0.5, Reduce::No);
    ASSERT_TRUE(waitFor([&] { return socketOrders(s) == std::map<double, double>{{120, 0.5}}; })) << picture(s);
    // The account settles its in-flight record from the socket's list.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<UOrder> o = a.orders(s);
        return o.size() == 1 && !o[0].pending && o[0].price == 120;
    }));
    const std::size_t before = requests();
    ASSERT_TRUE(a.refreshNow(s, true, false));
    std::string asked;
    const std::vector<testsrv::PrivateRequest> all = mine("/");
    for (std::size_t i = before; i < all.size(); ++i) asked += " " + all[i].method + " " + all[i].path;
    EXPECT_EQ(requests(), before) << "the read asked the exchange:" << asked;
    const std::vector<UOrder> o = a.orders(s);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_FALSE(o[0].buy);
    EXPECT_DOUBLE_EQ(o[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(a.position(s).qty, 0.5);
    const std::vector<FastFill> fills = fastModel().fillsOf(s.market, s.symbol, since);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0].buy);
    EXPECT_DOUBLE_EQ(fills[0].price, 100);
    EXPECT_DOUBLE_EQ(fills[0].qty, 0.5);
    {
        std::lock_guard lock(mu);
        for (const std::string& t : streamJournal) EXPECT_NE(t.rfind("E ", 0), 0u) << t;
    }
    for (const std::string& l : modelLines()) EXPECT_EQ(l.find("расхождение"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Exchanges, PrivStreamAccStory, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& i) { return cases()[i.param].name; });

TEST_F(PrivStreamAcc, ASocketThatMissesOrdersLogsEachDiscrepancyAndFallsSilentOnTheSecond) {
    const Case c = cases()[0];
    const SymbolInfo& s = c.sym;
    // The exchange's stream never shows the account's next two orders.
    LiveAcc& a = start(c, ",\"stream_miss\":2");
    ASSERT_TRUE(a.refreshNow(s, true, true));
    // Orders placed elsewhere (another program on the same key).
    BinanceLive elsewhere(account, bnSecret, false);
    const Exch bnf = s.market;
    const std::string head = "Быстрая модель BNF: ";
    const std::string silentNotice = head +
                                     "сокет не сообщает изменения — заявки и позиции берутся запросами к бирже до "
                                     "его первого сообщения или переподключения";

    elsewhere.limit(s, true, 90, 0.1, false);
    ASSERT_TRUE(a.refreshNow(s, true, true));
    EXPECT_EQ(modelLines(),
              std::vector<std::string>{head + "расхождение — BTCUSDT: заявок по сокету 0, на бирже 1 (взято с биржи)"});
    EXPECT_TRUE(fastModel().usable(bnf));

    elsewhere.limit(s, true, 91, 0.1, false);
    ASSERT_TRUE(a.refreshNow(s, true, true));
    EXPECT_EQ(modelLines(),
              (std::vector<std::string>{
                  head + "расхождение — BTCUSDT: заявок по сокету 0, на бирже 1 (взято с биржи)",
                  head + "расхождение — BTCUSDT: заявок по сокету 1, на бирже 2 (взято с биржи)", silentNotice}));
    EXPECT_FALSE(fastModel().usable(bnf));
    // A silent socket sends every read to the exchange.
    const std::size_t before = mine("/fapi/v1/openOrders").size();
    ASSERT_TRUE(a.refreshNow(s, true, false));
    EXPECT_EQ(mine("/fapi/v1/openOrders").size(), before + 1);
    EXPECT_EQ(a.orders(s).size(), 2u);

    // The next order comes over the socket: it speaks again.
    elsewhere.limit(s, true, 92, 0.1, false);
    ASSERT_TRUE(waitFor([&] { return fastModel().usable(bnf); }));
    EXPECT_EQ(socketOrders(s), (std::map<double, double>{{90, 0.1}, {91, 0.1}, {92, 0.1}}));
    EXPECT_EQ(modelLines().size(), 3u);
}

}  // namespace
