// The book road of each exchange: depth frames shaped like its stream, through
// its real protocol object (frame text, levels, continuity, the market's book
// sides under its mutex), against a reference road over the same frames: the
// simdjson On-Demand reader applying the same levels to the same maps. Prints
// ns per level update of both (the thread's CPU time) and the ratio own /
// reference; a benchmark, it never fails on speed.

#include "core/json.h"
#include "core/market.h"
#include "core/markets.h"
#include "marketdata/binance_proto.h"
#include "marketdata/gate_proto.h"
#include "marketdata/kucoin_proto.h"
#include "marketdata/okx_proto.h"

#include <simdjson.h>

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
    t.book = newMarket(r.market, r.symbol);
    r.seed(*t.book);
    const double t0 = cpuNs();
    for (const std::string& f : r.frames) t.ok = r.own(f, *t.book) && t.ok;
    t.ns = cpuNs() - t0;
    return t;
}

Timing runRef(Row& r, const std::vector<simdjson::padded_string>& padded) {
    Timing t;
    t.book = newMarket(r.market, r.symbol);
    {
        std::lock_guard lk(t.book->mu);
        if (r.refBids.empty() && r.refAsks.empty()) {
            t.book->bids[49000.0] = 1;
            t.book->asks[51000.0] = 1;
        }
        for (const auto& [p, q] : r.refBids) t.book->bids[p] = q;
        for (const auto& [p, q] : r.refAsks) t.book->asks[p] = q;
    }
    simdjson::ondemand::parser parser;
    const double t0 = cpuNs();
    for (const simdjson::padded_string& f : padded) {
        simdjson::ondemand::document doc = parser.iterate(f);
        r.ref(doc, *t.book);
    }
    t.ns = cpuNs() - t0;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument that is not an option keeps only the rows whose
    // name starts with it, or the one it names whole (the test command
    // passes the benchmark options).
    std::string only;
    for (int i = 1; i < argc && only.empty(); ++i)
        if (std::string(argv[i]).rfind("--", 0) != 0) only = argv[i];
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
    // A filter that names a row whole keeps that row alone ("KuCoin spot 1").
    bool exact = false;
    for (const Maker& mk : makers) exact = exact || mk.name == only;
    std::printf("%-22s %12s %12s %8s\n", "row (levels/frame)", "own ns/lvl", "ref ns/lvl", "ratio");
    int differ = 0;
    for (const Maker& mk : makers) {
        if (mk.name.compare(0, only.size(), only) != 0 || (exact && mk.name != only)) continue;
        Row r = mk.make();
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
        const double levels = static_cast<double>(r.frames.size()) * r.levels;
        const bool same = own.ok && own.book->bids == ref.book->bids && own.book->asks == ref.book->asks;
        if (!same) ++differ;
        std::printf("%-22s %12.1f %12.1f %7.2fx%s\n", r.name.c_str(), own.ns / levels, ref.ns / levels,
                    own.ns / ref.ns, same ? "" : "  (books differ)");
    }
    std::printf("reference: simdjson On-Demand, the same std::map books; ratio = own / reference\n");
    if (differ) std::printf("%d row(s) ended with books that differ between the two roads\n", differ);
    return 0;
}
