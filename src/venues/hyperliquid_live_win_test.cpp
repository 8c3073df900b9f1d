// The Hyperliquid connector over WinHTTP against the scripted exchange
// speaking its dialect (tests/servers/hyperliquid_dialect.py): the wallet
// approves an agent through the venue factory, every action's digest is
// recomputed there and its signer recovered, a stranger's key is refused,
// and the same trading runs over REST and over the post channel.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/hosts.h"
#include "net/ws_rpc.h"
#include "private_wire.h"
#include "venues/exchange_keys.h"
#include "venues/hyperliquid_live.h"
#include "venues/hyperliquid_sign.h"
#include "venues/onchain_steps.h"

namespace {

SymbolInfo btc() {
    SymbolInfo s;
    parseMarket("HLF", s.market);
    s.symbol = "BTC";
    s.base = "BTC";
    s.quote = "USDC";
    s.tick = 1;
    s.step = 0.0001;
    return s;
}

const KeySpec& hlRow() {
    for (const KeySpec& k : keySpecs())
        if (k.prefix == "HL") return k;
    throw std::runtime_error("no HL row");
}

class HyperliquidLiveWire : public PrivateWire {
protected:
    HyperliquidLiveWire() : PrivateWire({"api.hyperliquid.xyz"}) {}
    void SetUp() override {
        PrivateWire::SetUp();
        if (IsSkipped()) return;
        wallet = makeAgentKey();
        account = ethAddress(wallet);   // the exchange names an account by its wallet
        ASSERT_TRUE(testsrv::privateAccount(account, 1000, "\"leverage\":10"));
        installHyperliquidSteps();
        store.get = [this](const std::string& n) { return entries[n]; };
        store.set = [this](const std::string& n, const std::string& v) { entries[n] = v; };
    }
    void TearDown() override {
        onChainSteps() = OnChainSteps{};
        wsRpcHooks() = nullptr;
        PrivateWire::TearDown();
    }
    // The venue the factory builds on first use: it approves a fresh agent.
    std::unique_ptr<Venue> approved() {
        entries = {{"HL.seed", "0x" + hexOf(wallet)}, {"HL.addr", ""}};
        return makeVenue(hlRow(), store, lighterDefaultApiIndex);
    }

    Bytes wallet;
    std::map<std::string, std::string> entries;
    KeyStore store;
    SymbolInfo s = btc();
};

// One round of trading, the same over REST and over the post channel.
void tradeRound(Venue& v, const SymbolInfo& s, const std::string& account) {
    v.limit(s, true, 100, 0.5, false);
    const std::string first = v.lastOrderId;
    ASSERT_FALSE(first.empty());
    std::vector<UOrder> open = v.openOrders(s);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, first);
    EXPECT_TRUE(open[0].buy);
    EXPECT_DOUBLE_EQ(open[0].price, 100);
    EXPECT_DOUBLE_EQ(open[0].qty, 0.5);
    EXPECT_EQ(testsrv::privateTrade("BTC", 100, account), std::vector<std::string>{first});
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0.5);
    // A batch of two, one amended, then all cancelled.
    std::vector<std::string> ids, errors;
    v.placeBatch(s, {{false, 150, 0.1, false, ""}, {false, 160, 0.1, false, v.newClientId()}}, ids, errors);
    ASSERT_EQ(errors, (std::vector<std::string>{"", ""}));
    ASSERT_FALSE(ids[0].empty());
    v.amend(s, ids[0], "", false, 155, 0.2, false);
    open = v.openOrders(s);
    ASSERT_EQ(open.size(), 2u);
    v.cancelAll(s);
    EXPECT_TRUE(v.openOrders(s).empty());
    // A market sell closes the position at the last price (a capped Ioc).
    v.market(s, false, 0.5, true, 100);
    EXPECT_DOUBLE_EQ(v.position(s).qty, 0);
    v.setLeverage(s, 5);
    EXPECT_EQ(v.leverage(s), 5);
    EXPECT_EQ(v.maxLeverage(s), 50);
}

TEST_F(HyperliquidLiveWire, ApprovesAnAgentAndTradesOverRest) {
    std::unique_ptr<Venue> v = approved();
    ASSERT_NE(v, nullptr);
    // The agent key replaced the wallet key in the store.
    EXPECT_EQ(entries["HL.addr"], account);
    EXPECT_NE(entries["HL.seed"], "0x" + hexOf(wallet));
    EXPECT_EQ(entries["HL.seed"].size(), 66u);
    EXPECT_EQ(mine("/exchange").size(), 1u);
    EXPECT_DOUBLE_EQ(v->balance(s.market).equity, 1000);
    tradeRound(*v, s, account);
    for (const auto& r : mine("/exchange")) EXPECT_EQ(r.outcome, "ok") << r.body;
    // A cancel of a gone order is the exchange's refusal.
    EXPECT_EQ(errorOf([&] { v->cancel(s, UOrder{"12345"}); }),
              "Hyperliquid: Order was never placed, already canceled, or filled. asset=0");
}

TEST_F(HyperliquidLiveWire, AStrangersKeyAndAnUnknownWalletAreRefused) {
    // An agent no wallet approved: the exchange knows no such signer.
    const Bytes stranger = makeAgentKey();
    HyperliquidLive v("0x" + hexOf(stranger), account);
    EXPECT_EQ(errorOf([&] { v.limit(s, true, 100, 0.1, false); }),
              "Hyperliquid: User or API Wallet " + ethAddress(stranger) + " does not exist.");
    // A wallet without an account cannot approve an agent; nothing is stored.
    wallet = makeAgentKey();
    EXPECT_EQ(errorOf([&] { approved(); }),
              "Hyperliquid: API-кошелёк не создан — Must deposit before performing actions. User: " +
                  ethAddress(wallet));
    EXPECT_EQ(entries["HL.addr"], "");
}

TEST_F(HyperliquidLiveWire, TradesOverThePostChannel) {
    const int wsPort = testsrv::envPort("VD_WS_PORT");
    if (wsPort == 0) GTEST_SKIP() << "no WebSocket role";
    std::unique_ptr<Venue> v = approved();   // over REST: there is no channel factory yet
    // REST and the post channel share one host: from here it leads to the
    // WebSocket role, which serves the channel and passes nothing on.
    setHostMapText("api.hyperliquid.xyz localhost:" + std::to_string(wsPort) + "\n");
    std::shared_ptr<WinWsRpc> channel;
    wsRpcHooks() = [&channel](const WsRpcSpec& asked) -> std::shared_ptr<lv::WsRpc> {
        channel = std::make_shared<WinWsRpc>(asked);
        channel->start();
        return channel;
    };
    auto* hl = dynamic_cast<HyperliquidLive*>(v.get());
    ASSERT_NE(hl, nullptr);
    ASSERT_NE(hl->wsFor(), nullptr);
    for (int i = 0; i < 500 && !channel->ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(channel->ready());
    const std::size_t restBefore = testsrv::privateRequests("/exchange").size();
    tradeRound(*v, s, account);
    EXPECT_EQ(testsrv::privateRequests("/exchange").size(), restBefore) << "an action went over REST";
    int posts = 0;
    for (const std::string& t : testsrv::wsLog("/ws")) posts += t.find("\"method\":\"post\"") != std::string::npos;
    EXPECT_GE(posts, 10);
}

}  // namespace
