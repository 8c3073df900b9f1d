#include "marketdata/bybit_proto.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_side.h"
#include "net/hosts.h"

namespace {

std::string subscribeText(const std::string& topic) {
    return "{\"op\":\"subscribe\",\"args\":[" + jsonQuote(topic) + "]}";
}

std::string bookTopic(int32_t depth, const std::string& symbol) {
    return "orderbook." + std::to_string(depth) + "." + symbol;
}

Exch marketOfCode(const char* code) {
    Exch e = -1;
    parseMarket(code, e);
    return e;
}

std::string symbolOf(Market& m) {
    std::lock_guard lk(m.mu);
    return m.info.symbol;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The first level of a side; none for an empty or unreadable side.
std::optional<BookLevel> firstLevel(const J& side) {
    std::optional<BookLevel> out;
    if (side.kind == J::rawKind) {
        side.levels([&out](double price, double qty) {
            if (!out) out = BookLevel{price, qty};
        });
    } else if (side.kind == J::arrKind && side.size() > 0) {
        const J& e = side.at(0);
        out = BookLevel{e.at(0).num(NAN), e.at(1).num(NAN)};
    }
    return out;
}

// The best price moved to `best`: every level in front of it is gone.
template <class Side>
void putBest(const BookLevel& best, Side& side) {
    const auto [price, qty] = best;
    if (!(price == price)) return;
    side.erase(side.begin(), side.lower_bound(price));
    // A zero quantity would otherwise become a level of size 0.
    if (qty > 0) {
        side[price] = qty;
    } else {
        side.erase(price);
    }
}

}  // namespace

BybitProto::BybitProto(bool spot)
    : spot(spot), market(marketOfCode(spot ? "BYS" : "BYF")), depth(spot ? spotDepth : futuresDepth) {}

BybitProto::~BybitProto() = default;

std::vector<SockSpec> BybitProto::sockSpecs(Market& m) {
    const std::string sym = symbolOf(m);
    SockSpec sockSpec;
    sockSpec.host = exchangeHost(market, HostRole::PublicStream);
    sockSpec.port = exchangePort(market, HostRole::PublicStream);
    sockSpec.path = spot ? "/v5/public/spot" : "/v5/public/linear";
    sockSpec.subscribe = {subscribeText(bookTopic(depth, sym)), subscribeText("orderbook.1." + sym),
                      subscribeText("publicTrade." + sym)};
    sockSpec.pingText = "{\"op\":\"ping\"}";
    sockSpec.pingMs = pingEveryMs;
    return {sockSpec};
}

void BybitProto::onOpen(int, Market&) {
    lastUpdateId = -1;
    fastBid = fastAsk = NAN;
}

bool BybitProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>& replies) {
    const J frame = J::parseBook(data, len);
    if (frame.get("op").str() == "subscribe") {
        // Answers are not matched to their texts: any refusal lowers the depth.
        if (!frame.get("success").truthy() && depth > smallestDepth) {
            depth = depth == futuresDepth ? spotDepth : smallestDepth;
            replies.push_back(subscribeText(bookTopic(depth, symbolOf(m))));
        }
        return true;
    }
    const std::string topic = frame.get("topic").str();
    const J& d = frame.get("data");
    if (startsWith(topic, "orderbook.1.")) {
        const std::optional<BookLevel> bid = firstLevel(d.get("b"));
        const std::optional<BookLevel> ask = firstLevel(d.get("a"));
        std::lock_guard lk(m.mu);
        if (lastUpdateId < 0) return true;
        if (bid) putBest(*bid, m.bids);
        if (ask) putBest(*ask, m.asks);
        // Each frame is a whole top: a side it leaves out is not its to vouch for.
        fastBid = bid ? bid->first : NAN;
        fastAsk = ask ? ask->first : NAN;
        m.uncross({fastBid, fastAsk});
        ++m.version;
        return true;
    }
    if (startsWith(topic, "orderbook.")) {
        const int64_t u = d.get("u").int64(0);
        std::lock_guard lk(m.mu);
        if (u == 1 || frame.get("type").str() == "snapshot") {
            m.bids.clear();
            m.asks.clear();
        } else if (lastUpdateId < 0) {
            return true;
        }
        lastUpdateId = u;
        putLevels(d.get("b"), 1, m.bids);
        putLevels(d.get("a"), 1, m.asks);
        m.uncross({fastBid, fastAsk});
        ++m.version;
        return true;
    }
    if (startsWith(topic, "publicTrade.")) {
        std::vector<Trade> batch;
        batch.reserve(d.items.size());
        for (const J& e : d.items) {   // none when "data" is not an array
            Trade t;
            t.price = e.get("p").num(NAN);
            t.qty = e.get("v").num(NAN);
            t.buy = e.get("S").str() == "Buy";
            t.timeMs = e.get("T").int64(0);
            batch.push_back(t);
        }
        if (!batch.empty()) m.addTrades(std::move(batch));
    }
    return true;
}
