#include "marketdata/okx_proto.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_side.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

OkxProto::OkxProto(Exch market) : market(market) {}

OkxProto::~OkxProto() = default;

std::vector<SockSpec> OkxProto::sockSpecs(Market& m) {
    std::string inst;
    {
        std::lock_guard lk(m.mu);
        inst = jsonQuote(m.info.symbol);
    }
    SockSpec sockSpec;
    // The public stream listens on 8443 (the description's port; hosts.txt may change it).
    sockSpec.host = exchangeHost(market, HostRole::PublicStream);
    sockSpec.port = exchangePort(market, HostRole::PublicStream);
    sockSpec.path = "/ws/v5/public";
    sockSpec.subscribe = {"{\"op\":\"subscribe\",\"args\":[{\"channel\":\"books\",\"instId\":" + inst +
                      "},{\"channel\":\"trades\",\"instId\":" + inst + "}]}"};
    sockSpec.pingText = "ping";
    sockSpec.pingMs = pingEveryMs;
    return {sockSpec};
}

void OkxProto::onOpen(int, Market&) { lastSeq = -1; }

bool OkxProto::onBookText(const char* data, std::size_t len, Market& m, bool& ok) {
    JFields frame(data, len);
    std::string_view key, value;
    bool seenArg = false, seenAction = false, seenData = false, books = false, snapshot = false;
    bool seenAsks = false, seenBids = false, seenTs = false, seenSeq = false, seenPrev = false, levelsOk = true;
    int64_t ts = 0, seq = 0, prev = -2;   // what the tree reader takes for a missing field
    bids_.clear();
    asks_.clear();
    auto once = [](bool& seen) { return !std::exchange(seen, true); };
    while (frame.nextKey(key)) {
        if (textIs(key, "arg") && once(seenArg)) {
            JFields arg = frame.object();
            bool seenChannel = false;
            while (arg.nextKey(key)) {
                if (!arg.value(value)) return false;
                if (textIs(key, "channel") && once(seenChannel)) books = textIs(value, "\"books\"");
            }
            if (!frame.resume(arg) || !books) return false;
        } else if (textIs(key, "data") && once(seenData)) {
            JFields d = frame.soleObject();
            while (d.nextKey(key)) {
                if ((textIs(key, "asks") && once(seenAsks)) || (textIs(key, "bids") && once(seenBids))) {
                    std::vector<BookLevel>& side = key[0] == 'b' ? bids_ : asks_;
                    levelsOk = d.levels([&side](double p, double q) { side.emplace_back(p, q); }).ok && levelsOk;
                    continue;
                }
                int64_t* n = textIs(key, "ts")          ? (once(seenTs) ? &ts : nullptr)
                             : textIs(key, "seqId")     ? (once(seenSeq) ? &seq : nullptr)
                             : textIs(key, "prevSeqId") ? (once(seenPrev) ? &prev : nullptr)
                                                  : nullptr;
                if (n ? !d.integer(*n) : !d.value(value)) return false;
            }
            if (!frame.resume(d)) return false;
        } else {
            if (!frame.value(value)) return false;
            if (textIs(key, "action") && once(seenAction)) {
                if (value.find('\\') != std::string_view::npos) return false;
                snapshot = textIs(value, "\"snapshot\"");
            }
        }
    }
    if (!frame.whole() || !books || !seenData) return false;
    ok = true;
    noteFrameTime(market, m, ts, true);
    if (!snapshot && lastSeq < 0) return true;
    if (!levelsOk) {
        log_.bad(m, protoWhyLevel);
        ok = false;
        return true;
    }
    {
        std::lock_guard lk(m.mu);
        const double mult = m.info.multiplier;
        bool finite = true;
        if (mult != 1) {
            for (const std::vector<BookLevel>* side : {&bids_, &asks_})
                for (const BookLevel& l : *side) finite = finite && std::isfinite(l.second * mult);
        }
        if (finite) {
            if (snapshot) {
                m.bids.clear();
                m.asks.clear();
            } else if (prev != lastSeq) {
                ok = false;
                return true;
            }
            lastSeq = seq;
            for (const auto& [price, qty] : bids_) setLevel(m.bids, price, qty * mult);
            for (const auto& [price, qty] : asks_) setLevel(m.asks, price, qty * mult);
            m.uncross();
            ++m.version;
            return true;
        }
    }
    log_.bad(m, protoWhyLevel);
    ok = false;
    return true;
}

bool OkxProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    if (len == 4 && std::string_view(data, len) == "pong") return true;
    if (bool ok = true; onBookText(data, len, m, ok)) return ok;
    const J frame = J::parseBook(data, len);
    if (frame.isNull()) {
        log_.bad(m, protoWhyUnreadable);
        return true;
    }
    const std::string channel = frame.get("arg").get("channel").str();
    if (!frame.has("data")) return true;   // subscription events, errors
    const J& d = frame.get("data");
    if (channel == "books" || channel == "trades") {
        int64_t newest = 0;
        for (const J& e : d.items) newest = std::max<int64_t>(newest, e.get("ts").int64(0));
        noteFrameTime(market, m, newest, channel == "books");
    }

    if (channel == "books") {
        const J& book = d.at(0);
        const bool snapshot = frame.get("action").str() == "snapshot";
        if (!snapshot && lastSeq < 0) return true;
        const double mult = marketMult(m);
        std::vector<BookLevel> bids, asks;
        const bool bidsOk = readLevels(book.get("bids"), mult, bids);
        if (!readLevels(book.get("asks"), mult, asks) || !bidsOk) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        std::lock_guard lk(m.mu);
        if (snapshot) {
            m.bids.clear();
            m.asks.clear();
        } else if (book.get("prevSeqId").int64(-2) != lastSeq) {
            return false;
        }
        lastSeq = book.get("seqId").int64(0);
        for (const auto& [price, qty] : bids) setLevel(m.bids, price, qty);
        for (const auto& [price, qty] : asks) setLevel(m.asks, price, qty);
        m.uncross();
        ++m.version;
        return true;
    }

    if (channel == "trades") {
        const double mult = marketMult(m);
        std::vector<Trade> batch;
        batch.reserve(d.items.size());
        for (const J& e : d.items) {   // none when "data" is not an array
            Trade t;
            t.price = e.get("px").num(NAN);
            t.qty = e.get("sz").num(NAN) * mult;
            t.buy = e.get("side").str() == "buy";
            t.timeMs = e.get("ts").int64(0);
            batch.push_back(t);
        }
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;
}
