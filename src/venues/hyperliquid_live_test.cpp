#include "venues/hyperliquid_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/ws_rpc.h"
#include "venues/hyperliquid_sign.h"
#include "quick_pacer.h"

namespace {

const std::string agentHex = "0x0123456789012345678901234567890123456789012345678901234567890123";
const std::string mainAddress = "0x00000000000000000000000000000000000000aa";

Exch mkt(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

SymbolInfo perp(const char* name, double step = 0.001) {
    SymbolInfo s;
    s.market = mkt("HLF");
    s.symbol = name;
    s.base = name;
    s.quote = "USDC";
    s.step = step;
    return s;
}

SymbolInfo spotPair(const char* name, const char* base, double step = 0.01) {
    SymbolInfo s = perp(name, step);
    s.market = mkt("HLS");
    s.base = base;
    return s;
}

// A post channel whose answers the test gives.
class FakeChannel : public lv::WsRpc {
public:
    std::function<std::string(const J& request)> answer;
    std::vector<J> requests;
    std::vector<std::string> ids;
    std::vector<int> timeouts;
    std::string call(const std::string& id, const std::string& request, int32_t timeoutMs) override {
        requests.push_back(J::parse(request));
        ids.push_back(id);
        timeouts.push_back(timeoutMs);
        return answer ? answer(requests.back()) : std::string();
    }
};

// Hyperliquid as the connector sees it through restHook: /info answers by the
// payload's "type" (and "dex"), /exchange by a function of the test.
class HyperliquidLiveTest : public ::testing::Test {
protected:
    QuickPacer quickPacer;   // before everything the test builds
    std::int64_t now = 1700000000000;
    std::map<std::string, std::string> infoReplies;
    std::map<std::string, int> infoReads;
    std::function<std::string(const J& body)> exchangeReply;
    std::vector<J> actions;   // bodies sent to /exchange
    std::vector<std::string> paths;
    std::mutex mu;

    void SetUp() override {
        systemMsHook = [this] { return now; };
        restSleepHook = [](std::int64_t) {};
        infoReplies = {
            {"meta", R"({"universe":[{"name":"BTC","maxLeverage":50},{"name":"ETH","maxLeverage":25}]})"},
            {"perpDexs", R"([null,{"name":"xyz"},{"name":"abc"}])"},
            {"meta:xyz", R"({"universe":[{"name":"xyz:AAA"}]})"},
            {"meta:abc", R"({"universe":[{"name":"abc:X"},{"name":"abc:Y"},{"name":"abc:Z"}]})"},
            {"spotMeta", R"({"tokens":[{"name":"USDC","index":0},{"name":"PURR","index":1},{"name":"HYPE","index":150}],
                           "universe":[{"name":"PURR/USDC","tokens":[1,0],"index":0},
                                       {"name":"@107","tokens":[150,0],"index":107}]})"},
            {"clearinghouseState", R"({"marginSummary":{"accountValue":"1234.5"},"withdrawable":"1000.25",
                                     "assetPositions":[{"position":{"coin":"ETH","szi":"-0.5","entryPx":"2000",
                                     "liquidationPx":"0","unrealizedPnl":"-3"}},
                                     {"position":{"coin":"BTC","szi":"0.1","entryPx":"60000",
                                     "liquidationPx":"41000.5","unrealizedPnl":"12"}},
                                     {"position":{"coin":"SOL","szi":"0","entryPx":"1"}}]})"},
            {"frontendOpenOrders", R"([{"coin":"BTC","side":"B","limitPx":"59000","sz":"0.01","oid":11,"isTrigger":false,"triggerPx":"0"},
                                     {"coin":"BTC","side":"A","limitPx":"50000","sz":"0.02","oid":12,"isTrigger":true,"triggerPx":"52000"},
                                     {"coin":"@107","side":"B","limitPx":"20","sz":"1","oid":13},
                                     {"coin":"PURR/USDC","side":"A","limitPx":"0.2","sz":"100","oid":14}])"},
            {"spotClearinghouseState", R"({"balances":[{"coin":"USDC","total":"100","hold":"30"},
                                         {"coin":"HYPE","total":"2.5","hold":"0.5"},{"coin":"PURR","total":"7"},
                                         {"coin":"ZERO","total":"0"}]})"},
        };
        exchangeReply = [](const J&) {
            return std::string(R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77}}]}}})");
        };
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders&, const std::string& b,
                          const std::string& ct) {
            std::lock_guard<std::mutex> lock(mu);
            EXPECT_EQ(m, "POST");
            EXPECT_EQ(ct, "application/json");
            const std::string path = u.substr(u.find('/', u.find("//") + 2));
            paths.push_back(path);
            const J body = J::parse(b);
            if (path == "/exchange") {
                actions.push_back(body);
                return HttpReply{200, exchangeReply(body)};
            }
            std::string key = body.get("type").str();
            if (body.has("dex")) key += ":" + body.get("dex").str();
            ++infoReads[key];
            auto it = infoReplies.find(key);
            return it == infoReplies.end() ? HttpReply{200, "null"} : HttpReply{200, it->second};
        };
    }
    void TearDown() override {
        restHook = nullptr;
        systemMsHook = nullptr;
        restSleepHook = nullptr;
        wsRpcHooks() = nullptr;
    }
    HyperliquidLive venue() { return HyperliquidLive(agentHex, mainAddress); }
    static std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const LiveError& e) {
            return e.what();
        }
        return "";
    }
    const J& lastAction() { return actions.back().get("action"); }
};

}  // namespace

// A key text that gives no usable key is refused before anything is signed
// or sent, at construction and before an approval.
TEST_F(HyperliquidLiveTest, UnusableKeysAreRefusedBeforeSigning) {
    const std::string zero = "0x" + std::string(64, '0');
    const std::string order = "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    for (const std::string& text : {std::string(), std::string("not a key"), std::string("0x1234"), zero, order})
        EXPECT_EQ(errorOf([&] { HyperliquidLive v(text, mainAddress); }), hlKeyUnusable) << text;
    EXPECT_EQ(errorOf([] { HyperliquidLive::approveAgent(Bytes(), makeAgentKey()); }), hlKeyUnusable);
    EXPECT_EQ(errorOf([] { HyperliquidLive::approveAgent(Bytes(32, 0), makeAgentKey()); }), hlKeyUnusable);
    EXPECT_TRUE(paths.empty());
    // A seed phrase is a key.
    HyperliquidLive seeded("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
                           "");
    EXPECT_EQ(seeded.address(), "0x9858effd232b4033e47d90003d41ec34ecaeda94");
}

TEST_F(HyperliquidLiveTest, AddressIsTrimmedAndLowerCasedOrTheKeysOwn) {
    const std::string own = ethAddress(hexBytes(agentHex));
    const struct {
        std::string text, want;
    } cases[] = {
        {"  0x00000000000000000000000000000000000000AB \n", "0x00000000000000000000000000000000000000ab"},
        {"", own},
        {"00000000000000000000000000000000000000000000", own},
        {"0x0000000000000000000000000000000000000a", own},
    };
    for (const auto& c : cases) EXPECT_EQ(HyperliquidLive(agentHex, c.text).address(), c.want) << c.text;
}

TEST_F(HyperliquidLiveTest, ApprovalSignsTheAgentWithTheWallet) {
    const Bytes wallet = hexBytes("0xe908f86dbb4d55ac876378565aafeabc187f6690f046459397b17d9b9a19688e");
    const Bytes agent = hexBytes(agentHex);
    exchangeReply = [](const J&) { return std::string(R"({"status":"ok","response":{"type":"default"}})"); };
    const auto [agentText, address] = HyperliquidLive::approveAgent(wallet, agent);
    EXPECT_EQ(agentText, agentHex);
    EXPECT_EQ(address, ethAddress(wallet));
    ASSERT_EQ(actions.size(), 1u);
    const J& body = actions[0];
    const std::string want = std::string(R"({"action":{"type":"approveAgent","signatureChainId":"0x66eee",)") +
                             R"("hyperliquidChain":"Mainnet","agentAddress":")" + ethAddress(agent) +
                             R"(","agentName":"Vantrel Dovarin","nonce":1700000000000},"nonce":1700000000000,"signature":)" +
                             hlSignatureJson(ecdsaSign(hlUserSignHash(ethAddress(agent), "Vantrel Dovarin", 1700000000000ULL, true),
                                                       wallet)).dump() +
                             R"(,"vaultAddress":null})";
    EXPECT_EQ(body.dump(), want);

    exchangeReply = [](const J&) { return std::string(R"({"status":"err","response":"User or API Wallet does not exist."})"); };
    EXPECT_EQ(errorOf([&] { HyperliquidLive::approveAgent(wallet, agent); }),
              "Hyperliquid: API-кошелёк не создан — User or API Wallet does not exist.");
    exchangeReply = [](const J&) { return std::string(R"({"status":"err","response":{"code":3}})"); };
    EXPECT_EQ(errorOf([&] { HyperliquidLive::approveAgent(wallet, agent); }),
              R"(Hyperliquid: API-кошелёк не создан — {"status":"err","response":{"code":3}})");
}

TEST_F(HyperliquidLiveTest, NoncesRiseWithinAMillisecondAndAcrossAClockStepBack) {
    HyperliquidLive v = venue();
    const J dummy = J::object({{"type", J("dummy")}});
    v.exchange(dummy, false);
    v.exchange(dummy, false);
    now -= 1000;
    v.exchange(dummy, false);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].get("nonce").int64(), 1700000000000);
    EXPECT_EQ(actions[1].get("nonce").int64(), 1700000000001);
    EXPECT_EQ(actions[2].get("nonce").int64(), 1700000000002);
    // The body carries the signature of the action at its nonce.
    const EcdsaSig sig = ecdsaSign(hlL1SignHash(hlConnectionId(dummy, 1700000000002ULL), true), hexBytes(agentHex));
    EXPECT_EQ(actions[2].get("signature").dump(), hlSignatureJson(sig).dump());
    EXPECT_TRUE(actions[2].get("vaultAddress").isNull());
    EXPECT_TRUE(actions[2].has("vaultAddress"));
}

TEST_F(HyperliquidLiveTest, RefusalsAndStatusErrorsRaise) {
    HyperliquidLive v = venue();
    const J dummy = J::object({{"type", J("dummy")}});
    exchangeReply = [](const J&) {
        return std::string(R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":1}},)"
                           R"({"error":"Order must have minimum value of $10."}]}}})");
    };
    EXPECT_EQ(errorOf([&] { v.exchange(dummy, true); }), "Hyperliquid: Order must have minimum value of $10.");
    EXPECT_EQ(v.exchange(dummy, false).get("response").get("data").get("statuses").size(), 2u);
    // Bad replies: a refusal text, an object, no status at all, no JSON.
    const struct {
        const char* reply;
        const char* error;
    } cases[] = {
        {R"({"status":"err","response":"Insufficient margin"})", "Hyperliquid: Insufficient margin"},
        {R"({"status":"err","response":{"x":1}})", R"(Hyperliquid: {"x":1})"},
        {R"({"response":"x"})", "Hyperliquid: x"},
        {R"({"foo":1})", R"(Hyperliquid: {"foo":1})"},
        {"<html>bad", "Hyperliquid: <html>bad"},
    };
    for (const auto& c : cases) {
        exchangeReply = [&](const J&) { return std::string(c.reply); };
        EXPECT_EQ(errorOf([&] { v.exchange(dummy, true); }), c.error) << c.reply;
    }
    // A reply that does not read may follow an action that was carried out.
    exchangeReply = [](const J&) { return std::string("<html>bad"); };
    try {
        v.exchange(dummy, true);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_FALSE(isRefusal(e));
    }
}

TEST_F(HyperliquidLiveTest, ThePostChannelCarriesActionsAndReadsWhileConnected) {
    // No factory: REST only, and no channel is made.
    {
        HyperliquidLive v = venue();
        EXPECT_EQ(v.wsFor(), nullptr);
        v.exchange(J::object({{"type", J("dummy")}}), false);
        v.openOrders(perp("BTC"));
        EXPECT_EQ(actions.size(), 1u);
    }
    auto channel = std::make_shared<FakeChannel>();
    WsRpcSpec socket;
    int made = 0;
    wsRpcHooks() = [&](const WsRpcSpec& s) {
        socket = s;
        ++made;
        return channel;
    };
    HyperliquidLive v = venue();
    // Created but not connected: the action goes over REST.
    v.exchange(J::object({{"type", J("dummy")}}), false);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(actions.size(), 2u);
    EXPECT_EQ(socket.url, "wss://api.hyperliquid.xyz/ws");
    EXPECT_EQ(socket.ping, R"({"method":"ping"})");
    EXPECT_EQ(socket.pingMs, 10000);
    EXPECT_TRUE(socket.orders);
    EXPECT_EQ(socket.replyId(J::parse(R"({"channel":"post","data":{"id":123}})")), "123");
    EXPECT_EQ(socket.replyId(J::parse(R"({"channel":"pong"})")), "");
    ASSERT_EQ(channel->requests.size(), 1u);
    const J& post = channel->requests[0];
    EXPECT_EQ(post.get("method").str(), "post");
    EXPECT_EQ(post.get("id").kind, J::numKind);
    EXPECT_EQ(post.get("id").str(), channel->ids[0]);
    // The clock's milliseconds modulo 10^8 are 0 here: the id is the integer,
    // never a number text with leading zeros, which JSON does not allow.
    EXPECT_NE(channel->ids[0][0], '0');
    EXPECT_EQ(J::parse(J::parse(post.dump()).dump()).get("id").str(), channel->ids[0]);
    EXPECT_NE(post.dump().find("\"id\":" + channel->ids[0] + ","), std::string::npos) << post.dump();
    EXPECT_EQ(post.get("request").get("type").str(), "action");
    EXPECT_EQ(post.get("request").get("payload").get("action").get("type").str(), "dummy");
    EXPECT_EQ(channel->timeouts[0], 5000);

    // Connected: the reply comes over the channel, REST is not asked.
    channel->answer = [](const J& req) -> std::string {
        const std::string id = req.get("id").str();
        if (req.get("request").get("type").str() == "info") {
            // Only the open orders over the channel; other reads fall back to REST.
            if (req.get("request").get("payload").get("type").str() != "frontendOpenOrders") return "";
            return R"({"channel":"post","data":{"id":)" + id +
                   R"(,"response":{"type":"info","payload":{"type":"frontendOpenOrders","data":[{"coin":"BTC","oid":5,"side":"A","limitPx":"1","sz":"2"}]}}}})";
        }
        return R"({"channel":"post","data":{"id":)" + id +
               R"(,"response":{"type":"action","payload":{"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":99}}]}}}}}})";
    };
    v.limit(perp("BTC"), true, 60000, 0.01, false);
    EXPECT_EQ(v.lastOrderId, "99");
    EXPECT_EQ(actions.size(), 2u);
    const std::vector<UOrder> open = v.openOrders(perp("BTC"));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, "5");
    EXPECT_EQ(channel->timeouts.back(), 4000);
    EXPECT_EQ(infoReads["frontendOpenOrders"], 1);   // the one REST read without a factory

    // An error reply over the channel raises.
    channel->answer = [](const J& req) {
        return R"({"channel":"post","data":{"id":)" + req.get("id").str() +
               R"(,"response":{"type":"error","payload":"Too many requests"}}})";
    };
    EXPECT_EQ(errorOf([&] { v.exchange(J::object({{"type", J("dummy")}}), false); }), "Hyperliquid: Too many requests");
    // Connected and silent: the channel's own error, and no REST request follows.
    channel->answer = [](const J&) -> std::string { throw LiveError(rpcTimeoutText(5000)); };
    const std::size_t before = actions.size();
    EXPECT_EQ(errorOf([&] { v.exchange(J::object({{"type", J("dummy")}}), false); }), rpcTimeoutText(5000));
    EXPECT_EQ(actions.size(), before);
    // A read falls back to REST when the channel fails.
    now += HyperliquidLive::cacheMs;
    EXPECT_EQ(v.openOrders(perp("BTC")).size(), 2u);
    EXPECT_EQ(infoReads["frontendOpenOrders"], 2);
}

TEST_F(HyperliquidLiveTest, CachedReadsAreSharedPerDexUntilAnAction) {
    HyperliquidLive v = venue();
    EXPECT_EQ(v.ordersReadAt(perp("BTC")), 0);
    v.position(perp("BTC"));
    now += 1000;
    v.position(perp("ETH"));
    EXPECT_EQ(infoReads["clearinghouseState"], 1);
    EXPECT_EQ(v.balanceReadAt(perp("BTC")), 1700000000000);
    v.exchange(J::object({{"type", J("dummy")}}), false);
    v.position(perp("BTC"));
    EXPECT_EQ(infoReads["clearinghouseState"], 2);
    now += 1500;
    v.position(perp("BTC"));
    EXPECT_EQ(infoReads["clearinghouseState"], 3);
    // A builder dex has its own entry.
    v.openOrders(perp("xyz:AAA"));
    EXPECT_EQ(infoReads["frontendOpenOrders:xyz"], 1);
    EXPECT_EQ(v.ordersReadAt(perp("xyz:AAA")), now);
    EXPECT_EQ(v.ordersReadAt(perp("BTC")), 0);
    EXPECT_EQ(v.ordersReadAt(spotPair("@107", "HYPE")), 0);
    // The spot state is shared by balance, position and coin balances, and
    // kept across actions.
    v.balance(mkt("HLS"));
    v.coinBalances(mkt("HLS"));
    v.exchange(J::object({{"type", J("dummy")}}), false);
    v.position(spotPair("@107", "HYPE"));
    EXPECT_EQ(infoReads["spotClearinghouseState"], 1);
    EXPECT_EQ(v.balanceReadAt(spotPair("@107", "HYPE")), now);
}

TEST_F(HyperliquidLiveTest, AssetNumbersAndTheirReload) {
    HyperliquidLive v = venue();
    EXPECT_EQ(v.assetOf(perp("ETH")), 1);
    EXPECT_EQ(v.assetOf(perp("xyz:AAA")), 110000);
    EXPECT_EQ(v.assetOf(perp("abc:Z")), 100000 + 2 * 10000 + 2);
    EXPECT_EQ(v.assetOf(spotPair("PURR/USDC", "PURR")), 10000);
    EXPECT_EQ(v.assetOf(spotPair("@107", "HYPE")), 10107);
    EXPECT_EQ(infoReads["meta"], 1);
    // A coin listed later is found by one reload.
    infoReplies["meta"] = R"({"universe":[{"name":"BTC"},{"name":"ETH"},{"name":"NEW"}]})";
    EXPECT_EQ(v.assetOf(perp("NEW")), 2);
    EXPECT_EQ(infoReads["meta"], 2);
    // A name that does not exist raises, and again within 20 s without a reload.
    now += 20001;
    EXPECT_EQ(errorOf([&] { v.assetOf(perp("NOPE")); }), "Hyperliquid: нет актива NOPE");
    EXPECT_EQ(infoReads["meta"], 3);
    now += 19000;
    EXPECT_EQ(errorOf([&] { v.assetOf(perp("NOPE")); }), "Hyperliquid: нет актива NOPE");
    EXPECT_EQ(infoReads["meta"], 3);
    // A spot position needs the table; a missing pair raises, nothing is sent.
    EXPECT_EQ(errorOf([&] { v.position(spotPair("@999", "X")); }), "Hyperliquid: нет актива @999");
    EXPECT_TRUE(actions.empty());
}

TEST_F(HyperliquidLiveTest, PriceAndSizeTexts) {
    HyperliquidLive v = venue();
    const struct {
        SymbolInfo s;
        double price;
        const char* text;
    } prices[] = {
        {perp("BTC"), 100000.4, "100000"},
        {perp("BTC", 0.001), 12.345678, "12.346"},
        {perp("BTC", 1), 0.0123456, "0.012346"},
        {spotPair("@107", "HYPE", 0.01), 0.00012345, "0.000123"},
    };
    for (const auto& c : prices) {
        v.limit(c.s, true, c.price, 1, false);
        EXPECT_EQ(lastAction().get("orders").at(0).get("p").str(), c.text) << c.price;
    }
    const struct {
        double qty, step;
        const char* text;
    } sizes[] = {{0.12345, 0.001, "0.123"}, {0.3, 0.1, "0.3"}, {2.9999999, 0.01, "2.99"}, {1.0, 1, "1"}, {-0.0, 0.1, "0"}};
    for (const auto& c : sizes) EXPECT_EQ(HyperliquidLive::sizeText(perp("BTC", c.step), c.qty), c.text) << c.qty;
}

TEST_F(HyperliquidLiveTest, OrderWiresAndTheirIds) {
    HyperliquidLive v = venue();
    v.nextClientId = "0x000102030405060708090a0b0c0d0e0f";
    v.limit(perp("ETH"), false, 2000, 0.5, true);
    EXPECT_EQ(lastAction().dump(),
              R"({"type":"order","orders":[{"a":1,"b":false,"p":"2000","s":"0.5","r":true,"t":{"limit":{"tif":"Gtc"}},)"
              R"("c":"0x000102030405060708090a0b0c0d0e0f"}],"grouping":"na"})");
    EXPECT_EQ(v.lastOrderId, "77");
    // Filled at once: no id, no error.
    exchangeReply = [](const J&) {
        return std::string(R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"filled":{"oid":8,"totalSz":"1"}}]}}})");
    };
    v.nextClientId.clear();
    v.limit(perp("ETH"), true, 2000, 1, false);
    EXPECT_EQ(v.lastOrderId, "");
    EXPECT_EQ(lastAction().get("orders").at(0).size(), 6u);
    // An accepted action without the order's status is no success.
    exchangeReply = [](const J&) { return std::string(R"({"status":"ok","response":{"type":"order","data":{"statuses":[]}}})"); };
    v.lastOrderId = "old";
    EXPECT_EQ(errorOf([&] { v.limit(perp("ETH"), true, 2000, 1, false); }), "Hyperliquid: нет ответа по заявке");
    exchangeReply = [](const J&) { return std::string(R"({"status":"ok","response":{"type":"order"}})"); };
    EXPECT_EQ(errorOf([&] { v.market(perp("ETH"), true, 1, false, 2000); }), "Hyperliquid: нет ответа по заявке");
    exchangeReply = [](const J&) {
        return std::string(R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"filled":{"oid":8,"totalSz":"1"}}]}}})");
    };
    // Market orders cap the price 5 % away and keep no id.
    v.market(perp("ETH", 0.1), true, 1, false, 2.5);
    EXPECT_EQ(lastAction().get("orders").at(0).get("p").str(), "2.625");
    EXPECT_EQ(lastAction().get("orders").at(0).get("t").dump(), R"({"limit":{"tif":"Ioc"}})");
    v.market(perp("ETH", 0.1), false, 1, false, 2.5);
    EXPECT_EQ(lastAction().get("orders").at(0).get("p").str(), "2.375");
    // A stop is a trigger order on perpetuals; spot answers false and sends nothing.
    const std::size_t sent = actions.size();
    EXPECT_FALSE(v.stop(spotPair("@107", "HYPE"), true, 20, 1, false, 19));
    EXPECT_EQ(actions.size(), sent);
    EXPECT_TRUE(v.stop(perp("ETH", 0.1), false, 2000, 1, true, 2100));
    EXPECT_EQ(lastAction().get("orders").at(0).dump(),
              R"({"a":1,"b":false,"p":"1900","s":"1","r":true,"t":{"trigger":{"isMarket":true,"triggerPx":"2000","tpsl":"sl"}}})");
    // Client ids: "0x" and 32 hex digits, fresh each time.
    const std::string a = v.newClientId(), b = v.newClientId();
    EXPECT_EQ(a.size(), 34u);
    EXPECT_EQ(a.substr(0, 2), "0x");
    EXPECT_NE(a, b);
}

TEST_F(HyperliquidLiveTest, BatchesReportItemsWithoutStatus) {
    HyperliquidLive v = venue();
    exchangeReply = [](const J&) {
        return std::string(R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":1}},)"
                           R"({"error":"Price too far"}]}}})");
    };
    std::vector<std::string> ids, errors;
    v.placeBatch(perp("ETH"), {{true, 100, 1, false, ""}, {true, 99, 1, false, "0xc1"}, {false, 101, 1, false, ""}}, ids,
                 errors);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "", ""}));
    EXPECT_EQ(errors, (std::vector<std::string>{"", "Hyperliquid: Price too far", "Hyperliquid: нет ответа по заявке"}));
    EXPECT_EQ(lastAction().get("orders").size(), 3u);
    EXPECT_EQ(lastAction().get("orders").at(1).get("c").str(), "0xc1");
    // The batch amend reports the item without status the same way.
    v.amendBatch(perp("ETH"), {{"5", "", true, 100, 1, false}, {"6", "0xc2", true, 99, 1, false}, {"7", "", false, 101, 1, false}},
                 ids, errors);
    EXPECT_EQ(lastAction().get("type").str(), "batchModify");
    EXPECT_EQ(lastAction().get("modifies").at(0).get("oid").dump(), "5");
    EXPECT_EQ(lastAction().get("modifies").at(1).get("oid").dump(), R"("0xc2")");
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "", ""}));
    EXPECT_EQ(errors, (std::vector<std::string>{"", "Hyperliquid: Price too far", "Hyperliquid: нет ответа по заявке"}));
    // A batch amend of one item is one modify.
    exchangeReply = [](const J&) { return std::string(R"({"status":"ok","response":{"type":"default"}})"); };
    v.amendBatch(perp("ETH"), {{"5", "", true, 100, 2, false}}, ids, errors);
    EXPECT_EQ(lastAction().dump(),
              R"({"type":"modify","oid":5,"order":{"a":1,"b":true,"p":"100","s":"2","r":false,"t":{"limit":{"tif":"Gtc"}}}})");
    EXPECT_EQ(errors, (std::vector<std::string>{""}));
    // A whole refusal raises.
    exchangeReply = [](const J&) { return std::string(R"({"status":"err","response":"bad"})"); };
    EXPECT_EQ(errorOf([&] { v.placeBatch(perp("ETH"), {{true, 1, 1, false, ""}, {true, 1, 1, false, ""}}, ids, errors); }),
              "Hyperliquid: bad");
}

TEST_F(HyperliquidLiveTest, CancelsAndLeverage) {
    HyperliquidLive v = venue();
    exchangeReply = [](const J&) { return std::string(R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})"); };
    UOrder o;
    o.id = "123";
    v.cancel(perp("ETH"), o);
    EXPECT_EQ(lastAction().dump(), R"({"type":"cancel","cancels":[{"a":1,"o":123}]})");
    o.id = "abc";
    const std::size_t before = actions.size();
    EXPECT_EQ(errorOf([&] { v.cancel(perp("ETH"), o); }), "Hyperliquid: номер заявки не число — abc");
    EXPECT_EQ(actions.size(), before);
    v.cancelByClientId(perp("ETH"), "0xc1");
    EXPECT_EQ(lastAction().dump(), R"({"type":"cancelByCloid","cancels":[{"asset":1,"cloid":"0xc1"}]})");
    UOrder a, b;
    a.id = "1";
    b.id = "2";
    v.cancelList(perp("BTC"), {a, b});
    EXPECT_EQ(lastAction().dump(), R"({"type":"cancel","cancels":[{"a":0,"o":1},{"a":0,"o":2}]})");
    // cancelAll sends one action for the symbol's open orders, trigger orders included...
    v.cancelAll(perp("BTC"));
    EXPECT_EQ(lastAction().dump(), R"({"type":"cancel","cancels":[{"a":0,"o":11},{"a":0,"o":12}]})");
    // ... and nothing when there are none.
    const std::size_t sent = actions.size();
    v.cancelAll(perp("ETH"));
    EXPECT_EQ(actions.size(), sent);
    v.setLeverage(perp("abc:Y"), 5);
    EXPECT_EQ(lastAction().dump(), R"({"type":"updateLeverage","asset":120001,"isCross":false,"leverage":5})");
    v.setLeverage(perp("BTC"), 20);
    EXPECT_EQ(lastAction().get("isCross").dump(), "true");
    v.setLeverage(spotPair("@107", "HYPE"), 3);
    EXPECT_EQ(actions.size(), sent + 2);
}

TEST_F(HyperliquidLiveTest, AccountReads) {
    HyperliquidLive v = venue();
    const VenuePos eth = v.position(perp("ETH"));
    EXPECT_EQ(eth.qty, -0.5);
    EXPECT_EQ(eth.entry, 2000);
    EXPECT_TRUE(std::isnan(eth.liquidation));
    EXPECT_TRUE(std::isnan(eth.mark));
    EXPECT_EQ(v.position(perp("BTC")).liquidation, 41000.5);
    const VenuePos none = v.position(perp("DOGE"));
    EXPECT_EQ(none.qty, 0);
    EXPECT_TRUE(std::isnan(none.entry));
    // Spot: the base token of the pair, 0 without a balance entry.
    EXPECT_EQ(v.position(spotPair("@107", "XX")).qty, 2.5);
    EXPECT_EQ(v.position(spotPair("PURR/USDC", "PURR")).qty, 7);
    infoReplies["spotClearinghouseState"] = R"({"balances":[]})";
    now += 2000;
    EXPECT_EQ(v.position(spotPair("PURR/USDC", "PURR")).qty, 0);
    now += 2000;
    infoReplies["spotClearinghouseState"] = R"({"balances":[{"coin":"USDC","total":"100","hold":"30"},{"coin":"HYPE","total":"9"},{"coin":"USDT","total":"5"}]})";
    const AccEquity spot = v.balance(mkt("HLS"));
    EXPECT_EQ(spot.equity, 105);
    EXPECT_EQ(spot.available, 75);
    const AccEquity perps = v.balance(mkt("HLF"));
    EXPECT_EQ(perps.equity, 1234.5);
    EXPECT_EQ(perps.available, 1000.25);
    const std::vector<UOrder> open = v.openOrders(perp("BTC"));
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].price, 59000);
    EXPECT_FALSE(open[0].stop);
    EXPECT_TRUE(open[0].buy);
    EXPECT_EQ(open[1].price, 52000);
    EXPECT_TRUE(open[1].stop);
    EXPECT_EQ(open[1].qty, 0.02);
    const std::vector<PosRow> rows = v.positions(mkt("HLF"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].symbol, "ETH");
    EXPECT_EQ(rows[0].upnl, -3);
    EXPECT_TRUE(v.positions(mkt("HLS")).empty());
    std::vector<std::string> perpNames, spotNames;
    for (const OpenOrderRow& r : v.allOpenOrders(mkt("HLF"), {})) perpNames.push_back(r.symbol);
    for (const OpenOrderRow& r : v.allOpenOrders(mkt("HLS"), {})) spotNames.push_back(r.symbol);
    EXPECT_EQ(perpNames, (std::vector<std::string>{"BTC", "BTC"}));
    EXPECT_EQ(spotNames, (std::vector<std::string>{"@107", "PURR/USDC"}));
    const std::vector<CoinBal> coins = v.coinBalances(mkt("HLS"));
    ASSERT_EQ(coins.size(), 3u);
    EXPECT_EQ(coins[1].coin, "HYPE");
    EXPECT_EQ(coins[1].free, 9);
    EXPECT_TRUE(v.coinBalances(mkt("HLF")).empty());
    // Leverage: the active asset data, the main meta's maximum.
    infoReplies["activeAssetData"] = R"({"leverage":{"type":"cross","value":7}})";
    EXPECT_EQ(v.leverage(perp("BTC")), 7);
    infoReplies.erase("activeAssetData");
    EXPECT_EQ(v.leverage(perp("BTC")), 0);
    EXPECT_EQ(v.maxLeverage(perp("ETH")), 25);
    EXPECT_EQ(v.maxLeverage(perp("xyz:AAA")), 0);
    EXPECT_EQ(v.leverage(spotPair("@107", "HYPE")), 0);
    // Malformed replies give empty results, never a crash.
    for (auto& [k, reply] : infoReplies) reply = R"({"unexpected":[1,2]})";
    now += 5000;
    EXPECT_TRUE(v.openOrders(perp("ETH")).empty());
    EXPECT_EQ(v.position(perp("ETH")).qty, 0);
    EXPECT_TRUE(v.allOpenOrders(mkt("HLF"), {}).empty());
    // A state without the account's value is no balance of 0.
    EXPECT_THROW(v.balance(mkt("HLF")), BadNumber);
}

TEST_F(HyperliquidLiveTest, OwnFillsOfTheSymbolOldestFirst) {
    HyperliquidLive v = venue();
    infoReplies["userFillsByTime"] = R"([{"coin":"BTC","px":"60000","sz":"0.1","side":"A","time":1700000002000,"fee":"2.5","feeToken":"USDC","tid":778},
                                        {"coin":"ETH","px":"2000","sz":"1","side":"B","time":1700000001500,"fee":"1"},
                                        {"coin":"BTC","px":"59000","sz":"0.2","side":"B","time":1700000001000,"fee":"0.0001","feeToken":"BTC"}])";
    const std::vector<OwnFill> fills = fillsHistory(&v, perp("BTC"), 1700000000000);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].timeMs, 1700000001000);
    EXPECT_TRUE(fills[0].buy);
    EXPECT_DOUBLE_EQ(fills[0].fee, 5.9);
    EXPECT_EQ(fills[1].fee, 2.5);
    EXPECT_FALSE(fills[1].buy);
    EXPECT_EQ(fills[1].id, "778");
}
