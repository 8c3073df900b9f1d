#include "marketdata/lighter_proto.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/hosts.h"
#include "list_replies.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

constexpr int ltf = 20, lts = 21;

const std::vector<std::string> resubscribe = {R"({"type":"unsubscribe","channel":"order_book/1"})",
                                              R"({"type":"subscribe","channel":"order_book/1"})"};

// An order-book message of the stream: levels as "price:size" texts.
std::string book(const char* type, std::optional<int64_t> begin, std::optional<int64_t> nonce,
                 const std::vector<const char*>& bids, const std::vector<const char*>& asks) {
    const auto side = [](const std::vector<const char*>& levels) {
        std::string out = "[";
        for (const char* l : levels) {
            const std::string s = l;
            const auto colon = s.find(':');
            if (out.size() > 1) out += ",";
            out += R"({"price":")" + s.substr(0, colon) + R"(","size":")" + s.substr(colon + 1) + R"("})";
        }
        return out + "]";
    };
    std::string b = R"({"code":0,"asks":)" + side(asks) + R"(,"bids":)" + side(bids) + R"(,"offset":41692864)";
    if (nonce) b += R"(,"nonce":)" + std::to_string(*nonce);
    if (begin) b += R"(,"begin_nonce":)" + std::to_string(*begin);
    b += "}";
    return std::string(R"({"channel":"order_book:1","offset":41692864,"order_book":)") + b +
           R"(,"timestamp":1766073600123,"type":")" + type + R"("})";
}

std::string full(int64_t nonce, const std::vector<const char*>& bids, const std::vector<const char*>& asks) {
    return book("subscribed/order_book", std::nullopt, nonce, bids, asks);
}

std::string update(std::optional<int64_t> begin, int64_t nonce, const std::vector<const char*>& bids,
                   const std::vector<const char*>& asks) {
    return book("update/order_book", begin, nonce, bids, asks);
}

// A market with a full book at nonce 500: bids 100 x 1 and 99 x 2, ask 101 x 1.
struct Seeded {
    Rig r{lts, "1"};
    Seeded() {
        r.open();
        EXPECT_TRUE(r.frame(full(500, {"100:1", "99:2"}, {"101:1"})));
        EXPECT_TRUE(r.replies.empty());
    }
    LighterProto& p() { return static_cast<LighterProto&>(*r.proto); }
};

TEST(LighterProto, OneReadOnlySocketWithBookAndTradeChannels) {
    for (int market : {ltf, lts}) {
        SCOPED_TRACE(market);
        Rig r(market, "1");
        ASSERT_NE(dynamic_cast<LighterProto*>(r.proto.get()), nullptr);
        const auto s = r.proto->sockSpecs(r.m());
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].host, exchangeHost(market, HostRole::PublicStream));
        EXPECT_EQ(s[0].port, 443);
        EXPECT_EQ(s[0].path, "/stream?readonly=true");
        EXPECT_EQ(s[0].subscribe, (std::vector<std::string>{R"({"type":"subscribe","channel":"order_book/1"})",
                                                             R"({"type":"subscribe","channel":"trade/1"})"}));
        EXPECT_EQ(s[0].pingText, R"({"type":"ping"})");
        EXPECT_EQ(s[0].pingMs, 5000);
        EXPECT_FALSE(r.proto->wantsSnapshot());
        EXPECT_EQ(r.proto->refreshMs(), 0);
        EXPECT_TRUE(r.proto->refreshUrl(r.m()).none());
    }
}

TEST(LighterProto, UpdatesBeforeTheFullBookChangeNothing) {
    Rig r(ltf, "1");
    r.open();
    const uint32_t v = r.version();
    EXPECT_TRUE(r.frame(update(499, 500, {"100:1"}, {})));
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(r.bids(), "-");
    EXPECT_EQ(r.version(), v);
}

TEST(LighterProto, FullBookReplacesTheBookAndSkipsEmptyLevels) {
    Rig r(ltf, "1");
    r.m().asks[500] = 1;
    r.open();
    EXPECT_TRUE(r.frame(full(7, {"100:1", "99.5:0", "99:2"}, {"101:1.5"})));
    EXPECT_EQ(r.bids(), "100:1 99:2");
    EXPECT_EQ(r.asks(), "101:1.5");
    EXPECT_EQ(static_cast<LighterProto&>(*r.proto).lastNonce, 7);
    EXPECT_TRUE(r.lines.empty());
}

// The nonce chain: each update names the nonce it continues from.
TEST(LighterProto, NonceChain) {
    Seeded s;
    EXPECT_TRUE(s.r.frame(update(500, 503, {"100:0", "98:4"}, {"102:3"})));
    EXPECT_TRUE(s.r.replies.empty());
    EXPECT_EQ(s.p().lastNonce, 503);
    EXPECT_EQ(s.r.bids(), "99:2 98:4");
    EXPECT_EQ(s.r.asks(), "101:1 102:3");

    // An update that does not continue: the book stays, the channel is asked again.
    const uint32_t v = s.r.version();
    EXPECT_TRUE(s.r.frame(update(502, 505, {"97:1"}, {})));
    EXPECT_EQ(s.r.replies, resubscribe);
    EXPECT_EQ(s.p().lastNonce, -1);
    EXPECT_EQ(s.r.bids(), "99:2 98:4");
    EXPECT_EQ(s.r.version(), v);
    EXPECT_TRUE(s.r.lines.empty());

    // Updates still on their way are dropped until the new full book.
    EXPECT_TRUE(s.r.frame(update(505, 506, {"96:1"}, {})));
    EXPECT_TRUE(s.r.replies.empty());
    EXPECT_EQ(s.r.bids(), "99:2 98:4");
    EXPECT_TRUE(s.r.frame(full(900, {"90:1"}, {"91:1"})));
    EXPECT_EQ(s.r.bids(), "90:1");
    EXPECT_TRUE(s.r.frame(update(900, 901, {"89:1"}, {})));
    EXPECT_EQ(s.r.bids(), "90:1 89:1");
}

TEST(LighterProto, UpdatesThatDoNotContinueTheChain) {
    struct Case {
        const char* name;
        std::optional<int64_t> begin;
    };
    const Case cases[] = {{"no begin nonce", std::nullopt},
                          {"stale, already applied", 499},
                          {"ahead, updates missed", 501},
                          {"begin equal to the default", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seeded s;
        EXPECT_TRUE(s.r.frame(update(c.begin, 600, {"100:9"}, {})));
        EXPECT_EQ(s.r.replies, resubscribe);
        EXPECT_EQ(s.r.bids(), "100:1 99:2");
    }
}

TEST(LighterProto, ReconnectWaitsForANewFullBook) {
    Seeded s;
    s.r.open();
    EXPECT_EQ(s.p().lastNonce, -1);
    EXPECT_TRUE(s.r.frame(update(500, 501, {"98:1"}, {})));
    EXPECT_TRUE(s.r.replies.empty());
    EXPECT_EQ(s.r.bids(), "100:1 99:2");   // kept until the full book replaces it
}

// Without a nonce nothing could be chained to the book; the old rule (apply,
// then wait for a full book) waited for one that was never asked for.
TEST(LighterProto, BookWithoutNonceAsksForANewFullBook) {
    struct Case {
        const char* name;
        std::string frame;
        const char* bids;
    };
    std::string upd = R"({"order_book":{"begin_nonce":500,"bids":[{"price":"98","size":"1"}],"asks":[]},"type":"update/order_book"})";
    std::string fb = R"({"order_book":{"bids":[{"price":"90","size":"1"}],"asks":[]},"type":"subscribed/order_book"})";
    const Case cases[] = {{"update", upd, "100:1 99:2 98:1"}, {"full book", fb, "90:1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seeded s;
        EXPECT_TRUE(s.r.frame(c.frame));
        EXPECT_EQ(s.r.bids(), c.bids);
        EXPECT_EQ(s.p().lastNonce, -1);
        EXPECT_EQ(s.r.replies, resubscribe);
        EXPECT_TRUE(s.r.logged("без номера nonce"));
        EXPECT_TRUE(s.r.frame(update(500, 501, {"97:1"}, {})));
        EXPECT_EQ(s.r.bids(), c.bids);
    }
}

TEST(LighterProto, Trades) {
    Rig r(ltf, "1");
    ASSERT_TRUE(r.frame(
        R"({"channel":"trade:1","trades":[)"
        R"({"trade_id":14035051,"tx_hash":"189068ebc6b5c7e5efda96f92842a2fafd280990692e56899a98de8c4a12a38c","type":"trade","market_id":1,"size":"0.1187","price":"3335.65","usd_amount":"13.67","ask_id":0,"bid_id":0,"ask_account_id":0,"bid_account_id":0,"is_maker_ask":false,"block_height":2204468,"timestamp":1722339648001},)"
        R"({"trade_id":14035052,"type":"trade","market_id":1,"size":"0.5","price":"3335.70","is_maker_ask":true,"timestamp":1722339648000}],"type":"update/trade"})"));
    ASSERT_EQ(r.tapeSize(), 2u);
    std::lock_guard lk(r.m().mu);
    // Sorted by time: the buy came first.
    EXPECT_TRUE(r.m().tape[0].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[0].price, 3335.70);
    EXPECT_DOUBLE_EQ(r.m().tape[0].qty, 0.5);
    EXPECT_EQ(r.m().tape[0].timeMs, 1722339648000);
    EXPECT_FALSE(r.m().tape[1].buy);
    EXPECT_DOUBLE_EQ(r.m().tape[1].price, 3335.65);
}

std::vector<std::string> recordedTrades() {
    std::vector<std::string> lines;
    std::istringstream in(testlists::fixtureText("books/lighter_trades.jsonl"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// A liquidation is an execution: the recorded update that carries only
// "liquidation_trades" puts it on the tape; the history of the subscription
// answer does not.
TEST(LighterProto, LiquidationsReachTheTape) {
    const std::vector<std::string> lines = recordedTrades();
    ASSERT_EQ(lines.size(), 4u);
    Rig r(ltf, "1");
    for (const std::string& l : lines) EXPECT_TRUE(r.frame(l));
    ASSERT_EQ(r.tapeSize(), 2u);
    {
        std::lock_guard lk(r.m().mu);
        EXPECT_DOUBLE_EQ(r.m().tape[0].price, 75196.7);
        const Trade& liq = r.m().tape[1];
        EXPECT_DOUBLE_EQ(liq.price, 75602.8);
        EXPECT_DOUBLE_EQ(liq.qty, 0.01664);
        EXPECT_TRUE(liq.buy);
        EXPECT_EQ(liq.timeMs, 1776687656653);
    }
    // one execution listed in both lists counts once
    EXPECT_TRUE(r.frame(
        R"({"type":"update/trade","channel":"trade:1","trades":[{"trade_id":7,"size":"1","price":"2","is_maker_ask":false,"timestamp":5}],)"
        R"("liquidation_trades":[{"trade_id":7,"size":"1","price":"2","is_maker_ask":false,"timestamp":5},)"
        R"({"trade_id":8,"size":"3","price":"2","is_maker_ask":true,"timestamp":6}]})"));
    EXPECT_EQ(r.tapeSize(), 4u);
}

TEST(LighterProto, BadFramesAreLoggedAndChangeNothing) {
    struct Case {
        const char* name;
        std::string frame;
        const char* log;           // "" when the frame is not a fault
        std::size_t replies;
    };
    const Case cases[] = {
        {"pong", R"({"type":"pong"})", "", 0},
        {"trade subscription answer", R"({"channel":"trade:1","trades":[],"type":"subscribed/trade"})", "", 0},
        {"not JSON", "{\"type\":", "не разобран", 0},
        {"trades not a list", R"({"type":"update/trade","trades":{"price":"1"}})", "не того вида", 0},
        {"trade without price", R"({"type":"update/trade","trades":[{"size":"1","timestamp":1}]})", "сделка без цены", 0},
        // The old book stays, and a real full book is asked for.
        {"full book that is not one", R"({"type":"subscribed/order_book","order_book":[1,2]})", "не того вида", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seeded s;
        const uint32_t v = s.r.version();
        EXPECT_TRUE(s.r.frame(c.frame));
        EXPECT_EQ(s.r.bids(), "100:1 99:2");
        EXPECT_EQ(s.r.asks(), "101:1");
        EXPECT_EQ(s.r.version(), v);
        EXPECT_EQ(s.r.tapeSize(), 0u);
        EXPECT_EQ(s.r.replies.size(), c.replies);
        if (*c.log) {
            EXPECT_TRUE(s.r.logged(c.log));
            EXPECT_TRUE(s.r.logged("LTS:1: "));
        } else {
            EXPECT_TRUE(s.r.lines.empty());
        }
    }
}

// A level that does not read makes the book unknown: none of the update
// applies, and a full book is asked for.
TEST(LighterProto, UnreadableLevelAsksForAFullBook) {
    const std::vector<std::vector<const char*>> damaged = {{"abc:5", "98:4"}, {"98:4", "97:x"}, {"1e999:1"}};
    for (const auto& bids : damaged) {
        SCOPED_TRACE(bids.front());
        Seeded s;
        EXPECT_TRUE(s.r.frame(update(500, 501, bids, {"102:1"})));
        EXPECT_EQ(s.r.bids(), "100:1 99:2");
        EXPECT_EQ(s.r.asks(), "101:1");
        EXPECT_EQ(s.p().lastNonce, -1);
        EXPECT_EQ(s.r.replies.size(), 2u);   // unsubscribe, subscribe
        EXPECT_TRUE(s.r.logged("уровень книги не число"));
    }
}

TEST(LighterProto, CrossingUpdateLeavesAnUncrossedBook) {
    Seeded s;
    EXPECT_TRUE(s.r.frame(update(500, 501, {"102:1"}, {})));
    std::lock_guard lk(s.r.m().mu);
    ASSERT_FALSE(s.r.m().bids.empty());
    if (!s.r.m().asks.empty()) {
        EXPECT_LT(s.r.m().bids.begin()->first, s.r.m().asks.begin()->first);
    }
}

}  // namespace
