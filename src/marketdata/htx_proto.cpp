#include "marketdata/htx_proto.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/data_folder.h"
#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyGzip[] = "кадр gzip не распакован — пропущен";
constexpr std::string_view pingHead = "{\"ping\":";

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Levels of a side with a quantity above 0; false when one did not read
// (the frame is then not applied at all).
bool readSide(const J& side, double mult, std::vector<BookLevel>& out) {
    LevelScan scan;
    out = bookLevels(side, mult, &scan);
    const auto bad = [](const BookLevel& l) { return std::isnan(l.first) || std::isnan(l.second); };
    const bool ok = scan.ok && std::none_of(out.begin(), out.end(), bad);
    out.erase(std::remove_if(out.begin(), out.end(), [&](const BookLevel& l) { return bad(l) || !(l.second > 0); }),
              out.end());
    return ok;
}

}  // namespace

std::string htxSubText(std::string_view topic, std::string_view id) {
    std::string out = "{\"sub\":\"";
    out += topic;
    out += "\",\"id\":\"";
    out += id;
    out += "\"}";
    return out;
}

HtxProto::HtxProto(int market, bool spot) : spot(spot), market_(market) {}

std::vector<SockSpec> HtxProto::sockSpecs(Market& m) {
    const std::string topic = "market." + marketSymbol(m);
    SockSpec s;
    s.host = exchangeHost(market_, HostRole::PublicStream);
    s.port = exchangePort(market_, HostRole::PublicStream);
    s.path = exchangeStreamPath(market_);
    s.subscribe = {htxSubText(topic + ".depth.step0", "d"),
                   "{\"sub\":" + jsonQuote(topic + ".trade.detail") + ",\"id\":\"t\"}"};
    if (spot) s.subscribe.push_back(htxSubText(topic + ".mbp.refresh.20", "r"));
    return {s};   // the exchange pings; onMessage answers
}

bool HtxProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>& replies) {
    std::string plain = gunzip(data, len);
    if (plain.empty()) {
        // gzip magic that does not inflate is a damaged frame, not text
        if (len >= 2 && static_cast<unsigned char>(data[0]) == 0x1F && static_cast<unsigned char>(data[1]) == 0x8B) {
            log_.bad(m, whyGzip);
            return true;
        }
        plain.assign(data, len);
    }
    const std::string_view text = plain;
    if (text.substr(0, pingHead.size()) == pingHead) {
        const auto close = text.find('}', pingHead.size());
        const std::string_view digits = text.substr(pingHead.size(), close == std::string_view::npos
                                                                          ? std::string_view::npos
                                                                          : close - pingHead.size());
        replies.push_back("{\"pong\":" + std::string(digits) + "}");
        return true;
    }
    const J root = J::parseBook(text);
    const std::string ch = root.get("ch").str();
    if (ch.empty()) return true;   // subscription answers and notices
    const J& tick = root.get("tick");
    const double mult = spot ? 1 : marketMult(m);
    const bool depth = endsWith(ch, ".depth.step0");
    const bool refresh = endsWith(ch, ".mbp.refresh.20");
    // "ts" of the frame is its push time.
    if (depth || refresh || endsWith(ch, ".trade.detail"))
        noteFrameTime(market_, m, root.get("ts").int64(0), depth || refresh);
    if (depth || refresh) {
        if (tick.kind != J::objKind) {
            log_.bad(m, whyShape);
            return true;
        }
        std::vector<BookLevel> bids, asks;
        const bool bidsOk = readSide(tick.get("bids"), refresh ? 1 : mult, bids);
        if (!readSide(tick.get("asks"), refresh ? 1 : mult, asks) || !bidsOk) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        {
            std::lock_guard lk(m.mu);
            if (depth) {
                m.bids.clear();
                m.asks.clear();
                for (const auto& [p, q] : bids) m.bids[p] = q;
                for (const auto& [p, q] : asks) m.asks[p] = q;
            } else {
                // The 20 best levels replace everything down to their lowest
                // bid (up to their highest ask); deeper levels stay as the last
                // full book left them.
                if (!bids.empty()) {
                    double w = bids.front().first;
                    for (const auto& l : bids) w = std::min(w, l.first);
                    m.bids.erase(m.bids.begin(), m.bids.upper_bound(w));
                    for (const auto& [p, q] : bids) m.bids[p] = q;
                }
                if (!asks.empty()) {
                    double w = asks.front().first;
                    for (const auto& l : asks) w = std::max(w, l.first);
                    m.asks.erase(m.asks.begin(), m.asks.upper_bound(w));
                    for (const auto& [p, q] : asks) m.asks[p] = q;
                }
            }
            if (!depth) {
                // The 20 best levels run ahead of the full book: they win a cross.
                fastBid_ = bids.empty() || m.bids.empty() ? NAN : m.bids.begin()->first;
                fastAsk_ = asks.empty() || m.asks.empty() ? NAN : m.asks.begin()->first;
            }
            m.uncross({fastBid_, fastAsk_});
            ++m.version;
        }
        return true;
    }
    if (endsWith(ch, ".trade.detail")) {
        const J& list = tick.get("data");
        if (list.kind != J::arrKind) {
            log_.bad(m, whyShape);
            return true;
        }
        std::vector<Trade> batch;
        batch.reserve(list.items.size());
        for (const J& e : list.items) {
            Trade t;
            t.price = e.get("price").num(NAN);
            if (spot) {
                t.qty = e.get("amount").num(NAN);
            } else {
                t.qty = e.has("quantity") ? e.get("quantity").num(NAN) : e.get("amount").num(NAN) * mult;
            }
            t.buy = e.get("direction").str() == "buy";
            t.timeMs = e.get("ts").int64();
            batch.push_back(t);
        }
        addTapeTrades(m, std::move(batch), log_);   // sorts by trade time
    }
    return true;
}
