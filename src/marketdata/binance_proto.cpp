#include "marketdata/binance_proto.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/dates.h"
#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "net/clock.h"
#include "net/hosts.h"

namespace {

struct WireRow {
    const char* code;
    BinanceWire wire;
};

// Binance futures fetches its snapshot at once: its updates carry the previous
// id, so the first one after any snapshot id can be checked without buffering.
constexpr WireRow wireRows[] = {
    {"BNF", {"/fapi/v1", 1000, 0, "@depth@100ms", "@aggTrade", 1, 0, false}},
    {"BNS", {"/api/v3", 1000, 100, "@depth@100ms", "@trade", 0, 30000, true}},
    {"ASF", {"/fapi/v1", 500, 100, "@depth@100ms", "@aggTrade", 1, 0, true}},
    {"ASS", {"/api/v1", 500, 100, "@depth@100ms", "@trade", 1, 0, true}},
};

std::string symbolOf(Market& m) {
    std::lock_guard lk(m.mu);
    return m.info.symbol;
}

void noteDelay(int64_t eventMs, Exch market, Market& m, bool book) {
    if (eventMs == 0) return;
    const int64_t now = systemNowMs();
    noteStreamDelay(market, m, now - eventMs, book, now);
}

// A plain decimal id ("123", "-1"); false for anything else, which the tree
// reader then handles its own way.
bool plainId(std::string_view s, int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = s[0] == '-' ? -v : v;
    return true;
}

// The fields of a depth update read straight from the frame text.
struct DepthText {
    int64_t eventMs = 0;
    int64_t first = 0;
    int64_t last = 0;
    int64_t prev = -1;
    std::string_view bids;
    std::string_view asks;
};

// True for an ordinary, well-formed combined-stream depth update; every other
// frame (trades, events, anything odd) goes to the tree reader, which then
// answers exactly as it always did.
bool readDepthText(const char* data, std::size_t len, DepthText& out) {
    JFields frame(data, len);
    std::string_view key, value;
    bool seenData = false, type = false, e = false, first = false, last = false, prev = false, bids = false,
         asks = false;
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    while (frame.nextKey(key)) {
        if (key != "data" || seenData) {
            if (!frame.value(value)) return false;
            continue;
        }
        seenData = true;
        JFields f = frame.object();
        while (f.nextKey(key)) {
            if (!f.value(value)) return false;
            if (key.size() > 2) continue;
            if (key == "e") {
                if (once(type) && value != "\"depthUpdate\"") return false;
            } else if (key == "E") {
                if (once(e) && !plainId(value, out.eventMs)) return false;
            } else if (key == "U") {
                if (once(first) && !plainId(value, out.first)) return false;
            } else if (key == "u") {
                if (once(last) && !plainId(value, out.last)) return false;
            } else if (key == "pu") {
                if (once(prev) && !plainId(value, out.prev)) return false;
            } else if (key == "b") {
                if (once(bids)) out.bids = value;
            } else if (key == "a") {
                if (once(asks)) out.asks = value;
            }
        }
        if (!frame.resume(f)) return false;
    }
    return frame.whole() && type && e && first && last && bids && asks && out.bids[0] == '[' && out.asks[0] == '[';
}

}  // namespace

const BinanceWire* binanceWire(Exch market) {
    if (market < 0 || market >= marketCount) return nullptr;
    for (const WireRow& r : wireRows)
        if (std::strcmp(r.code, marketTable[market].code) == 0) return &r.wire;
    return nullptr;
}

BinanceProto::BinanceProto(Exch market) : market(market), wire_(*binanceWire(market)) {
    mode = wire_.mode;
    refreshPeriodMs = wire_.refreshMs;
}

BinanceProto::~BinanceProto() = default;

std::vector<SockSpec> BinanceProto::sockSpecs(Market& m) {
    std::string s = symbolOf(m);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SockSpec sockSpec;
    sockSpec.host = exchangeHost(market, HostRole::PublicStream);
    sockSpec.port = exchangePort(market, HostRole::PublicStream);
    sockSpec.path = "/stream?streams=" + s + wire_.depthStream + "/" + s + wire_.tradeStream;
    return {sockSpec};
}

SnapReq BinanceProto::depthReq(Market& m, int32_t limit) const {
    return {exchangeHost(market, HostRole::PublicRest),
            std::string(wire_.restPrefix) + "/depth?symbol=" + symbolOf(m) + "&limit=" + std::to_string(limit)};
}

SnapReq BinanceProto::snapshotUrl(Market& m) { return depthReq(m, wire_.fullLimit); }

SnapReq BinanceProto::quickUrl(Market& m) {
    if (wire_.quickLimit <= 0) return {};
    return depthReq(m, wire_.quickLimit);
}

bool BinanceProto::streamReady() { return !wire_.waitsForStream || DiffProto::streamReady(); }

bool BinanceProto::applySnapshot(const std::string& body, Market& m) {
    const J snap = J::parseBook(body);
    if (!snap.has("lastUpdateId")) return false;
    std::vector<BookLevel> asks, bids;
    const bool asksOk = readLevels(snap.get("asks"), 1, asks);
    if (!readLevels(snap.get("bids"), 1, bids) || !asksOk) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    return takeSnapshot(snap.get("lastUpdateId").int64(0), bids, asks, m);
}

bool BinanceProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    DepthText t;
    if (readDepthText(data, len, t)) {
        noteDelay(t.eventMs, market, m, true);
        DepthUpd u;
        u.firstId = t.first;
        u.lastId = t.last;
        u.prevId = t.prev;
        const bool bidsOk = readLevels(t.bids, 1, u.bids);
        if (!readLevels(t.asks, 1, u.asks) || !bidsOk) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        return apply(std::move(u), m);
    }
    const J frame = J::parseBook(data, len);
    const J& ev = frame.get("data");
    const std::string type = ev.get("e").str();
    if (type == "depthUpdate") {
        noteDelay(ev.get("E").int64(0), market, m, true);
        DepthUpd u;
        u.firstId = ev.get("U").int64(0);
        u.lastId = ev.get("u").int64(0);
        u.prevId = ev.has("pu") ? ev.get("pu").int64(0) : -1;
        const bool bidsOk = readLevels(ev.get("b"), 1, u.bids);
        if (!readLevels(ev.get("a"), 1, u.asks) || !bidsOk) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        return apply(std::move(u), m);
    }
    if (type == "aggTrade" || type == "trade") {
        noteDelay(ev.get("E").int64(0), market, m, false);
        Trade t;
        t.price = ev.get("p").num(NAN);
        t.qty = ev.get("q").num(NAN);
        t.buy = !ev.get("m").truthy();   // "m": the buyer was the maker
        t.timeMs = ev.get("T").int64(0);
        addTapeTrades(m, {t}, log_);
    }
    return true;
}
