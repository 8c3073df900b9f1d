/*
 * Keeps the order book and the tape of one market from a single public socket. sockSpecs prepares
 * the subscription, onOpen starts a new chain, and onMessage sorts frames by channel. A book
 * message applies whole or not at all; a refused one ends the chain and asks for a fresh snapshot,
 * at most once per waiting time. Levels are parsed before the market mutex is taken and applied
 * under it.
 */
#include "marketdata/bitget_proto.h"

#include <cmath>
#include <mutex>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_side.h"
#include "marketdata/feed_clock.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

std::string channelArg(const BitgetInst& inst, const char* channel) {
    return "{\"instType\":" + jsonQuote(inst.type) + ",\"channel\":\"" + channel +
           "\",\"instId\":" + jsonQuote(inst.id) + "}";
}

// `args` is JSON already, one object or several joined by commas, and is not quoted again.
std::string opText(const char* op, const std::string& args) {
    return std::string("{\"op\":\"") + op + "\",\"args\":[" + args + "]}";
}

}  // namespace

// The split is at the first colon, so "A:B:C" gives type "A" and id "B:C".
BitgetInst bitgetInst(std::string_view symbol) {
    const std::size_t colon = symbol.find(':');
    if (colon == std::string_view::npos) return {"SPOT", std::string(symbol)};
    return {std::string(symbol.substr(0, colon)), std::string(symbol.substr(colon + 1))};
}

BitgetProto::BitgetProto(Exch market) : market(market) {}

BitgetProto::~BitgetProto() = default;

std::vector<SockSpec> BitgetProto::sockSpecs(Market& m) {
    BitgetInst inst;
    {
        std::lock_guard lk(m.mu);
        inst = bitgetInst(m.info.symbol);
    }
    bookArg = channelArg(inst, "books");
    SockSpec sockSpec;
    sockSpec.host = exchangeHost(market, HostRole::PublicStream);
    sockSpec.port = exchangePort(market, HostRole::PublicStream);
    sockSpec.path = "/v2/ws/public";
    sockSpec.subscribe = {opText("subscribe", bookArg + "," + channelArg(inst, "trade"))};
    sockSpec.pingText = "ping";
    sockSpec.pingMs = pingEveryMs;
    return {sockSpec};
}

void BitgetProto::onOpen(int, Market&) {
    lastSeq = -1;
    askedAtMs = feedNowMs();   // the subscribe texts ask for the snapshot
}

bool BitgetProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>& replies) {
    if (len == 4 && std::string_view(data, len) == "pong") return true;
    const J frame = J::parseBook(data, len);
    const std::string action = frame.get("action").str();
    if (action.empty()) return true;   // subscription answers and errors
    const std::string channel = frame.get("arg").get("channel").str();
    const J& d = frame.get("data");
    if (channel == "books" || channel == "trade") {
        const int64_t ts = frame.get("ts").int64(0);
        // The time of the first data item stands in when the frame has none.
        noteFrameTime(market, m, ts > 0 ? ts : d.at(0).get("ts").int64(0), channel == "books");
    }

    if (channel == "books") {
        const J& book = d.at(0);
        std::vector<BookLevel> bids, asks;
        const bool bidsOk = readLevels(book.get("bids"), 1, bids);
        // readLevels stands before bidsOk so that the asks are read even when the bids failed.
        const bool levelsOk = readLevels(book.get("asks"), 1, asks) && bidsOk;
        if (!levelsOk) log_.bad(m, protoWhyLevel);
        {
            std::lock_guard lk(m.mu);
            const bool snapshot = action == "snapshot";
            // With lastSeq 123 only an update whose pseq is 123 applies. A missing pseq reads as
            // -2, which no held number equals, and so counts as a gap.
            if (levelsOk && (snapshot || (lastSeq >= 0 && book.get("pseq").int64(-2) == lastSeq))) {
                if (snapshot) {
                    m.bids.clear();
                    m.asks.clear();
                    askedAtMs = notAsked;
                }
                // Without a "seq" this becomes -1, and the next update counts as a gap.
                lastSeq = book.get("seq").int64(-1);
                for (const auto& [price, qty] : bids) setLevel(m.bids, price, qty);
                for (const auto& [price, qty] : asks) setLevel(m.asks, price, qty);
                m.uncross();
                ++m.version;
                return true;
            }
            lastSeq = -1;
            // Empty if sockSpecs has not run; the symbol is read here because the mutex is held.
            if (bookArg.empty()) bookArg = channelArg(bitgetInst(m.info.symbol), "books");
        }
        // The book stays as it is until the fresh snapshot replaces it. One
        // pair per gap; the updates meanwhile wait for its snapshot.
        const int64_t now = feedNowMs();
        // Asked at 1000000, it stays quiet up to 1004999 and asks again at 1005000. Testing
        // notAsked first also keeps INT64_MIN out of the subtraction, which would overflow.
        if (askedAtMs != notAsked && now - askedAtMs < bookAskAgainMs) return true;
        askedAtMs = now;
        replies.push_back(opText("unsubscribe", bookArg));
        replies.push_back(opText("subscribe", bookArg));
        return true;
    }

    // A trade snapshot is skipped; only updates reach the tape.
    if (channel == "trade" && action == "update") {
        std::vector<Trade> batch;
        batch.reserve(d.items.size());
        for (const J& e : d.items) {   // none when "data" is not an array
            Trade t;
            // A missing price or size becomes NaN, and addTapeTrades keeps such a trade off the
            // tape.
            t.price = e.get("price").num(NAN);
            t.qty = e.get("size").num(NAN);
            t.buy = e.get("side").str() == "buy";
            t.timeMs = e.get("ts").int64(0);
            batch.push_back(t);
        }
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;
}
