/*
 * Runs one market's order book and trades over KuCoin's public WebSocket, spot or futures, chosen
 * by the spot flag. sockSpecs gives the topics, then prepare gets a connection token over REST and
 * fills in the address, so a socket can open only after both. Book snapshots come in through
 * applySnapshot and later changes through onMessage, tied together by their sequence numbers.
 * onMessage first tries a quick text reader for the market's kind and parses the frame into a JSON
 * tree only when that reader declines it. Tokens and the connection counter are shared by the
 * whole process; the token map is guarded by its mutex.
 */
#include "marketdata/kucoin_proto.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "core/dates.h"
#include "core/json.h"
#include "core/market.h"
#include "core/markets.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/stream_lag.h"
#include "net/hosts.h"

namespace {

constexpr char whyShape[] = "кадр не того вида для своего канала — пропущен";
constexpr char whyGap[] = "разрыв в номерах обновлений стакана — пересинхронизация";
constexpr char whyChange[] = "изменение стакана не разобрано — пропущено";
// An array and not a pointer, because the code below takes its length as sizeof minus one, leaving
// out the ending zero: 6 characters.
constexpr char wssPrefix[] = "wss://";

struct Token {
    std::string endpoint;   // "wss://" address of the instance server
    std::string token;
    int32_t pingMs = kucoinPingMs;
    // Taken before the request goes out, so a token's counted age is never less than its real one.
    int64_t fetchMs = 0;    // ms since 1970
};

// A function-local static is built on first use and its construction is thread-safe. Hold this
// lock for each use of tokens().
std::mutex& tokenMu() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, Token>& tokens() {   // REST host -> its latest token
    static std::map<std::string, Token> t;
    return t;
}
// Joined to the clock in connectId, so two connections made in the same millisecond still differ.
std::atomic<int64_t> connectCount{0};

// The topic and the symbol are joined before quoting: "/market/level2:" with BTC-USDT becomes one
// string, "/market/level2:BTC-USDT".
std::string subText(std::string_view topic, const std::string& symbol) {
    return "{\"id\":\"" + std::to_string(nowMs()) + "\",\"type\":\"subscribe\",\"topic\":" +
           jsonQuote(std::string(topic) + symbol) + ",\"response\":true}";
}

// The event time of a message, ms since 1970: book changes give ms (spot
// "time", futures "timestamp"), trades ns (spot "time", futures "ts"); 0
// when the message gives none.
int64_t frameMs(const std::string& subject, const J& d) {
    if (subject == "trade.l2update") return d.get("time").int64(0);
    if (subject == "level2") return d.get("timestamp").int64(0);
    // Integer division drops the part below a millisecond: 1695628177708706000 ns gives
    // 1695628177708 ms.
    return d.get(subject == "match" ? "ts" : "time").int64(0) / 1000000;
}

}  // namespace

bool kucoinEndpoint(const std::string& endpoint, std::string& host, std::string& path, int& port) {
    if (endpoint.compare(0, sizeof wssPrefix - 1, wssPrefix) != 0) return false;
    const std::string rest = endpoint.substr(sizeof wssPrefix - 1);
    const auto slash = rest.find('/');
    host = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    port = 443;
    // A host given with a port ("host:8443") connects there.
    const auto colon = host.rfind(':');
    // Something must follow the colon, all of it digits, and colon plus digits may take at most 6
    // characters. That leaves no more than five digits, so stoi can neither throw nor overflow.
    // "host:8443" has its colon at 4 and size 9, so 5 characters pass.
    if (colon != std::string::npos && colon + 1 < host.size() &&
        host.find_first_not_of("0123456789", colon + 1) == std::string::npos && host.size() - colon <= 6) {
        const int p = std::stoi(host.substr(colon + 1));
        if (p >= 1 && p <= 65535) {
            port = p;
            host.resize(colon);
        }
    }
    return !host.empty();
}

// Drops the tokens of every host, so the next prepare on each posts for a new one. A SockSpec
// already filled keeps the token in its path.
void kucoinForgetTokens() {
    std::lock_guard lk(tokenMu());
    tokens().clear();
}

KucoinProto::KucoinProto(int market, bool spot)
    : spot(spot), restHost(exchangeHost(market, HostRole::Rest)), market_(market) {
    mode = spot ? 0 : 2;
    refreshPeriodMs = kucoinRefreshMs;
}

// One socket carries both topics, book changes and trades. Host and path are not set here, since
// they depend on the token; prepare writes them and also replaces the port and the ping period.
std::vector<SockSpec> KucoinProto::sockSpecs(Market& m) {
    const std::string sym = marketSymbol(m);
    SockSpec s;
    s.port = 443;
    s.subscribe = {subText(spot ? "/market/level2:" : "/contractMarket/level2:", sym),
                   subText(spot ? "/market/match:" : "/contractMarket/execution:", sym)};
    s.pingText = "{\"id\":\"1\",\"type\":\"ping\"}";
    s.pingMs = kucoinPingMs;
    return {s};
}

// Fills sockSpec from a cached token of this REST host while it is younger than kucoinTokenKeepMs,
// otherwise from a fresh one. The lock is held only around the map, not during the post, so a slow
// answer does not hold up other markets; two of them may then fetch at once, and the later store
// stays. On false the reason is logged and sockSpec is untouched.
bool KucoinProto::prepare(int, SockSpec& sockSpec, const ProtoGet&, const ProtoPost& post) {
    // The index is checked before the table is read; a market outside it is logged as KC.
    const std::string code = market_ >= 0 && market_ < marketCount ? marketTable[market_].code : "KC";
    Token tok;
    bool cached = false;
    const int64_t now = nowMs();
    {
        std::lock_guard lk(tokenMu());
        auto it = tokens().find(restHost);
        if (it != tokens().end() && now - it->second.fetchMs < kucoinTokenKeepMs) {
            tok = it->second;
            cached = true;
        }
    }
    if (!cached) {
        // Without a post function the body is empty, which ends below as a failed fetch with the
        // empty-answer text.
        const std::string body = post ? post(restHost, "/api/v1/bullet-public", "") : std::string();
        const J root = J::parse(body);
        const J& data = root.get("data");
        const J& server = data.get("instanceServers").at(0);
        tok.endpoint = server.get("endpoint").str();
        // Checked before the token is stored, so the cache holds only wss addresses that came with
        // a token.
        if (tok.endpoint.compare(0, sizeof wssPrefix - 1, wssPrefix) != 0 || !data.has("token")) {
            log_.bad(code, body.empty() ? "жетон подключения не получен — пустой ответ"
                                        : "жетон подключения не получен — ответ без адреса или жетона");
            return false;
        }
        tok.token = data.get("token").str();
        // Periods from 1 ms to just under an hour are taken, which also keeps the cast inside
        // int32. Anything else, NaN included because it fails both comparisons, becomes
        // kucoinPingMs.
        const double ping = server.get("pingInterval").num(kucoinPingMs);
        // A period that is not positive would stop the pings, and the
        // exchange closes a silent socket.
        tok.pingMs = ping >= 1 && ping < 3600000 ? static_cast<int32_t>(ping) : kucoinPingMs;
        tok.fetchMs = now;
        std::lock_guard lk(tokenMu());
        tokens()[restHost] = tok;
    }
    std::string host, path;
    int port = 443;
    // The prefix has been checked already, so what can still fail here is an empty host.
    if (!kucoinEndpoint(tok.endpoint, host, path, port)) {
        log_.bad(code, "жетон подключения не получен — ответ без адреса или жетона");
        return false;
    }
    // The token goes into the query, with a new connectId for each connection even when the token
    // is cached: "/endpoint" becomes "/endpoint?token=T&connectId=1700000000000-1".
    path += "?token=" + tok.token + "&connectId=" + std::to_string(now) + "-" + std::to_string(++connectCount);
    sockSpec.host = std::move(host);
    sockSpec.port = port;
    sockSpec.path = std::move(path);
    sockSpec.pingMs = tok.pingMs;
    return true;
}

SnapReq KucoinProto::snapshotUrl(Market& m) {
    const std::string sym = marketSymbol(m);
    return {restHost, spot ? "/api/v1/market/orderbook/level2_100?symbol=" + sym : "/api/v1/level2/snapshot?symbol=" + sym};
}

// Tries the one-pass text reader first and the JSON tree if that declines. Futures sizes are
// scaled by marketMult, spot sizes by 1. A snapshot without a sequence is refused, since later
// changes could not be lined up with it.
bool KucoinProto::applySnapshot(const std::string& body, Market& m) {
    const double mult = spot ? 1 : marketMult(m);
    if (BookText book; readBookText(body, {"data", "sequence"}, mult, book))
        return takeSnapshotMaps(book.id, std::move(book.bids), std::move(book.asks), m);
    const J root = J::parseBook(body);
    const J& data = root.kind == J::objKind ? root.get("data") : J::null();
    if (!data.has("sequence")) return false;
    LevelScan sa, sb;
    const std::vector<BookLevel> asks = bookLevels(data.get("asks"), mult, &sa);
    const std::vector<BookLevel> bids = bookLevels(data.get("bids"), mult, &sb);
    // One unreadable or non-finite level refuses the whole snapshot, as a book with a hole would
    // look complete.
    if (!sa.ok || !sb.ok || !levelsFinite(asks) || !levelsFinite(bids)) {
        log_.bad(m, protoWhyLevel);
        return false;
    }
    return takeSnapshot(data.get("sequence").int64(), bids, asks, m);
}

// Returns whether the frame was dealt with here, not whether it applied. False means the book is
// untouched and onMessage must parse the frame itself; true means ok holds the final answer for
// onMessage.
bool KucoinProto::onChangeText(const char* data, std::size_t len, Market& m, bool& ok) {
    bool levelsOk = true;
    int64_t timeMs = 0;
    DepthUpd& u = nextUpd();
    // These frames give a first and a last sequence number but no previous one, so -1 stands in
    // its place.
    u.prevId = -1;
    // The change as the exchange writes it, read in one pass; any other frame
    // is read member by member below.
    JLayout l(data, len);
    std::string_view value;
    // Levels and sequences are pushed together, so askIds[i] belongs to asks[i]; the same holds
    // for the bids.
    auto toAsks = [&u](double p, double q, int64_t seq) {
        u.asks.emplace_back(p, q);
        u.askIds.push_back(seq);
    };
    auto toBids = [&u](double p, double q, int64_t seq) {
        u.bids.emplace_back(p, q);
        u.bidIds.push_back(seq);
    };
    // Matches one exact member order, asks before bids and sequenceEnd before sequenceStart. The
    // chain stops at the first difference, which may be after some levels are already stored.
    const bool laid = l.lit(R"({"topic":)") && l.string(value) &&
                      l.lit(R"(,"type":"message","subject":"trade.l2update","data":{"changes":{"asks":)") &&
                      l.levels(toAsks) && l.lit(R"(,"bids":)") && l.levels(toBids) && l.lit(R"(},"sequenceEnd":)") &&
                      l.integer(u.lastId) && l.lit(R"(,"sequenceStart":)") && l.integer(u.firstId) &&
                      l.lit(R"(,"symbol":)") && l.string(value) && l.lit(R"(,"time":)") && l.integer(timeMs) &&
                      l.lit("}}") && l.end();
    if (!laid) {
        // Clears what the failed pass left behind. The code goes on filling u, so it relies on
        // nextUpd() giving the same object again; without the reset the levels read so far would
        // appear twice.
        nextUpd();
        u.prevId = -1;
        timeMs = 0;
        JFields frame(data, len);
        std::string_view key;
        bool seenType = false, seenSubject = false, seenData = false, message = false, change = false;
        bool seenChanges = false, seenStart = false, seenEnd = false, seenTime = false, ids = true;
        // True the first time a key is met. A repeated key is read past like an unknown one, so
        // the first value stays.
        auto once = [](bool& seen) { return !std::exchange(seen, true); };
        // (price, size, sequence) per change; a sequence that is not a plain
        // number leaves the frame to the tree reader
        auto side = [&ids](std::vector<BookLevel>& lv, std::vector<int64_t>& seqs) {
            return [&ids, &lv, &seqs](double p, double q, std::string_view seqText) {
                int64_t seq = 0;
                // plainInt stands first so that it runs for each level even after ids has turned
                // false; once false, ids stays false.
                ids = plainInt(seqText, seq) && ids;
                lv.emplace_back(p, q);
                seqs.push_back(seq);
            };
        };
        while (frame.nextKey(key)) {
            if (textIs(key, "data") && once(seenData)) {
                JFields d = frame.object();
                while (d.nextKey(key)) {
                    if (textIs(key, "changes") && once(seenChanges)) {
                        JFields c = d.object();
                        bool seenAsks = false, seenBids = false;
                        while (c.nextKey(key)) {
                            if (textIs(key, "asks") && once(seenAsks)) {
                                // The read stands to the left of levelsOk on purpose: the other
                                // way round, a bad first side would skip reading the second and
                                // leave the reader in front of an unread array.
                                levelsOk = c.levels(side(u.asks, u.askIds)).ok && levelsOk;
                            } else if (textIs(key, "bids") && once(seenBids)) {
                                levelsOk = c.levels(side(u.bids, u.bidIds)).ok && levelsOk;
                            } else if (!c.value(value)) {
                                return false;
                            }
                        }
                        if (!d.resume(c)) return false;
                        continue;
                    }
                    // Picks where the number goes. Null means another key or a repeated one, whose
                    // value is only read past.
                    int64_t* n = textIs(key, "sequenceStart") ? (once(seenStart) ? &u.firstId : nullptr)
                                 : textIs(key, "sequenceEnd") ? (once(seenEnd) ? &u.lastId : nullptr)
                                 : textIs(key, "time")        ? (once(seenTime) ? &timeMs : nullptr)
                                                        : nullptr;
                    if (n ? !d.integer(*n) : !d.value(value)) return false;
                }
                if (!frame.resume(d)) return false;
                continue;
            }
            if (!frame.value(value)) return false;
            if (textIs(key, "type") && once(seenType)) {
                message = textIs(value, "\"message\"");
            } else if (textIs(key, "subject") && once(seenSubject)) {
                change = textIs(value, "\"trade.l2update\"");
            }
        }
        // The tree reader reads a missing sequence as 0, and a level's sequence
        // of any other form its own way.
        if (!frame.whole() || !message || !change || !seenData || !seenStart || !seenEnd || !ids) return false;
    }
    // From here the frame counts as handled and every path returns true. The fallback no longer
    // applies, so ok alone carries success or failure.
    ok = true;
    noteFrameTime(market_, m, timeMs, true);
    // A bad level drops the whole change, though its time has already been noted.
    if (!levelsOk) {
        log_.bad(m, protoWhyLevel);
        ok = false;
        return true;
    }
    ok = applyNext(m) == Applied::Yes;
    if (!ok) log_.bad(m, whyGap);
    return true;
}

// Futures counterpart of onChangeText with the same meaning of the result and ok. Each message
// changes one level, written as one string of price, side and size, such as "5000.0,sell,83".
bool KucoinProto::onFuturesChangeText(const char* data, std::size_t len, Market& m, bool& ok) {
    int64_t seq = 0, timeMs = 0;
    double price = 0, size = 0;
    bool buy = false;
    // The change as the exchange writes it, read in one pass; any other frame
    // is read member by member below.
    JLayout l(data, len);
    std::string_view value;
    int64_t sn = 0;
    // The opening quote is part of the "change" literal and the closing one part of the
    // "timestamp" literal, so the numbers between are read bare. buy is set by whether ",buy,"
    // matched; a side other than buy or sell falls to the slower reader.
    const bool laid = l.lit(R"({"topic":)") && l.string(value) &&
                      l.lit(R"(,"type":"message","subject":"level2","sn":)") && l.integer(sn) &&
                      l.lit(R"(,"data":{"sequence":)") && l.integer(seq) && l.lit(R"(,"change":")") &&
                      l.decimal(price, false) && ((buy = l.lit(",buy,")) || l.lit(",sell,")) &&
                      l.decimal(size, false) && l.lit(R"(","timestamp":)") && l.integer(timeMs) && l.lit("}}") &&
                      l.end();
    if (laid) {
        ok = true;
        noteFrameTime(market_, m, timeMs, true);
    } else {
        // Only these two need resetting: price, size and buy are all assigned again before the
        // update is built.
        seq = timeMs = 0;
        JFields frame(data, len);
        std::string_view key, change;
        bool seenType = false, seenSubject = false, seenData = false, message = false, level2 = false;
        bool seenSeq = false, seenChange = false, seenTime = false;
        auto once = [](bool& seen) { return !std::exchange(seen, true); };
        while (frame.nextKey(key)) {
            if (textIs(key, "data") && once(seenData)) {
                JFields d = frame.object();
                while (d.nextKey(key)) {
                    int64_t* n = textIs(key, "sequence")    ? (once(seenSeq) ? &seq : nullptr)
                                 : textIs(key, "timestamp") ? (once(seenTime) ? &timeMs : nullptr)
                                                      : nullptr;
                    if (n) {
                        if (!d.integer(*n)) return false;
                    } else if (!d.value(value)) {
                        return false;
                    } else if (textIs(key, "change") && once(seenChange)) {
                        change = value;
                    }
                }
                if (!frame.resume(d)) return false;
                continue;
            }
            if (!frame.value(value)) return false;
            if (textIs(key, "type") && once(seenType)) {
                message = textIs(value, "\"message\"");
            } else if (textIs(key, "subject") && once(seenSubject)) {
                level2 = textIs(value, "\"level2\"");
            }
        }
        // A missing sequence reads as 0 and a change with escapes or of another
        // kind its own way in the tree reader.
        if (!frame.whole() || !message || !level2 || !seenData || !seenSeq || !seenChange || change.size() < 2 ||
            change.front() != '"' || change.find('\\') != std::string_view::npos)
            return false;
        // Takes off the quotes that value() leaves on; the size check above guarantees there are
        // two characters to remove.
        change = change.substr(1, change.size() - 2);
        ok = true;
        noteFrameTime(market_, m, timeMs, true);
        const auto c1 = change.find(',');
        // Without a first comma the search must not run: npos + 1 wraps to 0 and would start again
        // from the front. For "5000.0,sell,83" the commas are at 6 and 11, so the side is the 4
        // characters from 7.
        const auto c2 = c1 == std::string_view::npos ? c1 : change.find(',', c1 + 1);
        if (c2 == std::string_view::npos) {
            log_.bad(m, whyChange);
            ok = false;
            return true;
        }
        price = parseNum(change.substr(0, c1));
        size = parseNum(change.substr(c2 + 1));
        if (!std::isfinite(price) || !std::isfinite(size)) {
            log_.bad(m, protoWhyLevel);
            ok = false;
            return true;
        }
        buy = change.substr(c1 + 1, c2 - c1 - 1) == "buy";
    }
    DepthUpd& u = nextUpd();
    u.prevId = -1;
    // The message has a single sequence number, so the range covers one change: 18 becomes 18 to
    // 18.
    u.firstId = u.lastId = seq;
    (buy ? u.bids : u.asks).emplace_back(price, size);
    // The size goes in unscaled and marked as contracts. Multiplying it by marketMult here as well
    // would scale it twice.
    const Applied applied = applyNext(m, Qty::Contracts);
    if (applied == Applied::BadLevel) {
        log_.bad(m, protoWhyLevel);
    } else if (applied == Applied::Gap) {
        log_.bad(m, whyGap);
    }
    ok = applied == Applied::Yes;
    return true;
}

// False comes from a book change with bad content or one that did not apply. An unreadable frame,
// or data that is not an object, is logged and passed over with true, as are service messages and
// unknown subjects.
bool KucoinProto::onMessage(int, const char* data, std::size_t len, Market& m, std::vector<std::string>&) {
    if (bool ok = true; spot ? onChangeText(data, len, m, ok) : onFuturesChangeText(data, len, m, ok)) return ok;
    const J frame = J::parse(data, len);
    if (frame.isNull()) {
        log_.bad(m, protoWhyUnreadable);
        return true;
    }
    if (frame.get("type").str() != "message") return true;   // welcome, ack, pong
    const std::string subject = frame.get("subject").str();
    const J& d = frame.get("data");
    const bool known = subject == "trade.l2update" || subject == "level2" || subject == "trade.l3match" ||
                       subject == "match";
    if (!known) return true;
    if (d.kind != J::objKind) {
        log_.bad(m, whyShape);
        return true;
    }
    // Noted before the content is checked. The last argument is true for book changes and false
    // for trades.
    noteFrameTime(market_, m, frameMs(subject, d), subject == "trade.l2update" || subject == "level2");
    if (subject == "trade.l2update" || subject == "level2") {
        DepthUpd u;
        u.prevId = -1;
        if (subject == "trade.l2update") {
            u.firstId = d.get("sequenceStart").int64();
            u.lastId = d.get("sequenceEnd").int64();
            const J& changes = d.get("changes");
            for (const char* side : {"bids", "asks"}) {
                const bool bid = side[0] == 'b';
                // Order within a side is kept, and levels and sequences grow in step. NAN as the
                // fallback makes a missing price or size fail levelsFinite below, where a zero
                // would pass as a real number.
                for (const J& c : changes.get(side).items) {
                    (bid ? u.bids : u.asks).emplace_back(c.at(0).num(NAN), c.at(1).num(NAN));
                    (bid ? u.bidIds : u.askIds).push_back(c.at(2).int64());
                }
            }
        } else {
            u.firstId = u.lastId = d.get("sequence").int64();
            const std::string change = d.get("change").str();
            const auto c1 = change.find(',');
            const auto c2 = c1 == std::string::npos ? c1 : change.find(',', c1 + 1);
            if (c2 == std::string::npos) {
                log_.bad(m, whyChange);
                return false;
            }
            const double price = parseNum(std::string_view(change).substr(0, c1));
            // Here the size is scaled by hand, because apply is not told that it is in contracts,
            // unlike applyNext in onFuturesChangeText.
            const double size = parseNum(std::string_view(change).substr(c2 + 1)) * marketMult(m);
            const bool bid = change.compare(c1 + 1, c2 - c1 - 1, "buy") == 0;
            (bid ? u.bids : u.asks).emplace_back(price, size);
        }
        // Checked before apply, so a change with one bad level alters nothing.
        if (!levelsFinite(u.bids) || !levelsFinite(u.asks)) {
            log_.bad(m, protoWhyLevel);
            return false;
        }
        const bool ok = apply(std::move(u), m);
        if (!ok) log_.bad(m, whyGap);
        return ok;
    }
    // Decided by the message's subject and not by the spot flag; it selects both the size scale
    // and the name of the time member.
    const bool futures = subject == "match";
    Trade t;
    t.price = d.get("price").num(NAN);
    // NAN times the multiplier is still NAN, so a missing size reaches addTapeTrades as such and
    // not as a number.
    t.qty = d.get("size").num(NAN) * (futures ? marketMult(m) : 1);
    t.buy = d.get("side").str() == "buy";
    t.timeMs = d.get(futures ? "ts" : "time").int64() / 1000000;
    addTapeTrades(m, {t}, log_);
    return true;
}
