// Test kit of the instrument fetchers: canned replies behind a fake GET and
// POST, row expectations, and the check that every request of a fetch
// matters. Included by tests only.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "marketdata/fetch_tools.h"
#include "marketdata/instrument_fetchers.h"
#include "net/hosts.h"

// GET replies by path with query (a key ending in "=" matches every path
// that starts with it); POST replies by body. A missing reply is a failed
// request: the empty body.
using Replies = std::map<std::string, std::string>;

struct FakeRest {
    Replies replies;
    std::vector<std::string> hosts;  // host of every request, in order
    std::vector<std::string> asked;  // path (GET) or body (POST) of every request

    std::string answer(const std::string& key) const {
        if (auto it = replies.find(key); it != replies.end()) return it->second;
        for (const auto& [k, body] : replies)
            if (!k.empty() && k.back() == '=' && key.compare(0, k.size(), k) == 0) return body;
        return {};
    }
    ProtoGet get() {
        return [this](const std::string& host, const std::string& path) {
            hosts.push_back(host);
            asked.push_back(path);
            return answer(path);
        };
    }
    ProtoPost post() {
        return [this](const std::string& host, const std::string&, const std::string& body) {
            hosts.push_back(host);
            asked.push_back(body);
            return answer(body);
        };
    }
};

// One expected row; fields left out hold the record's defaults.
struct Want {
    std::string symbol;
    std::string base;
    std::string quote;
    double tick = 0.01;
    double step = 0.001;
    double minValue = 5.0;
    double last = 0;
    double vol = 0;
    double chg = NAN;
    double mult = 1.0;
    double minQty = 0;
    bool st = false;
    bool sig = false;
    int maxDec = 6;
    std::string tag;
};

inline void expectNear(double got, double want, const char* what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " = " << got;
    } else {
        EXPECT_NEAR(got, want, std::abs(want) * 1e-12 + 1e-15) << what;
    }
}

// The fetch succeeded with exactly these rows (found by symbol) of `market`.
inline void expectRows(const ListFetch& got, Exch market, const std::vector<Want>& want) {
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.rows.size(), want.size());
    for (const Want& w : want) {
        SCOPED_TRACE(w.symbol);
        const SymbolInfo* s = nullptr;
        for (const SymbolInfo& r : got.rows)
            if (r.symbol == w.symbol) s = &r;
        ASSERT_NE(s, nullptr) << "row missing";
        EXPECT_EQ(s->market, market);
        EXPECT_EQ(s->base, w.base);
        EXPECT_EQ(s->quote, w.quote);
        expectNear(s->tick, w.tick, "tick");
        expectNear(s->step, w.step, "step");
        expectNear(s->minValue, w.minValue, "minValue");
        expectNear(s->lastPrice, w.last, "last");
        expectNear(s->volume24h, w.vol, "vol24");
        expectNear(s->change24h, w.chg, "chg24");
        expectNear(s->multiplier, w.mult, "mult");
        expectNear(s->minQty, w.minQty, "minQty");
        EXPECT_EQ(s->st, w.st);
        EXPECT_EQ(s->sigDigits, w.sig);
        EXPECT_EQ(s->maxDecimals, w.maxDec);
        EXPECT_EQ(s->status, w.tag);
        EXPECT_EQ(s->replay, 0);
    }
}

inline std::vector<std::string> symbolsOf(const ListFetch& f) {
    std::vector<std::string> r;
    for (const SymbolInfo& s : f.rows) r.push_back(s.symbol);
    return r;
}

using RunFetch = std::function<ListFetch(FakeRest&)>;

inline double volumeSum(const ListFetch& f) {
    double sum = 0;
    for (const SymbolInfo& s : f.rows) sum += s.volume24h;
    return sum;
}

// Every request of a good fetch goes to `host`. Then each reply in turn is
// taken away, cut to text that does not parse, or turned into `errorBody`:
// a failed list request (a page, a pass) fails the whole fetch, while a
// failed ticker request (a key in `tickerKeys`) keeps the same rows, only
// without the 24-hour values of that ticker list.
inline void expectEveryRequestMatters(const RunFetch& run, const Replies& good, const std::string& host,
                                      const std::set<std::string>& tickerKeys, const std::string& errorBody) {
    FakeRest full{good};
    const ListFetch whole = run(full);
    ASSERT_TRUE(whole.ok);
    ASSERT_FALSE(whole.rows.empty());
    for (const std::string& h : full.hosts) EXPECT_EQ(h, host);
    EXPECT_EQ(full.asked.size(), good.size()) << "one request per canned reply";
    std::set<std::string> symbols;
    for (const SymbolInfo& s : whole.rows) symbols.insert(s.symbol);
    for (const auto& [key, body] : good) {
        for (const std::string& bad : {std::string(), body.substr(0, body.size() / 2), errorBody}) {
            SCOPED_TRACE(key + " answered by [" + bad + "]");
            FakeRest rest{good};
            rest.replies[key] = bad;
            const ListFetch f = run(rest);
            if (tickerKeys.count(key)) {
                EXPECT_TRUE(f.ok);
                std::set<std::string> got;
                for (const SymbolInfo& s : f.rows) got.insert(s.symbol);
                EXPECT_EQ(got, symbols);
                EXPECT_LT(volumeSum(f), volumeSum(whole));
            } else {
                EXPECT_FALSE(f.ok);
            }
        }
    }
}
