#include "marketdata/bybit_proto.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_side.h"
#include "marketdata/stream_lag.h"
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

// The first level of a side; none for an empty side. False when a level
// does not read.
bool firstLevel(const J& side, std::optional<BookLevel>& out) {
    std::vector<BookLevel> levels;
    if (!readLevels(side, 1, levels)) return false;
    if (!levels.empty()) out = levels.front();
    return true;
}

constexpr char whyGap[] = "разрыв в номерах обновлений стакана — пересинхронизация";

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
    if (startsWith(topic, "orderbook.") || startsWith(topic, "publicTrade.")) {
        const int64_t ts = frame.get("ts").int64(0);
        noteFrameTime(market, m, ts > 0 ? ts : frame.get("cts").int64(0), topic[0] == 'o');
    }
    if (startsWith(topic, "orderbook.1.")) {
        std::optional<BookLevel> bid, ask;
        const bool bidOk = firstLevel(d.get("b"), bid);
        if (!firstLevel(d.get("a"), ask) || !bidOk) {
            if (lastUpdateId < 0) return true;
            lastUpdateId = -1;
            log_.bad(m, protoWhyLevel);
            return false;
        }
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
        const bool fresh = u == 1 || frame.get("type").str() == "snapshot";
        if (!fresh && lastUpdateId < 0) return true;   // waiting for the snapshot
        std::vector<BookLevel> bids, asks;
        const bool bidsOk = readLevels(d.get("b"), 1, bids);
        if (!readLevels(d.get("a"), 1, asks) || !bidsOk) {
            lastUpdateId = -1;
            log_.bad(m, protoWhyLevel);
            return false;
        }
        // The exchange numbers the deltas one by one ("u" 1 is its restart
        // snapshot): a delta lost, repeated or out of order leaves sizes
        // wrong until a new snapshot, so the book is loaded again.
        if (!fresh && u != lastUpdateId + 1) {
            lastUpdateId = -1;
            log_.bad(m, whyGap);
            return false;
        }
        std::lock_guard lk(m.mu);
        if (fresh) {
            m.bids.clear();
            m.asks.clear();
        }
        lastUpdateId = u;
        for (const auto& [price, qty] : bids) setLevel(m.bids, price, qty);
        for (const auto& [price, qty] : asks) setLevel(m.asks, price, qty);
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
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;
}
