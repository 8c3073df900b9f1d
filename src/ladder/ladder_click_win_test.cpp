// A ladder click on the live account over the network: the ladder is painted,
// a left click lands on the ask row it drew, and the live account sends the
// marketable limit through WinHTTP to the scripted private exchange
// (tests/servers/private_role.py) with the network test connector
// (tests/fixtures/rest_venue.h); then the account's fill check looks at what
// the exchange holds. The account thread is not started: the check's waits
// read the exchange instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording_acc.h"
#include "rest_venue.h"
#include "scripted_venue.h"
#include "stored_keys.h"
#include "test_servers.h"
#include "accounts/conns.h"
#include "accounts/fast_model.h"
#include "accounts/live_acc.h"
#include "core/format.h"
#include "core/journal.h"
#include "core/json.h"
#include "ladder/ladder_click.h"
#include "ladder/ladder_draw.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_paint_rig.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "net/clock.h"

namespace {

constexpr float panelRight = 400, panelBottom = 600;
constexpr double bid = 100.0, ask = 100.1;

class LiveLadderClick : public PaintRig {
protected:
    void SetUp() override {
        PaintRig::SetUp();
        if (!route.up) GTEST_SKIP() << "local test servers not running (run under the harness)";
        // The connector lookup would measure the clock against the real
        // exchange: a measurement "already running" keeps the test off the
        // internet.
        savedBusy = clockCheckBusy.exchange(true);
        account = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(account, 1000));
        Conn c;
        c.exch = s.market;
        c.enabled = true;
        conns = {c};

        LiveAcc::Clock clock;
        // Each wait of the fill check reads the exchange's orders and position
        // in place of the account thread's refresh.
        clock.sleep = [this](std::int64_t) {
            if (LiveAcc* a = live.get()) a->refreshNow(s, true, false);
            ++looks;
        };
        live = std::make_unique<LiveAcc>(KeyStore{}, clock);
        live->journal = &journal;
        live->venueMaker = [url = route.url, name = account](const KeySpec&, KeyStore&) -> std::unique_ptr<Venue> {
            return std::make_unique<RestVenue>(url, name);
        };
        setAccounts({live.get(), &demo, &demo});
        setLiveAccountExists(true);

        auto p = std::make_unique<Panel>();
        p->id = panelIdCounter++;
        p->market = std::make_shared<Market>();
        p->market->info = s;
        p->market->bids[bid] = 2;
        p->market->asks[ask] = 2;
        p->key = s.key();
        p->centre = bid;
        p->volumeIndex = 1;   // 100 $
        panel = p.get();
        panelRegistry[panel->id] = std::move(p);
    }
    void TearDown() override {
        if (route.up) {
            setAccounts({});
            setLiveAccountExists(false);
            // The check's last look may still be under way: the account's end
            // makes it stop.
            live.reset();
            fastModel().reset(s.market);
            panelRegistry.clear();
            conns = savedConns;
            clockCheckBusy = savedBusy;
        }
        PaintRig::TearDown();
    }

    // Paints the ladder and clicks the middle of the price cell drawn for the
    // price; false when no cell shows it.
    bool clickDrawnPrice(double price, int button) {
        rec.calls.clear();
        drawLadder(win, 0, 0, panelRight, panelBottom, *panel);
        LadderGeom g;
        ladderGeometry(g, 0, 0, panelRight, panelBottom, *panel);
        for (const DrawCall& c : rec.calls) {
            if (c.kind != DrawCall::Text || c.text.empty()) continue;
            const float y = (c.rect.top + c.rect.bottom) / 2;
            if (c.rect.left < g.priceCol.left - 1 || c.rect.left > g.priceCol.right || y < g.body.top ||
                y > g.body.bottom)
                continue;
            char* end = nullptr;
            const std::string text = toUtf8(c.text);
            const double shown = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != 0 || std::fabs(shown - price) > 1e-9) continue;
            clickLadder(win, 0, 0, panelRight, panelBottom, *panel, (g.priceCol.left + g.priceCol.right) / 2, y,
                        button);
            return true;
        }
        return false;
    }

    std::optional<JournalEntry> entry(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(journal.mu);
        for (const JournalEntry& e : journal.entries)
            if (e.text.rfind(prefix, 0) == 0) return e;
        return std::nullopt;
    }
    std::vector<testsrv::PrivateRequest> orderRequests() const {
        std::vector<testsrv::PrivateRequest> out;
        for (auto& r : testsrv::privateRequests("/api/order"))
            if (r.account == account) out.push_back(r);
        return out;
    }
    J serverState() const { return J::parse(testsrv::privateState(account)); }
    std::string px(double p) const { return priceText(s.tick, s.sigDigits, s.maxDecimals, p); }

    PrivateRoute route;
    std::string account;
    SymbolInfo s = btcFutures();
    StoredKeys keys{"BINANCE"};
    std::vector<Conn> savedConns = conns;
    bool savedBusy = false;
    Journal journal;
    RecordingAcc demo;
    std::unique_ptr<LiveAcc> live;
    std::atomic<int> looks{0};
    Panel* panel = nullptr;
};

// The sent limit as the exchange got it: side, type, price and quantity.
void expectMarketableBuy(const testsrv::PrivateRequest& r) {
    const J body = J::parse(r.body);
    EXPECT_EQ(body.get("side").str(), "BUY") << r.body;
    EXPECT_EQ(body.get("type").str(), "LIMIT") << r.body;
    EXPECT_DOUBLE_EQ(body.get("price").num(), ask) << r.body;
    EXPECT_DOUBLE_EQ(body.get("qty").num(), 0.999) << r.body;   // 100 $ at the ask, on the 0.001 step
}

// The price has run above the ask on the exchange: the order rests there, and
// the fill check says it did not fill.
TEST_F(LiveLadderClick, AClickAtTheAskSendsAMarketableLimitAndTheCheckFindsItResting) {
    ASSERT_EQ(testsrv::privateTrade("BTCUSDT", 100.5, account), std::vector<std::string>{});
    ASSERT_TRUE(clickDrawnPrice(ask, clickLeft));
    EXPECT_FALSE(live->nextMarketable);
    EXPECT_TRUE(demo.calls.empty());
    const std::string resting =
        symbolLabel(s) + ": BUY 0.999 @ " + px(ask) + " — встала на бирже и не исполнилась (цена ушла) — заявка висит";
    ASSERT_TRUE(eventually([&] { return entry(resting).has_value(); })) << looks.load();
    EXPECT_TRUE(entry(resting)->error);
    const auto sent = orderRequests();
    ASSERT_EQ(sent.size(), 1u);
    expectMarketableBuy(sent[0]);
    const J orders = serverState().get("orders");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_DOUBLE_EQ(orders.at(0).get("price").num(), ask);
    EXPECT_EQ(live->orders(s).size(), 1u);
}

// The exchange's last price is at the ask: the limit fills as it arrives, and
// after its four looks the fill check has nothing to say.
TEST_F(LiveLadderClick, AClickAtTheAskThatFillsLeavesTheCheckSilent) {
    ASSERT_EQ(testsrv::privateTrade("BTCUSDT", ask, account), std::vector<std::string>{});
    ASSERT_TRUE(clickDrawnPrice(ask, clickLeft));
    ASSERT_TRUE(eventually([&] { return looks.load() >= 4; })) << looks.load();
    const auto sent = orderRequests();
    ASSERT_EQ(sent.size(), 1u);
    expectMarketableBuy(sent[0]);
    EXPECT_TRUE(serverState().get("orders").size() == 0);
    EXPECT_DOUBLE_EQ(live->position(s).qty, 0.999);
    EXPECT_FALSE(entry(symbolLabel(s) + ": BUY 0.999 @ " + px(ask) + " — встала").has_value());
    EXPECT_TRUE(demo.calls.empty());
}

}  // namespace
