#include "marketdata/okx_proto.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "core/json.h"
#include "core/market.h"
#include "list_replies.h"
#include "marketdata/book_snapshot.h"
#include "net/hosts.h"
#include "proto_rig.h"

namespace {

Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

std::unique_ptr<Market> market(const char* code, const char* symbol, double multiplier = 1) {
    SymbolInfo s;
    s.market = ex(code);
    s.symbol = symbol;
    s.multiplier = multiplier;
    return std::make_unique<Market>(s);
}

bool feed(OkxProto& p, Market& m, const std::string& frame) {
    std::vector<std::string> replies;
    const bool ok = p.onMessage(0, frame.data(), frame.size(), m, replies);
    EXPECT_TRUE(replies.empty());
    return ok;
}

// Without a checksum unless one is given (these books are the tests' own).
std::string book(const char* action, int64_t seq, std::optional<int64_t> prev, const char* bids, const char* asks,
                 std::optional<int32_t> sum = std::nullopt) {
    std::string d = std::string(R"({"asks":)") + asks + R"(,"bids":)" + bids + R"(,"ts":"1597026383085")";
    if (sum) d += R"(,"checksum":)" + std::to_string(*sum);
    if (prev) d += R"(,"prevSeqId":)" + std::to_string(*prev);
    d += R"(,"seqId":)" + std::to_string(seq) + "}";
    return std::string(R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":")") + action +
           R"(","data":[)" + d + "]}";
}

struct Spot {
    OkxProto p{ex("OKS")};
    std::unique_ptr<Market> m = market("OKS", "BTC-USDT");
    // A book at seqId 10: bids 100 x 1 and 99 x 2, ask 101 x 1.
    void seed() {
        ASSERT_TRUE(feed(p, *m, book("snapshot", 10, -1, R"([["100","1","0","1"],["99","2","0","1"]])",
                                     R"([["101","1","0","1"]])")));
    }
};

TEST(OkxProto, ConnectionUsesTheStreamPortOfTheDescription) {
    for (const char* code : {"OKF", "OKS"}) {
        SCOPED_TRACE(code);
        auto m = market(code, "BTC-USDT-SWAP");
        std::unique_ptr<Proto> made = makeProto(m->info.market);
        auto* p = dynamic_cast<OkxProto*>(made.get());
        ASSERT_NE(p, nullptr);
        const std::vector<SockSpec> sockList = p->sockSpecs(*m);
        ASSERT_EQ(sockList.size(), 1u);
        EXPECT_EQ(sockList[0].host, exchangeHost(m->info.market, HostRole::PublicStream));
        EXPECT_EQ(sockList[0].port, 8443);
        EXPECT_EQ(sockList[0].path, "/ws/v5/public");
        EXPECT_EQ(sockList[0].subscribe,
                  std::vector<std::string>{R"({"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT-SWAP"},)"
                                           R"({"channel":"trades","instId":"BTC-USDT-SWAP"}]})"});
        EXPECT_EQ(sockList[0].pingText, "ping");
        EXPECT_EQ(sockList[0].pingMs, 25000);
        EXPECT_FALSE(p->wantsSnapshot());
    }
}

TEST(OkxProto, UpdatesBeforeTheSnapshotAreDropped) {
    Spot s;
    EXPECT_TRUE(feed(s.p, *s.m, book("update", 5, 4, R"([["100","1","0","1"]])", "[]")));
    EXPECT_TRUE(s.m->bids.empty());
    EXPECT_EQ(s.p.lastSeq, -1);
}

TEST(OkxProto, SnapshotThenChainedUpdates) {
    Spot s;
    s.m->asks[500] = 1;   // a snapshot always starts from an empty book
    s.seed();
    EXPECT_EQ(s.p.lastSeq, 10);
    EXPECT_EQ(s.m->asks.count(500), 0u);
    EXPECT_TRUE(feed(s.p, *s.m, book("update", 11, 10, R"([["100","0","0","0"]])", R"([["102","3","0","1"]])")));
    EXPECT_EQ(s.m->bids.count(100), 0u);
    EXPECT_EQ(s.m->asks.at(102), 3);
    // An update without changes keeps its own id as the previous one.
    EXPECT_TRUE(feed(s.p, *s.m, book("update", 11, 11, "[]", "[]")));
    EXPECT_EQ(s.p.lastSeq, 11);
    // A later snapshot is taken whatever the chain says.
    EXPECT_TRUE(feed(s.p, *s.m, book("snapshot", 3, -1, R"([["50","1"]])", "[]")));
    EXPECT_EQ(s.p.lastSeq, 3);
    EXPECT_EQ(s.m->bids.size(), 1u);
}

TEST(OkxProto, BrokenChainResyncsAndLeavesTheBook) {
    struct Case {
        const char* name;
        std::optional<int64_t> prev;
    };
    const Case cases[] = {{"other previous id", 9}, {"no previous id", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spot s;
        s.seed();
        const uint32_t v = s.m->version;
        EXPECT_FALSE(feed(s.p, *s.m, book("update", 12, c.prev, R"([["100","7","0","1"]])", "[]")));
        EXPECT_EQ(s.m->bids.at(100), 1);
        EXPECT_EQ(s.m->version, v);
        s.p.onOpen(0, *s.m);
        EXPECT_EQ(s.p.lastSeq, -1);
        EXPECT_TRUE(feed(s.p, *s.m, book("update", 13, 12, "[]", "[]")));
    }
}

TEST(OkxProto, ContractsBecomeCoins) {
    OkxProto p(ex("OKF"));
    auto m = market("OKF", "BTC-USDT-SWAP", 0.01);
    ASSERT_TRUE(feed(p, *m, book("snapshot", 1, -1, R"([["42000","300","0","2"]])", "[]")));
    EXPECT_DOUBLE_EQ(m->bids.at(42000), 3);
    ASSERT_TRUE(feed(p, *m, R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[)"
                            R"({"instId":"BTC-USDT-SWAP","tradeId":"130639474","px":"42219.9","sz":"3","side":"buy","ts":"1630048897897","count":"3"},)"
                            R"({"instId":"BTC-USDT-SWAP","tradeId":"130639475","px":"42219.8","sz":"1","side":"sell","ts":"1630048897898","count":"1"}]})"));
    // a trade without a price, or with a negative size, never reaches the tape
    ASSERT_TRUE(feed(p, *m, R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[)"
                            R"({"instId":"BTC-USDT-SWAP","sz":"3","side":"buy","ts":"1630048897899"},)"
                            R"({"instId":"BTC-USDT-SWAP","px":"42219.8","sz":"-1","side":"sell","ts":"1630048897899"}]})"));
    ASSERT_EQ(m->tape.size(), 2u);
    EXPECT_DOUBLE_EQ(m->tape[0].qty, 0.03);
    EXPECT_DOUBLE_EQ(m->tape[0].price, 42219.9);
    EXPECT_TRUE(m->tape[0].buy);
    EXPECT_EQ(m->tape[0].timeMs, 1630048897897);
    EXPECT_FALSE(m->tape[1].buy);
}

TEST(OkxProto, OtherFramesChangeNothing) {
    Spot s;
    s.seed();
    const uint32_t v = s.m->version;
    const std::string frames[] = {
        "pong",
        R"({"event":"subscribe","arg":{"channel":"books","instId":"BTC-USDT"},"connId":"a4d3ae55"})",
        R"({"event":"error","code":"60012","msg":"Invalid request","connId":"a4d3ae55"})",
        R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":"update"})",
        R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"1"}]})",
        "{",
    };
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(feed(s.p, *s.m, f));
    }
    const std::string upd = book("update", 11, 10, R"([["100","9","0","1"]])", "[]");
    for (std::size_t cut = 0; cut < upd.size(); ++cut) EXPECT_TRUE(feed(s.p, *s.m, upd.substr(0, cut)));
    EXPECT_EQ(s.m->version, v);
    EXPECT_EQ(s.p.lastSeq, 10);
    // A level that does not read fails the frame, none of it applied.
    const auto before = s.m->bids;
    EXPECT_FALSE(feed(s.p, *s.m, book("update", 12, 10, R"([["x","1"],["102","1"]])", "[]")));
    EXPECT_FALSE(feed(s.p, *s.m, book("update", 12, 10, R"([["102","1","0","1"]])", R"([["103"]])")));
    EXPECT_EQ(s.m->bids, before);
    EXPECT_EQ(s.p.lastSeq, 10);
    // A crossing bid clears the stale asks.
    EXPECT_TRUE(feed(s.p, *s.m, book("update", 12, 10, R"([["102","1"]])", "[]")));
    EXPECT_EQ(s.m->bids.begin()->first, 102);
    EXPECT_TRUE(s.m->asks.empty() || s.m->asks.begin()->first > 102);
}

}  // namespace

namespace {

// A recorded "books" stream with the sequence ids the stream carries today
// put in: line i gets seqId 1000 + i and the id before it as prevSeqId.
std::vector<std::string> recordedBooks(bool withSeq, const char* file = "books/okx_swap_books_uniusdswap.jsonl") {
    std::vector<std::string> lines;
    std::istringstream in(testlists::fixtureText(file));
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        if (withSeq) {
            const int64_t seq = 1000 + static_cast<int64_t>(lines.size());
            const auto end = l.rfind("}]}");
            l.insert(end, R"(,"seqId":)" + std::to_string(seq) + R"(,"prevSeqId":)" +
                              std::to_string(lines.empty() ? -1 : seq - 1));
        }
        lines.push_back(l);
    }
    return lines;
}

// A recorded stream read straight from the frame text gives the book the
// tree reader gives, contracts turned into coins.
TEST(OkxProto, RecordedBooksGiveTheTreeReadersBook) {
    const std::vector<std::string> lines = recordedBooks(true);
    ASSERT_GT(lines.size(), 90u);
    constexpr double mult = 10;
    std::map<double, double, std::greater<double>> bids;
    std::map<double, double> asks;
    for (const std::string& l : lines) {
        const J frame = J::parseBook(l);
        const J& d = frame.get("data").at(0);
        if (frame.get("action").str() == "snapshot") {
            bids.clear();
            asks.clear();
        }
        const auto put = [](auto& side, double price, double qty) {
            if (qty > 0) {
                side[price] = qty;
            } else {
                side.erase(price);
            }
        };
        ASSERT_TRUE(eachLevel(d.get("bids"), mult, [&](double p, double q) { put(bids, p, q); }).ok);
        ASSERT_TRUE(eachLevel(d.get("asks"), mult, [&](double p, double q) { put(asks, p, q); }).ok);
    }
    prototest::Rig r(ex("OKF"), "UNI-USD-SWAP", mult);
    r.open();
    for (const std::string& l : lines) ASSERT_TRUE(r.frame(l)) << l;
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(static_cast<OkxProto&>(*r.proto).lastSeq, 1000 + static_cast<int64_t>(lines.size()) - 1);
    std::lock_guard lk(r.m().mu);
    EXPECT_EQ(r.m().bids, bids);
    EXPECT_EQ(r.m().asks, asks);
}

// Frames around a recorded update: broken ones never touch the book and say
// why; odd but readable ones apply as the tree reader applies them.
TEST(OkxProto, BookFramesTheTextReaderHandsOn) {
    const std::vector<std::string> lines = recordedBooks(true);
    const std::string good = lines.at(1);
    const std::string level = R"(["5.14","427","0","4"])";   // 427 contracts: 4270 coins
    ASSERT_NE(good.find(level), std::string::npos);
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string f = good;
        const auto at = f.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? f : f.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string frame;
        bool ok;
        bool applies;
        const char* log;   // part of the log line, "" for none
    };
    const Case cases[] = {
        {"recorded", good, true, true, ""},
        {"escaped action", with(R"("update")", R"("upd\u0061te")"), true, true, ""},
        {"ids as text", with(R"("prevSeqId":1000)", R"("prevSeqId":"1000")"), true, true, ""},
        {"two books in one frame", with("}]}", R"(},{"asks":[],"bids":[]}]})"), true, true, ""},
        {"text after the object", good + "\n", true, true, ""},
        {"recorded, without sequence ids", recordedBooks(false).at(1), false, false, ""},
        {"chain broken", with(R"("prevSeqId":1000)", R"("prevSeqId":999)"), false, false, ""},
        {"price not a number", with(level, R"(["5.1x4","427","0","4"])"), false, false, "не число"},
        {"level cut short", with(level, R"(["5.14"])"), false, false, "не число"},
        {"cut", good.substr(0, good.size() - 5), true, false, "не читается"},
        {"garbage", "{\"arg\":", true, false, "не читается"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prototest::Rig r(ex("OKF"), "UNI-USD-SWAP", 10);
        r.open();
        ASSERT_TRUE(r.frame(lines.at(0)));
        const std::string before = r.bids();
        const uint32_t version = r.version();
        EXPECT_EQ(r.frame(c.frame), c.ok);
        EXPECT_EQ(r.bids().find("5.14:4270") != std::string::npos, c.applies);
        if (!c.applies) {
            EXPECT_EQ(r.bids(), before);
            EXPECT_EQ(r.version(), version);
        }
        if (c.log[0]) {
            EXPECT_TRUE(r.logged(c.log));
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
    }
}

}  // namespace

namespace {

// The documented examples: each snapshot with its sum is taken, with any
// other sum it resyncs.
TEST(OkxChecksum, DocumentedExamples) {
    struct Case {
        const char* bids;
        const char* asks;
        const char* text;
        int32_t sum;
    };
    const Case cases[] = {
        {R"([["43231.1","4"],["43231","6"]])", R"([["43232.8","9"],["43232.9","8"]])",
         "43231.1:4:43232.8:9:43231:6:43232.9:8", -1504501796},
        {R"([["3366.1","7"]])", R"([["3366.8","9"],["3368","8"],["3372","8"]])", "3366.1:7:3366.8:9:3368:8:3372:8",
         831078360},
        {R"([["3366.1","7"],["3366","6"]])", R"([["3366.8","9"],["3368","8"]])", "3366.1:7:3366.8:9:3366:6:3368:8",
         -1881014294},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(okxCrc(c.text), c.sum);
        for (const int32_t off : {0, 1}) {
            prototest::Rig r(ex("OKS"), "BTC-USDT");
            r.open();
            EXPECT_EQ(r.frame(book("snapshot", 10, -1, c.bids, c.asks, c.sum + off)), off == 0);
            EXPECT_EQ(r.lines.size(), off == 0 ? 0u : 1u);
        }
    }
}

// Levels beyond the 25th of a side are not summed; a size of 0 removes a
// level and its text; the sums follow the book through updates.
TEST(OkxChecksum, TwentyFiveLevelsASideThroughUpdates) {
    std::string deep = "[", text;
    for (int i = 0; i < 30; ++i) {
        deep += std::string(i ? "," : "") + "[\"" + std::to_string(100 - i) + "\",\"1\",\"0\",\"1\"]";
        if (i < 25) text += std::string(i ? ":" : "") + std::to_string(100 - i) + ":1";
    }
    deep += "]";
    prototest::Rig r(ex("OKS"), "BTC-USDT");
    r.open();
    ASSERT_TRUE(r.frame(book("snapshot", 10, -1, deep.c_str(), "[]", okxCrc(text))));
    // The best bid goes, the 26th moves up.
    ASSERT_TRUE(r.frame(book("update", 11, 10, R"([["100","0","0","0"]])", "[]", okxCrc(text.substr(6) + ":75:1"))));
    // An ask comes in between the bids.
    const int32_t sum = okxCrc("99:1:101.50:2.0:" + text.substr(11) + ":75:1");
    ASSERT_TRUE(r.frame(book("update", 12, 11, "[]", R"([["101.50","2.0","0","1"]])", sum)));
    // A change below the 25th bid leaves the sum as it was.
    ASSERT_TRUE(r.frame(book("update", 13, 12, R"([["72","5","0","1"]])", "[]", sum)));
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(r.frame(book("update", 14, 13, R"([["73","5","0","1"]])", "[]", sum + 1)));
    EXPECT_TRUE(r.logged("контрольная сумма"));
    // A level that does not read leaves the texts as they were.
    OkxBookText t;
    ASSERT_TRUE(t.apply(R"([["5","1"]])", true));
    EXPECT_FALSE(t.apply(R"([["6","1"],["7"]])", true));
    EXPECT_EQ(t.checksum({{5.0, 1.0}}, {}), okxCrc("5:1"));
    EXPECT_EQ(t.checksum({{6.0, 1.0}}, {}), std::nullopt);
}

// The frame with its action's first letter escaped: the one-pass reader
// leaves it to the tree reader.
std::string treeFrame(std::string f) {
    const std::string key = R"("action":")";
    const auto at = f.find(key);
    if (at == std::string::npos) return f;
    const char first = f[at + key.size()];
    return f.replace(at + key.size(), 1, first == 's' ? "\\u0073" : "\\u0075");
}

struct Recorded {
    const char* file;
    const char* code;
    const char* symbol;
    double mult;
};
const Recorded recorded[] = {
    {"books/okx_swap_books_uniusdswap.jsonl", "OKF", "UNI-USD-SWAP", 10},
    {"books/okx_fut_books_btcusd220527.jsonl", "OKF", "BTC-USD-220527", 100},
    {"books/okx_spot_books_btcusdt.jsonl", "OKS", "BTC-USDT", 1},
};

// Every recorded message's checksum matches the book it leaves, on the text
// reader's path and on the tree reader's (a frame off the one-pass layout).
TEST(OkxProto, RecordedBooksPassTheirChecksums) {
    for (const Recorded& rec : recorded) {
        for (const bool tree : {false, true}) {
            SCOPED_TRACE(std::string(rec.file) + (tree ? " (tree reader)" : ""));
            const std::vector<std::string> lines = recordedBooks(true, rec.file);
            ASSERT_GT(lines.size(), 90u);
            int sums = 0;
            for (const std::string& l : lines) sums += l.find("\"checksum\":0") == std::string::npos ? 1 : 0;
            EXPECT_EQ(sums, static_cast<int>(lines.size()));
            prototest::Rig r(ex(rec.code), rec.symbol, rec.mult);
            r.open();
            for (const std::string& l : lines) {
                const std::string f = tree ? treeFrame(l) : l;
                ASSERT_TRUE(r.frame(f)) << f.substr(0, 200);
            }
            EXPECT_TRUE(r.lines.empty()) << r.lines.front();
            EXPECT_EQ(static_cast<OkxProto&>(*r.proto).lastSeq, 1000 + static_cast<int64_t>(lines.size()) - 1);
        }
    }
}

// A damaged but continuous update: the sequence ids pass it, the checksum
// does not; the feed resyncs with one log line and the next snapshot starts
// the sums again.
TEST(OkxProto, DamagedUpdateResyncsWithOneLogLine) {
    const std::vector<std::string> lines = recordedBooks(true);
    const std::string level = R"(["5.14","427","0","4"])";
    ASSERT_NE(lines.at(1).find(level), std::string::npos);
    auto damaged = [&](const std::string& to) {
        std::string f = lines.at(1);
        return f.replace(f.find(level), level.size(), to);
    };
    std::string otherSum = lines.at(1);
    const auto sumAt = otherSum.find("\"checksum\":") + 11;
    const auto sumEnd = otherSum.find_first_of(",}", sumAt);
    otherSum.replace(sumAt, sumEnd - sumAt, std::to_string(std::stoll(otherSum.substr(sumAt, sumEnd - sumAt)) + 1));
    struct Case {
        const char* name;
        std::string frame;
        bool ok;
    };
    const Case cases[] = {
        {"recorded", lines.at(1), true},
        {"a size changed", damaged(R"(["5.14","428","0","4"])"), false},
        {"a level dropped", damaged(R"(["5.13","0","0","0"])"), false},
        {"written otherwise", damaged(R"(["5.140","427","0","4"])"), false},
        {"another checksum", otherSum, false},
        {"tree reader, a size changed", treeFrame(damaged(R"(["5.14","428","0","4"])")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prototest::Rig r(ex("OKF"), "UNI-USD-SWAP", 10);
        r.open();
        ASSERT_TRUE(r.frame(lines.at(0)));
        EXPECT_EQ(r.frame(c.frame), c.ok);
        if (c.ok) {
            EXPECT_TRUE(r.lines.empty());
            continue;
        }
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_TRUE(r.logged("контрольная сумма стакана не сошлась"));
        // Until the resync's snapshot nothing more is applied.
        const uint32_t v = r.version();
        EXPECT_TRUE(r.frame(lines.at(2)));
        EXPECT_EQ(r.version(), v);
        r.open();
        for (const std::string& l : lines) ASSERT_TRUE(r.frame(l));
        EXPECT_EQ(r.lines.size(), 1u);
    }
}

// A checksum of 0, or none, is not checked (the exchange has sent 0 on
// every frame where it summed nothing).
TEST(OkxProto, ZeroOrMissingChecksumIsNotChecked) {
    for (const std::optional<int32_t> sum : {std::optional<int32_t>(0), std::optional<int32_t>()}) {
        prototest::Rig r(ex("OKS"), "BTC-USDT");
        r.open();
        EXPECT_TRUE(r.frame(book("snapshot", 10, -1, R"([["100","1"]])", R"([["101","1"]])", sum)));
        EXPECT_TRUE(r.frame(book("update", 11, 10, R"([["100","5"]])", "[]", sum)));
        EXPECT_EQ(r.bids(), "100:5");
        EXPECT_TRUE(r.lines.empty());
    }
    prototest::Rig r(ex("OKS"), "BTC-USDT");
    r.open();
    EXPECT_TRUE(r.frame(book("snapshot", 10, -1, R"([["100","1"]])", R"([["101","1"]])", okxCrc("100:1:101:1"))));
    EXPECT_FALSE(r.frame(book("update", 11, 10, R"([["100","5"]])", "[]", okxCrc("100:1:101:1"))));
    EXPECT_TRUE(r.logged("контрольная сумма"));
}

}  // namespace
