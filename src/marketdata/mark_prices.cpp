#include "marketdata/mark_prices.h"

#include <chrono>
#include <cmath>
#include <map>

#include "core/json.h"
#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/feed_clock.h"
#include "marketdata/tickers.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/http.h"

namespace {

constexpr const char* hyperInfoPath = "/info";
constexpr int64_t hourMs = 3600000;

Exch hyperFutures() {
    static const Exch m = [] {
        Exch e = -1;
        parseMarket("HLF", e);
        return e;
    }();
    return m;
}

// Walks the universe of a "metaAndAssetCtxs" reply with its contexts, by index.
template <class F>
void eachAssetCtx(const ProtoPost& post, F&& f) {
    const J reply = J::parse(
        post(exchangeHost(hyperFutures(), HostRole::Rest), hyperInfoPath, R"({"type":"metaAndAssetCtxs"})"));
    const J& universe = reply.at(0).get("universe");
    const J& contexts = reply.at(1);
    const std::size_t n = std::min(universe.size(), contexts.size());
    for (std::size_t i = 0; i < n; ++i) f(universe.at(i).get("name").str(), contexts.at(i));
}

double positive(double v) { return v > 0 ? v : NAN; }

struct Asked {
    std::string path;
    bool ok = false;
};

// path + S + suffix, with S split at ":" for product-type symbols.
Asked symbolPath(const MarkNet& net, const char* path, const char* suffix, const std::string& symbol) {
    if (net.symbol != MarkSymbol::ProductType) return {path + symbol + suffix, true};
    const std::size_t colon = symbol.find(':');
    if (colon == std::string::npos) return {};
    return {path + symbol.substr(colon + 1) + suffix + symbol.substr(0, colon), true};
}

int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HyperTable hlMarkTable(const ProtoPost& post) {
    HyperTable t;
    eachAssetCtx(post, [&](const std::string& coin, const J& ctx) {
        const double px = ctx.get("markPx").num(0);
        if (px > 0) t[coin] = px;
    });
    return t;
}

HyperTable hlFundTable(const ProtoPost& post) {
    HyperTable t;
    eachAssetCtx(post, [&](const std::string& coin, const J& ctx) {
        double rate = NAN;
        if (ctx.get("funding").readDouble(rate).ok && std::isfinite(rate)) t[coin] = rate;
    });
    return t;
}

std::unordered_map<std::string, double> loadMarkPrices(Exch market, const ProtoGet& get) {
    std::unordered_map<std::string, double> out;
    const MarkNet* net = markNet(market);
    if (!net || !*net->bulkPath) return out;
    const J reply = J::parse(get(exchangeHost(market, HostRole::Rest), net->bulkPath));
    const J& rows = replyValue(reply, net->bulkRows);
    if (rows.kind != J::arrKind) return out;
    for (const J& row : rows.items) {
        std::string symbol = replyValue(row, net->bulkSymbol).str();
        const double px = replyValue(row, net->bulkMark).num(NAN);
        if (!symbol.empty() && px > 0) out[std::move(symbol)] = px;
    }
    return out;
}

double loadMarkPrice(const SymbolInfo& info, const ProtoGet& get, const HyperTable& hlMarks) {
    const MarkNet* net = markNet(info.market);
    if (!net) return NAN;
    if (net->symbol == MarkSymbol::HyperTable) {
        const auto it = hlMarks.find(info.symbol);
        return it == hlMarks.end() ? NAN : it->second;
    }
    if (!*net->markPath) return NAN;
    const Asked a = symbolPath(*net, net->markPath, net->markSuffix, info.symbol);
    if (!a.ok) return NAN;
    const J reply = J::parse(get(exchangeHost(info.market, HostRole::Rest), a.path));
    return positive(replyValue(reply, net->markValue).num(NAN));
}

bool loadFunding(const SymbolInfo& info, const ProtoGet& get, const HyperTable& hlFunds, double& rate,
                 int64_t& next) {
    rate = NAN;
    next = 0;
    const MarkNet* net = markNet(info.market);
    if (!net) return false;
    if (net->symbol == MarkSymbol::HyperTable) {
        const auto it = hlFunds.find(info.symbol);
        if (it == hlFunds.end()) return false;
        rate = it->second;
        next = wallMs() / hourMs * hourMs + hourMs;   // Hyperliquid pays every whole hour
        return std::isfinite(rate);
    }
    if (!*net->fundPath) return false;
    const Asked a = symbolPath(*net, net->fundPath, net->fundSuffix, info.symbol);
    if (!a.ok) return false;
    const J reply = J::parse(get(exchangeHost(info.market, HostRole::Rest), a.path));
    rate = replyValue(reply, net->fundRate).num(NAN);
    next = replyValue(reply, net->fundNext).int64(0) * net->fundNextMsPer;
    return std::isfinite(rate);
}

MarkList& markList() {
    static MarkList list;
    return list;
}

void markPass(MarkLoopState& loop) {
    std::vector<std::shared_ptr<Market>> copy;
    {
        MarkList& list = markList();
        std::lock_guard lock(list.mu);
        copy = list.markets;
    }
    if (copy.empty()) return;
    const uint64_t n = ++loop.pass;
    const bool hyperPass = (n - 1) % markHyperEvery == 0;
    const Exch hlf = hyperFutures();
    bool hyper = false;
    // The feed starter may refresh a record's instrument row meanwhile: read it under the market's mutex.
    std::vector<SymbolInfo> infos(copy.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
        std::lock_guard lock(copy[i]->mu);
        infos[i] = copy[i]->info;
    }
    std::map<Exch, int> perExch;
    for (const SymbolInfo& info : infos) {
        if (info.market == hlf) hyper = true;
        ++perExch[info.market];
    }

    HyperTable marks;
    if (hyperPass && hyper) {
        try {
            marks = hlMarkTable(loop.post);
        } catch (...) {
            marks.clear();
        }
    }

    // Odd passes leave crowded exchanges alone; even ones ask them in bulk.
    std::map<Exch, std::unordered_map<std::string, double>> bulk;
    for (const auto& [market, count] : perExch) {
        if (count < markBulkFrom) continue;
        if (n % 2 == 1) {
            bulk[market];
            continue;
        }
        try {
            bulk[market] = loadMarkPrices(market, loop.get);
        } catch (...) {
        }
    }

    for (std::size_t i = 0; i < copy.size(); ++i) {
        const SymbolInfo& info = infos[i];
        if (info.market == hlf && !hyperPass) continue;
        const auto b = bulk.find(info.market);
        if (b != bulk.end() && info.market != hlf) {
            const auto px = b->second.find(info.symbol);
            if (px != b->second.end()) {
                copy[i]->markPrice.store(px->second);
                continue;
            }
            if (n % 2 == 1) continue;
        }
        try {
            const double px = loadMarkPrice(info, loop.get, marks);
            if (px > 0) copy[i]->markPrice.store(px);
        } catch (...) {
        }
    }

    if (n % markFundEvery == 1) {
        HyperTable funds;
        if (hyper) {
            try {
                funds = hlFundTable(loop.post);
            } catch (...) {
                funds.clear();
            }
        }
        for (std::size_t i = 0; i < copy.size(); ++i) {
            try {
                double rate = NAN;
                int64_t next = 0;
                if (loadFunding(infos[i], loop.get, funds, rate, next)) {
                    copy[i]->fundingRate.store(rate);
                    copy[i]->nextFundingMs.store(next);
                }
            } catch (...) {
            }
        }
    }
}

void markLoopUntil(MarkLoopState loop, const std::function<bool(int64_t ms)>& pause) {
    runGuarded("mark loop", [&] {
        if (!loop.get) loop.get = [](const std::string& host, const std::string& path) { return winGet(host, path); };
        if (!loop.post)
            loop.post = [](const std::string& host, const std::string& path, const std::string& body) {
                return winPost(host, path, body);
            };
        do markPass(loop);
        while (pause(markPauseMs));
    });
}

void markLoop() {
    markLoopUntil({}, [](int64_t ms) {
        feedSleepMs(ms);
        return true;
    });
}
