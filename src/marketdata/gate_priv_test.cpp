#include "marketdata/gate_priv.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr Exch gtf = 10, gts = 11;

struct GatePriv : ::testing::Test {
    std::shared_ptr<SockOrders> orders = std::make_shared<SockOrders>();
    std::vector<std::pair<Exch, std::string>> parsed;   // what the account parser got

    void SetUp() override {
        setGateAccountParse([this](Exch m, const J& frame) { parsed.emplace_back(m, frame.get("channel").str()); });
    }
    void TearDown() override { setGateAccountParse({}); }
    GatePrivContext ctx(bool spot) { return {orders, spot, spot ? gts : gtf}; }
    int handle(bool spot, std::string_view frame, std::string& desc) {
        return gatePrivMessage(ctx(spot), frame, [](const std::string&) { ADD_FAILURE() << "sent"; }, desc);
    }
};

TEST_F(GatePriv, ClassifiesFrames) {
    struct Case {
        const char* name;
        const char* frame;
        int result;
        const char* desc;   // nullptr: left untouched
    };
    const Case cases[] = {
        {"subscribed", R"({"time":1,"channel":"spot.orders","event":"subscribe","error":null,"result":{"status":"success"}})",
         0, nullptr},
        {"refused", R"({"channel":"spot.orders","event":"subscribe","error":{"code":2,"message":"invalid key"}})", -1,
         "Gate: invalid key"},
        {"refused without a message", R"({"event":"subscribe","error":{"code":2}})", -1, "Gate: "},
        {"pong", R"({"channel":"spot.pong","event":"","result":null})", 0, nullptr},
        {"not JSON", "update", 0, nullptr},
        {"a reply", R"({"event":"unsubscribe","error":{"message":"x"}})", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string desc = "-";
        EXPECT_EQ(handle(true, c.frame, desc), c.result);
        EXPECT_EQ(desc, c.desc ? c.desc : "-");
    }
    EXPECT_TRUE(parsed.empty());
}

TEST_F(GatePriv, BalanceUpdateIsDescribedAndTouchesNoOrders) {
    orders->listedAt["BTC_USDT"] = 5;
    std::string desc;
    EXPECT_EQ(handle(true, R"({"event":"update","channel":"spot.balances","result":{"currency":"USDT","available":"12.5"}})",
                     desc),
              1);
    EXPECT_EQ(desc, "Gate спот: событие spot.balances | USDT avail=12.5");
    EXPECT_EQ(parsed, (std::vector<std::pair<Exch, std::string>>{{gts, "spot.balances"}}));
    EXPECT_TRUE(orders->orders.empty());
    EXPECT_EQ(orders->listedAt.size(), 1u);
}

TEST_F(GatePriv, DescribesEveryItem) {
    std::string desc;
    EXPECT_EQ(handle(false, R"({"event":"update","channel":"futures.orders","result":[
        {"contract":"BTC_USDT","size":-3,"left":-1,"filled_total":"2","status":"open"},
        {"contract":"ETH_USDT","size":2,"event":"put"},
        7]})",
                     desc),
              1);
    EXPECT_EQ(desc, "Gate фьючерсы: событие futures.orders | BTC_USDT left=-1 filled=2 | ETH_USDT put size=2 | ");
    EXPECT_EQ(parsed, (std::vector<std::pair<Exch, std::string>>{{gtf, "futures.orders"}}));
}

TEST_F(GatePriv, SpotOrdersFollowOnlyReadSymbols) {
    orders->listedAt["BTC_USDT"] = 5;
    const auto update = [&](const char* item) {
        std::string desc;
        return handle(true, std::string(R"({"event":"update","channel":"spot.orders","result":[)") + item + "]}", desc);
    };
    update(R"({"id":"1","currency_pair":"BTC_USDT","side":"buy","price":"100.5","left":"2","event":"put"})");
    update(R"({"id":"2","currency_pair":"BTC_USDT","side":"sell","price":"NaN","left":"1","event":"put"})");
    update(R"({"id":"3","currency_pair":"ETH_USDT","side":"buy","price":"5","left":"1","event":"put"})");
    ASSERT_EQ(orders->orders.count("BTC_USDT"), 1u);
    EXPECT_EQ(orders->orders.count("ETH_USDT"), 0u);   // never read over REST: ignored
    auto& btc = orders->orders["BTC_USDT"];
    ASSERT_EQ(btc.size(), 1u) << "a price that is no number leaves the order unknown";
    EXPECT_TRUE(btc["1"].buy);
    EXPECT_EQ(btc["1"].price, 100.5);
    EXPECT_EQ(btc["1"].qty, 2);
    // A damaged or missing remainder leaves the order as it was, never gone.
    for (const char* left : {R"("left":true,)", R"("left":"NaN",)", R"("left":{},)", R"("left":1e400,)", ""}) {
        SCOPED_TRACE(left);
        update((std::string(R"({"id":"1","currency_pair":"BTC_USDT","side":"buy","price":"100.5",)") + left +
                R"("event":"update"})")
                   .c_str());
        ASSERT_EQ(btc.count("1"), 1u);
        EXPECT_EQ(btc["1"].qty, 2);
    }
    update(R"({"id":"1","currency_pair":"BTC_USDT","left":"1","event":"finish"})");
    update(R"({"id":"2","currency_pair":"BTC_USDT","left":"0","event":"update"})");
    EXPECT_TRUE(orders->orders["BTC_USDT"].empty());
}

TEST_F(GatePriv, FuturesOrdersNeedTheContractSize) {
    orders->listedAt = {{"BTC_USDT", 5}, {"ETH_USDT", 5}};
    orders->multipliers["ETH_USDT"] = 0.01;
    std::string desc;
    handle(false, R"({"event":"update","channel":"futures.orders","result":[
        {"id":11,"contract":"BTC_USDT","size":5,"left":5,"price":"60000","status":"open"},
        {"id":12,"contract":"ETH_USDT","size":-30,"left":-20,"price":"3000.5","status":"open"}]})",
           desc);
    EXPECT_EQ(orders->orders.count("BTC_USDT"), 0u);   // no contract size: nothing cached
    EXPECT_EQ(orders->listedAt, (std::map<std::string, int64_t>{{"ETH_USDT", 5}}));
    const UOrder eth = orders->orders["ETH_USDT"]["12"];
    EXPECT_FALSE(eth.buy);
    EXPECT_NEAR(eth.qty, 0.2, 1e-12);
    EXPECT_EQ(eth.price, 3000.5);
    // A damaged remainder or size leaves the order as it was.
    handle(false, R"({"event":"update","channel":"futures.orders","result":[
        {"id":12,"contract":"ETH_USDT","size":-30,"left":"NaN","status":"open"},
        {"id":12,"contract":"ETH_USDT","size":true,"left":-10,"status":"open"},
        {"id":12,"contract":"ETH_USDT","left":-10,"status":"open"}]})",
           desc);
    EXPECT_NEAR(orders->orders["ETH_USDT"]["12"].qty, 0.2, 1e-12);
    handle(false, R"({"event":"update","channel":"futures.orders","result":[
        {"id":12,"contract":"ETH_USDT","size":-30,"left":-20,"status":"finished"},
        {"id":13,"contract":"","size":1,"left":1}]})",
           desc);
    EXPECT_TRUE(orders->orders["ETH_USDT"].empty());
    EXPECT_TRUE(orders->listedAt.empty());   // an item without a contract drops every mark
}

TEST_F(GatePriv, TriggerOrdersDropTheirSymbolsMark) {
    struct Case {
        const char* name;
        bool spot;
        const char* channel;
        const char* item;
        std::map<std::string, int64_t> left;
    };
    const Case cases[] = {
        {"spot by market", true, "spot.priceorders", R"({"market":"A_USDT","id":1})", {{"B_USDT", 5}}},
        {"futures by initial contract", false, "futures.autoorders",
         R"({"initial":{"contract":"B_USDT"},"id":1})", {{"A_USDT", 5}}},
        {"futures by contract", false, "futures.autoorders", R"({"contract":"A_USDT"})", {{"B_USDT", 5}}},
        {"no symbol at all", true, "spot.priceorders", R"({"id":1})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orders->listedAt = {{"A_USDT", 5}, {"B_USDT", 5}};
        std::string desc;
        EXPECT_EQ(handle(c.spot, std::string(R"({"event":"update","channel":")") + c.channel + R"(","result":[)" +
                                     c.item + "]}",
                         desc),
                  1);
        EXPECT_EQ(orders->listedAt, c.left);
    }
}

TEST_F(GatePriv, AParserThatThrowsStillKeepsTheCacheInStep) {
    setGateAccountParse([](Exch, const J&) { throw std::runtime_error("bad item"); });
    orders->listedAt["A_USDT"] = 5;
    std::string desc;
    EXPECT_EQ(handle(true, R"({"event":"update","channel":"spot.priceorders","result":{"market":"A_USDT"}})", desc), 1);
    EXPECT_TRUE(orders->listedAt.empty());
}

}  // namespace
