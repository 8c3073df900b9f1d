#include "marketdata/poloniex_proto.h"

#include <algorithm>
#include <mutex>

#include "core/json.h"
#include "core/market.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

constexpr int plsMarket = 25;

constexpr char whyParse[] = "кадр не разобран — пропущен";
constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyNoId[] = "стакан без номера id — пересинхронизация";
constexpr char whyRest[] = "стакан REST не разобран — глубина оставлена как была";

}  // namespace

PoloniexProto::PoloniexProto() = default;

PoloniexProto::~PoloniexProto() = default;

std::vector<SockSpec> PoloniexProto::sockSpecs(Market& m) {
    SockSpec s;
    s.host = exchangeHost(plsMarket, HostRole::PublicStream);
    s.port = exchangePort(plsMarket, HostRole::PublicStream);
    s.path = exchangeStreamPath(plsMarket);
    s.subscribe = {"{\"event\":\"subscribe\",\"channel\":[\"book_lv2\",\"trades\"],\"symbols\":[" +
                   jsonQuote(marketSymbol(m)) + "]}"};
    s.pingText = "{\"event\":\"ping\"}";
    s.pingMs = pingEveryMs;
    return {s};
}

void PoloniexProto::onOpen(int, Market&) {
    lastId = -1;
    bidEdge = NAN;
    askEdge = NAN;
}

int32_t PoloniexProto::refreshMs() { return restEveryMs; }

SnapReq PoloniexProto::refreshUrl(Market& m) {
    return {exchangeHost(plsMarket, HostRole::PublicRest),
            "/markets/" + marketSymbol(m) + "/orderBook?limit=" + std::to_string(restDepth)};
}

bool PoloniexProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    const J frame = J::parseBook(data, len);
    if (frame.kind != J::objKind) {
        log_.bad(m, whyParse);
        return true;
    }
    const std::string channel = frame.get("channel").str();
    if (!frame.has("data")) return true;   // subscription answers name the channel too
    if (channel == "book_lv2" || channel == "trades") {
        // "ts" is the push time; the first book of a subscription gives only "createTime".
        int64_t newest = 0;
        for (const J& e : frame.get("data").items) {
            const int64_t ts = e.get("ts").int64(0);
            newest = std::max<int64_t>(newest, ts > 0 ? ts : e.get("createTime").int64(0));
        }
        noteFrameTime(plsMarket, m, newest, channel == "book_lv2");
    }

    if (channel == "book_lv2") {
        const J& list = frame.get("data");
        if (list.kind != J::arrKind) {
            log_.bad(m, whyShape);
            return true;
        }
        const bool snapshot = frame.get("action").str() == "snapshot";
        for (const J& e : list.items) {
            // A level that does not read leaves the book unknown: none of the
            // message applies and the feed resyncs.
            std::vector<BookLevel> check;
            if (!readLevels(e.get("bids"), 1, check) || !readLevels(e.get("asks"), 1, check)) {
                log_.bad(m, protoWhyLevel);
                lastId = -1;
                return false;
            }
            bool levelsOk = true;
            {
                std::lock_guard lk(m.mu);
                if (snapshot) {
                    m.bids.clear();
                    m.asks.clear();
                    bidEdge = 1e300;
                    askEdge = 0;
                    const LevelScan b = eachLevel(e.get("bids"), 1, [&](double p, double q) {
                        if (!std::isfinite(p)) {
                            levelsOk = false;
                        } else if (q > 0) {
                            m.bids[p] = q;
                            bidEdge = std::min(bidEdge, p);
                        }
                    });
                    const LevelScan a = eachLevel(e.get("asks"), 1, [&](double p, double q) {
                        if (!std::isfinite(p)) {
                            levelsOk = false;
                        } else if (q > 0) {
                            m.asks[p] = q;
                            askEdge = std::max(askEdge, p);
                        }
                    });
                    levelsOk = levelsOk && b.ok && a.ok;
                    if (m.bids.empty()) bidEdge = NAN;
                    if (m.asks.empty()) askEdge = NAN;
                } else {
                    if (lastId < 0) continue;   // no snapshot yet
                    if (e.get("lastId").int64(-2) != lastId) return false;
                    const LevelScan b = eachLevel(e.get("bids"), 1, [&](double p, double q) {
                        if (!std::isfinite(p)) {
                            levelsOk = false;
                            return;
                        }
                        if (q > 0) {
                            m.bids[p] = q;
                        } else {
                            m.bids.erase(p);
                        }
                        if (std::isnan(bidEdge) || bidEdge > p) bidEdge = p;
                    });
                    const LevelScan a = eachLevel(e.get("asks"), 1, [&](double p, double q) {
                        if (!std::isfinite(p)) {
                            levelsOk = false;
                            return;
                        }
                        if (q > 0) {
                            m.asks[p] = q;
                        } else {
                            m.asks.erase(p);
                        }
                        if (std::isnan(askEdge) || askEdge < p) askEdge = p;
                    });
                    levelsOk = levelsOk && b.ok && a.ok;
                }
                lastId = e.get("id").int64(-1);
                m.uncross();
                ++m.version;
            }
            if (!levelsOk) log_.bad(m, protoWhyLevel);
            if (lastId < 0) {
                // Nothing could be chained to this book: every later update
                // would be skipped and the book would freeze.
                log_.bad(m, whyNoId);
                return false;
            }
        }
        return true;
    }

    if (channel == "trades") {
        const J& list = frame.get("data");
        if (list.kind != J::arrKind) {
            log_.bad(m, whyShape);
            return true;
        }
        std::vector<Trade> batch;
        batch.reserve(list.items.size());
        for (const J& e : list.items) {
            Trade t;
            t.price = e.get("price").num(NAN);
            t.qty = e.get("quantity").num(NAN);
            t.buy = e.get("takerSide").str() == "buy";
            t.timeMs = e.get("createTime").int64(0);
            batch.push_back(t);
        }
        addTapeTrades(m, std::move(batch), log_);
    }
    return true;   // subscription answers, pongs
}

bool PoloniexProto::applySnapshot(const std::string& body, Market& m) {
    const J rest = J::parse(body);
    const J& bids = rest.get("bids");
    const J& asks = rest.get("asks");
    const bool shapeOk = bids.kind == J::arrKind && asks.kind == J::arrKind;
    // Flat [price, quantity, price, quantity, ...] lists of finite numbers.
    const auto flatReads = [](const J& flat) {
        if (flat.items.size() % 2 != 0) return false;
        for (const J& v : flat.items)
            if (!std::isfinite(v.num(NAN))) return false;
        return true;
    };
    const bool levelsOk = shapeOk && flatReads(bids) && flatReads(asks);
    {
        std::lock_guard lk(m.mu);
        if (lastId < 0 || std::isnan(bidEdge) || std::isnan(askEdge)) return true;
        // A reply that cannot be read, or has a level that does not, says
        // nothing sure about the deeper book: the levels of the last good one
        // stay until the next refresh.
        if (levelsOk) {
            m.bids.erase(m.bids.upper_bound(bidEdge), m.bids.end());   // below the bid edge
            m.asks.erase(m.asks.upper_bound(askEdge), m.asks.end());   // above the ask edge
            // The REST book is older than the stream: a level of it that would
            // cross the stream's best opposite price is stale, not a price.
            const auto pairs = [&](const J& flat, auto&& put) {
                for (std::size_t i = 0; i + 1 < flat.items.size(); i += 2) {
                    const double q = flat.items[i + 1].num(NAN);
                    if (q > 0) put(flat.items[i].num(NAN), q);
                }
            };
            const double bestAsk = m.asks.empty() ? INFINITY : m.asks.begin()->first;
            pairs(bids, [&](double p, double q) {
                if (p < bidEdge && p < bestAsk) m.bids[p] = q;
            });
            const double bestBid = m.bids.empty() ? -INFINITY : m.bids.begin()->first;
            pairs(asks, [&](double p, double q) {
                if (p > askEdge && p > bestBid) m.asks[p] = q;
            });
            ++m.version;
        }
    }
    if (!shapeOk) {
        log_.bad(m, whyRest);
    } else if (!levelsOk) {
        log_.bad(m, protoWhyLevel);
    }
    return true;
}
