// The book road of each exchange: depth frames shaped like its stream, through
// its real protocol object (frame text, levels, continuity, the market's book
// sides under its mutex), against a reference road over the same frames: the
// simdjson On-Demand reader applying the same levels to the same maps. The
// recorded chains of three exchanges follow, each with its REST book as a
// row of its own. Prints ns per level update of both (the thread's CPU time)
// and the ratio own / reference; a benchmark, it never fails on speed.

#include "core/json.h"
#include "core/market.h"
#include "core/markets.h"
#include "marketdata/binance_proto.h"
#include "marketdata/gate_proto.h"
#include "marketdata/kucoin_proto.h"
#include "marketdata/okx_proto.h"
#include "marketdata/proto.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr long levelBudget = 2000000;   // level updates per timed pass of a row

Exch ex(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

std::unique_ptr<Market> newMarket(Exch market, const char* symbol) {
    SymbolInfo s;
    s.market = market;
    s.symbol = symbol;
    s.multiplier = 1;
    return std::make_unique<Market>(s);
}

// One side's levels as the exchange writes them: `extra` follows the quantity
// inside each level (OKX's order counts).
struct Gen {
    std::mt19937 rng{7};
    char buf[96];

    double price(bool bid) { return bid ? 50000.0 - (rng() % 2000) * 0.1 : 50000.1 + (rng() % 2000) * 0.1; }

    void side(std::string& s, int n, bool bid, const char* extra) {
        s += '[';
        for (int i = 0; i < n; ++i) {
            const double p = price(bid);
            const double qty = (rng() % 4 == 0) ? 0 : (rng() % 100000) / 1000.0;
            std::snprintf(buf, sizeof buf, "%s[\"%.1f\",\"%.3f\"%s]", i ? "," : "", p, qty, extra);
            s += buf;
        }
        s += ']';
    }
    // KuCoin's changes: each level carries its own sequence number.
    void numberedSide(std::string& s, int n, bool bid, int64_t& seq) {
        s += '[';
        for (int i = 0; i < n; ++i) {
            const double p = price(bid);
            const double qty = (rng() % 4 == 0) ? 0 : (rng() % 100000) / 1000.0;
            std::snprintf(buf, sizeof buf, "%s[\"%.1f\",\"%.3f\",\"%lld\"]", i ? "," : "", p, qty,
                          static_cast<long long>(++seq));
            s += buf;
        }
        s += ']';
    }
    // KuCoin futures' one change, "price,side,size" with the size in contracts.
    std::string change() {
        const bool bid = rng() % 2 == 0;
        const double p = price(bid);
        const unsigned qty = (rng() % 4 == 0) ? 0 : rng() % 100000;
        std::snprintf(buf, sizeof buf, "%.1f,%s,%u", p, bid ? "buy" : "sell", qty);
        return buf;
    }
    // Gate futures: {"p": price text, "s": contracts as a number}.
    void objectSide(std::string& s, int n, bool bid) {
        s += '[';
        for (int i = 0; i < n; ++i) {
            const double p = price(bid);
            const unsigned qty = (rng() % 4 == 0) ? 0 : rng() % 100000;
            std::snprintf(buf, sizeof buf, "%s{\"p\":\"%.1f\",\"s\":%u}", i ? "," : "", p, qty);
            s += buf;
        }
        s += ']';
    }
};

template <class Map>
void setLevel(Map& side, double price, double qty) {
    if (qty > 0) {
        side[price] = qty;
    } else {
        side.erase(price);
    }
}

struct Row {
    std::string name;
    int levels = 0;                       // per frame, both sides
    std::vector<std::string> frames;
    std::function<void(Market&)> seed;    // makes the protocol and seeds its book
    std::function<bool(const std::string&, Market&)> own;
    std::function<void(simdjson::ondemand::document&, Market&)> ref;
    // The reference book before the first frame; the seeds' two levels when empty.
    std::vector<std::pair<double, double>> refBids, refAsks;
    Exch market = -1;
    const char* symbol = "BTCUSDT";
    // A recorded chain is short: its frames run `passes` times, each pass on
    // a book seeded afresh outside the timed part. `levelCount` (levels of
    // one pass) replaces frames x levels when set; `exactSeed` starts the
    // reference from refBids and refAsks even when they are empty, and
    // `refStart` resets the reference's own state before each pass.
    int passes = 1;
    long levelCount = 0;
    bool exactSeed = false;
    std::function<void()> refStart;
};

// simdjson side reader: each level's first two strings as doubles.
template <class Map>
void refSide(simdjson::ondemand::value side, Map& book) {
    for (auto level : side.get_array()) {
        auto it = level.get_array().begin();
        const double price = (*it).get_double_in_string();
        ++it;
        const double qty = (*it).get_double_in_string();
        setLevel(book, price, qty);
    }
}

constexpr const char* seedBody =
    R"({"lastUpdateId":1000,"bids":[["49000.0","1.000"]],"asks":[["51000.0","1.000"]]})";

Row binanceRow(bool futures, int levels) {
    Row r;
    r.name = std::string(futures ? "Binance futures " : "Binance spot ") + std::to_string(levels);
    r.levels = levels;
    r.market = ex(futures ? "BNF" : "BNS");
    Gen g;
    const long n = std::min<long>(100000, levelBudget / levels);
    int64_t id = 1000;
    for (long f = 0; f < n; ++f) {
        std::string s = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000000,)";
        if (futures) s += R"("T":1700000000000,)";
        s += R"("s":"BTCUSDT","U":)" + std::to_string(id + 1) + R"(,"u":)" + std::to_string(id + 5);
        if (futures) s += R"(,"pu":)" + std::to_string(id);
        id += 5;
        s += R"(,"b":)";
        g.side(s, (levels + 1) / 2, true, "");
        s += R"(,"a":)";
        g.side(s, levels / 2, false, "");
        s += "}}";
        r.frames.push_back(std::move(s));
    }
    auto proto = std::make_shared<std::unique_ptr<BinanceProto>>();
    const Exch market = r.market;
    r.seed = [proto, market](Market& m) {
        *proto = std::make_unique<BinanceProto>(market);
        const std::string prime = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000000,)"
                                  R"("s":"BTCUSDT","U":1000,"u":1000,"pu":999,"b":[],"a":[]}})";
        std::vector<std::string> replies;
        (*proto)->onMessage(0, prime.data(), prime.size(), m, replies);
        if (!(*proto)->applySnapshot(seedBody, m)) std::printf("seed refused\n");
    };
    r.own = [proto](const std::string& f, Market& m) {
        std::vector<std::string> replies;
        return (*proto)->onMessage(0, f.data(), f.size(), m, replies);
    };
    r.ref = [](simdjson::ondemand::document& doc, Market& m) {
        auto d = doc["data"];
        const int64_t first = d["U"].get_int64();
        const int64_t last = d["u"].get_int64();
        (void)first;
        (void)last;
        std::lock_guard lk(m.mu);
        refSide(d["b"], m.bids);
        refSide(d["a"], m.asks);
        m.uncross();
        ++m.version;
    };
    return r;
}

Row okxRow(int levels) {
    Row r;
    r.name = "OKX swap " + std::to_string(levels);
    r.levels = levels;
    r.market = ex("OKF");
    r.symbol = "BTC-USDT-SWAP";
    Gen g;
    const long n = std::min<long>(100000, levelBudget / levels);
    int64_t seq = 1000;
    // Each frame carries the checksum of the book it leaves, as the exchange
    // sends it, so that the timed path checks every one.
    const std::string seedAsks = R"([["51000.0","1","0","1"]])", seedBids = R"([["49000.0","1","0","1"]])";
    OkxBookText book;
    struct {
        std::map<double, double, std::greater<double>> bids;
        std::map<double, double> asks;
    } prices;
    const auto put = [&](const std::string& side, bool bid) {
        book.apply(side, bid);
        scanLevels(side.data(), side.size(), [&](double p, double q) {
            if (bid)
                setLevel(prices.bids, p, q);
            else
                setLevel(prices.asks, p, q);
        });
    };
    put(seedAsks, false);
    put(seedBids, true);
    const int32_t seedSum = book.checksum(prices.bids, prices.asks).value_or(0);
    for (long f = 0; f < n; ++f) {
        std::string asks, bids;
        g.side(asks, levels / 2, false, R"(,"0","2")");
        g.side(bids, (levels + 1) / 2, true, R"(,"0","2")");
        put(asks, false);
        put(bids, true);
        std::string s = R"({"arg":{"channel":"books","instId":"BTC-USDT-SWAP"},"action":"update","data":[{"asks":)";
        s += asks;
        s += R"(,"bids":)";
        s += bids;
        const int32_t sum = book.checksum(prices.bids, prices.asks).value_or(0);
        s += R"(,"ts":"1700000000000","checksum":)" + std::to_string(sum) + R"(,"seqId":)" + std::to_string(seq + 3) +
             R"(,"prevSeqId":)" + std::to_string(seq) + "}]}";
        seq += 3;
        r.frames.push_back(std::move(s));
    }
    auto proto = std::make_shared<std::unique_ptr<OkxProto>>();
    const Exch market = r.market;
    r.seed = [proto, market, seedAsks, seedBids, seedSum](Market& m) {
        *proto = std::make_unique<OkxProto>(market);
        const std::string snap =
            R"({"arg":{"channel":"books","instId":"BTC-USDT-SWAP"},"action":"snapshot","data":[{"asks":)" + seedAsks +
            R"(,"bids":)" + seedBids + R"(,"ts":"1700000000000","checksum":)" + std::to_string(seedSum) +
            R"(,"seqId":1000,"prevSeqId":-1}]})";
        std::vector<std::string> replies;
        if (!(*proto)->onMessage(0, snap.data(), snap.size(), m, replies)) std::printf("seed refused\n");
    };
    r.own = [proto](const std::string& f, Market& m) {
        std::vector<std::string> replies;
        return (*proto)->onMessage(0, f.data(), f.size(), m, replies);
    };
    r.ref = [](simdjson::ondemand::document& doc, Market& m) {
        auto d = doc["data"].at(0);
        std::lock_guard lk(m.mu);
        refSide(d["asks"], m.asks);
        refSide(d["bids"], m.bids);
        (void)int64_t(d["seqId"].get_int64());
        m.uncross();
        ++m.version;
    };
    return r;
}

Row kucoinRow(int levels) {
    Row r;
    r.name = "KuCoin spot " + std::to_string(levels);
    r.levels = levels;
    r.market = ex("KCS");
    r.symbol = "BTC-USDT";
    Gen g;
    const long n = std::min<long>(100000, levelBudget / levels);
    int64_t seq = 1000;
    for (long f = 0; f < n; ++f) {
        const int64_t start = seq + 1;
        std::string s = R"({"topic":"/market/level2:BTC-USDT","type":"message","subject":"trade.l2update",)"
                        R"("data":{"changes":{"asks":)";
        // One level per message, as the exchange's stream sends them: on
        // either side in turn.
        const int askCount = levels == 1 ? static_cast<int>(f % 2) : levels / 2;
        g.numberedSide(s, askCount, false, seq);
        s += R"(,"bids":)";
        g.numberedSide(s, levels - askCount, true, seq);
        s += R"(},"sequenceEnd":)" + std::to_string(seq) + R"(,"sequenceStart":)" + std::to_string(start) +
             R"(,"symbol":"BTC-USDT","time":1700000000000}})";
        r.frames.push_back(std::move(s));
    }
    auto proto = std::make_shared<std::unique_ptr<KucoinProto>>();
    const Exch market = r.market;
    r.seed = [proto, market](Market& m) {
        *proto = std::make_unique<KucoinProto>(market, true);
        const std::string snap = R"({"code":"200000","data":{"time":1700000000000,"sequence":"1000",)"
                                 R"("bids":[["49000.0","1.000"]],"asks":[["51000.0","1.000"]]}})";
        if (!(*proto)->applySnapshot(snap, m)) std::printf("seed refused\n");
    };
    r.own = [proto](const std::string& f, Market& m) {
        std::vector<std::string> replies;
        return (*proto)->onMessage(0, f.data(), f.size(), m, replies);
    };
    r.ref = [](simdjson::ondemand::document& doc, Market& m) {
        auto d = doc["data"];
        auto changes = d["changes"];
        std::lock_guard lk(m.mu);
        for (int side = 0; side < 2; ++side) {
            for (auto level : changes[side ? "bids" : "asks"].get_array()) {
                auto it = level.get_array().begin();
                const double price = (*it).get_double_in_string();
                ++it;
                const double qty = (*it).get_double_in_string();
                ++it;
                if (int64_t((*it).get_int64_in_string()) <= 1000) continue;
                if (side) {
                    setLevel(m.bids, price, qty);
                } else {
                    setLevel(m.asks, price, qty);
                }
            }
        }
        (void)int64_t(d["sequenceEnd"].get_int64());
        m.uncross();
        ++m.version;
    };
    return r;
}

Row kucoinFutRow() {
    Row r;
    r.name = "KuCoin futures 1";
    r.levels = 1;
    r.market = ex("KCF");
    r.symbol = "XBTUSDTM";
    Gen g;
    const long n = 100000;
    int64_t seq = 1000;
    for (long f = 0; f < n; ++f) {
        ++seq;
        std::string s = R"({"topic":"/contractMarket/level2:XBTUSDTM","type":"message","subject":"level2","sn":)" +
                        std::to_string(seq) + R"(,"data":{"sequence":)" + std::to_string(seq) + R"(,"change":")" +
                        g.change() + R"(","timestamp":1700000000010}})";
        r.frames.push_back(std::move(s));
    }
    auto proto = std::make_shared<std::unique_ptr<KucoinProto>>();
    const Exch market = r.market;
    r.seed = [proto, market](Market& m) {
        *proto = std::make_unique<KucoinProto>(market, false);
        const std::string snap = R"({"code":"200000","data":{"symbol":"XBTUSDTM","sequence":1000,)"
                                 R"("bids":[[49000.0,1]],"asks":[[51000.0,1]],"ts":1700000000000000000}})";
        if (!(*proto)->applySnapshot(snap, m)) std::printf("seed refused\n");
    };
    r.own = [proto](const std::string& f, Market& m) {
        std::vector<std::string> replies;
        return (*proto)->onMessage(0, f.data(), f.size(), m, replies);
    };
    r.ref = [](simdjson::ondemand::document& doc, Market& m) {
        auto d = doc["data"];
        (void)int64_t(d["sequence"].get_int64());
        const std::string_view c = d["change"].get_string();
        const auto c1 = c.find(','), c2 = c.find(',', c1 + 1);
        double price = 0, qty = 0;
        std::from_chars(c.data(), c.data() + c1, price);
        std::from_chars(c.data() + c2 + 1, c.data() + c.size(), qty);
        std::lock_guard lk(m.mu);
        if (c.compare(c1 + 1, c2 - c1 - 1, "buy") == 0) {
            setLevel(m.bids, price, qty);
        } else {
            setLevel(m.asks, price, qty);
        }
        m.uncross();
        ++m.version;
    };
    return r;
}

Row gateRow(int levels) {
    Row r;
    r.name = "Gate futures " + std::to_string(levels);
    r.levels = levels;
    r.market = ex("GTF");
    r.symbol = "BTC_USDT";
    Gen g;
    const long n = std::min<long>(100000, levelBudget / levels);
    int64_t id = 1000;
    for (long f = 0; f < n; ++f) {
        std::string s = R"({"time":1700000000,"time_ms":1700000000123,"channel":"futures.order_book_update",)"
                        R"("event":"update","result":{"U":)" + std::to_string(id + 1) + R"(,"a":)";
        const int askCount = levels == 1 ? static_cast<int>(f % 2) : levels / 2;
        g.objectSide(s, askCount, false);
        s += R"(,"b":)";
        g.objectSide(s, levels - askCount, true);
        s += R"(,"s":"BTC_USDT","t":1700000000100,"u":)" + std::to_string(id + 4) + "}}";
        id += 4;
        r.frames.push_back(std::move(s));
    }
    auto proto = std::make_shared<std::unique_ptr<GateFutProto>>();
    const Exch market = r.market;
    r.seed = [proto, market](Market& m) {
        *proto = std::make_unique<GateFutProto>(market);
        const std::string snap = R"({"id":1000,"current":1700000000.1,"update":1700000000.1,)"
                                 R"("asks":[{"p":"51000.0","s":1}],"bids":[{"p":"49000.0","s":1}]})";
        if (!(*proto)->applySnapshot(snap, m)) std::printf("seed refused\n");
    };
    r.own = [proto](const std::string& f, Market& m) {
        std::vector<std::string> replies;
        return (*proto)->onMessage(0, f.data(), f.size(), m, replies);
    };
    r.ref = [](simdjson::ondemand::document& doc, Market& m) {
        auto res = doc["result"];
        (void)int64_t(res["U"].get_int64());
        std::lock_guard lk(m.mu);
        for (int side = 0; side < 2; ++side) {
            for (auto level : res[side ? "b" : "a"].get_array()) {
                auto o = level.get_object();
                const double price = o["p"].get_double_in_string();
                const double qty = o["s"].get_double();
                if (side) {
                    setLevel(m.bids, price, qty);
                } else {
                    setLevel(m.asks, price, qty);
                }
            }
        }
        (void)int64_t(res["u"].get_int64());
        m.uncross();
        ++m.version;
    };
    return r;
}

// Gate spot's 50-level stream: a full book, then updates inside it that
// leave its lowest bid and highest ask standing, as most frames of a busy
// pair do (each one patches the market book in place).
Row gateSpotRow(int levels) {
    Row r;
    r.name = "Gate spot " + std::to_string(levels);
    r.levels = levels;
    r.market = ex("GTS");
    r.symbol = "BTC_USDT";
    Gen g;
    const long n = std::min<long>(100000, levelBudget / levels);
    int64_t id = 1000;
    const char* head = R"({"time":1700000000,"time_ms":1700000000123,"channel":"spot.obu","event":"update","result":{"t":1700000000100,)";
    for (long f = 0; f < n; ++f) {
        std::string s = std::string(head) + R"("s":"ob.BTC_USDT.50","U":)" + std::to_string(id + 1) + R"(,"u":)" +
                        std::to_string(id + 4) + R"(,"b":)";
        id += 4;
        const int askCount = levels == 1 ? static_cast<int>(f % 2) : levels / 2;
        g.side(s, levels - askCount, true, "");
        s += R"(,"a":)";
        g.side(s, askCount, false, "");
        s += "}}";
        r.frames.push_back(std::move(s));
    }
    // The full book's edges lie beyond every price the updates name.
    r.refBids = {{49000.0, 1}};
    r.refAsks = {{51000.0, 1}};
    auto proto = std::make_shared<std::unique_ptr<GateSpotProto>>();
    const Exch market = r.market;
    const std::string full = std::string(head) +
                             R"("full":true,"s":"ob.BTC_USDT.50","u":1000,"b":[["49000.0","1"]],"a":[["51000.0","1"]]}})";
    r.seed = [proto, market, full](Market& m) {
        *proto = std::make_unique<GateSpotProto>(market);
        (*proto)->onOpen(0, m);
        std::vector<std::string> replies;
        (*proto)->onMessage(0, full.data(), full.size(), m, replies);
        if (!(*proto)->sources[0].ready) std::printf("seed refused\n");
    };
    r.own = [proto](const std::string& f, Market& m) {
        std::vector<std::string> replies;
        return (*proto)->onMessage(0, f.data(), f.size(), m, replies) && replies.empty();
    };
    r.ref = [](simdjson::ondemand::document& doc, Market& m) {
        auto res = doc["result"];
        (void)int64_t(res["U"].get_int64());
        (void)int64_t(res["u"].get_int64());
        std::lock_guard lk(m.mu);
        refSide(res["b"], m.bids);
        refSide(res["a"], m.asks);
        m.uncross();
        ++m.version;
    };
    return r;
}

// ---- recorded chains ----------------------------------------------------------
// Recorded exchange traffic, read at run time from the messages folder (the
// build's VD_EXCHANGE_MESSAGES, or --messages=<folder>): a REST book, the
// stream frames that follow it (the first ones older than the book, as
// recorded), and the book alone as a row of its own. The reference reads the
// fields the program reads: the message's kind and event time, the ids and
// the levels.

std::string messagesDir;

bool fileText(const std::string& name, std::string& out) {
    std::FILE* f = std::fopen((messagesDir + "/" + name).c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return true;
}

std::vector<std::string> fileLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// What one recorded set names: its files and how its two roads read them.
struct Recorded {
    std::string name;            // row name; the book's row adds " snapshot"
    const char* code;            // market
    const char* symbol;
    const char* bookFile;
    const char* framesFile;
    std::function<std::unique_ptr<Proto>(Exch)> makeProto;
    std::function<bool(Proto&, const std::string&, Market&)> applyBook;   // the program's road
    // The reference's book: its id, its levels into the market's maps.
    std::function<int64_t(simdjson::ondemand::document&, Market&)> refBook;
    // The reference's frame onto the maps past `last` (moved on); false on a gap.
    std::function<bool(simdjson::ondemand::document&, Market&, int64_t& last)> refFrame;
    std::function<long(simdjson::ondemand::document&)> frameLevels;
    std::function<long(simdjson::ondemand::document&)> bookLevels;
};

long countOf(simdjson::ondemand::value v) { return static_cast<long>(v.count_elements().value()); }

std::vector<Recorded> recordedSets() {
    std::vector<Recorded> sets;
    {
        Recorded r;
        r.name = "Binance spot NKNUSDT";
        r.code = "BNS";
        r.symbol = "NKNUSDT";
        r.bookFile = "BNS/depth_snapshot_NKNUSDT.json";
        r.framesFile = "BNS/depth_diffs_NKNUSDT.jsonl";
        r.makeProto = [](Exch e) { return std::make_unique<BinanceProto>(e); };
        r.applyBook = [](Proto& p, const std::string& body, Market& m) {
            return static_cast<BinanceProto&>(p).applySnapshot(body, m);
        };
        r.refBook = [](simdjson::ondemand::document& doc, Market& m) {
            const int64_t id = doc["lastUpdateId"].get_int64();
            std::lock_guard lk(m.mu);
            refSide(doc["bids"], m.bids);
            refSide(doc["asks"], m.asks);
            m.uncross();
            ++m.version;
            return id;
        };
        r.refFrame = [](simdjson::ondemand::document& doc, Market& m, int64_t& last) {
            auto d = doc["data"];
            if (std::string_view(d["e"].get_string()) != "depthUpdate") return true;
            (void)int64_t(d["E"].get_int64());
            const int64_t first = d["U"].get_int64();
            const int64_t upto = d["u"].get_int64();
            if (upto <= last) return true;
            if (first != last + 1) return false;
            std::lock_guard lk(m.mu);
            refSide(d["b"], m.bids);
            refSide(d["a"], m.asks);
            last = upto;
            m.uncross();
            ++m.version;
            return true;
        };
        r.frameLevels = [](simdjson::ondemand::document& doc) {
            auto d = doc["data"];
            return countOf(d["b"]) + countOf(d["a"]);
        };
        r.bookLevels = [](simdjson::ondemand::document& doc) { return countOf(doc["bids"]) + countOf(doc["asks"]); };
        sets.push_back(std::move(r));
    }
    {
        Recorded r;
        r.name = "KuCoin spot ANKR-BTC";
        r.code = "KCS";
        r.symbol = "ANKR-BTC";
        r.bookFile = "KCS/orderbook_level2_snapshot_ANKR-BTC.json";
        r.framesFile = "KCS/level2_updates_ANKR-BTC.jsonl";
        r.makeProto = [](Exch e) { return std::make_unique<KucoinProto>(e, true); };
        r.applyBook = [](Proto& p, const std::string& body, Market& m) {
            return static_cast<KucoinProto&>(p).applySnapshot(body, m);
        };
        r.refBook = [](simdjson::ondemand::document& doc, Market& m) {
            auto d = doc["data"];
            const int64_t id = d["sequence"].get_int64_in_string();
            std::lock_guard lk(m.mu);
            refSide(d["bids"], m.bids);
            refSide(d["asks"], m.asks);
            m.uncross();
            ++m.version;
            return id;
        };
        // The changes come before the message's kind: they wait in a
        // buffer until "subject" and "type" say it is a book change. Every
        // change carries its own sequence: one at or below the book's is
        // already in it, which also passes over the frames older than the book.
        struct Change {
            bool bid;
            double price, qty;
            int64_t seq;
        };
        auto changes = std::make_shared<std::vector<Change>>();
        r.refFrame = [changes](simdjson::ondemand::document& doc, Market& m, int64_t& last) {
            std::vector<Change>& buf = *changes;
            buf.clear();
            auto d = doc["data"];
            const int64_t first = d["sequenceStart"].get_int64();
            auto c = d["changes"];
            for (int side = 0; side < 2; ++side) {
                for (auto level : c[side ? "bids" : "asks"].get_array()) {
                    auto it = level.get_array().begin();
                    const double price = (*it).get_double_in_string();
                    ++it;
                    const double qty = (*it).get_double_in_string();
                    ++it;
                    buf.push_back({side == 1, price, qty, int64_t((*it).get_int64_in_string())});
                }
            }
            const int64_t upto = d["sequenceEnd"].get_int64();
            if (std::string_view(doc["subject"].get_string()) != "trade.l2update" ||
                std::string_view(doc["type"].get_string()) != "message")
                return true;
            if (upto <= last) return true;
            if (first > last + 1) return false;
            std::lock_guard lk(m.mu);
            for (const Change& ch : buf) {
                if (ch.seq <= last) continue;
                if (ch.bid) {
                    setLevel(m.bids, ch.price, ch.qty);
                } else {
                    setLevel(m.asks, ch.price, ch.qty);
                }
            }
            last = upto;
            m.uncross();
            ++m.version;
            return true;
        };
        r.frameLevels = [](simdjson::ondemand::document& doc) {
            auto c = doc["data"]["changes"];
            return countOf(c["asks"]) + countOf(c["bids"]);
        };
        r.bookLevels = [](simdjson::ondemand::document& doc) {
            auto d = doc["data"];
            return countOf(d["bids"]) + countOf(d["asks"]);
        };
        sets.push_back(std::move(r));
    }
    {
        Recorded r;
        r.name = "Gate futures OMG_USDT";
        r.code = "GTF";
        r.symbol = "OMG_USDT";
        r.bookFile = "GTF/order_book_snapshot_OMG_USDT.json";
        r.framesFile = "GTF/order_book_update_OMG_USDT.jsonl";
        r.makeProto = [](Exch e) { return std::make_unique<GateFutProto>(e); };
        r.applyBook = [](Proto& p, const std::string& body, Market& m) {
            return static_cast<GateFutProto&>(p).applySnapshot(body, m);
        };
        // Levels {"s": contracts, "p": price text}, each member read where
        // the exchange writes it; the book's id follows its sides.
        const auto objectSide = [](simdjson::ondemand::value side, auto& book, double mult, bool sizeFirst) {
            for (auto level : side.get_array()) {
                auto o = level.get_object();
                double price = 0, qty = 0;
                if (sizeFirst) {
                    qty = o["s"].get_double();
                    price = o["p"].get_double_in_string();
                } else {
                    price = o["p"].get_double_in_string();
                    qty = o["s"].get_double();
                }
                setLevel(book, price, qty * mult);
            }
        };
        r.refBook = [objectSide](simdjson::ondemand::document& doc, Market& m) {
            std::lock_guard lk(m.mu);
            const double mult = m.info.multiplier;
            objectSide(doc["asks"], m.asks, mult, true);
            objectSide(doc["bids"], m.bids, mult, true);
            const int64_t id = doc["id"].get_int64();
            m.uncross();
            ++m.version;
            return id;
        };
        r.refFrame = [objectSide](simdjson::ondemand::document& doc, Market& m, int64_t& last) {
            (void)int64_t(doc["time_ms"].get_int64());
            if (std::string_view(doc["channel"].get_string()) != "futures.order_book_update" ||
                std::string_view(doc["event"].get_string()) != "update")
                return true;
            auto res = doc["result"];
            const int64_t first = res["U"].get_int64();
            if (first > last + 1) return false;
            // Only a frame that may end at or before the book needs its last
            // id before its levels.
            if (first <= last && int64_t(res["u"].get_int64()) <= last) return true;
            std::lock_guard lk(m.mu);
            const double mult = m.info.multiplier;
            objectSide(res["a"], m.asks, mult, false);
            objectSide(res["b"], m.bids, mult, false);
            last = res["u"].get_int64();
            m.uncross();
            ++m.version;
            return true;
        };
        r.frameLevels = [](simdjson::ondemand::document& doc) {
            auto res = doc["result"];
            return countOf(res["a"]) + countOf(res["b"]);
        };
        r.bookLevels = [](simdjson::ondemand::document& doc) { return countOf(doc["asks"]) + countOf(doc["bids"]); };
        sets.push_back(std::move(r));
    }
    return sets;
}

// The recorded chain (`book` false: the frames onto the seeded book) or its
// REST book alone; a row without frames when the files are missing.
Row recordedRow(const Recorded& rec, bool book) {
    Row r;
    r.name = rec.name + (book ? " snapshot" : "");
    r.market = ex(rec.code);
    r.symbol = rec.symbol;
    r.exactSeed = true;
    std::string bookText, framesText;
    if (!fileText(rec.bookFile, bookText) || (!book && !fileText(rec.framesFile, framesText))) {
        std::printf("%s: no recorded files in \"%s\" (--messages=<folder>)\n", r.name.c_str(), messagesDir.c_str());
        return r;
    }
    simdjson::ondemand::parser parser;
    const simdjson::padded_string paddedBook(bookText);
    long levels = 0;
    if (book) {
        r.frames = {bookText};
        simdjson::ondemand::document doc = parser.iterate(paddedBook);
        levels = rec.bookLevels(doc);
    } else {
        r.frames = fileLines(framesText);
        for (const std::string& f : r.frames) {
            const simdjson::padded_string padded(f);
            simdjson::ondemand::document doc = parser.iterate(padded);
            levels += rec.frameLevels(doc);
        }
    }
    // Each pass a fresh protocol; the chain's seeded by the program's own
    // road, outside the timed part.
    auto proto = std::make_shared<std::unique_ptr<Proto>>();
    const Exch market = r.market;
    const auto makeProto = rec.makeProto;
    const auto applyBook = rec.applyBook;
    if (book) {
        r.seed = [proto, market, makeProto](Market&) { *proto = makeProto(market); };
        r.own = [proto, applyBook](const std::string& f, Market& m) { return applyBook(**proto, f, m); };
        const auto refBook = rec.refBook;
        r.ref = [refBook](simdjson::ondemand::document& doc, Market& m) { (void)refBook(doc, m); };
    } else {
        r.seed = [proto, market, makeProto, applyBook, bookText](Market& m) {
            *proto = makeProto(market);
            if (!applyBook(**proto, bookText, m)) std::printf("seed refused\n");
        };
        r.own = [proto](const std::string& f, Market& m) {
            std::vector<std::string> replies;
            return (*proto)->onMessage(0, f.data(), f.size(), m, replies);
        };
        // The reference starts from the book the reference reads, at its id.
        auto seedBook = newMarket(market, rec.symbol);
        simdjson::ondemand::document doc = parser.iterate(paddedBook);
        const int64_t bookId = rec.refBook(doc, *seedBook);
        r.refBids.assign(seedBook->bids.begin(), seedBook->bids.end());
        r.refAsks.assign(seedBook->asks.begin(), seedBook->asks.end());
        auto last = std::make_shared<int64_t>(bookId);
        auto gaps = std::make_shared<long>(0);
        r.refStart = [last, bookId] { *last = bookId; };
        const auto refFrame = rec.refFrame;
        r.ref = [refFrame, last, gaps](simdjson::ondemand::document& d, Market& m) {
            if (!refFrame(d, m, *last) && (*gaps)++ == 0) std::printf("reference: a gap in the chain\n");
        };
    }
    r.levelCount = levels;
    r.passes = static_cast<int>(std::max<long>(1, levelBudget / std::max<long>(1, levels)));
    return r;
}

// The CPU time of this thread, ns: on a shared machine the time the other
// loads take the core away does not count against either road.
double cpuNs() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) return ts.tv_sec * 1e9 + ts.tv_nsec;
#endif
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
    double ns = 0;
    bool ok = true;
    std::unique_ptr<Market> book;
};

Timing runOwn(Row& r) {
    Timing t;
    for (int pass = 0; pass < r.passes; ++pass) {
        t.book = newMarket(r.market, r.symbol);
        r.seed(*t.book);
        const double t0 = cpuNs();
        for (const std::string& f : r.frames) t.ok = r.own(f, *t.book) && t.ok;
        t.ns += cpuNs() - t0;
    }
    return t;
}

Timing runRef(Row& r, const std::vector<simdjson::padded_string>& padded) {
    Timing t;
    simdjson::ondemand::parser parser;
    for (int pass = 0; pass < r.passes; ++pass) {
        t.book = newMarket(r.market, r.symbol);
        {
            std::lock_guard lk(t.book->mu);
            if (r.refBids.empty() && r.refAsks.empty() && !r.exactSeed) {
                t.book->bids[49000.0] = 1;
                t.book->asks[51000.0] = 1;
            }
            for (const auto& [p, q] : r.refBids) t.book->bids[p] = q;
            for (const auto& [p, q] : r.refAsks) t.book->asks[p] = q;
        }
        if (r.refStart) r.refStart();
        const double t0 = cpuNs();
        for (const simdjson::padded_string& f : padded) {
            simdjson::ondemand::document doc = parser.iterate(f);
            r.ref(doc, *t.book);
        }
        t.ns += cpuNs() - t0;
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument that is not an option keeps only the rows whose
    // name starts with it, or the one it names whole (the test command
    // passes the benchmark options).
    std::string only;
#ifdef VD_EXCHANGE_MESSAGES
    messagesDir = VD_EXCHANGE_MESSAGES;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--messages=", 0) == 0) {
            messagesDir = a.substr(11);
        } else if (a.rfind("--", 0) != 0 && only.empty()) {
            only = a;
        }
    }
    // Each row's frames are made only when it runs: a filtered run does not
    // wait for the others, and one row's frames are in memory at a time.
    struct Maker {
        std::string name;
        std::function<Row()> make;
    };
    std::vector<Maker> makers;
    for (int levels : {5, 20, 150})
        makers.push_back({"Binance futures " + std::to_string(levels), [levels] { return binanceRow(true, levels); }});
    for (int levels : {5, 20, 150})
        makers.push_back({"Binance spot " + std::to_string(levels), [levels] { return binanceRow(false, levels); }});
    for (int levels : {5, 20, 150})
        makers.push_back({"OKX swap " + std::to_string(levels), [levels] { return okxRow(levels); }});
    for (int levels : {1, 5, 20, 150})
        makers.push_back({"KuCoin spot " + std::to_string(levels), [levels] { return kucoinRow(levels); }});
    makers.push_back({"KuCoin futures 1", [] { return kucoinFutRow(); }});
    for (int levels : {1, 5, 20, 150})
        makers.push_back({"Gate futures " + std::to_string(levels), [levels] { return gateRow(levels); }});
    for (int levels : {1, 5, 20, 150})
        makers.push_back({"Gate spot " + std::to_string(levels), [levels] { return gateSpotRow(levels); }});
    for (const Recorded& rec : recordedSets()) {
        makers.push_back({rec.name, [rec] { return recordedRow(rec, false); }});
        makers.push_back({rec.name + " snapshot", [rec] { return recordedRow(rec, true); }});
    }
    // A filter that names a row whole keeps that row alone ("KuCoin spot 1").
    bool exact = false;
    for (const Maker& mk : makers) exact = exact || mk.name == only;
    std::printf("%-32s %12s %12s %8s\n", "row (levels/frame, or recorded)", "own ns/lvl", "ref ns/lvl", "ratio");
    int differ = 0;
    for (const Maker& mk : makers) {
        if (mk.name.compare(0, only.size(), only) != 0 || (exact && mk.name != only)) continue;
        Row r = mk.make();
        if (r.frames.empty()) continue;
        std::vector<simdjson::padded_string> padded;
        padded.reserve(r.frames.size());
        for (const std::string& f : r.frames) padded.emplace_back(f);
        runOwn(r);   // warm the allocator and the caches
        runRef(r, padded);
        // Alternate passes, the fastest of each: the machine's other load
        // then weighs on both roads alike.
        Timing own = runOwn(r);
        Timing ref = runRef(r, padded);
        for (int pass = 1; pass < 3; ++pass) {
            Timing o = runOwn(r);
            Timing f = runRef(r, padded);
            if (o.ns < own.ns) own = std::move(o);
            if (f.ns < ref.ns) ref = std::move(f);
        }
        const double levels = static_cast<double>(r.passes) *
                              (r.levelCount > 0 ? static_cast<double>(r.levelCount)
                                                : static_cast<double>(r.frames.size()) * r.levels);
        const bool same = own.ok && own.book->bids == ref.book->bids && own.book->asks == ref.book->asks;
        if (!same) ++differ;
        std::printf("%-32s %12.1f %12.1f %7.2fx%s\n", r.name.c_str(), own.ns / levels, ref.ns / levels,
                    own.ns / ref.ns, same ? "" : "  (books differ)");
    }
    std::printf("reference: simdjson On-Demand, the same std::map books; ratio = own / reference\n");
    if (differ) std::printf("%d row(s) ended with books that differ between the two roads\n", differ);
    return 0;
}
