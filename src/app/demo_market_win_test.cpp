// The demo account on a recorded market: one symbol's book and trades, made
// here from a seed, served by the scripted exchange of the local test servers
// (ws_role.py replays on the futures stream paths, the snapshot from
// https_role.py), kept in a Market by the real feed and handed to the accounts
// by the tick's trade pass with start-up's own trade hook. Orders come from
// the hot-key actions and direct calls; fills, position and balance are held
// against a computation of this test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "accounts/demo_acc.h"
#include "app/app_tick.h"
#include "app/hot_key_actions.h"
#include "app/startup_hooks.h"
#include "core/json.h"
#include "core/journal.h"
#include "core/market.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/feed_starter.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "temp_data_dir.h"
#include "test_servers.h"

namespace {

constexpr int waitMs = 40000;
constexpr std::int64_t snapId = 1000;
constexpr int depthCount = 2000;
constexpr int chunkCount = 6;
constexpr int tradesPerChunk = 500;   // well under the tape's 3000: no trade is trimmed unseen
constexpr std::int64_t startMs = 1700000000000;
constexpr double makerRate = 0.0002, takerRate = 0.0005;

bool waitUntil(const std::function<bool()>& pred, int ms = waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Prices in tenths: tick 0.1.
double px(int tenths) { return tenths / 10.0; }
std::string pxText(int tenths) {
    char b[32];
    std::snprintf(b, sizeof b, "%d.%d", tenths / 10, tenths % 10);
    return b;
}

// The recorded market: the snapshot, the depth diffs and the trades of one
// seed, and the book they make.
struct Recording {
    std::map<int, int> bids, asks;   // tenths -> quantity, after every diff
    std::string snapshot;
    std::vector<std::string> depth;
    struct Print {
        int tenths;
        double qty;
        std::string frame;
    };
    std::vector<Print> trades;

    explicit Recording(unsigned seed) {
        std::mt19937 rng(seed);
        auto levels = [](const std::map<int, int>& side, bool desc) {
            std::string s;
            auto put = [&](int p, int q) {
                s += std::string(s.empty() ? "" : ",") + "[\"" + pxText(p) + "\",\"" + std::to_string(q) + "\"]";
            };
            if (desc)
                for (auto it = side.rbegin(); it != side.rend(); ++it) put(it->first, it->second);
            else
                for (auto [p, q] : side) put(p, q);
            return "[" + s + "]";
        };
        for (int k = 0; k < 20; ++k) {
            bids[999 - k] = 1 + static_cast<int>(rng() % 50);
            asks[1001 + k] = 1 + static_cast<int>(rng() % 50);
        }
        bids[900] = 5;    // the far levels never go: neither side is ever empty
        asks[1100] = 5;
        snapshot = "{\"lastUpdateId\":" + std::to_string(snapId) + ",\"E\":" + std::to_string(startMs) +
                   ",\"T\":" + std::to_string(startMs) + ",\"bids\":" + levels(bids, true) + ",\"asks\":" +
                   levels(asks, false) + "}";
        // Bids stay in 90.0..99.9 and asks in 100.1..110.0: the book never crosses.
        for (int i = 0; i < depthCount; ++i) {
            std::map<int, int> b, a;
            for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
                const int p = 900 + static_cast<int>(rng() % 100);
                b[p] = (rng() % 10 < 3 && p != 900) ? 0 : 1 + static_cast<int>(rng() % 50);
            }
            for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
                const int p = 1001 + static_cast<int>(rng() % 100);
                a[p] = (rng() % 10 < 3 && p != 1100) ? 0 : 1 + static_cast<int>(rng() % 50);
            }
            auto apply = [](std::map<int, int>& side, const std::map<int, int>& diff) {
                for (auto [p, q] : diff) {
                    if (q) side[p] = q;
                    else side.erase(p);
                }
            };
            apply(bids, b);
            apply(asks, a);
            const std::int64_t id = snapId + 1 + i, ms = startMs + i;
            depth.push_back("{\"stream\":\"btcusdt@depth@100ms\",\"data\":{\"e\":\"depthUpdate\",\"E\":" +
                            std::to_string(ms) + ",\"T\":" + std::to_string(ms) + ",\"s\":\"BTCUSDT\",\"U\":" +
                            std::to_string(id) + ",\"u\":" + std::to_string(id) + ",\"pu\":" + std::to_string(id - 1) +
                            ",\"b\":" + levels(b, true) + ",\"a\":" + levels(a, false) + "}}");
        }
        // Trades walk between 95.0 and 105.0.
        int p = 1000;
        for (int i = 0; i < chunkCount * tradesPerChunk; ++i) {
            p = std::clamp(p + static_cast<int>(rng() % 7) - 3, 950, 1050);
            const std::int64_t ms = startMs + depthCount + i;
            const int thousandths = 100 + static_cast<int>(rng() % 900);
            const std::string q = "0." + std::to_string(thousandths);
            trades.push_back({p, thousandths / 1000.0, "{\"stream\":\"btcusdt@aggTrade\",\"data\":{\"e\":\"aggTrade\",\"E\":" +
                                     std::to_string(ms) + ",\"a\":" + std::to_string(i + 1) +
                                     ",\"s\":\"BTCUSDT\",\"p\":\"" + pxText(p) + "\",\"q\":\"" + q +
                                     "\",\"f\":1,\"l\":1,\"T\":" + std::to_string(ms) + ",\"m\":" +
                                     (rng() % 2 ? "true" : "false") + "}}"});
        }
    }
    double bestBid() const { return px(bids.rbegin()->first); }
    double bestAsk() const { return px(asks.begin()->first); }
    std::int64_t chunkEndMs(int c) const { return startMs + depthCount + (c + 1) * tradesPerChunk - 1; }
};

std::string text(const std::string& frame) { return "{\"text\":" + jsonQuote(frame) + "}"; }

// The book replay: every diff once the book is subscribed. The trade replay:
// one chunk after each release, so the test's trade passes keep up.
std::string depthPlay(const Recording& r) {
    std::string steps = R"({"await":"SUBSCRIBE"})";
    for (const std::string& f : r.depth) steps += "," + text(f);
    return R"({"tag":"demo-depth","path":"/public/stream","conns":[[)" + steps + R"(]],"replies":{"ping":"pong"}})";
}
std::string tradePlay(const Recording& r) {
    std::string steps = R"({"await":"SUBSCRIBE"})";
    for (int c = 0; c < chunkCount; ++c) {
        steps += ",{\"hold\":\"chunk" + std::to_string(c) + "\"}";
        for (int i = 0; i < tradesPerChunk; ++i) steps += "," + text(r.trades[c * tradesPerChunk + i].frame);
    }
    return R"({"tag":"demo-trades","path":"/market/stream","conns":[[)" + steps + R"(]],"replies":{"ping":"pong"}})";
}

// What the demo account should do, worked out on its own: resting orders in
// placement order, fills in trade order, one position. A print fills the
// limits it touches up to its size, in placement order; the rest of a limit
// rests.
struct Model {
    struct Order {
        bool buy, stop;
        double price, qty;
    };
    struct Fill {
        bool buy;
        double price, qty, fee;
    };
    std::vector<Order> orders;
    std::vector<Fill> fills;
    double balance = 10000, qty = 0, entry = 0;

    void trade(double x, double size) {
        double left = size;
        for (bool again = true; again;) {
            again = false;
            for (std::size_t i = 0; i < orders.size(); ++i) {
                const Order o = orders[i];
                const bool above = x >= o.price, below = x <= o.price;
                if (!(o.stop ? (o.buy ? above : below) : (o.buy ? below : above))) continue;
                if (!o.stop && !(left > 0)) continue;
                double q = o.qty;
                if (!o.stop && q > left * (1 + 1e-9)) {
                    q = left;
                    orders[i].qty -= q;
                } else {
                    orders.erase(orders.begin() + static_cast<std::ptrdiff_t>(i));
                }
                if (!o.stop) left = std::max(0.0, left - q);
                fill(o.buy, o.stop ? x : o.price, q, o.stop ? takerRate : makerRate);
                again = true;
                break;
            }
        }
    }
    void fill(bool buy, double price, double q, double rate) {
        const double fee = price * q * rate;
        fills.push_back({buy, price, q, fee});
        balance -= fee;
        const double signedQ = buy ? q : -q;
        if (qty == 0 || (qty > 0) == buy) {
            entry = (entry * std::fabs(qty) + price * q) / (std::fabs(qty) + q);
            qty += signedQ;
            return;
        }
        const double closed = std::min(std::fabs(qty), q);
        balance += (qty > 0 ? price - entry : entry - price) * closed;
        const bool flips = q > std::fabs(qty) + 1e-12;
        qty += signedQ;
        if (std::fabs(qty) < 1e-12) {
            qty = 0;
            entry = 0;
        } else if (flips) {
            entry = price;
        }
    }
    // Within half a tick of each limit, stops too (the demo's range takes all).
    void cancelLimits() {
        std::vector<double> at;
        for (const Order& o : orders)
            if (!o.stop) at.push_back(o.price);
        for (double p : at)
            std::erase_if(orders, [&](const Order& o) { return o.price >= p - 0.05 && o.price < p + 0.05; });
    }
};

// 50 USD, the panel's first working volume, in whole steps of 0.001.
double fiftyDollars(double price) { return std::max(1.0, std::floor(50 / price / 0.001 + 1e-9)) * 0.001; }

class DemoMarket : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsrv::envPort("VD_WS_PORT") == 0 || testsrv::wsControl() == 0 || testsrv::httpsPort() == 0)
            GTEST_SKIP() << "local test servers not running (run under the harness)";
        marketSlots.clear();   // this test's market is the only one in use
        panelRegistry.clear();
        // Every exchange host to the HTTPS role; the futures stream host to the
        // scripted exchange (a later line wins).
        const std::string rest = " localhost:" + std::to_string(testsrv::httpsPort()) + "\n";
        std::string map;
        for (const ExchangeDesc& e : exchangeTable())
            for (const MarketNet* n : {&e.futures, &e.spot})
                for (const Endpoint& h : n->hosts)
                    if (*h.host) map += h.host + rest;
        map += "fstream.binance.com localhost:" + std::to_string(testsrv::envPort("VD_WS_PORT")) + "\n";
        setHostMapText(map);

        prepared = true;
        savedHooks = tickHooks();
        resetTickState();
        installShellTickHooks();   // start-up's own trade hook
        setAccounts({});
        {
            std::lock_guard lock(demoAcc.mu);
            savedBalance = demoAcc.balance;
            savedBook = demoAcc.book;
            savedPositions = demoAcc.positions;
            savedNo = demoAcc.nextNo;
            savedJournal = demoAcc.journal;
            savedOnFill = demoAcc.onFill;
            demoAcc.balance = DemoAcc::startBalance;
            demoAcc.book.clear();
            demoAcc.positions.clear();
            demoAcc.journal = &journal;
            demoAcc.onFill = [this](const std::string& key, bool buy, double price, double qty, double fee) {
                EXPECT_EQ(key, "BNF:BTCUSDT");
                fills.push_back({buy, price, qty, fee});
            };
        }
    }
    void TearDown() override {
        if (!prepared) return;   // skipped before anything was changed
        marketSlots.clear();   // the feed's threads end here
        panelRegistry.clear();
        tickHooks() = savedHooks;
        resetTickState();
        setHostMapText("");
        std::lock_guard lock(demoAcc.mu);
        demoAcc.balance = savedBalance;
        demoAcc.book = savedBook;
        demoAcc.positions = savedPositions;
        demoAcc.nextNo = savedNo;
        demoAcc.journal = savedJournal;
        demoAcc.onFill = savedOnFill;
    }

    // The market's newest trade is the chunk's last: the pass has handed it on.
    bool passed(Market& m, std::int64_t lastMs) {
        tradePass();
        std::lock_guard lock(m.mu);
        return !m.tape.empty() && m.tape.back().timeMs == lastMs &&
               tickState().lastTradeSeen["BNF:BTCUSDT"] >= m.tape.back().seq;
    }

    TempDataDir dir;
    bool prepared = false;
    Journal journal;
    std::vector<Model::Fill> fills;
    TickHooks savedHooks;
    double savedBalance = 0;
    std::vector<DemoOrder> savedBook;
    std::map<std::string, DemoPos> savedPositions;
    std::int64_t savedNo = 1;
    Journal* savedJournal = nullptr;
    decltype(DemoAcc::onFill) savedOnFill;
};

TEST_F(DemoMarket, HotKeyAndDirectOrdersFillOnTheRecordedTradesAsComputed) {
    const Recording rec(20261216);
    ASSERT_TRUE(testsrv::reset());
    testsrv::Rule snap;
    snap.path = "/fapi/v1/depth";
    snap.body = rec.snapshot;
    ASSERT_TRUE(testsrv::script({snap}));
    ASSERT_TRUE(testsrv::wsPlay(depthPlay(rec)));
    ASSERT_TRUE(testsrv::wsPlay(tradePlay(rec)));

    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTCUSDT";
    s.base = "BTC";
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    Panel* panel = panelCreate(s.key());
    ASSERT_TRUE(panel && panel->market);
    std::shared_ptr<Market> market = panel->market;
    {
        std::lock_guard lock(market->mu);
        market->info = s;
    }
    marketSlots[s.key()].feed = makeFeed(market);
    ASSERT_NE(marketSlots[s.key()].feed, nullptr);

    // The feed keeps the book the recording makes.
    auto bookMatches = [&] {
        std::lock_guard lock(market->mu);
        if (market->bids.size() != rec.bids.size() || market->asks.size() != rec.asks.size()) return false;
        for (auto [p, q] : rec.bids)
            if (market->bids.count(px(p)) == 0 || market->bids[px(p)] != q) return false;
        for (auto [p, q] : rec.asks)
            if (market->asks.count(px(p)) == 0 || market->asks[px(p)] != q) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(bookMatches)) << "the book never became the recording's";
    const double bid = rec.bestBid(), ask = rec.bestAsk();

    Model model;
    auto place = [&](int chunk) {
        doAct(nullptr, panel, 25);   // buy limit at the bid
        model.orders.push_back({true, false, bid, fiftyDollars(bid)});
        doAct(nullptr, panel, 27);   // sell limit at the ask
        model.orders.push_back({false, false, ask, fiftyDollars(ask)});
        const double lo = 97.0 + chunk * 0.5, hi = 103.0 - chunk * 0.5;
        demoAcc.limit(s, true, lo, 0.5, Reduce::No);
        model.orders.push_back({true, false, lo, 0.5});
        demoAcc.limit(s, false, hi, 0.5, Reduce::No);
        model.orders.push_back({false, false, hi, 0.5});
        demoAcc.stop(s, false, 96.0, 0.2, bid, Reduce::No);
        model.orders.push_back({false, true, 96.0, 0.2});
        demoAcc.stop(s, true, 104.5, 0.2, ask, Reduce::No);
        model.orders.push_back({true, true, 104.5, 0.2});
    };
    place(0);
    for (int c = 0; c < chunkCount; ++c) {
        SCOPED_TRACE(testing::Message() << "chunk " << c);
        if (c == 2) place(2);
        if (c == 4) {
            doAct(nullptr, panel, 35);   // cancel the symbol's limits
            model.cancelLimits();
            place(4);
        }
        ASSERT_TRUE(testsrv::wsRelease("demo-trades", "chunk" + std::to_string(c)));
        ASSERT_TRUE(waitUntil([&] { return passed(*market, rec.chunkEndMs(c)); }));
        for (int i = 0; i < tradesPerChunk; ++i) model.trade(px(rec.trades[c * tradesPerChunk + i].tenths), rec.trades[c * tradesPerChunk + i].qty);
        ASSERT_EQ(fills.size(), model.fills.size());
    }

    ASSERT_GT(model.fills.size(), 8u) << "the recording fills too little to show anything";
    for (std::size_t i = 0; i < fills.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "fill " << i);
        EXPECT_EQ(fills[i].buy, model.fills[i].buy);
        EXPECT_EQ(fills[i].price, model.fills[i].price);
        EXPECT_NEAR(fills[i].qty, model.fills[i].qty, 1e-12);
        EXPECT_NEAR(fills[i].fee, model.fills[i].fee, 1e-12);
    }
    const AccPos pos = demoAcc.position(s);
    EXPECT_NEAR(pos.qty, model.qty, 1e-9);
    if (model.qty != 0) {
        EXPECT_NEAR(pos.entry, model.entry, 1e-9);
    }
    EXPECT_NEAR(demoAcc.balance, model.balance, 1e-6);
    const std::vector<UOrder> resting = demoAcc.orders(s);
    ASSERT_EQ(resting.size(), model.orders.size());
    for (std::size_t i = 0; i < resting.size(); ++i) {
        EXPECT_EQ(resting[i].buy, model.orders[i].buy);
        EXPECT_EQ(resting[i].stop, model.orders[i].stop);
        EXPECT_EQ(resting[i].price, model.orders[i].price);
    }
    // Each fill counted once for the deal notice.
    EXPECT_EQ(journal.fills.load(), model.fills.size());
}

}  // namespace
