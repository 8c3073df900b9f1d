/*
 * Turns MEXC traffic into book updates and tape trades. Each protocol class names its socket, its
 * subscriptions and the REST paths of the book; applySnapshot parses a REST reply for
 * takeSnapshot, and onMessage decodes a push, sending depth to apply and deals to addTapeTrades.
 * Futures frames are JSON with one version per push, while spot frames are protobuf wrappers with
 * a first and a last version. A false from onMessage means the book can no longer be continued, so
 * only depth produces it; damaged deals are logged and the stream goes on.
 */
#include "marketdata/mexc_proto.h"

#include <cmath>
#include <string_view>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/protobuf_fields.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

// Log reasons. The tests look for parts of this wording, so a changed text has to change there
// too.
constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyGap[] = "разрыв в номерах обновлений стакана — пересинхронизация";
constexpr char whyCutDepth[] = "обновление стакана в кадре protobuf оборвано — пересинхронизация";
constexpr char whyCutDeals[] = "сделки в кадре protobuf оборваны — взяты только целые";

// The view points into the frame's own bytes, so it must not outlive them.
std::string_view text(const uint8_t* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// A level or deal message: price (1) and quantity (2) texts, type (3) and
// time (4) varints. False when the message ran past its bytes.
struct PbEntry {
    double price = 0, qty = 0;   // a missing text counts as 0
    uint64_t type = 0, time = 0;
};
// A field counts only when its kind fits as well as its number: texts come with `d` set, varints
// with `d` null. If a field repeats, the last one wins.
bool readEntry(const uint8_t* data, std::size_t len, PbEntry& e) {
    PbReader r(data, len);
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    while (r.next(f, v, d, n)) {
        // Text that is not a number does not fail here; the depth path catches it later with
        // levelsFinite.
        if (f == 1 && d) e.price = parseNum(text(d, n));
        if (f == 2 && d) e.qty = parseNum(text(d, n));
        if (f == 3 && !d) e.type = v;
        if (f == 4 && !d) e.time = v;
    }
    return !r.truncated;
}

// The push time of a spot wrapper, ms since 1970: "sendTime" (6), else
// "createTime" (5); 0 without either. `body` gets the field of its message.
int64_t pushMs(const char* data, std::size_t len, uint32_t& body) {
    PbReader r(data, len);
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    int64_t sendMs = 0, createMs = 0;
    body = 0;
    while (r.next(f, v, d, n)) {
        // If a wrapper holds both messages, the later one decides `body`.
        if (d && (f == mexcPbDepth || f == mexcPbDeals)) body = f;
        if (!d && f == 6) sendMs = static_cast<int64_t>(v);
        if (!d && f == 5) createMs = static_cast<int64_t>(v);
    }
    return sendMs > 0 ? sendMs : createMs;
}

}  // namespace

// ---- futures ---------------------------------------------------------------

MexcFutProto::MexcFutProto(int market) : market_(market) {
    // Each push.depth version is the previous one + 1: a lost push would leave
    // a level the exchange has since removed until the next re-read.
    mode = 2;
    refreshPeriodMs = mexcFutRefreshMs;
}

std::vector<SockSpec> MexcFutProto::sockSpecs(Market& m) {
    // The two closing braces end the param object and the whole request, so the texts that use it
    // open only the outer one.
    const std::string param = "\"param\":{\"symbol\":" + jsonQuote(marketSymbol(m)) + "}}";
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    s.subscribe = {"{\"method\":\"sub.depth\"," + param, "{\"method\":\"sub.deal\"," + param};
    s.pingText = "{\"method\":\"ping\"}";
    s.pingMs = mexcFutPingMs;
    return {s};
}

SnapReq MexcFutProto::snapshotUrl(Market& m) {
    return {exchangeHost(market_, HostRole::Rest), "/api/v1/contract/depth/" + marketSymbol(m) + "?limit=1000"};
}

SnapReq MexcFutProto::quickUrl(Market& m) {
    return {exchangeHost(market_, HostRole::Rest), "/api/v1/contract/depth/" + marketSymbol(m) + "?limit=100"};
}

bool MexcFutProto::applySnapshot(const std::string& body, Market& m) {
    const J root = J::parseBook(body);
    // A reply that is not an object becomes null here, so it fails the version test below like any
    // reply without data.
    const J& data = root.kind == J::objKind ? root.get("data") : J::null();
    if (!data.has("version")) return false;
    // Futures quantities count contracts; the multiplier turns them into the book's unit, e.g.
    // 3000 contracts at 0.0001 become 0.3.
    const double mult = marketMult(m);
    LevelScan sa, sb;
    const std::vector<BookLevel> asks = bookLevels(data.get("asks"), mult, &sa);
    const std::vector<BookLevel> bids = bookLevels(data.get("bids"), mult, &sb);
    // One unreadable level refuses the whole reply before takeSnapshot, so the book is not touched
    // by part of it.
    if (!sa.ok || !sb.ok || !levelsFinite(asks) || !levelsFinite(bids)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    return takeSnapshot(data.get("version").int64(), bids, asks, m);
}

bool MexcFutProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    const J frame = J::parseBook(data, len);
    const std::string channel = frame.get("channel").str();
    const J& d = frame.get("data");
    if (channel == "push.depth" || channel == "push.deal")
        noteFrameTime(market_, m, frame.get("ts").int64(0), channel == "push.depth");
    if (channel == "push.depth") {
        if (d.kind != J::objKind || !d.has("version")) {
            log_.bad(m, whyShape);
            // The frame is dropped without a resync. If it did carry a version, the next push
            // shows up as a gap.
            return true;
        }
        const double mult = marketMult(m);
        LevelScan sa, sb;
        DepthUpd u;
        // A push holds exactly one version, so it is both first and last. No previous id comes
        // with it, and continuity rests on the number itself: after 96801929, 96801931 is refused.
        u.firstId = u.lastId = d.get("version").int64();
        u.prevId = -1;
        u.bids = bookLevels(d.get("bids"), mult, &sb);
        u.asks = bookLevels(d.get("asks"), mult, &sa);
        if (!sa.ok || !sb.ok || !levelsFinite(u.bids) || !levelsFinite(u.asks)) {
            log_.bad(m, protoWhyLevel);
            // Unlike a frame of the wrong shape, this one had a version that now stays unapplied,
            // so the caller has to resync.
            return false;
        }
        const bool ok = apply(std::move(u), m);
        if (!ok) log_.bad(m, whyGap);
        return ok;
    }
    if (channel == "push.deal") {
        if (d.kind != J::objKind && d.kind != J::arrKind) {
            log_.bad(m, whyShape);
            return true;
        }
        const double mult = marketMult(m);
        std::vector<Trade> batch;
        auto add = [&](const J& e) {
            Trade t;
            // A missing price or quantity becomes NaN rather than 0, which keeps such a deal off
            // the tape instead of showing a trade at price 0.
            t.price = e.get("p").num(NAN);
            t.qty = e.get("v").num(NAN) * mult;
            // Only 1 is a buy; another value or a missing field counts as a sell.
            t.buy = e.get("T").num(0) == 1;
            t.timeMs = e.get("t").int64();
            batch.push_back(t);
        };
        // Deals arrive either as one object or as an array of them.
        if (d.kind == J::arrKind) {
            for (const J& e : d.items) add(e);
        } else {
            add(d);
        }
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;
}

// ---- spot ------------------------------------------------------------------

MexcSpotProto::MexcSpotProto(int market) : market_(market) {
    mode = 0;
    refreshPeriodMs = 0;
}

std::vector<SockSpec> MexcSpotProto::sockSpecs(Market& m) {
    const std::string sym = marketSymbol(m);
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    // Both channels go in one request, unlike futures with a request for each.
    s.subscribe = {"{\"method\":\"SUBSCRIPTION\",\"params\":[" +
                   jsonQuote("spot@public.aggre.depth.v3.api.pb@10ms@" + sym) + "," +
                   jsonQuote("spot@public.aggre.deals.v3.api.pb@10ms@" + sym) + "]}"};
    s.pingText = "{\"method\":\"PING\"}";
    s.pingMs = mexcSpotPingMs;
    return {s};
}

SnapReq MexcSpotProto::snapshotUrl(Market& m) {
    return {exchangeHost(market_, HostRole::Rest), "/api/v3/depth?symbol=" + marketSymbol(m) + "&limit=1000"};
}

SnapReq MexcSpotProto::quickUrl(Market& m) {
    return {exchangeHost(market_, HostRole::Rest), "/api/v3/depth?symbol=" + marketSymbol(m) + "&limit=100"};
}

bool MexcSpotProto::applySnapshot(const std::string& body, Market& m) {
    const J root = J::parseBook(body);
    // Without this id the reply could not be lined up with the buffered pushes. With id 10, the
    // update that continues it starts at 11.
    if (!root.has("lastUpdateId")) return false;
    LevelScan sa, sb;
    // Spot quantities are already in the book's unit, hence the multiplier 1.
    const std::vector<BookLevel> asks = bookLevels(root.get("asks"), 1, &sa);
    const std::vector<BookLevel> bids = bookLevels(root.get("bids"), 1, &sb);
    if (!sa.ok || !sb.ok || !levelsFinite(asks) || !levelsFinite(bids)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    return takeSnapshot(root.get("lastUpdateId").int64(), bids, asks, m);
}

bool MexcSpotProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    // Subscription answers and PONG come as JSON text.
    if (len == 0 || data[0] == '{') return true;
    uint32_t body = 0;
    // The wrapper is read twice because its time may follow the body; this pass finds the time
    // before the book changes.
    const int64_t sentMs = pushMs(data, len, body);
    if (body != 0) noteFrameTime(market_, m, sentMs, body == mexcPbDepth);
    PbReader r(data, len);
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    while (r.next(f, v, d, n)) {
        if (!d) continue;
        if (f == mexcPbDepth) {
            // The reader still hands out a field whose bytes ran short and sets `truncated`, so
            // the flag goes along: the shortened body may happen to end between two fields and
            // look complete.
            if (!onDepth(d, n, r.truncated, m)) return false;
        } else if (f == mexcPbDeals) {
            onDeals(d, n, r.truncated, m);
        }
    }
    return true;
}

// Gathers the whole update first and calls apply only after all checks, so a bad level or a cut
// leaves the book as it was.
bool MexcSpotProto::onDepth(const uint8_t* data, std::size_t len, bool cut, Market& m) {
    DepthUpd u;
    u.prevId = -1;
    PbReader r(data, len);
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    bool whole = !cut;
    while (r.next(f, v, d, n)) {
        if (!d) continue;
        if (f == 1 || f == 2) {
            PbEntry e;
            // readEntry stands first so that it runs even when `whole` is already false.
            whole = readEntry(d, n, e) && whole;
            (f == 1 ? u.asks : u.bids).emplace_back(e.price, e.qty);
        } else if (f == 4 || f == 5) {
            // The versions are decimal texts, not varints.
            long long id = 0;
            (void)readInt(text(d, n), id);
            (f == 4 ? u.firstId : u.lastId) = id;
        }
    }
    // An update cut short would move the book's version past changes it never
    // applied; the book is rebuilt instead.
    if (!whole || r.truncated) {
        log_.bad(m, whyCutDepth);
        return false;
    }
    // A quantity of 0 passes this check, since it is how a level is removed.
    if (!levelsFinite(u.bids) || !levelsFinite(u.asks)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    const bool ok = apply(std::move(u), m);
    if (!ok) log_.bad(m, whyGap);
    return ok;
}

bool readMexcDeals(const uint8_t* data, std::size_t len, std::vector<Trade>& out) {
    PbReader r(data, len);
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    bool whole = true;
    while (r.next(f, v, d, n)) {
        // Other fields, such as the channel text in field 2, are skipped.
        if (f != 1 || !d) continue;
        PbEntry e;
        // a deal whose bytes were cut short is left out
        if (!readEntry(d, n, e) || r.truncated) {
            whole = false;
            // Going on is right here: when only the inner message is damaged, the outer reader
            // still knows where the next deal starts.
            continue;
        }
        Trade t;
        t.price = e.price;
        t.qty = e.qty;
        // A deal without a type reads as 0 and so counts as a sell; one without a time keeps time
        // 0.
        t.buy = e.type == 1;
        t.timeMs = static_cast<int64_t>(e.time);
        out.push_back(t);
    }
    return whole && !r.truncated;
}

void MexcSpotProto::onDeals(const uint8_t* data, std::size_t len, bool cut, Market& m) {
    std::vector<Trade> batch;
    // The deals are read before `cut` is looked at, so the complete ones reach the tape even from
    // a shortened frame.
    const bool whole = readMexcDeals(data, len, batch) && !cut;
    if (!whole) log_.bad(m, whyCutDeals);
    addTapeTrades(m, std::move(batch), log_);
}
