#include "marketdata/okx_proto.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_side.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

#include <zlib.h>

namespace {

constexpr char whyChecksum[] = "контрольная сумма стакана не сошлась — переподписка";

void skipBlanks(const char*& p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
}

// One value of a level as written: a quoted text without escapes, or a bare
// number; p then stands after it.
bool levelValue(const char*& p, const char* end, std::string_view& out) {
    skipBlanks(p, end);
    const char* start = p;
    if (p < end && *p == '"') {
        ++start;
        do {
            ++p;
        } while (p < end && *p != '"' && *p != '\\');
        if (p >= end || *p != '"') return false;
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
    } else {
        while (p < end && *p != ',' && *p != ']' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        out = std::string_view(start, static_cast<std::size_t>(p - start));
    }
    return !out.empty();
}

// Past one more value of a level (an order count): a text or a bare word.
bool skipValue(const char*& p, const char* end) {
    std::string_view unused;
    return levelValue(p, end, unused);
}

}  // namespace

int32_t okxCrc(std::string_view text) {
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return static_cast<int32_t>(static_cast<uint32_t>(crc));
}

void OkxBookText::clear() {
    bids_.clear();
    asks_.clear();
}

bool OkxBookText::apply(std::string_view side, bool bid, const std::vector<std::pair<double, double>>* read) {
    pending_.clear();
    const char* p = side.data();
    const char* const end = p + side.size();
    skipBlanks(p, end);
    if (p == end) return true;   // no side in the message
    if (*p++ != '[') return false;
    skipBlanks(p, end);
    bool first = true;
    while (p < end && *p != ']') {
        if (!first) {
            if (*p++ != ',') return false;
            skipBlanks(p, end);
        }
        first = false;
        if (p >= end || *p++ != '[') return false;
        std::string_view px, sz;
        if (!levelValue(p, end, px)) return false;
        skipBlanks(p, end);
        if (p >= end || *p++ != ',' || !levelValue(p, end, sz)) return false;
        skipBlanks(p, end);
        while (p < end && *p == ',') {
            ++p;
            if (!skipValue(p, end)) return false;
            skipBlanks(p, end);
        }
        if (p >= end || *p++ != ']') return false;
        skipBlanks(p, end);
        const std::size_t i = pending_.size();
        if (read && i >= read->size()) return false;
        const double price = read ? (*read)[i].first : parseNum(px);
        if (!std::isfinite(price) || px.size() + sz.size() + 1 > Text::maxBytes) return false;
        Text& t = pending_.emplace_back(price, Text{}).second;
        // A removed level keeps no text (size 0).
        if (!((read ? (*read)[i].second : parseNum(sz)) > 0)) continue;
        std::memcpy(t.bytes, px.data(), px.size());
        t.bytes[px.size()] = ':';
        std::memcpy(t.bytes + px.size() + 1, sz.data(), sz.size());
        t.size = static_cast<std::uint8_t>(px.size() + sz.size() + 1);
    }
    if (p >= end || (read && read->size() != pending_.size())) return false;
    Texts& texts = bid ? bids_ : asks_;
    for (const auto& [price, text] : pending_) {
        if (text.size == 0)
            texts.erase(price);
        else
            texts.insert_or_assign(price, text);
    }
    return true;
}

std::size_t OkxBookText::PriceHash::operator()(double price) const noexcept {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &price, sizeof bits);
    bits ^= bits >> 33;
    bits *= 0xff51afd7ed558ccdULL;
    bits ^= bits >> 33;
    return static_cast<std::size_t>(bits);
}

std::optional<int32_t> OkxBookText::checksum(const std::map<double, double, std::greater<double>>& bids,
                                             const std::map<double, double>& asks) const {
    std::string& text = text_;
    text.clear();
    auto b = bids.begin();
    auto a = asks.begin();
    const auto add = [&text](const Texts& texts, double price) {
        const auto it = texts.find(price);
        if (it == texts.end()) return false;
        if (!text.empty()) text += ':';
        text += it->second.view();
        return true;
    };
    for (int i = 0; i < checkedLevels; ++i) {
        if (b != bids.end() && !add(bids_, (b++)->first)) return std::nullopt;
        if (a != asks.end() && !add(asks_, (a++)->first)) return std::nullopt;
    }
    return okxCrc(text);
}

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

void OkxProto::onOpen(int, Market&) {
    lastSeq = -1;
    texts_.clear();
    lastSum_.reset();
}

namespace {

// Whether a change at one of these prices reaches the best `depth` levels of
// the side as it now stands (every change does while the side is shorter).
template <class Side, class Better>
bool reachesTop(const Side& side, const std::vector<BookLevel>& changed, std::size_t depth, Better better) {
    if (changed.empty()) return false;
    if (side.size() < depth) return true;
    const double last = std::next(side.begin(), static_cast<std::ptrdiff_t>(depth - 1))->first;
    for (const BookLevel& l : changed)
        if (!better(last, l.first)) return true;
    return false;
}

}  // namespace

bool OkxProto::checkSum(bool snapshot, std::string_view bidText, std::string_view askText,
                        const std::vector<BookLevel>& bids, const std::vector<BookLevel>& asks, bool hasSum,
                        int64_t sum, Market& m) {
    if (snapshot) {
        texts_.clear();
        lastSum_.reset();
    }
    bool match = texts_.apply(bidText, true, &bids) && texts_.apply(askText, false, &asks);
    if (match && hasSum && sum != 0) {
        std::lock_guard lk(m.mu);
        const std::size_t depth = OkxBookText::checkedLevels;
        if (!lastSum_ || reachesTop(m.bids, bids, depth, std::greater<double>()) ||
            reachesTop(m.asks, asks, depth, std::less<double>()))
            lastSum_ = texts_.checksum(m.bids, m.asks);
        match = lastSum_ == sum;
    } else {
        lastSum_.reset();
    }
    if (match) return true;
    // The next subscription's snapshot starts the texts again.
    texts_.clear();
    lastSum_.reset();
    lastSeq = -1;
    log_.bad(m, whyChecksum);
    return false;
}

bool OkxProto::onBookText(const char* data, std::size_t len, Market& m, bool& ok) {
    JFields frame(data, len);
    std::string_view key, value;
    bool seenArg = false, seenAction = false, seenData = false, books = false, snapshot = false;
    bool seenAsks = false, seenBids = false, seenTs = false, seenSeq = false, seenPrev = false, seenSum = false;
    bool levelsOk = true;
    int64_t ts = 0, seq = 0, prev = -2, sum = 0;   // what the tree reader takes for a missing field
    std::string_view bidText, askText;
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
                    const bool bid = key[0] == 'b';
                    std::vector<BookLevel>& side = bid ? bids_ : asks_;
                    const char* from = d.at();
                    levelsOk = d.levels([&side](double p, double q) { side.emplace_back(p, q); }).ok && levelsOk;
                    (bid ? bidText : askText) = std::string_view(from, static_cast<std::size_t>(d.at() - from));
                    continue;
                }
                int64_t* n = textIs(key, "ts")          ? (once(seenTs) ? &ts : nullptr)
                             : textIs(key, "seqId")     ? (once(seenSeq) ? &seq : nullptr)
                             : textIs(key, "prevSeqId") ? (once(seenPrev) ? &prev : nullptr)
                             : textIs(key, "checksum")  ? (once(seenSum) ? &sum : nullptr)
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
    bool finite = true;
    {
        std::lock_guard lk(m.mu);
        const double mult = m.info.multiplier;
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
        }
    }
    if (finite) {
        ok = checkSum(snapshot, bidText, askText, bids_, asks_, seenSum, sum, m);
        return true;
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
        {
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
        }
        return checkSum(snapshot, book.get("bids").text, book.get("asks").text, bids, asks, book.has("checksum"),
                        book.get("checksum").int64(0), m);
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
