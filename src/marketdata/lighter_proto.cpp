#include "marketdata/lighter_proto.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

constexpr char whyParse[] = "кадр не разобран — пропущен";
constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyNoNonce[] = "стакан без номера nonce — запрошен новый полный стакан";

std::string bookChannel(Market& m) { return "order_book/" + marketSymbol(m); }

// Levels {"price":P,"size":S} of one side; false when a price or size does
// not read or the side is not a list (the message is then not used at all).
bool readSide(const J& levels, std::vector<BookLevel>& out) {
    if (levels.kind != J::arrKind && !levels.isNull()) return false;
    for (const J& l : levels.items) {
        const double price = l.get("price").num(NAN);
        const double size = l.get("size").num(NAN);
        if (!std::isfinite(price) || !std::isfinite(size)) return false;
        out.emplace_back(price, size);
    }
    return true;
}

// A size above 0 sets the price, any other removes it (a full book holds no
// removals).
template <class Side>
void putSide(const std::vector<BookLevel>& levels, Side& side, bool full) {
    for (const auto& [price, size] : levels) {
        if (size > 0) {
            side[price] = size;
        } else if (!full) {
            side.erase(price);
        }
    }
}

}  // namespace

std::string lighterChannelText(std::string_view verb, std::string_view channel) {
    return "{\"type\":" + jsonQuote(verb) + ",\"channel\":" + jsonQuote(channel) + "}";
}

LighterProto::LighterProto(int market) : market_(market) {}

LighterProto::~LighterProto() = default;

std::vector<SockSpec> LighterProto::sockSpecs(Market& m) {
    const std::string id = marketSymbol(m);
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    s.subscribe = {lighterChannelText("subscribe", "order_book/" + id), lighterChannelText("subscribe", "trade/" + id)};
    s.pingText = "{\"type\":\"ping\"}";
    s.pingMs = pingEveryMs;
    return {s};
}

void LighterProto::onOpen(int, Market&) { lastNonce = -1; }

void LighterProto::askFullBook(const std::string& ch, std::vector<std::string>& replies) {
    replies.push_back(lighterChannelText("unsubscribe", ch));
    replies.push_back(lighterChannelText("subscribe", ch));
}

bool LighterProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>& replies) {
    const J frame = J::parse(data, len);
    if (frame.kind != J::objKind) {
        log_.bad(m, whyParse);
        return true;
    }
    const std::string type = frame.get("type").str();

    const bool full = type == "subscribed/order_book";
    if (full || type == "update/order_book") {
        noteFrameTime(market_, m, frame.get("timestamp").int64(0), true);
        const J& book = frame.get("order_book");
        const std::string channel = bookChannel(m);   // before the Market's mutex: it takes it
        if (full && book.kind != J::objKind) {
            // A full book that is not one leaves the old book and asks again.
            log_.bad(m, whyShape);
            lastNonce = -1;
            askFullBook(channel, replies);
            return true;
        }
        std::vector<BookLevel> bids, asks;
        const bool bidsOk = readSide(book.get("bids"), bids);
        if (!readSide(book.get("asks"), asks) || !bidsOk) {
            // The book is unknown now: a full one replaces it.
            log_.bad(m, protoWhyLevel);
            lastNonce = -1;
            askFullBook(channel, replies);
            return true;
        }
        bool noNonce = false;
        {
            std::lock_guard lk(m.mu);
            if (full) {
                m.bids.clear();
                m.asks.clear();
            } else {
                if (lastNonce < 0) return true;   // waiting for a full book
                if (book.get("begin_nonce").int64(-2) != lastNonce) {
                    lastNonce = -1;
                    askFullBook(channel, replies);
                    return true;
                }
            }
            lastNonce = book.get("nonce").int64(-1);
            noNonce = lastNonce < 0;
            putSide(bids, m.bids, full);
            putSide(asks, m.asks, full);
            m.uncross();
            ++m.version;
        }
        if (noNonce) {
            // Later updates cannot be chained to this book; without a new
            // full book they would all be dropped and the book would freeze.
            lastNonce = -1;
            log_.bad(m, whyNoNonce);
            askFullBook(channel, replies);
        }
        return true;
    }

    if (type == "update/trade") {
        const J& list = frame.get("trades");
        const J& liquidations = frame.get("liquidation_trades");
        if ((list.kind != J::arrKind && !list.isNull()) || (liquidations.kind != J::arrKind && !liquidations.isNull()) ||
            (list.isNull() && liquidations.isNull())) {
            log_.bad(m, whyShape);
            return true;
        }
        std::vector<Trade> batch;
        batch.reserve(list.items.size() + liquidations.items.size());
        int64_t newest = 0;
        eachLighterTrade(frame, [&batch, &newest](const J& e) {
            Trade t;
            t.price = e.get("price").num(NAN);
            t.qty = e.get("size").num(NAN);
            t.buy = e.get("is_maker_ask").truthy();   // the resting order sold: the taker bought
            t.timeMs = e.get("timestamp").int64(0);
            newest = std::max(newest, t.timeMs);
            batch.push_back(t);
        });
        // Trade messages carry no push time of their own: the newest execution stands for it.
        noteFrameTime(market_, m, newest, false);
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;   // pongs, the trade channel's subscription answer
}
