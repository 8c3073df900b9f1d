#include "marketdata/kraken_proto.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "core/dates.h"
#include "core/format.h"
#include "core/json.h"
#include "core/market.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

constexpr int krs = 22;
constexpr char whyJson[] = "кадр не разобран — пропущен";
constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysOf(int64_t y, int64_t mon, int64_t d) {
    y -= mon <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The six parts of a time text in the form the exchange sends,
// "YYYY-MM-DDTHH:MM:SS" with no digit after it, read without sscanf; false
// for any other text, which the general reader then takes. Where it reads,
// it reads what "%d-%d-%dT%d:%d:%d" reads.
bool canonicalStamp(std::string_view t, int& y, int& mon, int& d, int& h, int& min, int& sec) {
    auto digits = [&t](std::size_t at, std::size_t n, int& out) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            const unsigned c = static_cast<unsigned>(t[i] - '0');
            if (c > 9) return false;
            v = v * 10 + static_cast<int>(c);
        }
        out = v;
        return true;
    };
    if (t.size() < 19 || (t.size() > 19 && t[19] >= '0' && t[19] <= '9')) return false;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    return digits(0, 4, y) && digits(5, 2, mon) && digits(8, 2, d) && digits(11, 2, h) && digits(14, 2, min) &&
           digits(17, 2, sec);
}

constexpr char whyChecksum[] = "контрольная сумма стакана не сошлась — переподписка";
constexpr char whyNoPrecision[] =
    "точность цены или объёма пары неизвестна — контрольная сумма стакана не проверяется";

using Levels = std::vector<std::pair<double, double>>;

// {"price":P,"qty":Q} levels of one side; false when a level has no finite
// price or quantity (the message is then unusable as a whole).
bool readSide(const J& levels, Levels& out) {
    if (!levels.isNull() && levels.kind != J::arrKind) return false;
    for (const J& e : levels.items) {
        const double price = e.get("price").num(NAN);
        const double qty = e.get("qty").num(NAN);
        if (!std::isfinite(price) || !std::isfinite(qty)) return false;
        out.emplace_back(price, qty);
    }
    return true;
}

// A quantity above 0 sets the level, any other removes the price.
template <class Side>
void putSide(const Levels& levels, Side& side) {
    for (const auto& [price, qty] : levels) {
        if (qty > 0) {
            side[price] = qty;
        } else {
            side.erase(price);
        }
    }
}

uint32_t crc32Add(uint32_t crc, std::string_view bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Decimal places of a catalogue step; -1 when it gives none.
int precisionOf(double step) { return step > 0 && std::isfinite(step) ? stepDecimals(step) : -1; }

// "0.05000" -> "5000", "45283.5" -> "452835".
void addNumber(std::string& out, double v, int decimals) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return;
    const std::size_t start = out.size();
    for (int i = 0; i < n; ++i) {
        if (buf[i] == '.') continue;
        if (buf[i] == '0' && out.size() == start) continue;
        out += buf[i];
    }
}

template <class Side>
void trim(Side& side) {
    while (side.size() > krakenDepth) side.erase(std::prev(side.end()));
}

}  // namespace

uint32_t krakenChecksum(const std::map<double, double, std::greater<double>>& bids,
                        const std::map<double, double>& asks, int priceDecimals, int qtyDecimals) {
    constexpr int levelsChecked = 10;
    std::string text;
    const auto add = [&](const auto& side) {
        int n = 0;
        for (auto it = side.begin(); it != side.end() && n < levelsChecked; ++it, ++n) {
            addNumber(text, it->first, priceDecimals);
            addNumber(text, it->second, qtyDecimals);
        }
    };
    add(asks);
    add(bids);
    return crc32Add(0, text);
}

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
    int y = 0, mon = 0, d = 0, h = 0, min = 0, sec = 0;
    if (!canonicalStamp(text, y, mon, d, h, min, sec)) {
        const std::string s(text.substr(0, 40));
        if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mon, &d, &h, &min, &sec) < 6) return fallbackMs;
    }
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
    if (channel == "book") return book(msg, m);
    if (channel == "trade") trades(msg, m);
    return true;   // heartbeat, status, pong, subscription answers
}

bool KrakenProto::book(const J& msg, Market& m) {
    const J& b = msg.get("data").at(0);
    if (b.kind != J::objKind) {
        // A subscription answer names the channel in "result", not here.
        log_.bad(m, whyShape);
        return true;
    }
    // Updates carry their time; a snapshot carries none.
    noteFrameTime(krs, m, krakenTimeMs(b.get("timestamp").str(), 0), true);
    Levels bids, asks;
    if (!readSide(b.get("bids"), bids) || !readSide(b.get("asks"), asks)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    // The messages carry no sequence number: the checksum is the only sign
    // of a lost or damaged one.
    const bool sum = b.has("checksum");
    const uint32_t want = static_cast<uint32_t>(b.get("checksum").int64());
    bool match = true, unknown = false;
    {
        std::lock_guard lk(m.mu);
        if (msg.get("type").str() == "snapshot" || b.get("type").str() == "snapshot") {
            m.bids.clear();
            m.asks.clear();
        }
        putSide(bids, m.bids);
        putSide(asks, m.asks);
        trim(m.bids);
        trim(m.asks);
        if (sum) {
            // Kraken prints the numbers at the pair's precision; the
            // catalogue's steps carry it. A row it never held has no coins.
            const int priceDecimals = m.info.base.empty() ? -1 : precisionOf(m.info.tick);
            const int qtyDecimals = m.info.base.empty() ? -1 : precisionOf(m.info.step);
            unknown = priceDecimals < 0 || qtyDecimals < 0;
            if (!unknown) match = krakenChecksum(m.bids, m.asks, priceDecimals, qtyDecimals) == want;
        }
        m.uncross();
        m.version.fetch_add(1);
    }
    if (unknown && !toldNoPrecision_) {
        toldNoPrecision_ = true;
        log_.bad(m, whyNoPrecision);
    }
    if (!match) {
        log_.bad(m, whyChecksum);
        return false;
    }
    return true;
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
    if (!list.items.empty()) noteFrameTime(krs, m, krakenTimeMs(list.items.back().get("timestamp").str(), 0), false);
    addTapeTrades(m, std::move(batch), log_);
}
