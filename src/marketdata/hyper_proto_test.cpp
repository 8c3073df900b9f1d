// Hyperliquid market data from canned frames in the exchange's documented
// shapes: whole "l2Book" books per socket kind, "bbo" and "trades", and the
// market book merged from the five books and the best bid and offer.
#include "marketdata/hyper_proto.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/market.h"
#include "net/hosts.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

// "100:1 99:2" -> levels in the exchange's form.
std::string levelsJson(const std::string& side) {
    std::string out = "[";
    std::size_t at = 0;
    while (at < side.size()) {
        std::size_t end = side.find(' ', at);
        if (end == std::string::npos) end = side.size();
        const std::string l = side.substr(at, end - at);
        const std::size_t colon = l.find(':');
        if (out.size() > 1) out += ",";
        out += R"({"px":")" + l.substr(0, colon) + R"(","sz":")" + l.substr(colon + 1) + R"(","n":1})";
        at = end + 1;
    }
    return out + "]";
}

std::string book(int64_t time, const std::string& bids, const std::string& asks, const char* coin = "BTC") {
    return std::string(R"({"channel":"l2Book","data":{"coin":")") + coin + R"(","time":)" + std::to_string(time) +
           R"(,"levels":[)" + levelsJson(bids) + "," + levelsJson(asks) + "]}}";
}

std::string bbo(int64_t time, const char* bid, const char* ask) {
    return R"({"channel":"bbo","data":{"coin":"BTC","time":)" + std::to_string(time) + R"(,"bbo":[)" + bid + "," +
           ask + "]}}";
}

struct HyperRig : Rig {
    HyperRig() : Rig(4, "BTC") {}
    bool on(int kind, const std::string& frame) {
        std::vector<std::string> r;
        std::lock_guard lk(feedMu);
        return proto->onMessage(kind, frame.data(), frame.size(), *market, r);
    }
    void opened(int kind) {
        std::lock_guard lk(feedMu);
        proto->onOpen(kind, *market);
    }
};

TEST(HyperProto, FourStandAloneSockets) {
    for (const char* code : {"HLF", "HLS"}) {
        SCOPED_TRACE(code);
        Exch e = -1;
        ASSERT_TRUE(parseMarket(code, e));
        Rig rig(e, "@107");
        auto* p = dynamic_cast<HyperProto*>(rig.proto.get());
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->wantsSnapshot());
        const std::vector<SockSpec> specs = p->sockSpecs(rig.m());
        ASSERT_EQ(specs.size(), 4u);
        const std::vector<std::vector<std::string>> subs = {
            {R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"@107"}})",
             R"({"method":"subscribe","subscription":{"type":"trades","coin":"@107"}})",
             R"({"method":"subscribe","subscription":{"type":"bbo","coin":"@107"}})"},
            {R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"@107","nSigFigs":4}})"},
            {R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"@107","nSigFigs":3}})"},
            {R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"@107","nSigFigs":2}})"},
        };
        for (std::size_t i = 0; i < specs.size(); ++i) {
            EXPECT_EQ(specs[i].host, exchangeHost(e, HostRole::PublicStream));
            EXPECT_EQ(specs[i].port, 443);
            EXPECT_EQ(specs[i].path, "/ws");
            EXPECT_EQ(specs[i].subscribe, subs[i]);
            EXPECT_EQ(specs[i].pingText, R"({"method":"ping"})");
            EXPECT_EQ(specs[i].pingMs, 30000);
            EXPECT_EQ(specs[i].sendPauseMs, 0);
        }
    }
}

TEST(HyperProto, SubscriptionTexts) {
    EXPECT_EQ(hyperSubText("subscribe", "l2Book", "BTC", 4, false),
              R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC","nSigFigs":4}})");
    EXPECT_EQ(hyperSubText("unsubscribe", "l2Book", "PURR/USDC", 0, true),
              R"({"method":"unsubscribe","subscription":{"type":"l2Book","coin":"PURR/USDC","fast":true}})");
    EXPECT_EQ(hyperSubJson("trades", "BTC"), R"({"method":"subscribe","subscription":{"type":"trades","coin":"BTC"}})");
    // A name from the instrument list cannot break the text.
    EXPECT_EQ(hyperSubJson("bbo", "A\"B"), R"({"method":"subscribe","subscription":{"type":"bbo","coin":"A\"B"}})");
}

TEST(HyperProto, FullBookAlone) {
    HyperRig r;
    const uint32_t v = r.version();
    EXPECT_TRUE(r.on(0, book(1000, "100:1 99:2 98:3", "101:1 102:2")));
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3");
    EXPECT_EQ(r.asks(), "101:1 102:2");
    EXPECT_EQ(r.version(), v + 1);
}

TEST(HyperProto, AggregatedBooksBeyondTheFinerOnes) {
    HyperRig r;
    // Aggregated books alone build nothing.
    EXPECT_TRUE(r.on(1, book(1000, "97.9:5", "102.1:5")));
    EXPECT_EQ(r.bids(), "-");
    r.on(0, book(1000, "100:1 99:2 98:3", "101:1 102:2"));
    // mid 100.5: 4 figures -> 0.1, 3 -> 1, 2 -> 10 beyond what is covered.
    r.on(1, book(1000, "100:9 97.95:5 97.9:5 97:6", "101:9 102.05:5 102.1:5 103:6"));
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3 97.9:5 97:6");
    EXPECT_EQ(r.asks(), "101:1 102:2 102.1:5 103:6");
    r.on(2, book(1000, "97:7 96.5:1 96:8", "103:7 103.5:1 104:8"));
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3 97.9:5 97:6 96:8");
    EXPECT_EQ(r.asks(), "101:1 102:2 102.1:5 103:6 104:8");
    r.on(3, book(1000, "90:1 86:2 80:3", "110:1 114:2 120:3"));
    EXPECT_EQ(r.bids(), "100:1 99:2 98:3 97.9:5 97:6 96:8 86:2 80:3");
    EXPECT_EQ(r.asks(), "101:1 102:2 102.1:5 103:6 104:8 114:2 120:3");
}

TEST(HyperProto, FastBookLeadsWhenNotOlder) {
    HyperRig r;
    r.on(0, book(1000, "100.5:1 100.4:1 100:1 99:2", "101:1 102:2"));
    r.on(4, book(1001, "100.5:7 100.4:7", "100.9:7 101:7"));
    EXPECT_EQ(r.bids(), "100.5:7 100.4:7 100:1 99:2");
    EXPECT_EQ(r.asks(), "100.9:7 101:7 102:2");
    // A newer full book wins over an older fast one.
    r.on(0, book(1002, "100:3", "101:3"));
    EXPECT_EQ(r.bids(), "100:3");
    EXPECT_EQ(r.asks(), "101:3");
    // A fast book with one side empty is not used.
    r.on(4, book(1003, "100.5:7", ""));
    EXPECT_EQ(r.bids(), "100:3");
}

TEST(HyperProto, NewerBboLeadsOlderIsIgnored) {
    HyperRig r;
    r.on(0, book(1000, "100.7:1 100.6:1 100:1", "101:1 102:2"));
    r.on(0, bbo(1001, R"({"px":"100.65","sz":"4","n":2})", R"({"px":"100.9","sz":"5","n":1})"));
    EXPECT_EQ(r.bids(), "100.65:4 100.6:1 100:1");
    EXPECT_EQ(r.asks(), "100.9:5 101:1 102:2");
    r.on(0, bbo(999, R"({"px":"50","sz":"1","n":1})", "null"));
    EXPECT_EQ(r.bids(), "100.65:4 100.6:1 100:1");
    // A book as new as the bbo is used as it is; the bbo is kept.
    r.on(0, book(1001, "100:2", "101:2"));
    EXPECT_EQ(r.bids(), "100:2");
    // A fast book that took over is what the bbo is measured against.
    r.on(4, book(1002, "100.1:1", "100.8:1"));
    EXPECT_EQ(r.bids(), "100.1:1 100:2");
    r.on(0, bbo(1003, "null", R"({"px":"100.7","sz":"3","n":1})"));
    EXPECT_EQ(r.bids(), "100.1:1 100:2");
    EXPECT_EQ(r.asks(), "100.7:3 100.8:1 101:2");
}

// A newer bbo bid above the book's asks stays, even when the last trade was a sell.
TEST(HyperProto, BboBidAboveStaleAsksStays) {
    HyperRig r;
    r.on(0, book(1000, "100:1 99:1", "101:1 102:2"));
    r.m().addTrades({{100, 1, false, 1, 0}});
    r.on(0, bbo(1001, R"({"px":"101.5","sz":"4","n":2})", "null"));
    EXPECT_EQ(r.bids(), "101.5:4 100:1 99:1");
    EXPECT_EQ(r.asks(), "102:2");
}

TEST(HyperProto, StaleBooksAndUntimedBooks) {
    HyperRig r;
    r.on(0, book(2000, "100:1", "101:1"));
    const uint32_t v = r.version();
    r.on(0, book(1999, "90:1", "91:1"));
    EXPECT_EQ(r.bids(), "100:1");
    EXPECT_EQ(r.version(), v);
    r.on(0, R"({"channel":"l2Book","data":{"coin":"BTC","levels":[[{"px":"99","sz":"1","n":1}],[]]}})");
    EXPECT_EQ(r.bids(), "99:1");
    EXPECT_EQ(r.asks(), "-");
}

TEST(HyperProto, ReconnectClearsOnlyItsBook) {
    HyperRig r;
    r.on(0, book(1000, "100:1 99:1", "101:1"));
    r.on(1, book(1000, "97:5", "104:5"));
    EXPECT_EQ(r.bids(), "100:1 99:1 97:5");
    r.opened(1);   // socket kind 1 came back: its book is gone, the market keeps the rest
    r.on(0, book(1001, "100:2 99:1", "101:1"));
    EXPECT_EQ(r.bids(), "100:2 99:1");
    r.opened(0);
    {
        auto* p = static_cast<HyperProto*>(r.proto.get());
        std::lock_guard lk(r.m().mu);
        EXPECT_FALSE(p->books[0].valid);
        EXPECT_EQ(p->books[0].timeMs, 0);
    }
    // The market book stays as it was until a book comes.
    EXPECT_EQ(r.bids(), "100:2 99:1");
    r.on(0, book(5, "98:1", "99:1"));
    EXPECT_EQ(r.bids(), "98:1");
    // A kind the protocol does not know uses the full book.
    r.on(7, book(6, "97:1", "99:1"));
    EXPECT_EQ(r.bids(), "97:1");
}

TEST(HyperProto, TradesSideAndTime) {
    HyperRig r;
    r.on(0, R"({"channel":"trades","data":[{"coin":"BTC","side":"A","px":"100.5","sz":"0.25","hash":"0x0","time":1700000000002,"tid":2,"users":["0x1","0x2"]},)"
            R"({"coin":"BTC","side":"B","px":"100.6","sz":"1","hash":"0x0","time":1700000000001,"tid":1,"users":["0x1","0x2"]}]})");
    ASSERT_EQ(r.tapeSize(), 2u);
    std::lock_guard lk(r.m().mu);
    EXPECT_TRUE(r.m().tape[0].buy);
    EXPECT_EQ(r.m().tape[0].price, 100.6);
    EXPECT_EQ(r.m().tape[0].timeMs, 1700000000001);
    EXPECT_FALSE(r.m().tape[1].buy);
    EXPECT_EQ(r.m().tape[1].qty, 0.25);
}

TEST(HyperProto, BadFramesAreLoggedAndLeaveASoundBook) {
    HyperRig r;
    struct Case {
        const char* frame;
        const char* bids;
        const char* line;   // part of the log line; "" for none
        bool ok = true;
    };
    const Case cases[] = {
        {R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}}})",
         "-", ""},
        {R"({"channel":"pong"})", "-", ""},
        {R"({"channel":"l2Book","data":{"coin":"BTC","time":1,"levels":[[{"px":"99","sz":"0"},{"px":"98","sz":"3"}],[]]}})",
         "98:3", ""},
        // A push with a level that does not read is not used at all.
        {R"({"channel":"l2Book","data":{"coin":"BTC","time":2,"levels":[[{"px":"x","sz":"1"},{"px":"97","sz":"2"}],[]]}})",
         "98:3", "уровень книги не число", false},
        {R"({"channel":"l2Book","data":{"coin":"BTC","time":2,"levels":[[{"px":"97"}],[]]}})", "98:3", "", false},
        {R"({"channel":"l2Book","data":{"coin":"BTC","ti)", "98:3", "кадр не JSON"},
        // The same reason again within a minute: no second line.
        {R"({"channel":"bbo","data":{"coin":"BTC","time":2,"bbo":[{"px":"nan","sz":"1"},null]}})", "98:3", "", false},
        {R"({"channel":"trades","data":[{"coin":"BTC","side":"B","sz":"1","time":3}]})", "98:3", "сделка без цены"},
        {R"({"channel":"l2Book","data":{"coin":"BTC","time":4,"levels":"none"}})", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        r.lines.clear();
        EXPECT_EQ(r.on(0, c.frame), c.ok);
        EXPECT_EQ(r.bids(), c.bids);
        if (*c.line) {
            EXPECT_TRUE(r.logged(c.line));
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
    }
    EXPECT_EQ(r.tapeSize(), 0u);
}

}  // namespace
