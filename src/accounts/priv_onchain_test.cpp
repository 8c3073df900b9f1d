// The private streams of Hyperliquid and Lighter: the sockets privSpec
// builds, the handlers' verdicts, and what the parsers write from the
// exchanges' documented messages into the socket-fed state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_onchain.h"
#include "accounts/priv_sockets.h"
#include "core/json.h"
#include "fast_slot_text.h"
#include "list_replies.h"
#include "rest_script.h"
#include "venues/hyperliquid_live.h"
#include "venues/lighter_live.h"
#include "venues/signer_proc.h"

namespace {

constexpr const char* agentKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr const char* wallet = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";

class OnChainStreams : public RestScript {
protected:
    OnChainStreams() : RestScript("/info", [](std::int64_t) { return std::string("{}"); }) {}

    FastModel& f = fastModel();
    static constexpr std::int64_t nowMs = 1'700'000'500'000;
    const Exch hlf = marketOfCode("HLF"), hls = marketOfCode("HLS"), ltf = marketOfCode("LTF"), lts = marketOfCode("LTS");

    void SetUp() override {
        RestScript::SetUp();
        f.clock = [] { return nowMs; };
        clearAll();
    }
    void TearDown() override {
        clearAll();
        f.clock = nullptr;
        signerHook = nullptr;
        RestScript::TearDown();
    }
    void clearAll() {
        std::lock_guard<std::mutex> lock(f.mu);
        for (Exch m : {hlf, hls, ltf, lts}) f.slots[m] = FastSlot{};
    }
    void list(Exch m, const std::string& symbol) { f.reconcile(m, symbol, {}, nowMs); }
    bool listed(Exch m, const std::string& symbol) {
        std::lock_guard<std::mutex> lock(f.mu);
        return f.slots[m].listedAt.count(symbol) > 0;
    }

    std::int64_t dealsFrom(Exch m) {
        std::lock_guard<std::mutex> lock(f.mu);
        return f.slots[m].dealsFrom;
    }
    static int run(const PrivSock& s, std::string_view text) {
        std::string note;
        const int verdict = s.handler(text, [](const std::string&) {}, note);
        EXPECT_TRUE(note.empty()) << note;
        return verdict;
    }
    PrivSock hyperSock(Exch m) {
        HyperliquidLive h(agentKey, wallet);
        PrivSpec plan = privSpec(&h, m);
        EXPECT_EQ(plan.socks.size(), 1u);
        return plan.socks.at(0);
    }
    // A Lighter connector of account 77 whose signer hands out tokens T1, T2, ...
    std::unique_ptr<LighterLive> lighter() {
        signerHook = [this](const J& q) {
            if (q.get("op").str() == "auth") return J::object({{"str", J("T" + std::to_string(++tokens))}});
            return J::object({});
        };
        return std::make_unique<LighterLive>("0xkey", 77, 3);
    }
    static std::string userFills(const std::string& fills, bool snapshot) {
        return std::string(R"({"channel":"userFills","data":{)") + (snapshot ? R"("isSnapshot":true,)" : "") +
               R"("user":"0xabc","fills":)" + fills + "}}";
    }
    int tokens = 0;
};

TEST_F(OnChainStreams, HyperliquidSubscribesBothChannelsForTheWalletInLowerCase) {
    for (Exch m : {hlf, hls}) {
        const PrivSock s = hyperSock(m);
        EXPECT_EQ(s.url, "wss://api.hyperliquid.xyz/ws");
        const std::string user = "0xabcdef0123456789abcdef0123456789abcdef01";
        EXPECT_EQ(s.opening, (std::vector<std::string>{
                                 R"({"method":"subscribe","subscription":{"type":"orderUpdates","user":")" + user + "\"}}",
                                 R"({"method":"subscribe","subscription":{"type":"userFills","user":")" + user + "\"}}"}));
        EXPECT_EQ(s.pingText, R"({"method":"ping"})");
        EXPECT_EQ(s.pingMs, 30000);
    }
}

TEST_F(OnChainStreams, LighterSubscribesWithATokenThatOutlivesTheCycle) {
    auto lt = lighter();
    const PrivSpec plan = privSpec(lt.get(), ltf);
    ASSERT_EQ(plan.socks.size(), 1u);
    const PrivSock& s = plan.socks[0];
    EXPECT_EQ(s.url, "wss://mainnet.zklighter.elliot.ai/stream");
    EXPECT_EQ(s.opening, (std::vector<std::string>{R"({"type":"subscribe","channel":"account_all/77"})",
                                                   R"({"type":"subscribe","channel":"account_all_orders/77","auth":"T1"})"}));
    EXPECT_EQ(s.pingText, R"({"type":"ping"})");
    EXPECT_EQ(s.pingMs, 60000);
    EXPECT_EQ(plan.reconnectMs, 3000000);
    // The REST reads keep a token while a minute of its hour is left; the
    // stream asks for its whole cycle and a minute more, so a cycle never
    // starts on a token that dies during it.
    EXPECT_EQ(lt->authToken(), "T1");
    EXPECT_EQ(lt->authToken(3000 + 60), "T1");
    EXPECT_EQ(lt->authToken(3600 + 1), "T2");
    EXPECT_EQ(lt->authToken(), "T2");
}

TEST_F(OnChainStreams, HandlerVerdicts) {
    const PrivSock hl = hyperSock(hlf);
    auto lt = lighter();
    const PrivSock ls = privSpec(lt.get(), ltf).socks.at(0);
    struct Case {
        const PrivSock* sock;
        std::string text;
        int verdict;
    } cases[] = {
        {&hl, R"({"channel":"orderUpdates","data":[]})", 1},
        {&hl, userFills("[]", true), 0},
        {&hl, userFills("[]", false), 1},
        {&hl, R"({"channel":"subscriptionResponse","data":{"method":"subscribe"}})", 0},
        {&hl, R"({"channel":"pong"})", 0},
        {&hl, R"({"channel":"error","data":"Invalid subscription"})", 0},
        {&hl, "not json", 0},
        {&ls, R"({"type":"update/account_all","account":77})", 1},
        {&ls, R"({"type":"update/account_all_orders","orders":{}})", 1},
        {&ls, R"({"type":"subscribed/account_all","account":77})", 0},
        {&ls, R"({"type":"pong"})", 0},
        {&ls, R"({"error":{"code":20001,"message":"invalid auth token"}})", 0},
        {&ls, "[1,", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(*c.sock, c.text), c.verdict) << c.text;
}

TEST_F(OnChainStreams, HyperliquidOrdersGoToTheirKindOfMarketOnly) {
    list(hls, "@107");
    list(hlf, "@107");
    sparse::hyperliquid(hls, J::parse(privateFixture("HL/order_updates.json")));
    sparse::hyperliquid(hlf, J::parse(privateFixture("HL/order_updates.json")));
    EXPECT_EQ(slotText(hls), "o @107 1 B 30 0.49");
    EXPECT_EQ(slotText(hlf), "");

    list(hlf, "BTC");
    auto update = [&](const std::string& order, const char* status) {
        sparse::hyperliquid(hlf, J::parse(std::string(R"({"channel":"orderUpdates","data":[{"order":)") + order +
                                          R"(,"status":")" + status + R"(","statusTimestamp":1}]})"));
    };
    update(R"({"coin":"BTC","side":"A","limitPx":"65000","sz":"0.2","oid":9})", "open");
    EXPECT_EQ(slotText(hlf), "o BTC 9 S 65000 0.2");
    update(R"({"coin":"BTC","side":"A","limitPx":"65000","sz":"0.2","oid":9})", "canceled");
    EXPECT_EQ(slotText(hlf), "");
    EXPECT_TRUE(listed(hlf, "BTC"));
    // Trigger orders the socket cannot describe: the list is read again.
    for (const char* trigger : {R"("isTrigger":true)", R"("triggerPx":"64000")", R"("orderType":"Stop Market")"}) {
        list(hlf, "BTC");
        update(std::string(R"({"coin":"BTC","side":"B","limitPx":"1","sz":"1","oid":10,)") + trigger + "}", "open");
        EXPECT_FALSE(listed(hlf, "BTC")) << trigger;
        EXPECT_EQ(slotText(hlf), "") << trigger;
    }
}

TEST_F(OnChainStreams, HyperliquidFillsMoveTheKnownPositionAndKeepDeals) {
    auto fill = [](const char* side, const char* px, const char* sz, const char* start, int tid) {
        return std::string(R"({"coin":"BTC","px":")") + px + R"(","sz":")" + sz + R"(","side":")" + side +
               R"(","time":)" + std::to_string(1700000000000 + tid) + R"(,"startPosition":")" + start +
               R"(","fee":"0.01","tid":)" + std::to_string(tid) + "}";
    };
    // A position never reported is not guessed from a fill that starts elsewhere.
    sparse::hyperliquid(hlf, J::parse(userFills("[" + fill("B", "100", "0.5", "0.5", 1) + "]", false)));
    EXPECT_EQ(slotText(hlf), "f BTC B 100 0.5 1700000000001; d BTC 1 B 100 0.5 1700000000001 0.01 USDC");
    clearAll();
    sparse::hyperliquid(hlf, J::parse(userFills("[" + fill("B", "100", "0.5", "0", 2) + "]", false)));
    sparse::hyperliquid(hlf, J::parse(userFills("[" + fill("B", "110", "0.5", "0.5", 3) + "]", false)));
    const std::string d = slotText(hlf);
    EXPECT_NE(d.find("p BTC 1 105"), std::string::npos) << d;
    EXPECT_EQ(dealsFrom(hlf), 0);

    // A snapshot is history: deals only, no fills, and the deals are complete from now.
    clearAll();
    sparse::hyperliquid(hlf, J::parse(userFills("[" + fill("A", "120", "1", "1", 4) + "]", true)));
    EXPECT_EQ(slotText(hlf), "d BTC 4 S 120 1 1700000000004 0.01 USDC");
    EXPECT_EQ(dealsFrom(hlf), nowMs);
    // Spot fills (the documented liquidation is a perpetual's) stay on their side.
    const J liquidation = J::parse(privateFixture("HL/user_fill_liquidation.json"));
    const std::string fills = liquidation.get("data").get("fills").dump();
    clearAll();
    sparse::hyperliquid(hls, J::parse(userFills(fills, false)));
    EXPECT_EQ(slotText(hls), "");
    sparse::hyperliquid(hlf, J::parse(userFills(fills, false)));
    EXPECT_EQ(slotText(hlf), "f BTC S 66653 0.001 1781528065899; "
                         "d BTC 745210434703679 S 66653 0.001 1781528065899 0.009997 USDC liq");
}

TEST_F(OnChainStreams, LighterAccountSnapshotAndUpdates) {
    // The documented snapshot: an ETH asset, a long on market 101 and a
    // trade stamped in seconds of account 654321 on the buying side.
    const J snapshot = J::parse(privateFixture("LT/account_all_snapshot.json"));
    sparse::lighter(ltf, snapshot, 654321);
    EXPECT_EQ(slotText(ltf), "p 101 0.5 20000; f 101 B 20000 0.5 1700000000000");
    EXPECT_EQ(dealsFrom(ltf), nowMs);
    sparse::lighter(lts, snapshot, 654321);
    EXPECT_EQ(slotText(lts), "f 101 B 20000 0.5 1700000000000; b ETH 1");
    clearAll();
    sparse::lighter(ltf, snapshot, 1);   // neither side of the trade
    EXPECT_EQ(slotText(ltf), "p 101 0.5 20000");

    // A trade stamped in ms is a fill and a deal; here the account sold.
    clearAll();
    sparse::lighter(ltf, J::parse(privateFixture("LT/account_all_trades_update.json")), 91249);
    EXPECT_EQ(slotText(ltf), "f 0 S 2352.73 0.1336 1777941384181; d 0 19209006902 S 2352.73 0.1336 1777941384181 0 USDC");

    clearAll();
    sparse::lighter(ltf, J::parse(R"({"type":"update/account_all","positions":{"3":{"position":"2","sign":-1,
        "avg_entry_price":"10"}},"trades":{"5":[{"trade_id":8,"bid_account_id":77,"timestamp":1700000000123,
        "size":"2","price":"0","usd_amount":"10","type":"liquidation"}]}})"),
                    77);
    // Without market fields the key names the market; price 0 is no fill,
    // the deal takes its price from the dollar amount.
    EXPECT_EQ(slotText(ltf), "p 3 -2 10; d 5 8 B 5 2 1700000000123 0 USDC liq");
}

TEST_F(OnChainStreams, LighterOrdersAndTheirClientIndices) {
    auto lt = lighter();
    const PrivSock s = privSpec(lt.get(), ltf).socks.at(0);
    list(ltf, "0");
    list(ltf, "1");
    // The documented order update, as the account_all_orders channel sends it.
    J msg = J::parse(privateFixture("LT/account_orders_update.json"));
    msg.set("type", J("update/account_all_orders"));
    EXPECT_EQ(run(s, msg.dump()), 1);
    EXPECT_EQ(slotText(ltf), "o 0 281476929510110 S 2352.74 0.003");
    EXPECT_EQ(lt->orderIndexOf("coi:42"), "281476929510110");

    auto orders = [&](const std::string& items) {
        sparse::lighter(ltf, J::parse(R"({"type":"update/account_all_orders","orders":{"1":[)" + items + "]}}"), 77);
    };
    orders(R"({"order_index":5,"is_ask":false,"price":"100","remaining_base_amount":"1","status":"pending"})");
    EXPECT_EQ(slotText(ltf), "o 0 281476929510110 S 2352.74 0.003; o 1 5 B 100 1");
    orders(R"({"order_index":5,"is_ask":false,"price":"100","remaining_base_amount":"1","status":"canceled"})");
    EXPECT_EQ(slotText(ltf), "o 0 281476929510110 S 2352.74 0.003");
    orders(R"({"order_index":6,"type":"stop-loss","market_index":0,"status":"open","remaining_base_amount":"1"})");
    EXPECT_FALSE(listed(ltf, "0"));
    EXPECT_TRUE(listed(ltf, "1"));
    // Orders in an "account_all" message are not this channel's: nothing.
    sparse::lighter(ltf, J::parse(R"({"type":"update/account_all","orders":{"1":[{"order_index":7,
        "price":"1","remaining_base_amount":"1","status":"open"}]}})"),
                    77);
    EXPECT_EQ(slotText(ltf), "o 0 281476929510110 S 2352.74 0.003");
}

TEST_F(OnChainStreams, WrongKindsWriteNothing) {
    const char* texts[] = {
        R"({"channel":"orderUpdates","data":{"order":{"coin":"BTC"}}})",
        R"({"channel":"orderUpdates","data":[1,"x",{"order":[]},{"order":{"coin":7,"oid":{}}}]})",
        R"({"channel":"userFills","data":{"fills":{"coin":"BTC"}}})",
        R"({"channel":"userFills","data":[{"coin":"BTC","px":"1","sz":"1"}]})",
        R"({"type":"update/account_all","positions":[1,[2,"x"],{"market_id":{}}],"trades":"x"})",
        R"({"type":"update/account_all_orders","orders":[[1,2],"x",null]})",
        R"({"type":7})",
    };
    list(hlf, "BTC");
    for (const char* t : texts) {
        sparse::hyperliquid(hlf, J::parse(t));
        sparse::lighter(ltf, J::parse(t), 77);
    }
    EXPECT_EQ(slotText(hlf), "");
    // An object at a market id the text cannot name still takes the key's place: nothing usable.
    const std::string d = slotText(ltf);
    EXPECT_EQ(d.find("o "), std::string::npos) << d;
    EXPECT_EQ(d.find("f "), std::string::npos) << d;
}

}  // namespace
