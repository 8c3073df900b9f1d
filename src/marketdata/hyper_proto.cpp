#include "marketdata/hyper_proto.h"

#include <algorithm>
#include <mutex>

#include "core/json.h"
#include "core/market.h"
#include "net/hosts.h"

namespace {

constexpr char whyNotJson[] = "кадр не JSON — пропущен";

// A level the book can hold: a finite price and a finite size above 0. A NaN
// price would break the order of the book's map.
bool usable(double price, double size) { return std::isfinite(price) && std::isfinite(size) && size > 0; }

// The ("px", "sz") pairs of one side, in the exchange's order; a size not
// above 0 is left out. Counts the elements whose price or size does not read:
// the push is then not used at all.
HyperProto::Levels levelsOf(const J& side, int& bad) {
    HyperProto::Levels out;
    out.reserve(side.items.size());
    for (const J& e : side.items) {
        const double px = e.get("px").num(NAN);
        const double sz = e.get("sz").num(NAN);
        if (usable(px, sz)) {
            out.emplace_back(px, sz);
        } else if (!std::isfinite(px) || !std::isfinite(sz)) {
            ++bad;
        }
    }
    return out;
}

// Every level of `side` better than or equal to `edge` goes; `front` leads.
template <class Better>
void overlay(HyperProto::Levels& side, const HyperProto::Levels& front, double edge, Better atOrBetter) {
    std::erase_if(side, [&](const auto& l) { return atOrBetter(l.first, edge); });
    side.insert(side.begin(), front.begin(), front.end());
}

// Sizes of one price add up; a sum past the largest double keeps the old size.
void addSize(double& at, double size) {
    const double sum = at + size;
    if (std::isfinite(sum)) at = sum;
}

}  // namespace

std::string hyperSubText(const std::string& method, const std::string& type, const std::string& coin,
                         int32_t sigFigs, bool fast) {
    // The coin is quoted like any JSON string; the exchange's names ("BTC",
    // "@107", "PURR/USDC") come out as they are.
    std::string s = "{\"method\":";
    jsonQuoteTo(s, method);
    s += ",\"subscription\":{\"type\":";
    jsonQuoteTo(s, type);
    s += ",\"coin\":";
    jsonQuoteTo(s, coin);
    if (sigFigs != 0) s += ",\"nSigFigs\":" + std::to_string(sigFigs);
    if (fast) s += ",\"fast\":true";
    s += "}}";
    return s;
}

HyperProto::HyperProto(Exch market) : market(market) {}

HyperProto::~HyperProto() = default;

std::vector<SockSpec> HyperProto::sockSpecs(Market& m) {
    const std::string coin = marketSymbol(m);
    std::vector<SockSpec> out;
    for (std::size_t i = 0; i < sigFigs.size(); ++i) {
        SockSpec s;
        s.host = exchangeHost(market, HostRole::PublicStream);
        s.port = exchangePort(market, HostRole::PublicStream);
        s.path = exchangeStreamPath(market);
        s.subscribe.push_back(hyperSubJson("l2Book", coin, sigFigs[i]));
        if (i == 0) {
            s.subscribe.push_back(hyperSubJson("trades", coin));
            s.subscribe.push_back(hyperSubJson("bbo", coin));
        }
        s.pingText = "{\"method\":\"ping\"}";
        s.pingMs = pingEveryMs;
        out.push_back(std::move(s));
    }
    return out;
}

void HyperProto::onOpen(int sock, Market& m) {
    if (sock < 0 || sock >= bookCount) return;
    std::lock_guard lk(m.mu);
    books[static_cast<std::size_t>(sock)] = Book{};
}

bool HyperProto::onMessage(int sock, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    const J frame = J::parse(data, len);
    if (frame.kind != J::objKind) {
        log_.bad(m, whyNotJson);
        return true;
    }
    const std::string channel = frame.get("channel").str();
    const J& d = frame.get("data");
    int bad = 0;
    if (channel == "l2Book") {
        const int64_t t = d.get("time").int64(0);
        Levels bids = levelsOf(d.get("levels").at(0), bad);
        Levels asks = levelsOf(d.get("levels").at(1), bad);
        if (bad > 0) {
            // Half a book would stand for the whole one; the next push replaces it.
            log_.bad(m, protoWhyLevel);
            return false;
        }
        {
            std::lock_guard lk(m.mu);
            Book& b = books[static_cast<std::size_t>(sock >= 0 && sock < bookCount ? sock : 0)];
            if (t != 0 && t < b.timeMs) return true;   // stale
            b.bids = std::move(bids);
            b.asks = std::move(asks);
            b.timeMs = t;
            b.valid = true;
            rebuild(m);
        }
    } else if (channel == "bbo") {
        const int64_t t = d.get("time").int64(0);
        const J& bid = d.get("bbo").at(0);
        const J& ask = d.get("bbo").at(1);
        const auto side = [&bad](const J& e, double& px, double& sz) {
            px = e.get("px").num(NAN);
            sz = e.get("sz").num(NAN);
            if (!usable(px, sz)) {
                if (!e.isNull() && (!std::isfinite(px) || !std::isfinite(sz))) ++bad;
                px = sz = NAN;
            }
        };
        double bidPx, bidSz, askPx, askSz;
        side(bid, bidPx, bidSz);
        side(ask, askPx, askSz);
        if (bad > 0) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        std::lock_guard lk(m.mu);
        if (t < bbo.timeMs) return true;
        bbo.bidPx = bidPx;
        bbo.bidSz = bidSz;
        bbo.askPx = askPx;
        bbo.askSz = askSz;
        bbo.timeMs = t;
        rebuild(m);
    } else if (channel == "trades") {
        std::vector<Trade> batch;
        batch.reserve(d.items.size());
        for (const J& e : d.items) {
            Trade tr;
            tr.price = e.get("px").num(NAN);
            tr.qty = e.get("sz").num(NAN);
            tr.buy = e.get("side").str() == "B";
            tr.timeMs = e.get("time").int64(0);
            batch.push_back(tr);
        }
        if (!batch.empty()) addTapeTrades(m, std::move(batch), log_);
    }
    return true;
}

void HyperProto::rebuild(Market& m) {
    const Book& full = books[0];
    const Book& fast = books[fastBook];
    if (!full.valid && !fast.valid) return;

    Levels bids = full.bids;
    Levels asks = full.asks;
    int64_t t = full.timeMs;
    const auto bidAtOrAbove = [](double p, double edge) { return p >= edge; };
    const auto askAtOrBelow = [](double p, double edge) { return p <= edge; };
    if (fast.valid && fast.timeMs >= t && !fast.bids.empty() && !fast.asks.empty()) {
        overlay(bids, fast.bids, fast.bids.back().first, bidAtOrAbove);
        overlay(asks, fast.asks, fast.asks.back().first, askAtOrBelow);
        t = fast.timeMs;
    }
    FreshTop fresh;   // the bbo runs ahead of the books: its levels win a cross
    if (t < bbo.timeMs) {
        if (!std::isnan(bbo.bidPx)) overlay(bids, {{bbo.bidPx, bbo.bidSz}}, bbo.bidPx, bidAtOrAbove);
        if (!std::isnan(bbo.askPx)) overlay(asks, {{bbo.askPx, bbo.askSz}}, bbo.askPx, askAtOrBelow);
        fresh = {bbo.bidPx, bbo.askPx};
    }

    m.bids.clear();
    m.asks.clear();
    double low = 1e300;
    double high = 0;
    for (const auto& [p, q] : bids) {
        m.bids[p] = q;
        low = std::min(low, p);
    }
    for (const auto& [p, q] : asks) {
        m.asks[p] = q;
        high = std::max(high, p);
    }
    const double mid = bids.empty() || asks.empty() ? 0 : (bids.front().first + asks.front().first) / 2;
    if (mid > 0 && std::isfinite(mid)) {
        const double magnitude = std::floor(std::log10(mid));
        for (std::size_t r = 1; r < sigFigs.size(); ++r) {
            const Book& b = books[r];
            if (!b.valid) continue;
            const double w = std::pow(10.0, magnitude - sigFigs[r] + 1);
            double newLow = low;
            double newHigh = high;
            for (const auto& [p, q] : b.bids) {
                if (p > low - w + bucketTolerance) continue;
                addSize(m.bids[p], q);
                newLow = std::min(newLow, p);
            }
            for (const auto& [p, q] : b.asks) {
                if (p < high + w - bucketTolerance) continue;
                addSize(m.asks[p], q);
                newHigh = std::max(newHigh, p);
            }
            low = newLow;
            high = newHigh;
        }
    }
    m.uncross(fresh);
    m.version.fetch_add(1);
}
