// The Lighter account stream with the real signer program this test program
// carries, against the scripted Lighter (tests/servers/lighter_dialect.py),
// which takes the orders channel only with a token it verifies: the stream
// subscribes both channels, an order placed through the connector arrives
// with its client order index, its fill sets the position, and after fifty
// minutes up the stream is rebuilt and subscribes again with a valid token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "accounts/fast_model.h"
#include "accounts/priv_stream.h"
#include "lighter_wire.h"
#include "priv_stream_watch.h"
#include "venues/lighter_live.h"

namespace lighter_stream {

class LighterStream : public LighterWire {
protected:
    void SetUp() override {
        LighterWire::SetUp();
        if (IsSkipped()) return;
        // REST and the stream share one host: the WebSocket role passes the
        // REST requests on to the private role.
        setHostMapText("mainnet.zklighter.elliot.ai localhost:" + std::to_string(testsrv::envPort("VD_WS_PORT")) +
                       "\n");
        watch.install([this] { return venue; });
        privEnv().now = [this] { return systemNowMs() + skipped.load(); };
        std::lock_guard lock(fastModel().mu);
        fastModel().slots[s.market] = FastSlot{};
    }
    void TearDown() override {
        EXPECT_TRUE(PrivStreamWatch::stop(stream));
        {
            std::lock_guard lock(fastModel().mu);
            fastModel().slots[s.market] = FastSlot{};
        }
        LighterWire::TearDown();
    }
    // The subscriptions sent on the stream so far.
    int subscriptions(const std::string& head) {
        int n = 0;
        for (const std::string& t : testsrv::wsLog("/stream")) n += t.rfind(head, 0) == 0;
        return n;
    }

    std::shared_ptr<Venue> venue;
    std::shared_ptr<PrivStream> stream;
    PrivStreamWatch watch;
    std::atomic<std::int64_t> skipped{0};
};

TEST_F(LighterStream, OrdersAndFillsArriveAndTheStreamIsRebuiltWithAValidToken) {
    ASSERT_TRUE(account(""));
    entries["LIGHTER.seed"] = lighterWalletHex;
    // The wallet owns the accounts of the other tests too: this test's own.
    entries["LIGHTER.account"] = index;
    venue = makeVenue(lighterRow(), store, lighterDefaultApiIndex);
    ASSERT_NE(venue, nullptr);
    fastModel().reconcile(s.market, s.symbol, {}, systemNowMs());

    stream = PrivStream::start(s.market);
    ASSERT_TRUE(watch.waitFor([&] { return watch.count("LTF: приватный поток открыт (сокетов 1)") == 1; }));
    const std::string all = R"({"type":"subscribe","channel":"account_all/)" + index + "\"}";
    const std::string orders = R"({"type":"subscribe","channel":"account_all_orders/)" + index + R"(","auth":")";
    for (int i = 0; i < 250 && subscriptions(orders) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(subscriptions(all), 1);
    EXPECT_EQ(subscriptions(orders), 1);

    venue->limit(s, true, 100, 0.5, false);
    const std::string coi = venue->lastOrderId;
    ASSERT_TRUE(watch.waitFor([&] { return watch.events >= 1; })) << "the orders channel refused the token";
    auto* lighter = dynamic_cast<LighterLive*>(venue.get());
    ASSERT_NE(lighter, nullptr);
    ASSERT_EQ(std::to_string(lighter->account()), index);
    const std::string orderIndex = lighter->orderIndexOf(coi);
    {
        std::lock_guard lock(fastModel().mu);
        const auto& open = fastModel().slots[s.market].orders[s.symbol];
        ASSERT_EQ(open.count(orderIndex), 1u) << coi << " " << orderIndex;
        EXPECT_DOUBLE_EQ(open.at(orderIndex).price, 100);
        EXPECT_DOUBLE_EQ(open.at(orderIndex).qty, 0.5);
    }

    testsrv::privateTrade(s.symbol, 100, index);
    // The order's end on the orders channel and the trade on the account's.
    ASSERT_TRUE(watch.waitFor([&] { return watch.events >= 3; }));
    {
        std::lock_guard lock(fastModel().mu);
        const FastSlot& slot = fastModel().slots[s.market];
        EXPECT_TRUE(slot.orders.at(s.symbol).empty());
        ASSERT_EQ(slot.positions.count(s.symbol), 1u);
        EXPECT_DOUBLE_EQ(slot.positions.at(s.symbol).qty, 0.5);
        EXPECT_DOUBLE_EQ(slot.positions.at(s.symbol).entry, 100);
        ASSERT_EQ(slot.fills.count(s.symbol), 1u);
        ASSERT_EQ(slot.deals.count(s.symbol), 1u);
    }

    // Fifty minutes up: a planned rebuild, not a break, and the new
    // subscriptions are taken (an order arrives again).
    skipped = 3000001;
    ASSERT_TRUE(watch.waitFor([&] { return watch.count("LTF: приватный поток открыт (сокетов 1)") == 2; }, 30000));
    for (int i = 0; i < 250 && subscriptions(orders) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(subscriptions(orders), 2);
    const int before = [&] {
        std::lock_guard lock(watch.mu);
        return watch.events;
    }();
    venue->limit(s, false, 120, 0.2, false);
    EXPECT_TRUE(watch.waitFor([&] { return watch.events > before; }));
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
    for (const std::string& l : watch.log) EXPECT_EQ(l.find("прервался"), std::string::npos) << l;
}

}  // namespace lighter_stream
