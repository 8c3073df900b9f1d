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
    if (eventMs <= 0) return;   // none, or no time at all
    const int64_t now = systemNowMs();
    noteStreamDelay(market, m, now - eventMs, book, now);
}

enum class TextRead { Other, Levels, BadLevel };

// A depth update read straight from the frame text into `u`, its levels in
// the same pass. Levels: an ordinary, well-formed combined-stream depth
// update; BadLevel: one whose levels do not all read; Other for every other
// frame (trades, events, anything odd), which goes to the tree reader and is
// then answered exactly as it always was.
TextRead readDepthText(const char* data, std::size_t len, DepthUpd& u, int64_t& eventMs) {
    JFields frame(data, len);
    std::string_view key, value;
    bool seenData = false, type = false, e = false, first = false, last = false, prev = false, bids = false,
         asks = false, levelsOk = true;
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    u.prevId = -1;
    while (frame.nextKey(key)) {
        if (!textIs(key, "data") || seenData) {
            if (!frame.value(value)) return TextRead::Other;
            continue;
        }
        seenData = true;
        JFields f = frame.object();
        while (f.nextKey(key)) {
            if (textIs(key, "b") || textIs(key, "a")) {
                const bool bid = key[0] == 'b';
                if (once(bid ? bids : asks)) {
                    std::vector<BookLevel>& side = bid ? u.bids : u.asks;
                    levelsOk = f.levels([&side](double p, double q) { side.emplace_back(p, q); }).ok && levelsOk;
                    continue;
                }
            }
            int64_t* id = textIs(key, "E")    ? (once(e) ? &eventMs : nullptr)
                          : textIs(key, "U")  ? (once(first) ? &u.firstId : nullptr)
                          : textIs(key, "u")  ? (once(last) ? &u.lastId : nullptr)
                          : textIs(key, "pu") ? (once(prev) ? &u.prevId : nullptr)
                                        : nullptr;
            if (id) {
                if (!f.integer(*id)) return TextRead::Other;
                continue;
            }
            if (!f.value(value)) return TextRead::Other;
            if (textIs(key, "e") && once(type) && !textIs(value, "\"depthUpdate\"")) return TextRead::Other;
        }
        if (!frame.resume(f)) return TextRead::Other;
    }
    if (!(frame.whole() && type && e && first && last && bids && asks)) return TextRead::Other;
    return levelsOk ? TextRead::Levels : TextRead::BadLevel;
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
    if (BookText book; readBookText(body, {"", "lastUpdateId"}, 1, book))
        return takeSnapshotMaps(book.id, std::move(book.bids), std::move(book.asks), m);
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
    int64_t eventMs = 0;
    const TextRead read = readDepthText(data, len, nextUpd(), eventMs);
    if (read != TextRead::Other) {
        noteDelay(eventMs, market, m, true);
        if (read == TextRead::BadLevel) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        return applyNext(m) == Applied::Yes;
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
