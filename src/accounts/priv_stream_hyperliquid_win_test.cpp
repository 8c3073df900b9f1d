// The Hyperliquid account stream over WinHTTP against the scripted exchange
// (tests/servers/hyperliquid_dialect.py): the stream subscribes the wallet's
// order updates and fills on the socket path the post channel uses, its fills
// snapshot is history and no account event, and an order placed and filled
// through the connector arrives as the exchange's pushes: the order, then
// its fill with the position it started from, which sets the position.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "accounts/fast_model.h"
#include "accounts/priv_stream.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/hash.h"
#include "priv_stream_watch.h"
#include "private_wire.h"
#include "venues/hyperliquid_live.h"
#include "venues/hyperliquid_sign.h"

namespace {

Exch hlf() {
    Exch m = -1;
    parseMarket("HLF", m);
    return m;
}

class HyperliquidStreamWire : public PrivateWire {
protected:
    HyperliquidStreamWire() : PrivateWire({"api.hyperliquid.xyz"}, {"api.hyperliquid.xyz"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        // REST and the sockets share one host: the WebSocket role passes the
        // REST requests on to the private role.
        setHostMapText("api.hyperliquid.xyz localhost:" + std::to_string(testsrv::envPort("VD_WS_PORT")) + "\n");
        const Bytes wallet = makeAgentKey();
        address = ethAddress(wallet);
        ASSERT_TRUE(testsrv::privateAccount(address, 1000, "\"leverage\":10"));
        // A wallet signs for itself on the exchange; the stream names it in upper case too.
        venue = std::make_shared<HyperliquidLive>("0x" + hexOf(wallet), upper(address));
        watch.install([this] { return venue; });
        std::lock_guard lock(fastModel().mu);
        fastModel().slots[hlf()] = FastSlot{};
    }
    void TearDown() override {
        EXPECT_TRUE(PrivStreamWatch::stop(stream));
        {
            std::lock_guard lock(fastModel().mu);
            fastModel().slots[hlf()] = FastSlot{};
        }
        PrivateWire::TearDown();
    }
    static std::string upper(std::string a) {
        for (std::size_t i = 2; i < a.size(); ++i)
            if (a[i] >= 'a' && a[i] <= 'f') a[i] = static_cast<char>(a[i] - 'a' + 'A');
        return a;
    }
    bool sent(const std::string& text) {
        for (int i = 0; i < 250; ++i) {
            for (const std::string& t : testsrv::wsLog("/ws"))
                if (t == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string address;
    std::shared_ptr<HyperliquidLive> venue;
    std::shared_ptr<PrivStream> stream;
    PrivStreamWatch watch;
};

TEST_F(HyperliquidStreamWire, AnOrderAndItsFillArriveAsTheExchangesPushes) {
    SymbolInfo s;
    s.market = hlf();
    s.symbol = s.base = "BTC";
    s.quote = "USDC";
    s.tick = 1;
    s.step = 0.0001;
    fastModel().reconcile(s.market, "BTC", {}, systemNowMs());

    stream = PrivStream::start(s.market);
    ASSERT_TRUE(watch.waitFor([&] { return watch.count("HLF: приватный поток открыт (сокетов 1)") == 1; }));
    for (const char* type : {"orderUpdates", "userFills"})
        EXPECT_TRUE(sent(std::string(R"({"method":"subscribe","subscription":{"type":")") + type +
                         R"(","user":")" + address + "\"}}"))
            << type;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(watch.mu);
        EXPECT_EQ(watch.events, 0) << "the fills snapshot is no account event";
    }

    venue->limit(s, true, 100, 0.5, false);
    const std::string id = venue->lastOrderId;
    ASSERT_TRUE(watch.waitFor([&] { return watch.events >= 1; }));
    {
        std::lock_guard lock(fastModel().mu);
        const auto& orders = fastModel().slots[s.market].orders["BTC"];
        ASSERT_EQ(orders.count(id), 1u) << id;
        EXPECT_DOUBLE_EQ(orders.at(id).qty, 0.5);
        EXPECT_TRUE(orders.at(id).buy);
    }

    testsrv::privateTrade("BTC", 100, address);
    // The order's end, then its fill: two more pushes.
    ASSERT_TRUE(watch.waitFor([&] { return watch.events >= 3; }));
    {
        std::lock_guard lock(fastModel().mu);
        const FastSlot& slot = fastModel().slots[s.market];
        ASSERT_EQ(slot.positions.count("BTC"), 1u);
        EXPECT_DOUBLE_EQ(slot.positions.at("BTC").qty, 0.5);
        EXPECT_DOUBLE_EQ(slot.positions.at("BTC").entry, 100);
        EXPECT_TRUE(slot.orders.count("BTC") == 0 || slot.orders.at("BTC").empty());
        ASSERT_EQ(slot.fills.count("BTC"), 1u);
        EXPECT_EQ(slot.fills.at("BTC").size(), 1u);
        ASSERT_EQ(slot.deals.count("BTC"), 1u);
        EXPECT_EQ(slot.deals.at("BTC").size(), 1u);
    }
    std::lock_guard lock(watch.mu);
    EXPECT_TRUE(watch.journal.empty());
    EXPECT_EQ(watch.marks, std::vector<bool>{true});
}

}  // namespace
