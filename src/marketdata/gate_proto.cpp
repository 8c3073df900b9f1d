#include "marketdata/gate_proto.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/dates.h"
#include "core/mono_clock.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyGap[] = "разрыв в номерах обновлений стакана — пересинхронизация";

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string timeHead() { return "{\"time\":" + std::to_string(nowMs() / 1000); }

// [price, amount] levels onto one side of a source: a price not above 0 is
// skipped, an amount above 0 sets the level, any other amount removes it.
template <class Side>
void applySide(Side& side, const std::vector<BookLevel>& levels) {
    for (const auto& [price, amount] : levels) {
        if (!(price > 0)) continue;
        if (amount > 0) {
            side.set(price, amount);
        } else {
            side.erase(price);
        }
    }
}

// Each [price, amount] of a side, or false when one does not read as a
// number: a spot frame or book with such a level is used not at all.
bool sideReads(const J& levels, std::vector<BookLevel>& out) {
    out.clear();
    for (const J& lv : levels.items) {
        const double price = lv.at(0).num(NAN), amount = lv.at(1).num(NAN);
        if (!std::isfinite(price) || !std::isfinite(amount)) return false;
        out.emplace_back(price, amount);
    }
    return true;
}

// The frame's push time, ms since 1970: "time_ms" where the frame gives it,
// else the time of its result ("t" of a book, "create_time_ms" of a trade).
int64_t gateFrameMs(const J& frame, const J& res) {
    if (const int64_t ms = frame.get("time_ms").int64(0); ms > 0) return ms;
    const J& one = res.kind == J::arrKind ? res.at(0) : res;
    if (one.has("t")) return one.get("t").int64(0);
    return static_cast<int64_t>(one.get("create_time_ms").num(0));
}

}  // namespace

std::string gateSubText(std::string_view channel, std::string_view payload, std::string_view event) {
    std::string out = timeHead();
    out += ",\"channel\":";
    jsonQuoteTo(out, channel);
    out += ",\"event\":";
    jsonQuoteTo(out, event);
    out += ",\"payload\":";
    out += payload;
    out += '}';
    return out;
}

std::vector<BookLevel> gateLevels(const J& levels, double mult) {
    std::vector<BookLevel> out;
    out.reserve(levels.items.size());
    for (const J& lv : levels.items) {
        if (lv.kind != J::objKind) {
            out.emplace_back(NAN, NAN);
            continue;
        }
        out.emplace_back(lv.get("p").num(NAN), lv.get("s").num(NAN) * mult);
    }
    return out;
}

// ---- futures ---------------------------------------------------------------

GateFutProto::GateFutProto(int market) : market_(market) {
    mode = 0;
    refreshPeriodMs = gateRefreshMs;
    depthLimited = true;   // the stream is subscribed at level "100"
}

std::vector<SockSpec> GateFutProto::sockSpecs(Market& m) {
    const std::string contract = jsonQuote(marketSymbol(m));
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    s.subscribe = {gateSubText("futures.order_book_update", "[" + contract + ",\"100ms\",\"100\"]"),
                   gateSubText("futures.trades", "[" + contract + "]")};
    s.pingMs = gatePingMs;
    return {s};
}

std::string GateFutProto::pingText(int) { return timeHead() + ",\"channel\":\"futures.ping\"}"; }

SnapReq GateFutProto::bookUrl(Market& m, const char* limit) const {
    return {exchangeHost(market_, HostRole::Rest),
            "/api/v4/futures/usdt/order_book?contract=" + marketSymbol(m) + "&limit=" + limit + "&with_id=true"};
}

SnapReq GateFutProto::snapshotUrl(Market& m) { return bookUrl(m, "100"); }
SnapReq GateFutProto::refreshUrl(Market& m) { return bookUrl(m, "300"); }

bool GateFutProto::applySnapshot(const std::string& body, Market& m) {
    const double mult = marketMult(m);
    static constexpr LevelKeys keys{"p", "s"};
    if (BookText book; readBookText(body, {"", "id", &keys}, mult, book))
        return takeSnapshotMaps(book.id, std::move(book.bids), std::move(book.asks), m);
    const J root = J::parse(body);
    if (!root.has("id")) return false;
    const std::vector<BookLevel> asks = gateLevels(root.get("asks"), mult);
    const std::vector<BookLevel> bids = gateLevels(root.get("bids"), mult);
    if (!levelsFinite(asks) || !levelsFinite(bids)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    return takeSnapshot(root.get("id").int64(), bids, asks, m);
}

bool GateFutProto::onBookText(const char* data, std::size_t len, Market& m, bool& ok) {
    DepthUpd& u = nextUpd();
    u.prevId = -1;
    int64_t timeMs = 0, resultMs = 0;
    bool levelsOk = true;
    auto toBids = [&u](double p, double q) { u.bids.emplace_back(p, q); };
    auto toAsks = [&u](double p, double q) { u.asks.emplace_back(p, q); };
    // The update as the exchange writes it, read in one pass; any other frame
    // is read member by member below.
    JLayout l(data, len);
    std::string_view value;
    int64_t time = 0;
    const bool laid =
        l.lit(R"({"time":)") && l.integer(time) && l.lit(R"(,"time_ms":)") && l.integer(timeMs) &&
        l.lit(R"(,"channel":"futures.order_book_update","event":"update","result":{"U":)") && l.integer(u.firstId) &&
        l.lit(R"(,"a":)") && l.keyedLevels(toAsks) && l.lit(R"(,"b":)") && l.keyedLevels(toBids) &&
        l.lit(R"(,"s":)") && l.string(value) && l.lit(R"(,"t":)") && l.integer(resultMs) && l.lit(R"(,"u":)") &&
        l.integer(u.lastId) && l.lit("}}") && l.end();
    if (!laid) {
        nextUpd();
        u.prevId = -1;
        timeMs = resultMs = 0;
        JFields frame(data, len);
        std::string_view key;
        bool seenTimeMs = false, seenChannel = false, seenEvent = false, seenResult = false, book = false;
        bool update = false, seenU = false, seenLastU = false, seenT = false, seenA = false, seenB = false;
        constexpr LevelKeys keys{"p", "s"};
        auto once = [](bool& seen) { return !std::exchange(seen, true); };
        while (frame.nextKey(key)) {
            if (textIs(key, "result") && once(seenResult)) {
                JFields r = frame.object();
                while (r.nextKey(key)) {
                    if ((textIs(key, "a") && once(seenA)) || (textIs(key, "b") && once(seenB))) {
                        std::vector<BookLevel>& side = key[0] == 'b' ? u.bids : u.asks;
                        levelsOk = r.levels(keys, [&side](double p, double q) { side.emplace_back(p, q); }).ok && levelsOk;
                        continue;
                    }
                    int64_t* n = textIs(key, "U")   ? (once(seenU) ? &u.firstId : nullptr)
                                 : textIs(key, "u") ? (once(seenLastU) ? &u.lastId : nullptr)
                                 : textIs(key, "t") ? (once(seenT) ? &resultMs : nullptr)
                                              : nullptr;
                    if (n ? !r.integer(*n) : !r.value(value)) return false;
                }
                if (!frame.resume(r)) return false;
                continue;
            }
            if (textIs(key, "time_ms") && once(seenTimeMs)) {
                if (!frame.integer(timeMs)) return false;
                continue;
            }
            if (!frame.value(value)) return false;
            if (textIs(key, "channel") && once(seenChannel)) {
                book = textIs(value, "\"futures.order_book_update\"");
            } else if (textIs(key, "event") && once(seenEvent)) {
                update = textIs(value, "\"update\"");
            }
        }
        // Without "time_ms" nor "t" the tree reader looks for yet another time.
        if (!frame.whole() || !book || !update || !seenU || !seenLastU || (timeMs <= 0 && !seenT)) return false;
    }
    ok = true;
    noteFrameTime(market_, m, timeMs > 0 ? timeMs : resultMs, true);
    Applied applied = levelsOk ? applyNext(m, Qty::Contracts) : Applied::BadLevel;
    if (applied == Applied::BadLevel) {
        log_.bad(m, protoWhyLevel);
    } else if (applied == Applied::Gap) {
        log_.bad(m, whyGap);
    }
    ok = applied == Applied::Yes;
    return true;
}

bool GateFutProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    if (bool ok = true; onBookText(data, len, m, ok)) return ok;
    const J frame = J::parse(data, len);
    if (frame.isNull()) {
        log_.bad(m, protoWhyUnreadable);
        return true;
    }
    if (frame.get("event").str() != "update") return true;
    const std::string channel = frame.get("channel").str();
    const J& res = frame.get("result");
    if (channel == "futures.order_book_update" || channel == "futures.trades")
        noteFrameTime(market_, m, gateFrameMs(frame, res), channel == "futures.order_book_update");
    if (channel == "futures.order_book_update") {
        if (res.kind != J::objKind || !res.has("U") || !res.has("u")) {
            log_.bad(m, whyShape);
            return true;
        }
        const double mult = marketMult(m);
        DepthUpd u;
        u.firstId = res.get("U").int64();
        u.lastId = res.get("u").int64();
        u.prevId = -1;
        u.bids = gateLevels(res.get("b"), mult);
        u.asks = gateLevels(res.get("a"), mult);
        if (!levelsFinite(u.bids) || !levelsFinite(u.asks)) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        const bool ok = apply(std::move(u), m);
        if (!ok) log_.bad(m, whyGap);
        return ok;
    }
    if (channel == "futures.trades") {
        if (res.kind != J::arrKind) {
            log_.bad(m, whyShape);
            return true;
        }
        const double mult = marketMult(m);
        std::vector<Trade> batch;
        batch.reserve(res.items.size());
        for (const J& t : res.items) {
            const double size = t.get("size").num(0);
            Trade tr;
            tr.price = t.get("price").num(NAN);
            tr.qty = std::fabs(size) * mult;
            tr.buy = size > 0;
            tr.timeMs = t.get("create_time_ms").int64();
            batch.push_back(tr);
        }
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;
}

// ---- spot ------------------------------------------------------------------

GateSpotProto::GateSpotProto(int market) : market_(market) {}

std::vector<SockSpec> GateSpotProto::sockSpecs(Market& m) {
    const std::string pair = marketSymbol(m);
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    s.subscribe = {gateSubText("spot.obu", "[" + jsonQuote("ob." + pair + ".50") + "," +
                                               jsonQuote("ob." + pair + ".400") + "]"),
                   gateSubText("spot.trades", "[" + jsonQuote(pair) + "]")};
    s.pingMs = gatePingMs;
    return {s};
}

void GateSpotProto::onOpen(int, Market&) {
    for (BookSrc& s : sources) s = BookSrc{};
    merged = false;
}

std::string GateSpotProto::pingText(int) { return timeHead() + ",\"channel\":\"spot.ping\"}"; }

SnapReq GateSpotProto::refreshUrl(Market& m) {
    return {exchangeHost(market_, HostRole::Rest),
            "/api/v4/spot/order_book?currency_pair=" + marketSymbol(m) + "&limit=5000"};
}

namespace {
struct GateSpotBook : ParsedBook {
    bool usable = false;
    bool levelsOk = true;
    BookSrc src;
};
}  // namespace

std::unique_ptr<ParsedBook> GateSpotProto::parseSnapshot(const std::string& body) {
    auto book = std::make_unique<GateSpotBook>();
    const J root = J::parse(body);
    if (!root.has("bids")) return book;
    book->usable = true;
    std::vector<BookLevel> bids, asks;
    book->levelsOk = sideReads(root.get("bids"), bids) && sideReads(root.get("asks"), asks);
    if (!book->levelsOk) return book;
    applySide(book->src.bids, bids);
    applySide(book->src.asks, asks);
    // ordered here, not under the feed mutex
    book->src.bids.settle();
    book->src.asks.settle();
    book->src.ready = true;
    return book;
}

bool GateSpotProto::applyParsed(ParsedBook& parsed, Market& m) {
    auto& book = static_cast<GateSpotBook&>(parsed);
    if (!book.usable) return false;
    if (!book.levelsOk) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    {
        std::lock_guard lk(m.mu);
        const Bands before = bands();
        sources[2] = std::move(book.src);
        if (merged) {
            remerge(2, before, m);
        } else {
            merge(m);
        }
    }
    return true;
}

bool GateSpotProto::applySnapshot(const std::string& body, Market& m) {
    std::unique_ptr<ParsedBook> book = parseSnapshot(body);
    return applyParsed(*book, m);
}

bool GateSpotProto::onBookText(const char* data, std::size_t len, Market& m, std::vector<std::string>& replies) {
    bids_.clear();
    asks_.clear();
    {
        // The update as the exchange writes it, read in one pass; any other
        // frame is read member by member below.
        JLayout l(data, len);
        std::string_view name;
        int64_t time = 0, timeMs = 0, resultMs = 0, firstId = 0, lastId = 0;
        if (l.lit(R"({"time":)") && l.integer(time) && l.lit(R"(,"time_ms":)") && l.integer(timeMs) &&
            l.lit(R"(,"channel":"spot.obu","event":"update","result":{"t":)") && l.integer(resultMs) &&
            l.lit(R"(,"s":)") && l.string(name) && l.lit(R"(,"U":)") && l.integer(firstId) &&
            l.lit(R"(,"u":)") && l.integer(lastId) && l.lit(R"(,"b":)") &&
            l.levels([this](double p, double q) { bids_.emplace_back(p, q); }) && l.lit(R"(,"a":)") &&
            l.levels([this](double p, double q) { asks_.emplace_back(p, q); }) && l.lit("}}") && l.end()) {
            noteFrameTime(market_, m, timeMs > 0 ? timeMs : resultMs, true);
            onBookLevels(name.substr(1, name.size() - 2), firstId, lastId, false, m, replies);
            return true;
        }
    }
    JFields frame(data, len);
    std::string_view key, value, name;
    bool seenTimeMs = false, seenChannel = false, seenEvent = false, seenResult = false, book = false, update = false;
    bool seenU = false, seenLastU = false, seenT = false, seenS = false, seenFull = false, seenA = false, seenB = false;
    bool levelsOk = true, full = false;
    bool seenCreate = false;
    int64_t timeMs = 0, resultMs = 0, firstId = -1, lastId = -1;
    double createMs = 0;
    bids_.clear();
    asks_.clear();
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    while (frame.nextKey(key)) {
        if (textIs(key, "result") && once(seenResult)) {
            JFields r = frame.object();
            while (r.nextKey(key)) {
                if ((textIs(key, "a") && once(seenA)) || (textIs(key, "b") && once(seenB))) {
                    std::vector<BookLevel>& side = key[0] == 'b' ? bids_ : asks_;
                    levelsOk = r.levels([&side](double p, double q) { side.emplace_back(p, q); }).ok && levelsOk;
                    continue;
                }
                int64_t* n = textIs(key, "U")   ? (once(seenU) ? &firstId : nullptr)
                             : textIs(key, "u") ? (once(seenLastU) ? &lastId : nullptr)
                             : textIs(key, "t") ? (once(seenT) ? &resultMs : nullptr)
                                          : nullptr;
                if (n) {
                    if (!r.integer(*n)) return false;
                    continue;
                }
                if (textIs(key, "create_time_ms") && once(seenCreate)) {
                    if (!r.number(createMs).ok) return false;
                    continue;
                }
                if (!r.value(value)) return false;
                if (textIs(key, "s") && once(seenS)) {
                    name = value;
                } else if (textIs(key, "full") && once(seenFull)) {
                    // other spellings of "full" are the tree reader's
                    if (!textIs(value, "true") && !textIs(value, "false")) return false;
                    full = textIs(value, "true");
                }
            }
            if (!frame.resume(r)) return false;
            continue;
        }
        if (textIs(key, "time_ms") && once(seenTimeMs)) {
            if (!frame.integer(timeMs)) return false;
            continue;
        }
        if (!frame.value(value)) return false;
        // trades and answers are the tree reader's: no need to read on
        if (textIs(key, "channel") && once(seenChannel)) {
            book = textIs(value, "\"spot.obu\"");
            if (!book) return false;
        } else if (textIs(key, "event") && once(seenEvent)) {
            update = textIs(value, "\"update\"");
            if (!update) return false;
        }
    }
    // A name with escapes, ids below 0 and levels that do not read are the
    // tree reader's.
    if (!frame.whole() || !book || !update || !levelsOk || name.size() < 2 ||
        name.front() != '"' || name.find('\\') != std::string_view::npos || (seenU && firstId < 0) ||
        (seenLastU && lastId < 0))
        return false;
    // the frame's time as gateFrameMs reads it
    noteFrameTime(market_, m, timeMs > 0 ? timeMs : seenT ? resultMs : static_cast<int64_t>(createMs), true);
    onBookLevels(name.substr(1, name.size() - 2), firstId, lastId, full, m, replies);
    return true;
}

bool GateSpotProto::onMessage(int, const char* data, std::size_t len, Market& m,
                              std::vector<std::string>& replies) {
    if (onBookText(data, len, m, replies)) return true;
    const J frame = J::parse(data, len);
    if (frame.get("event").str() != "update") return true;
    const std::string channel = frame.get("channel").str();
    const J& res = frame.get("result");
    if (channel == "spot.obu" || channel == "spot.trades")
        noteFrameTime(market_, m, gateFrameMs(frame, res), channel == "spot.obu");
    if (channel == "spot.obu") {
        if (res.kind != J::objKind) {
            log_.bad(m, whyShape);
            return true;
        }
        return onBook(res, m, replies);
    } else if (channel == "spot.trades") {
        if (res.kind != J::objKind) {
            log_.bad(m, whyShape);
            return true;
        }
        onTrade(res, m);
    }
    return true;
}

bool GateSpotProto::onBook(const J& res, Market& m, std::vector<std::string>& replies) {
    if (!sideReads(res.get("b"), bids_) || !sideReads(res.get("a"), asks_)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    onBookLevels(res.get("s").str(), res.has("U") ? res.get("U").int64() : -1, res.has("u") ? res.get("u").int64() : -1,
                 res.get("full").truthy(), m, replies);
    return true;
}

void GateSpotProto::onBookLevels(std::string_view name, int64_t U, int64_t u, bool full, Market& m,
                                 std::vector<std::string>& replies) {
    int i = -1;
    if (endsWith(name, ".50")) {
        i = 0;
    } else if (endsWith(name, ".400")) {
        i = 1;
    } else {
        return;
    }
    BookSrc& src = sources[i];
    bool gap = false;
    {
        std::lock_guard lk(m.mu);
        if (full) {
            src.bids.clear();
            src.asks.clear();
            applySide(src.bids, bids_);
            applySide(src.asks, asks_);
            src.ready = true;
            src.lastId = u >= 0 ? u : U;
            merge(m);
        } else if (src.ready) {
            const bool check = U >= 0 && u >= 0 && src.lastId >= 0;
            if (check && src.lastId >= u) return;   // stale
            const Bands before = bands();
            if (check && src.lastId + 1 < U) {
                // The exchange answers a new subscription with a full book of
                // that stream; meanwhile the other sources show the book.
                src.ready = false;
                const std::string payload = "[" + jsonQuote(name) + "]";
                replies.push_back(gateSubText("spot.obu", payload, "unsubscribe"));
                replies.push_back(gateSubText("spot.obu", payload));
                if (merged) {
                    remerge(i, before, m);
                } else {
                    merge(m);
                }
                gap = true;
            } else {
                const double floor0 = src.floor(), ceil0 = src.ceiling();
                const bool whole = !merged || coarseWallMs() - mergeMs > gateMergeMaxAgeMs;
                if (whole) {
                    applySide(src.bids, bids_);
                    applySide(src.asks, asks_);
                } else {
                    patch(i, before, m);
                }
                if (u >= 0) src.lastId = u;
                const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
                if (whole) {
                    merge(m);
                } else if (same(floor0, src.floor()) && same(ceil0, src.ceiling())) {
                    m.uncross();
                    ++m.version;
                } else {
                    // The 50-level stream moves its floor with nearly every
                    // frame: rebuilding the deep REST band each time would
                    // copy thousands of levels per frame.
                    remerge(i, before, m);
                }
            }
        }
    }
    // A gap resubscribes that stream only; the socket stays.
    if (gap) log_.bad(m, "разрыв в номерах обновлений стакана " + std::string(name) + " — переподписка");
}

void GateSpotProto::onTrade(const J& res, Market& m) {
    Trade t;
    t.timeMs = res.has("create_time_ms") ? static_cast<int64_t>(res.get("create_time_ms").num(0))
                                         : res.get("create_time").int64() * 1000;
    t.price = res.get("price").num(NAN);
    t.qty = res.get("amount").num(NAN);
    t.buy = res.get("side").str() == "buy";
    addTapeTrades(m, {t}, log_);
}

GateSpotProto::Bands GateSpotProto::bands() const {
    const double inf = std::numeric_limits<double>::infinity();
    Bands b;
    b.bid[0] = inf;
    b.ask[0] = -inf;
    for (int i = 0; i < srcCount; ++i) {
        const BookSrc& s = sources[i];
        b.bid[i + 1] = s.ready && !s.bids.empty() ? std::min(b.bid[i], s.floor()) : b.bid[i];
        b.ask[i + 1] = s.ready && !s.asks.empty() ? std::max(b.ask[i], s.ceiling()) : b.ask[i];
    }
    return b;
}

void GateSpotProto::remerge(int src, const Bands& before, Market& m) {
    const Bands now = bands();
    // Owners above src are unchanged; src's band and every edge below it lie
    // inside [loB, hiB) for the bids and (loA, hiA] for the asks.
    const double hiB = now.bid[src], loB = std::min(before.bid[src + 1], now.bid[src + 1]);
    const double loA = now.ask[src], hiA = std::max(before.ask[src + 1], now.ask[src + 1]);
    if (loB < hiB) {
        m.bids.erase(m.bids.upper_bound(hiB), m.bids.upper_bound(loB));
        for (int j = src; j < srcCount; ++j) {
            const BookSrc& s = sources[j];
            if (!s.ready) continue;
            const double top = std::min(hiB, now.bid[j]), bottom = std::max(loB, now.bid[j + 1]);
            for (auto it = s.bids.upper_bound(top); it != s.bids.end(); ++it) {
                const auto [p, q] = *it;
                if (p < bottom) break;
                m.bids.emplace(p, q);
            }
        }
    }
    if (loA < hiA) {
        m.asks.erase(m.asks.upper_bound(loA), m.asks.upper_bound(hiA));
        for (int j = src; j < srcCount; ++j) {
            const BookSrc& s = sources[j];
            if (!s.ready) continue;
            const double bottom = std::max(loA, now.ask[j]), top = std::min(hiA, now.ask[j + 1]);
            for (auto it = s.asks.upper_bound(bottom); it != s.asks.end(); ++it) {
                const auto [p, q] = *it;
                if (p > top) break;
                m.asks.emplace(p, q);
            }
        }
    }
    m.uncross();
    ++m.version;
}

void GateSpotProto::patch(int src, const Bands& edges, Market& m) {
    BookSrc& s = sources[src];
    // The bands do not overlap: a price of src's band has no other owner.
    const double bidTop = edges.bid[src], bidBottom = edges.bid[src + 1];
    const double askBottom = edges.ask[src], askTop = edges.ask[src + 1];
    // Level by level, as applySide and then the book would take them: the
    // frame's last level of a price is what both keep.
    for (const auto& [p, q] : bids_) {
        if (!(p > 0)) continue;
        const bool owned = bidBottom <= p && p < bidTop;
        if (q > 0) {
            s.bids.set(p, q);
            if (owned) m.bids[p] = q;
        } else {
            s.bids.erase(p);
            if (owned) m.bids.erase(p);
        }
    }
    for (const auto& [p, q] : asks_) {
        if (!(p > 0)) continue;
        const bool owned = askBottom < p && p <= askTop;
        if (q > 0) {
            s.asks.set(p, q);
            if (owned) m.asks[p] = q;
        } else {
            s.asks.erase(p);
            if (owned) m.asks.erase(p);
        }
    }
}

void GateSpotProto::merge(Market& m) {
    merged = true;
    mergeMs = coarseWallMs();
    m.bids.clear();
    m.asks.clear();
    double floor = NAN, ceiling = NAN;
    // Each source adds only prices beyond those before it: both sides are
    // written in their order, each level at the end.
    for (const BookSrc& s : sources) {
        if (!s.ready) continue;
        for (const auto& [p, q] : s.bids) {
            if (!std::isnan(floor) && p >= floor) continue;
            m.bids.emplace_hint(m.bids.end(), p, q);
        }
        for (const auto& [p, q] : s.asks) {
            if (!std::isnan(ceiling) && p <= ceiling) continue;
            m.asks.emplace_hint(m.asks.end(), p, q);
        }
        if (!s.bids.empty()) floor = std::isnan(floor) ? s.floor() : std::min(floor, s.floor());
        if (!s.asks.empty()) ceiling = std::isnan(ceiling) ? s.ceiling() : std::max(ceiling, s.ceiling());
    }
    m.uncross();
    ++m.version;
}
