/*
 * Builds the sockets and subscribe messages for a market's public trade stream, and turns the
 * frames that come back into PubTrade records. tradeStreamSpec splits the symbol rows over sockets
 * and lets subscribeText write the messages, or names the streams in the request path.
 * parsePublicTrade checks and unpacks a frame, then passes it to parseJson or parseMexcSpot. Both
 * directions branch on the market's code in marketTable, so a new exchange needs a matching branch
 * on each side. Nothing is remembered between calls.
 */
#include "marketdata/pub_trades.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/data_folder.h"
#include "core/json.h"
#include "marketdata/kraken_proto.h"
#include "marketdata/lighter_proto.h"
#include "marketdata/mexc_proto.h"
#include "marketdata/protobuf_fields.h"
#include "net/exchanges.h"
#include "net/hosts.h"

namespace {

// A JSON frame shorter than this is never a trade message ("{}", pongs).
constexpr std::size_t minJsonBytes = 10;

// Compares the whole code, for the places where two markets with the same prefix speak different
// formats, as MXF and MXS do. The index is not checked here; both public functions reject an
// out-of-range market first.
bool is(Exch market, const char* code) { return std::strcmp(marketTable[market].code, code) == 0; }

// Reads exactly two characters, so each code in the table must have at least two.
std::string prefixOf(Exch market) { return std::string(marketTable[market].code, 2); }

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- subscribe texts ---------------------------------------------------------

using Syms = std::vector<const SymbolInfo*>;

// The head and tail go inside the quotes: symbols A and B with head "publicTrade." give
// "publicTrade.A","publicTrade.B".
std::string quotedList(const Syms& syms, const std::string& head, const std::string& tail) {
    std::string out;
    for (std::size_t i = 0; i < syms.size(); ++i) {
        if (i) out += ",";
        out += jsonQuote(head + syms[i]->symbol + tail);
    }
    return out;
}

// One subscribe text for `syms`; `first` is the 1-based position of the first
// of them within the connection.
std::string subscribeText(Exch market, const Syms& syms, std::size_t first) {
    const std::string ex = prefixOf(market);
    std::string out;
    if (ex == "BY") return "{\"op\":\"subscribe\",\"args\":[" + quotedList(syms, "publicTrade.", "") + "]}";
    // Only syms[0] is read here and in the MXF, BX and LT branches, so these markets need groups
    // of one symbol; further symbols in a group would go unsubscribed. An empty group is not
    // allowed.
    if (ex == "HL")
        return "{\"method\":\"subscribe\",\"subscription\":{\"type\":\"trades\",\"coin\":" +
               jsonQuote(syms[0]->symbol) + "}}";
    if (ex == "OK") {
        for (const SymbolInfo* s : syms)
            out += std::string(out.empty() ? "" : ",") + "{\"channel\":\"trades\",\"instId\":" + jsonQuote(s->symbol) +
                   "}";
        return "{\"op\":\"subscribe\",\"args\":[" + out + "]}";
    }
    if (ex == "BG") {
        for (const SymbolInfo* s : syms) {
            // Splits at the first colon: "X:ABC" gives instType "X" and instId "ABC", while a
            // plain "ABC" is taken as SPOT. parseJson joins the two again for non-spot markets.
            const std::size_t colon = s->symbol.find(':');
            const std::string type = colon == std::string::npos ? "SPOT" : s->symbol.substr(0, colon);
            const std::string id = colon == std::string::npos ? s->symbol : s->symbol.substr(colon + 1);
            out += std::string(out.empty() ? "" : ",") + "{\"instType\":" + jsonQuote(type) +
                   ",\"channel\":\"trade\",\"instId\":" + jsonQuote(id) + "}";
        }
        return "{\"op\":\"subscribe\",\"args\":[" + out + "]}";
    }
    if (ex == "GT")
        return std::string("{\"time\":0,\"channel\":\"") + (marketTable[market].spot ? "spot" : "futures") +
               ".trades\",\"event\":\"subscribe\",\"payload\":[" + quotedList(syms, "", "") + "]}";
    if (is(market, "MXF")) return "{\"method\":\"sub.deal\",\"param\":{\"symbol\":" + jsonQuote(syms[0]->symbol) + "}}";
    if (is(market, "MXS"))
        return "{\"method\":\"SUBSCRIPTION\",\"params\":[" +
               quotedList(syms, "spot@public.aggre.deals.v3.api.pb@100ms@", "") + "]}";
    if (ex == "BX") return "{\"id\":\"t\",\"reqType\":\"sub\",\"dataType\":" + jsonQuote(syms[0]->symbol + "@trade") + "}";
    if (ex == "KC") {
        // All symbols share one topic, separated by commas. The id comes from `first`, which keeps
        // it unique within a connection: groups of 100 get ids 1, 101, 201.
        for (const SymbolInfo* s : syms) out += (out.empty() ? "" : ",") + s->symbol;
        const std::string topic = (marketTable[market].spot ? "/market/match:" : "/contractMarket/execution:") + out;
        return "{\"id\":" + jsonQuote(std::to_string(first)) + ",\"type\":\"subscribe\",\"topic\":" + jsonQuote(topic) +
               ",\"response\":true}";
    }
    if (ex == "LT") return "{\"type\":\"subscribe\",\"channel\":" + jsonQuote("trade/" + syms[0]->symbol) + "}";
    if (ex == "KR") {
        // The stream wants base/quote names rather than the row's symbol, which is why parseJson
        // needs the pair table to translate them back.
        for (const SymbolInfo* s : syms)
            out += std::string(out.empty() ? "" : ",") + jsonQuote(s->base + "/" + s->quote);
        return "{\"method\":\"subscribe\",\"params\":{\"channel\":\"trade\",\"snapshot\":false,\"symbol\":[" + out +
               "]}}";
    }
    if (ex == "PL") return "{\"event\":\"subscribe\",\"channel\":[\"trades\"],\"symbols\":[" + quotedList(syms, "", "") + "]}";
    // Reached with an empty text for a prefix that has no branch above. BN and AS have none
    // because tradeStreamSpec never calls this for them.
    return out;
}

// Binance and Aster name their streams in the request path.
bool streamsInPath(Exch market) {
    const std::string ex = prefixOf(market);
    return ex == "BN" || ex == "AS";
}

// ---- frames ------------------------------------------------------------------

// Each element of an array; an object by itself.
template <class F>
void eachTrade(const J& d, F&& f) {
    if (d.kind == J::arrKind) {
        for (const J& e : d.items) f(e);
    } else if (d.kind == J::objKind) {
        f(d);
    }
}
template <class F>
void eachElement(const J& d, F&& f) {
    // Unlike eachTrade, a lone object is ignored here, for formats whose trades come as a list.
    if (d.kind == J::arrKind)
        for (const J& e : d.items) f(e);
}

// Symbol and deals are collected first and joined after the loop, so their order in the message
// does not matter. Deals decoded from a cut message are still delivered, with `why` set beside
// them.
void parseMexcSpot(const char* data, std::size_t len, std::vector<PubTrade>& out, const char** why) {
    PbReader r(data, len);
    uint32_t f = 0;
    uint64_t v = 0;
    const uint8_t* d = nullptr;
    std::size_t n = 0;
    std::string symbol;
    std::vector<Trade> deals;
    bool whole = true;
    while (r.next(f, v, d, n)) {
        if (!d) continue;
        if (f == 3) symbol.assign(reinterpret_cast<const char*>(d), n);
        // readMexcDeals stands first in the chain so that it runs even after an earlier failure;
        // `whole` at the end keeps that failure from being overwritten.
        if (f == mexcPbDeals) whole = readMexcDeals(d, n, deals) && !r.truncated && whole;
    }
    if (!whole && why) *why = pubWhyCutPb;
    for (const Trade& t : deals) out.push_back({symbol, t.price, t.qty, t.buy, t.timeMs});
}

// Each branch first tests the channel, topic or event type, so acknowledgements and other traffic
// add nothing. Then it maps the exchange's fields to a common form in which `buy` means the taker
// bought and time is in milliseconds.
void parseJson(Exch market, const J& root, const PairTable& pairs, std::vector<PubTrade>& out) {
    const std::string ex = prefixOf(market);
    const bool spot = marketTable[market].spot;
    auto add = [&](std::string symbol, double price, double qty, bool buy, int64_t time) {
        out.push_back({std::move(symbol), price, qty, buy, time});
    };
    if (ex == "BN" || ex == "AS") {
        // Combined streams wrap the event in "data"; a single stream sends it bare.
        const J& o = root.has("data") ? root.get("data") : root;
        if (o.get("e").str() != "aggTrade") return;
        // "m" says the buyer was the maker, so true means the taker sold and the flag is inverted.
        add(o.get("s").str(), o.get("p").num(), o.get("q").num(), !o.get("m").truthy(), o.get("T").int64());
    } else if (ex == "BY") {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (root.get("topic").str().rfind("publicTrade.", 0) != 0) return;
        eachElement(root.get("data"), [&](const J& e) {
            add(e.get("s").str(), e.get("p").num(), e.get("v").num(), e.get("S").str() == "Buy", e.get("T").int64());
        });
    } else if (ex == "HL") {
        if (root.get("channel").str() != "trades") return;
        eachElement(root.get("data"), [&](const J& e) {
            add(e.get("coin").str(), e.get("px").num(), e.get("sz").num(), e.get("side").str() == "B",
                e.get("time").int64());
        });
    } else if (ex == "OK") {
        if (root.get("arg").get("channel").str() != "trades") return;
        eachElement(root.get("data"), [&](const J& e) {
            add(e.get("instId").str(), e.get("px").num(), e.get("sz").num(), e.get("side").str() == "buy",
                e.get("ts").int64());
        });
    } else if (ex == "BG") {
        const J& arg = root.get("arg");
        // A snapshot carries trades that were made earlier, so letting it through would report old
        // trades as new after each subscribe.
        if (arg.get("channel").str() != "trade" || !root.has("data") || root.get("action").str() == "snapshot") return;
        const std::string symbol =
            spot ? arg.get("instId").str() : arg.get("instType").str() + ":" + arg.get("instId").str();
        eachElement(root.get("data"), [&](const J& e) {
            add(symbol, e.get("price").num(), e.get("size").num(), e.get("side").str() == "buy", e.get("ts").int64());
        });
    } else if (ex == "GT") {
        if (root.get("channel").str() != (spot ? "spot.trades" : "futures.trades") ||
            root.get("event").str() != "update")
            return;
        const J& res = root.get("result");
        auto ms = [](const J& e) {
            const double t = e.get("create_time_ms").num();
            // Converting NaN or a value outside int64 range is undefined, so such times become 0.
            // The 9e18 limit lies just under the int64 maximum of about 9.22e18. A fraction is cut
            // off: 1500.7 gives 1500.
            return std::isfinite(t) && std::fabs(t) < 9e18 ? static_cast<int64_t>(t) : int64_t(0);
        };
        if (spot) {
            if (res.kind != J::objKind) return;
            add(res.get("currency_pair").str(), res.get("price").num(), res.get("amount").num(),
                res.get("side").str() == "buy", ms(res));
        } else {
            eachElement(res, [&](const J& e) {
                // The sign of the size carries the side: -5 becomes quantity 5 with buy false.
                const double size = e.get("size").num();
                add(e.get("contract").str(), e.get("price").num(), std::fabs(size), size > 0, ms(e));
            });
        }
    } else if (is(market, "MXF")) {
        if (root.get("channel").str() != "push.deal") return;
        const std::string symbol = root.get("symbol").str();
        eachTrade(root.get("data"), [&](const J& e) {
            add(symbol, e.get("p").num(), e.get("v").num(), e.get("T").num() == 1, e.get("t").int64());
        });
    } else if (ex == "BX") {
        const std::string type = root.get("dataType").str();
        const std::size_t at = type.find("@trade");
        if (at == std::string::npos) return;
        const std::string symbol = type.substr(0, at);
        eachTrade(root.get("data"), [&](const J& e) {
            // "m": a bool, a number other than 0, or the text "true" or "1".
            const bool m = e.get("m").truthy();
            // The flag is read in opposite senses: with m true, a spot trade counts as a buy and a
            // futures trade as a sell.
            add(symbol, e.get("p").num(), e.get("q").num(), spot ? m : !m, e.get("T").int64());
        });
    } else if (ex == "KC") {
        const std::string subject = root.get("subject").str();
        if (root.get("type").str() != "message" || (subject != "trade.l3match" && subject != "match")) return;
        const J& d = root.get("data");
        if (d.kind != J::objKind) return;
        // The two subjects keep their time in different fields, both treated as nanoseconds:
        // 1500000000 becomes 1500 ms.
        const int64_t ns = d.get(subject == "match" ? "ts" : "time").int64();
        add(d.get("symbol").str(), d.get("price").num(), d.get("size").num(), d.get("side").str() == "buy",
            ns / 1000000);
    } else if (ex == "LT") {
        if (root.get("type").str() != "update/trade") return;
        const std::string channel = root.get("channel").str();
        // Takes what follows the last ':' or '/', so both "trade:5" and "trade/5" give "5". This
        // serves only trades that have no market_id of their own.
        const std::size_t cut = channel.find_last_of(":/");
        const std::string fromChannel = cut == std::string::npos ? channel : channel.substr(cut + 1);
        eachLighterTrade(root, [&](const J& e) {
            const std::string symbol = e.has("market_id") ? std::to_string(e.get("market_id").int64()) : fromChannel;
            // A maker on the ask side was selling, so the taker bought and no inversion is needed.
            add(symbol, e.get("price").num(), e.get("size").num(), e.get("is_maker_ask").truthy(),
                e.get("timestamp").int64());
        });
    } else if (ex == "KR") {
        if (root.get("channel").str() != "trade") return;
        eachElement(root.get("data"), [&](const J& e) {
            std::string symbol = e.get("symbol").str();
            // Turns the stream's pair name back into the symbol used elsewhere; a name not in the
            // table passes through unchanged.
            const auto it = pairs.find(symbol);
            if (it != pairs.end()) symbol = it->second;
            add(std::move(symbol), e.get("price").num(), e.get("qty").num(), e.get("side").str() == "buy",
                krakenTimeMs(e.get("timestamp").str(), 0));
        });
    } else if (ex == "PL") {
        if (root.get("channel").str() != "trades") return;
        eachElement(root.get("data"), [&](const J& e) {
            add(e.get("symbol").str(), e.get("price").num(), e.get("quantity").num(),
                e.get("takerSide").str() == "buy", e.get("createTime").int64());
        });
    }
}

}  // namespace

std::vector<SockSpec> tradeStreamSpec(Exch market, const std::vector<SymbolInfo>& rows) {
    const TradeStreamNet* net = market >= 0 && market < marketCount ? tradeStreamNet(market) : nullptr;
    if (!net) return {};
    const bool kucoin = prefixOf(market) == "KC";
    SockSpec base;
    // KuCoin hands out its websocket endpoint together with a token on request, so host, port and
    // path are left unset for it here.
    if (!kucoin) {
        base.host = exchangeHost(market, HostRole::PublicStream);
        base.port = exchangePort(market, HostRole::PublicStream);
        base.path = net->path;
    }
    base.pingText = net->pingText;
    base.pingMs = net->pingMs;
    base.sendPauseMs = net->pauseMs;
    // A perSocket of 0 means one socket for the whole market, which can be opened without symbols
    // and then carries no subscribe text. Otherwise there is nothing to connect for.
    if (rows.empty()) {
        if (net->perSocket == 0) return {base};
        return {};
    }
    // 450 rows with perSocket 200 give sockets of 200, 200 and 50 symbols.
    const std::size_t perSocket = net->perSocket > 0 ? static_cast<std::size_t>(net->perSocket) : rows.size();
    std::vector<SockSpec> out;
    for (std::size_t from = 0; from < rows.size(); from += perSocket) {
        const std::size_t to = std::min(rows.size(), from + perSocket);
        SockSpec s = base;
        if (streamsInPath(market)) {
            // Binance stream names must be in lower case; they are appended to the base path,
            // separated by slashes.
            for (std::size_t i = from; i < to; ++i)
                s.path += (i > from ? "/" : "") + lower(rows[i].symbol) + "@aggTrade";
        } else {
            const std::size_t perText = net->perText > 0 ? static_cast<std::size_t>(net->perText) : to - from;
            for (std::size_t i = from; i < to; i += perText) {
                Syms syms;
                for (std::size_t k = i; k < std::min(to, i + perText); ++k) syms.push_back(&rows[k]);
                // The position restarts at 1 on each socket: with from = 200 and perText 100, the
                // groups get 1 and 101. The pointers in `syms` refer to `rows` and are needed only
                // during this call.
                s.subscribe.push_back(subscribeText(market, syms, i - from + 1));
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// An empty result can mean a frame without trades or a bad one; `why` tells them apart. It may be
// null and is written only on a problem, so the caller should clear it beforehand.
std::vector<PubTrade> parsePublicTrade(Exch market, const char* data, std::size_t len, const PairTable& pairs,
                                       const char** why) {
    std::vector<PubTrade> out;
    if (market < 0 || market >= marketCount || !data || len == 0) return out;
    if (is(market, "MXS")) {
        // Subscription answers and PONG come as JSON text; data as Protocol Buffers.
        if (data[0] != '{') parseMexcSpot(data, len, out, why);
        return out;
    }
    // Declared at this level because `data` points into it until parsing ends.
    std::string unpacked;
    if (prefixOf(market) == "BX" && data[0] != '{') {
        unpacked = gunzip(data, len);
        if (unpacked.empty()) {
            if (why) *why = pubWhyNotGzip;
            return out;
        }
        data = unpacked.data();
        len = unpacked.size();
    }
    // The length is tested first, as an unpacked frame may be very short. Frames dropped here are
    // not reported through `why`.
    if (len < minJsonBytes || data[0] != '{') return out;
    const J root = J::parse(data, len);
    if (root.kind != J::objKind) {
        if (why) *why = pubWhyNotJson;
        return out;
    }
    parseJson(market, root, pairs, out);
    return out;
}
