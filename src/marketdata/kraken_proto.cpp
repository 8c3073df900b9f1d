#include "marketdata/kraken_proto.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "core/dates.h"
#include "core/json.h"
#include "core/market.h"
#include "net/hosts.h"

namespace {

constexpr int krs = 22;
constexpr char whyJson[] = "кадр не разобран — пропущен";
constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyQty[] = "уровень книги без количества — цена снята";

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysOf(int64_t y, int64_t mon, int64_t d) {
    y -= mon <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A quantity above 0 sets the level, any other removes the price; a price
// that is no finite number, or an endless quantity, stays out of the book.
template <class Side>
void putSide(const J& levels, Side& side, bool& bad, bool& noQty) {
    for (const J& e : levels.items) {
        const double price = e.get("price").num(NAN);
        const double qty = e.get("qty").num(NAN);
        if (!std::isfinite(price) || std::isinf(qty)) {
            bad = true;
            continue;
        }
        if (qty > 0) {
            side[price] = qty;
        } else {
            if (std::isnan(qty)) noQty = true;
            side.erase(price);
        }
    }
}

template <class Side>
void trim(Side& side) {
    while (side.size() > krakenDepth) side.erase(std::prev(side.end()));
}

}  // namespace

std::string krakenPair(Market& m) {
    std::lock_guard lk(m.mu);
    return m.info.base + "/" + m.info.quote;
}

namespace {

std::string krakenBookSub(std::string_view method, const std::string& pair) {
    return "{\"method\":" + jsonQuote(method) + ",\"params\":{\"channel\":\"book\",\"symbol\":[" + jsonQuote(pair) +
           "],\"depth\":" + std::to_string(krakenDepth) + "}}";
}

}  // namespace

std::string krakenSubText(const SymbolInfo& s, std::string_view method) {
    return krakenBookSub(method, s.base + "/" + s.quote);
}

std::string krakenSubText(Market& m, std::string_view method) { return krakenBookSub(method, krakenPair(m)); }

int64_t krakenTimeMs(std::string_view text, int64_t fallbackMs) {
    if (text.size() < 19) return fallbackMs;
    const std::string s(text.substr(0, 40));
    int y = 0, mon = 0, d = 0, h = 0, min = 0, sec = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mon, &d, &h, &min, &sec) < 6) return fallbackMs;
    if (y < 1970 || y > 9999 || mon < 1 || mon > 12 || d < 1 || d > 31 || h < 0 || h > 23 || min < 0 || min > 59 ||
        sec < 0 || sec > 60)
        return fallbackMs;
    int64_t ms = 0;
    // ".7" is 700 ms and ".789123" 789: the first three digits of the fraction,
    // filled up with zeros.
    if (text.size() > 20 && text[19] == '.') {
        int digits = 0;
        for (std::size_t i = 20; i < text.size() && digits < 3 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
            ms = ms * 10 + (text[i] - '0');
        for (; digits < 3; ++digits) ms *= 10;
    }
    const int64_t secs = daysOf(y, mon, d) * 86400 + h * 3600 + min * 60 + sec;
    return secs * 1000 + ms;
}

std::vector<SockSpec> KrakenProto::sockSpecs(Market& m) {
    SockSpec s;
    s.host = exchangeHost(krs, HostRole::PublicStream);
    s.port = exchangePort(krs, HostRole::PublicStream);
    s.path = exchangeStreamPath(krs);
    s.subscribe = {krakenSubText(m, "subscribe"),
                   "{\"method\":\"subscribe\",\"params\":{\"channel\":\"trade\",\"symbol\":[" + jsonQuote(krakenPair(m)) +
                       "],\"snapshot\":false}}"};
    s.pingText = "{\"method\":\"ping\"}";
    s.pingMs = krakenPingMs;
    return {s};
}

bool KrakenProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    const J msg = J::parse(data, len);
    if (msg.kind != J::objKind) {
        log_.bad(m, whyJson);
        return true;
    }
    const std::string channel = msg.get("channel").str();
    if (channel == "book") {
        book(msg, m);
    } else if (channel == "trade") {
        trades(msg, m);
    }
    return true;   // heartbeat, status, pong, subscription answers
}

void KrakenProto::book(const J& msg, Market& m) {
    const J& b = msg.get("data").at(0);
    if (b.kind != J::objKind) {
        // A subscription answer names the channel in "result", not here.
        log_.bad(m, whyShape);
        return;
    }
    bool bad = false, noQty = false;
    {
        std::lock_guard lk(m.mu);
        if (msg.get("type").str() == "snapshot" || b.get("type").str() == "snapshot") {
            m.bids.clear();
            m.asks.clear();
        }
        putSide(b.get("bids"), m.bids, bad, noQty);
        putSide(b.get("asks"), m.asks, bad, noQty);
        trim(m.bids);
        trim(m.asks);
        m.uncross();
        m.version.fetch_add(1);
    }
    if (bad) log_.bad(m, protoWhyLevel);
    if (noQty) log_.bad(m, whyQty);
}

void KrakenProto::trades(const J& msg, Market& m) {
    const J& list = msg.get("data");
    if (list.kind != J::arrKind) {
        log_.bad(m, whyShape);
        return;
    }
    const int64_t now = nowMs();
    std::vector<Trade> batch;
    batch.reserve(list.items.size());
    for (const J& e : list.items) {
        Trade t;
        t.price = e.get("price").num(NAN);
        t.qty = e.get("qty").num(NAN);
        t.buy = e.get("side").str() == "buy";
        t.timeMs = krakenTimeMs(e.get("timestamp").str(), now);
        batch.push_back(t);
    }
    addTapeTrades(m, std::move(batch), log_);
}
