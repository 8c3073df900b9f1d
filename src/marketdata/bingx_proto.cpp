/*
 * Turns the exchange's pushed frames into the book and the trade tape of a Market. onMessage
 * unpacks a frame, answers a ping, parses the rest and routes it by the end of its dataType to
 * depth, top20, ticker or trades. The incremental depth stream is the base of the book; on futures
 * a 20-level picture and a best-price ticker run ahead of it and overwrite the top. A negative
 * lastId_ means that no whole book is held, and book messages are then dropped until one with the
 * action "all" arrives. Book changes are made under m.mu, and onOpen must run on a new connection
 * before its frames.
 */
#include "marketdata/bingx_proto.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/data_folder.h"
#include "core/market.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

// These log texts say in Russian that a frame was skipped: gzip not unpacked, text not parsed, or
// the wrong shape for its channel.
constexpr char whyGzip[] = "кадр gzip не распакован — пропущен";
constexpr char whyJson[] = "кадр не разобран — пропущен";
constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";

// The length is compared first because the subtraction is unsigned and would wrap for a text
// shorter than the tail.
bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// NaN carries a failed read through the level callbacks, where the finiteness checks pick it up.
double levelNum(const J& v) {
    double d = NAN;
    return v.readDouble(d).ok ? d : NAN;
}

// Sets a level for a quantity above 0 and removes the price for any other;
// a price that is no finite number, or an endless quantity, is kept out of
// the book and reported.
template <class Side>
void putLevel(Side& side, double price, double qty, bool& bad) {
    // A NaN quantity passes this test and ends in the erase below, since NaN > 0 is false. From
    // depth none arrives, as sideReads has turned such messages away.
    if (!std::isfinite(price) || std::isinf(qty)) {
        bad = true;
        return;
    }
    if (qty > 0) {
        side[price] = qty;
    } else {
        side.erase(price);
    }
}

// True when every level of the side has a finite price and quantity.
bool sideReads(const J& side) {
    // Walks the side exactly as the later update does, but changes nothing, so a message can be
    // refused before the book is touched. A null side counts as empty and reads well.
    bool ok = true;
    const LevelScan scan = bingxLevels(side, [&ok](double p, double q) {
        if (!std::isfinite(p) || !std::isfinite(q)) ok = false;
    });
    return ok && scan.ok;
}

struct Pairs {
    std::vector<std::pair<double, double>> levels;
    bool bad = false;
};

// Keeps levels with quantity 0 in the list: top20 counts them into the price range it replaces but
// does not insert them.
Pairs collect(const J& side) {
    Pairs out;
    const LevelScan scan = bingxLevels(side, [&out](double p, double q) {
        if (!std::isfinite(p) || std::isinf(q)) {
            out.bad = true;
        } else {
            out.levels.emplace_back(p, q);
        }
    });
    if (!scan.ok) out.bad = true;
    return out;
}

// The frame's push time, ms since 1970: "ts" where the frame gives it, else
// the event time "E" of its data, else the newest trade time "T" of a list.
int64_t frameMs(const J& root, const J& body) {
    if (const int64_t ts = root.get("ts").int64(0); ts > 0) return ts;
    if (body.kind == J::objKind) return body.get("E").int64(0);
    int64_t newest = 0;
    // A list has no common time, so the latest trade stands for the frame: times 5, 9 and 7 give
    // 9, and an empty list gives 0.
    for (const J& e : body.items) newest = std::max<int64_t>(newest, e.get("T").int64(0));
    return newest;
}

}  // namespace

// Subscribing and unsubscribing share this text, so both name exactly the same stream. The symbol
// BTC-USDT gives the dataType BTC-USDT@incrDepth.
std::string bingxSubText(const SymbolInfo& s, std::string_view reqType) {
    return "{\"id\":\"d\",\"reqType\":" + jsonQuote(reqType) + ",\"dataType\":" + jsonQuote(s.symbol + "@incrDepth") +
           "}";
}

std::string bingxSubText(Market& m, std::string_view reqType) {
    SymbolInfo s;
    // The symbol is the one field the other overload reads, so the rest of the SymbolInfo can stay
    // at its defaults.
    s.symbol = marketSymbol(m);
    return bingxSubText(s, reqType);
}

// Accepts a side as raw text, as an object of price to quantity, or as an array of pairs:
// {"100.5":"2"} and [["100.5","2"]] both call f(100.5, 2). In the last two forms an unreadable
// number reaches f as NaN while the scan stays ok, so callers must check the numbers as well as
// the result.
LevelScan bingxLevels(const J& side, const std::function<void(double price, double qty)>& f) {
    if (side.kind == J::rawKind) return side.levels(f);
    LevelScan scan;
    if (side.kind == J::objKind) {
        for (const auto& [key, qty] : side.entries) {
            double price = NAN;
            if (!readNum(key, price).ok) price = NAN;
            f(price, levelNum(qty));
        }
    } else if (side.kind == J::arrKind) {
        for (const J& e : side.items) {
            double price = NAN, qty = NAN;
            // An item that is no array or is empty still calls f, with two NaNs, and ["5"] gives
            // f(5, NaN); a malformed level is thus reported, not silently passed over.
            if (e.kind == J::arrKind) {
                if (!e.items.empty()) price = levelNum(e.items[0]);
                if (e.items.size() >= 2) qty = levelNum(e.items[1]);
            }
            f(price, qty);
        }
    } else if (!side.isNull()) {
        scan.ok = false;
        scan.why = levelWhyShape;
    }
    return scan;
}

BingxProto::BingxProto(int market) : futures(market == 14), market_(market), bidEdge_(NAN), askEdge_(NAN) {}

std::vector<SockSpec> BingxProto::sockSpecs(Market& m) {
    const std::string sym = marketSymbol(m);
    auto text = [&sym](const char* id, const char* stream) {
        return "{\"id\":\"" + std::string(id) + "\",\"reqType\":\"sub\",\"dataType\":" + jsonQuote(sym + stream) + "}";
    };
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    // The channel names must end as onMessage tests them; a stream renamed here alone would arrive
    // and be ignored.
    s.subscribe = {bingxSubText(m, "sub"), text("t", "@trade")};
    if (futures) {
        s.subscribe.push_back(text("t20", "@depth20@100ms"));
        s.subscribe.push_back(text("bt", "@bookTicker"));
    }
    return {s};   // the exchange pings; onMessage answers
}

void BingxProto::onOpen(int, Market&) {
    // Forgets the ids and price edges of the old connection. The levels in the Market are left
    // alone and stay until the next whole book replaces them.
    lastId_ = -1;
    lastTickerId_ = 0;
    bidEdge_ = NAN;
    askEdge_ = NAN;
    fastBid_ = fastAsk_ = NAN;
}

// Returns true on every path. A broken book is mended by the unsub and sub texts put in replies,
// which the caller has to send, not by failing the connection.
bool BingxProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>& replies) {
    std::string plain = gunzip(data, len);
    if (plain.empty()) {
        // gzip magic that does not inflate is a damaged frame, not text
        if (len >= 2 && static_cast<unsigned char>(data[0]) == 0x1F && static_cast<unsigned char>(data[1]) == 0x8B) {
            log_.bad(m, whyGzip);
            return true;
        }
        plain.assign(data, len);
    }
    // The ping is plain text and not JSON, so it has to be answered before the parse.
    if (plain == "Ping") {
        replies.push_back("Pong");
        return true;
    }
    const J root = futures ? J::parseBook(plain) : J::parse(plain);
    if (root.kind != J::objKind) {
        log_.bad(m, whyJson);
        return true;
    }
    const std::string type = root.get("dataType").str();
    const J& body = root.get("data");
    const bool book = endsWith(type, "@incrDepth") ||
                      (futures && (endsWith(type, "@depth20@100ms") || endsWith(type, "@bookTicker")));
    // The time is noted before the routing, so frames that the handlers then drop are counted too.
    if (book || endsWith(type, "@trade")) noteFrameTime(market_, m, frameMs(root, body), book);
    if (endsWith(type, "@incrDepth")) {
        depth(body, m, replies);
    } else if (futures && endsWith(type, "@depth20@100ms")) {
        top20(body, m, replies);
    } else if (futures && endsWith(type, "@bookTicker")) {
        ticker(body, m);
    } else if (endsWith(type, "@trade")) {
        trades(body, m);
    }
    return true;   // subscription answers and anything else
}

void BingxProto::depth(const J& data, Market& m, std::vector<std::string>& replies) {
    if (data.kind != J::objKind) {
        log_.bad(m, whyShape);
        return;
    }
    const int64_t id = data.get("lastUpdateId").int64();
    const bool whole = data.get("action").str() == "all";
    bool bad = false;
    bool gap = false;
    // A level that does not read leaves the book unknown: none of the
    // message applies, and the stream is subscribed again for a whole book.
    const bool reads = sideReads(data.get("bids")) && sideReads(data.get("asks"));
    {
        std::lock_guard lk(m.mu);
        if (!reads) {
            bad = true;
            // Subscribes again if a book was held or this message was the whole one. An unreadable
            // increment without a book asks for nothing, as a whole book is already awaited.
            gap = lastId_ >= 0 || whole;
            lastId_ = -1;
        } else if (whole) {
            m.bids.clear();
            m.asks.clear();
        } else if (lastId_ < 0) {
            return;   // no whole book since the connect or the last gap
        } else if (!futures && id != lastId_ + 1) {
            // The exchange sends a new whole book once the depth stream is
            // subscribed again; the old levels stay until then.
            lastId_ = -1;
            // Outside futures the ids must run without a hole: after 50, 51 applies, while 52 or a
            // repeated 50 counts as a gap.
            gap = true;
        } else if (futures && id <= lastId_) {
            // On futures ids may jump forward: after 50, 57 applies, and 50 or lower is dropped as
            // old.
            return;
        }
        if (!gap && !bad) {
            lastId_ = id;
            // With an edge of 100, bids from 100 up are skipped and 99.9 is applied. A NaN edge
            // makes the comparison false and lets every level through, which a whole book needs
            // because both sides were just cleared.
            const double bidEdge = whole ? NAN : bidEdge_;   // the 20-level picture owns that range
            const double askEdge = whole ? NAN : askEdge_;
            const LevelScan b = bingxLevels(data.get("bids"), [&](double p, double q) {
                if (!(p >= bidEdge)) putLevel(m.bids, p, q, bad);
            });
            const LevelScan a = bingxLevels(data.get("asks"), [&](double p, double q) {
                if (!(p <= askEdge)) putLevel(m.asks, p, q, bad);
            });
            bad = bad || !b.ok || !a.ok;
            // Just top20 and ticker give these two a price, so outside futures they bring no
            // preference into the uncrossing.
            m.uncross({fastBid_, fastAsk_});
            m.version.fetch_add(1);
        }
    }
    if (gap) {
        // The order matters: the sub comes last and leaves the stream subscribed, and its answer
        // starts with a new whole book.
        replies.push_back(bingxSubText(m, "unsub"));
        replies.push_back(bingxSubText(m, "sub"));
    }
    if (bad) log_.bad(m, protoWhyLevel);
}

void BingxProto::top20(const J& data, Market& m, std::vector<std::string>& replies) {
    if (data.kind != J::objKind) {
        log_.bad(m, whyShape);
        return;
    }
    const Pairs bids = collect(data.get("bids"));
    const Pairs asks = collect(data.get("asks"));
    if (!sideReads(data.get("bids")) || !sideReads(data.get("asks"))) {
        bool held = false;
        {
            std::lock_guard lk(m.mu);
            // Asks for a new book if one was held; otherwise the request is already under way and
            // a second would only repeat it.
            held = lastId_ >= 0;
            lastId_ = -1;
        }
        log_.bad(m, protoWhyLevel);
        if (held) {
            replies.push_back(bingxSubText(m, "unsub"));
            replies.push_back(bingxSubText(m, "sub"));
        }
        return;
    }
    {
        std::lock_guard lk(m.mu);
        // Twenty levels cannot stand in for a book, so the picture waits for the whole one to
        // supply the deeper prices.
        if (lastId_ < 0) return;   // no whole book yet
        // An empty side says nothing about the range, so that side of the book and its edge stay
        // as they were.
        if (!bids.levels.empty()) {
            double low = bids.levels.front().first;
            for (const auto& l : bids.levels) low = std::min(low, l.first);
            // Bids run from the highest price down, so this removes the prices at or above low. A
            // picture of 101, 100 and 99 clears everything from 99 up and leaves 98, which also
            // drops levels the picture no longer shows.
            m.bids.erase(m.bids.begin(), m.bids.upper_bound(low));
            for (const auto& [p, q] : bids.levels)
                if (q > 0) m.bids[p] = q;
            bidEdge_ = low;
        }
        if (!asks.levels.empty()) {
            double high = asks.levels.front().first;
            for (const auto& l : asks.levels) high = std::max(high, l.first);
            // Asks run upwards, so the same call clears the prices at or below high.
            m.asks.erase(m.asks.begin(), m.asks.upper_bound(high));
            for (const auto& [p, q] : asks.levels)
                if (q > 0) m.asks[p] = q;
            askEdge_ = high;
        }
        // The picture runs ahead of the depth stream: its levels win a cross.
        fastBid_ = bids.levels.empty() || m.bids.empty() ? NAN : m.bids.begin()->first;
        fastAsk_ = asks.levels.empty() || m.asks.empty() ? NAN : m.asks.begin()->first;
        m.uncross({fastBid_, fastAsk_});
        m.version.fetch_add(1);
    }
}

void BingxProto::ticker(const J& data, Market& m) {
    const int64_t u = data.get("u").int64();
    // A missing or unreadable number becomes NaN and fails the comparisons below, so that side is
    // left untouched.
    const double bid = data.get("b").num(NAN), bidQty = data.get("B").num(NAN);
    const double ask = data.get("a").num(NAN), askQty = data.get("A").num(NAN);
    std::lock_guard lk(m.mu);
    // Ticker ids are compared among themselves and not with the depth ids; an equal or older one
    // is dropped.
    if (lastId_ < 0 || lastTickerId_ >= u) return;
    lastTickerId_ = u;
    if (bid > 0 && std::isfinite(bid)) {
        // Removes the bids strictly above the new best: with a best of 100, 101 and 100.5 go and
        // 100 stays, to be overwritten when the quantity is usable.
        m.bids.erase(m.bids.begin(), m.bids.lower_bound(bid));
        if (bidQty > 0 && std::isfinite(bidQty)) m.bids[bid] = bidQty;
    }
    if (ask > 0 && std::isfinite(ask)) {
        m.asks.erase(m.asks.begin(), m.asks.lower_bound(ask));
        if (askQty > 0 && std::isfinite(askQty)) m.asks[ask] = askQty;
    }
    fastBid_ = bid > 0 && std::isfinite(bid) ? bid : NAN;
    fastAsk_ = ask > 0 && std::isfinite(ask) ? ask : NAN;
    m.uncross({fastBid_, fastAsk_});   // the ticker runs ahead of both books
    m.version.fetch_add(1);
}

void BingxProto::trades(const J& data, Market& m) {
    std::vector<Trade> batch;
    auto one = [&](const J& e) {
        Trade t;
        t.price = e.get("p").num(NAN);
        t.qty = e.get("q").num(NAN);
        const bool maker = e.get("m").truthy();
        // The flag reads the opposite way on the two kinds of market: "m" true is a sell on
        // futures and a buy otherwise.
        t.buy = futures ? !maker : maker;
        t.timeMs = e.get("T").int64();
        batch.push_back(t);
    };
    // One frame may bring a list of trades or a single trade object; both end in one batch, in the
    // order sent. Prices and quantities that did not read are still NaN in it, as nothing is
    // filtered here.
    if (data.kind == J::arrKind) {
        for (const J& e : data.items) one(e);
    } else if (data.kind == J::objKind) {
        one(data);
    } else {
        log_.bad(m, whyShape);
        return;
    }
    addTapeTrades(m, std::move(batch), log_);
}
