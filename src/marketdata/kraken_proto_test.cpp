#include "marketdata/kraken_proto.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/dates.h"
#include "marketdata/hub_feed.h"
#include "list_replies.h"
#include "proto_rig.h"

namespace {

using prototest::Rig;

constexpr int krs = 22;

struct KrakenRig : Rig {
    KrakenRig() : Rig(krs, "XBTUSD") {
        std::lock_guard lk(m().mu);
        m().info.base = "BTC";
        m().info.quote = "USD";
    }
};

std::string levels(const std::vector<std::pair<double, double>>& list) {
    std::string out = "[";
    for (const auto& [p, q] : list) {
        if (out.size() > 1) out += ",";
        out += "{\"price\":" + std::to_string(p) + ",\"qty\":" + std::to_string(q) + "}";
    }
    return out + "]";
}

std::string book(const char* type, const std::string& bids, const std::string& asks) {
    return std::string(R"({"channel":"book","type":")") + type + R"(","data":[{"symbol":"BTC/USD","bids":)" + bids +
           R"(,"asks":)" + asks + R"(,"timestamp":"2023-10-06T17:35:55.440295Z"}]})";
}

TEST(KrakenProto, Texts) {
    KrakenRig r;
    const auto s = r.proto->sockSpecs(r.m());
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].host, "ws.kraken.com");
    EXPECT_EQ(s[0].path, "/v2");
    EXPECT_EQ(s[0].port, 443);
    EXPECT_EQ(s[0].pingText, R"({"method":"ping"})");
    EXPECT_EQ(s[0].pingMs, 20000);
    EXPECT_EQ(s[0].sendPauseMs, 0);
    EXPECT_EQ(s[0].subscribe,
              (std::vector<std::string>{
                  R"({"method":"subscribe","params":{"channel":"book","symbol":["BTC/USD"],"depth":1000}})",
                  R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USD"],"snapshot":false}})"}));
    EXPECT_EQ(krakenSubText(r.m(), "unsubscribe"),
              R"({"method":"unsubscribe","params":{"channel":"book","symbol":["BTC/USD"],"depth":1000}})");
    EXPECT_FALSE(r.proto->wantsSnapshot());
    EXPECT_EQ(r.proto->refreshMs(), 0);
    EXPECT_TRUE(r.proto->streamReady());
}

// The market always runs on the shared sockets, found by its pair; the
// unsubscribe texts are the subscribe texts with the other verb.
TEST(KrakenProto, SharedByItsPair) {
    KrakenRig r;
    const ShareSpec s = hubSubMessages(krs, r.m(), *r.proto);
    ASSERT_TRUE(s.shared);
    EXPECT_EQ(s.host, "ws.kraken.com");
    EXPECT_EQ(s.path, "/v2");
    EXPECT_EQ(s.matchKeys, (std::vector<std::string>{R"("symbol":"BTC/USD")"}));
    EXPECT_EQ(s.unsubscribe,
              (std::vector<std::string>{
                  R"({"method":"unsubscribe","params":{"channel":"book","symbol":["BTC/USD"],"depth":1000}})",
                  R"({"method":"unsubscribe","params":{"channel":"trade","symbol":["BTC/USD"],"snapshot":false}})"}));
}

TEST(KrakenProto, SnapshotThenUpdates) {
    KrakenRig r;
    ASSERT_TRUE(r.frame(book("snapshot", levels({{100, 1}, {99, 2}}), levels({{101, 1}, {102, 2}}))));
    EXPECT_EQ(r.bids(), "100:1 99:2");
    EXPECT_EQ(r.asks(), "101:1 102:2");
    ASSERT_TRUE(r.frame(book("update", levels({{100, 0}, {98, 4}}), levels({{103, 5}}))));
    EXPECT_EQ(r.bids(), "99:2 98:4");
    EXPECT_EQ(r.asks(), "101:1 102:2 103:5");
    // A level without a quantity fails the message: none of it applies.
    EXPECT_FALSE(r.frame(
        R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":98,"qty":1},{"price":99}],"asks":[]}]})"));
    EXPECT_EQ(r.bids(), "99:2 98:4");
    EXPECT_TRUE(r.logged("не число"));
    // A new snapshot (after a resubscription) replaces the whole book.
    const uint32_t v = r.version();
    ASSERT_TRUE(r.frame(book("snapshot", levels({{90, 7}}), levels({{91, 8}}))));
    EXPECT_EQ(r.bids(), "90:7");
    EXPECT_EQ(r.asks(), "91:8");
    EXPECT_GT(r.version(), v);
}

TEST(KrakenProto, BooksUpTo1000Levels) {
    KrakenRig r;
    std::vector<std::pair<double, double>> bids, asks;
    for (int i = 0; i < 1200; ++i) {
        bids.emplace_back(10000 - i, 1);
        asks.emplace_back(10001 + i, 1);
    }
    ASSERT_TRUE(r.frame(book("snapshot", levels(bids), levels(asks))));
    {
        std::lock_guard lk(r.m().mu);
        ASSERT_EQ(r.m().bids.size(), 1000u);
        ASSERT_EQ(r.m().asks.size(), 1000u);
        EXPECT_EQ(r.m().bids.begin()->first, 10000);   // the 1000 highest bids
        EXPECT_EQ(r.m().bids.rbegin()->first, 9001);
        EXPECT_EQ(r.m().asks.begin()->first, 10001);   // the 1000 lowest asks
        EXPECT_EQ(r.m().asks.rbegin()->first, 11000);
    }
    // A better level pushes the worst one out.
    ASSERT_TRUE(r.frame(book("update", levels({{10000.5, 2}}), levels({{10000.7, 2}}))));
    std::lock_guard lk(r.m().mu);
    EXPECT_EQ(r.m().bids.size(), 1000u);
    EXPECT_EQ(r.m().bids.rbegin()->first, 9002);
    EXPECT_EQ(r.m().asks.size(), 1000u);
    EXPECT_EQ(r.m().asks.rbegin()->first, 10999);
}

TEST(KrakenProto, Trades) {
    KrakenRig r;
    ASSERT_TRUE(r.frame(
        R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"sell","price":100.5,"qty":0.25,"ord_type":"market","trade_id":4665846,"timestamp":"2023-09-25T07:49:37.708706Z"},{"symbol":"BTC/USD","side":"buy","price":100.6,"qty":1,"ord_type":"limit","trade_id":4665847,"timestamp":"2023-09-25T07:49:37.708706Z"},{"symbol":"BTC/USD","side":"Buy","price":100.7,"qty":2,"timestamp":"2023-09-25T07:49:37.708706Z"}]})"));
    ASSERT_EQ(r.tapeSize(), 3u);
    std::lock_guard lk(r.m().mu);
    const auto& tape = r.m().tape;
    EXPECT_FALSE(tape[0].buy);
    EXPECT_DOUBLE_EQ(tape[0].price, 100.5);
    EXPECT_DOUBLE_EQ(tape[0].qty, 0.25);
    EXPECT_EQ(tape[0].timeMs, 1695628177708);
    EXPECT_TRUE(tape[1].buy);
    EXPECT_FALSE(tape[2].buy);   // only "buy" exactly is a buy
}

TEST(KrakenTime, IsoTexts) {
    constexpr int64_t whole = 1695628177000;   // 2023-09-25T07:49:37Z
    constexpr int64_t fallback = 42;
    struct Case {
        const char* text;
        int64_t want;
    };
    const Case cases[] = {
        {"2023-09-25T07:49:37.789123Z", whole + 789},
        {"2023-09-25T07:49:37Z", whole},
        {"2023-09-25T07:49:37", whole},
        // A short fraction is tenths or hundredths, not milliseconds.
        {"2023-09-25T07:49:37.7Z", whole + 700},
        {"2023-09-25T07:49:37.78Z", whole + 780},
        {"2023-09-25T07:49:37.Z", whole},
        {"1970-01-01T00:00:00.001Z", 1},
        {"2024-02-29T23:59:59.999Z", 1709251199999},
        // Other spellings of the six numbers read as well.
        {" 2023-09-25T07:49:37Z", whole},
        {"2023-09-25T07:49:037Z", whole},
        {"2023-09-25T07:49:375Z", fallback},
        {"2023-09-25T07:49", fallback},
        {"2023-09-25 07:49:37.7Z", fallback},
        {"not a time at all, long", fallback},
        {"2023-13-25T07:49:37Z", fallback},
        {"", fallback},
    };
    for (const Case& c : cases) EXPECT_EQ(krakenTimeMs(c.text, fallback), c.want) << c.text;
}

TEST(KrakenProto, TradeWithoutTimeGetsTheReceiveTime) {
    KrakenRig r;
    const int64_t before = nowMs();
    ASSERT_TRUE(r.frame(R"({"channel":"trade","data":[{"side":"buy","price":1,"qty":1,"timestamp":"soon"}]})"));
    const int64_t after = nowMs();
    const Trade t = r.lastTrade();
    EXPECT_GE(t.timeMs, before);
    EXPECT_LE(t.timeMs, after);
}

TEST(KrakenProto, BadFrames) {
    KrakenRig r;
    ASSERT_TRUE(r.frame(book("snapshot", levels({{100, 1}}), levels({{101, 1}}))));
    struct Case {
        const char* name;
        std::string frame;
        const char* log;
    };
    const Case cases[] = {
        {"not JSON", "{\"channel\":\"book\",", "не разобран"},
        {"heartbeat", R"({"channel":"heartbeat"})", ""},
        {"pong", R"({"method":"pong","req_id":1,"time_in":"2023-09-25T07:49:37.708706Z"})", ""},
        {"subscription answer",
         R"({"method":"subscribe","result":{"channel":"book","symbol":"BTC/USD","depth":1000,"snapshot":true},"success":true,"time_in":"2023-09-25T07:49:37.708706Z","time_out":"2023-09-25T07:49:37.708715Z"})",
         ""},
        {"status", R"({"channel":"status","type":"update","data":[{"version":"2.0.0","system":"online","api_version":"v2","connection_id":1,"system":"online"}]})",
         ""},
        {"book without data", R"({"channel":"book","type":"update","data":[]})", "не того вида"},
        {"trade data not a list", R"({"channel":"trade","data":{"price":1}})", "не того вида"},
        {"trade without a price", R"({"channel":"trade","data":[{"side":"buy","qty":1}]})", "без цены"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(r.frame(c.frame));
        EXPECT_TRUE(r.replies.empty());
        EXPECT_EQ(r.bids(), "100:1");
        EXPECT_EQ(r.asks(), "101:1");
        if (*c.log) {
            EXPECT_TRUE(r.logged(c.log));
        }
    }
    EXPECT_EQ(r.tapeSize(), 0u);
    // A level that does not read fails the whole message (the market is
    // subscribed again): its readable levels do not apply either.
    const char* damaged[] = {
        R"({"channel":"book","type":"update","data":[{"bids":[{"price":"x","qty":1},{"price":99,"qty":1}],"asks":[]}]})",
        R"({"channel":"book","type":"update","data":[{"bids":[{"qty":1}],"asks":[{"price":102,"qty":1}]}]})",
        R"({"channel":"book","type":"update","data":[{"bids":[],"asks":[{"price":1e999,"qty":1}]}]})",
        R"({"channel":"book","type":"update","data":[{"bids":[],"asks":[{"price":102,"qty":1e999}]}]})",
        R"({"channel":"book","type":"update","data":[{"bids":{"price":99,"qty":1},"asks":[]}]})",
    };
    for (const char* f : damaged) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(r.frame(f));
        EXPECT_EQ(r.bids(), "100:1");
        EXPECT_EQ(r.asks(), "101:1");
    }
    EXPECT_TRUE(r.logged("не число"));
}

// The pair's precision as the catalogue gives it (AssetPairs: MATIC/USD
// prices to 4 places, XBT/USD to 1, quantities to 8).
struct PrecisionRig : Rig {
    PrecisionRig(const char* base, double tick, double step) : Rig(krs, std::string(base) + "USD") {
        std::lock_guard lk(m().mu);
        m().info.base = base;
        m().info.quote = "USD";
        m().info.tick = tick;
        m().info.step = step;
    }
};

TEST(KrakenChecksum, DocumentedVectorsReproduce) {
    // The checksum guide's BTC/USD book, its numbers with trailing zeros.
    PrecisionRig btc("BTC", 0.1, 1e-8);
    EXPECT_TRUE(btc.frame(testlists::fixtureText("books/kraken_book_btcusd_checksum.json")));
    // The book channel's MATIC/USD snapshot and update: 0.566 is "5660" and
    // 18097.1547 "1809715470000" only at the pair's precision.
    PrecisionRig matic("MATIC", 0.0001, 1e-8);
    EXPECT_TRUE(matic.frame(testlists::fixtureText("books/kraken_book_maticusd_snapshot.json")));
    EXPECT_TRUE(matic.frame(testlists::fixtureText("books/kraken_book_maticusd_update.json")));
    EXPECT_FALSE(matic.logged("контрольная сумма"));
    EXPECT_EQ(matic.bids().substr(matic.bids().rfind(' ') + 1), "0.5657:1098.394756");

    // Both books print as "123456789", whose CRC32 is the algorithm's check
    // value: asks before bids, the point gone, leading zeros stripped.
    EXPECT_EQ(krakenChecksum({}, {{1234.5, 6789}}, 1, 0), 0xCBF43926u);
    EXPECT_EQ(krakenChecksum({{0.67, 8.9}}, {{1.23, 4.5}}, 2, 1), 0xCBF43926u);
}

// A lost or damaged update leaves a book whose checksum differs from the
// exchange's: the message fails and the market is subscribed again.
TEST(KrakenChecksum, MismatchResubscribes) {
    const std::string update = testlists::fixtureText("books/kraken_book_maticusd_update.json");
    const std::string damaged = std::string(update).replace(update.find("1098.3947558"), 12, "1098.3947559");
    PrecisionRig r("MATIC", 0.0001, 1e-8);
    ASSERT_TRUE(r.frame(testlists::fixtureText("books/kraken_book_maticusd_snapshot.json")));
    EXPECT_FALSE(r.frame(damaged));
    EXPECT_TRUE(r.logged("контрольная сумма стакана не сошлась"));
    // an update applied to a book that missed the one before it
    PrecisionRig lost("MATIC", 0.0001, 1e-8);
    std::string snapshot = testlists::fixtureText("books/kraken_book_maticusd_snapshot.json");
    snapshot.replace(snapshot.find("148.3464"), 8, "148.3465");
    const std::size_t sum = snapshot.find("2439117997");
    snapshot.erase(snapshot.rfind(',', sum), snapshot.find('\n', sum) - snapshot.rfind(',', sum));
    ASSERT_TRUE(lost.frame(snapshot));   // no checksum: nothing to check
    EXPECT_FALSE(lost.frame(update));
}

// Without the pair's precision no checksum can be printed: the book is kept
// unchecked and the feed log says so once.
TEST(KrakenChecksum, UnknownPrecisionSkipsTheCheck) {
    Rig r(krs, "MATICUSD");   // no catalogue row: no coins, no precision
    EXPECT_TRUE(r.frame(testlists::fixtureText("books/kraken_book_maticusd_snapshot.json")));
    EXPECT_TRUE(r.frame(testlists::fixtureText("books/kraken_book_maticusd_update.json")));
    std::size_t told = 0;
    for (const std::string& l : r.lines) told += l.find("не проверяется") != std::string::npos;
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(r.bids().substr(0, 14), "0.5666:4831.75");
}

}  // namespace
