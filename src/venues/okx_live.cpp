#include "venues/okx_live.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "net/ws_rpc.h"

namespace {

constexpr std::string_view algoPrefix = "algo:";
// Texts of every order's call, made once (a literal past the short-text
// room would make a new one each time).
const std::string orderPath = "/api/v5/trade/order";
const std::string cancelPath = "/api/v5/trade/cancel-order";
const std::string algoPath = "/api/v5/trade/order-algo";

// Both markets sign with the clock of the swap market.
Exch okxClock() {
    static const Exch m = [] {
        Exch e = -1;
        parseMarket("OKF", e);
        return e;
    }();
    return m;
}

bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

// Base coin per quantity unit on the wire: contracts on swaps.
double factorOf(const SymbolInfo& s) {
    if (spotOf(s.market)) return 1;
    return s.multiplier > 0 ? s.multiplier : 1;
}

// A number or a numeric text; `def` for anything else.
double numOr(const J& v, double def) {
    double d = 0;
    return v.readDouble(d).ok && std::isfinite(d) ? d : def;
}

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

const char* sideOf(bool buy) { return buy ? "buy" : "sell"; }

std::string pxText(const SymbolInfo& s, double price) { return priceText(s.tick, s.sigDigits, s.maxDecimals, price); }

// "https://host[:port]" of the market's REST host.
std::string restHost(Exch market) {
    const std::string host = exchangeHost(market, HostRole::Rest);
    if (host.empty()) return {};
    const int port = exchangePort(market, HostRole::Rest);
    return "https://" + host + (port != 443 ? ":" + std::to_string(port) : std::string());
}

// restHost appended to a request's text.
void addRestHost(ReqText& out, Exch market) {
    const std::string_view host = exchangeHostName(market, HostRole::Rest);
    if (host.empty()) return;
    out.add("https://").add(host);
    const int port = exchangePort(market, HostRole::Rest);
    if (port != 443) out.add(':').addInt(port);
}

std::string publicGet(Exch market, const std::string& path) {
    return liveErrorOf("GET", restHost(market) + path, {}, "", jsonContentType());
}

// The exchange refused the order for its position side ("Parameter posSide
// error", 51000): the account's position mode is not the form sent.
bool posSideRefusal(const std::exception& e) {
    if (!isRefusal(e)) return false;
    std::string text = e.what();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text.find("posside") != std::string::npos;
}

// The message of a refusal: "msg", or the first item's "sMsg" when it has one.
std::string refusalText(const JView& reply) {
    const std::string item = reply.get("data").at(0).get("sMsg").str();
    return item.empty() ? reply.get("msg").str() : item;
}

}  // namespace

OkxLive::OkxLive(std::string key, std::string secret, std::string pass)
    : key(std::move(key)), secret(std::move(secret)), pass(std::move(pass)), signer_(this->secret) {}

OkxLive::~OkxLive() = default;

namespace {

// The UTC calendar fields of a time from 1970 up to the year 3000, as the
// system's own conversion gives them on every platform, counted from the
// days since 1970 (the system's conversion takes a lock on every order).
constexpr std::int64_t civilEndSec = 32503680000;   // 3000-01-01T00:00:00Z

void civilFields(std::int64_t sec, std::tm& t) {
    const std::int64_t days = sec / 86400, inDay = sec % 86400;
    // Years of 400 from 0000-03-01, then the year, day of year and month
    // within one (a year counted from March puts the leap day last).
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.tm_hour = static_cast<int>(inDay / 3600);
    t.tm_min = static_cast<int>(inDay / 60 % 60);
    t.tm_sec = static_cast<int>(inDay % 60);
}

// timestampText written from out on (room for 96 bytes); returns the end.
char* timestampInto(char* out, std::int64_t ms) {
    std::int64_t sec = ms / 1000, milli = ms % 1000;
    if (milli < 0) {
        milli += 1000;
        --sec;
    }
    std::tm t{};
    if (sec >= 0 && sec < civilEndSec) {
        civilFields(sec, t);
    } else {
        utcFields(sec, t);
    }
    const int year = t.tm_year + 1900;
    if (year < 0 || year > 9999) {
        const int n = std::snprintf(out, 96, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, t.tm_mon + 1, t.tm_mday,
                                    t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(milli));
        return out + (n > 0 ? std::min(n, 95) : 0);
    }
    // Every field of a time in the calendar's four-digit years has its width.
    auto two = [](char* p, int v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, t.tm_mon + 1);
    out[7] = '-';
    two(out + 8, t.tm_mday);
    out[10] = 'T';
    two(out + 11, t.tm_hour);
    out[13] = ':';
    two(out + 14, t.tm_min);
    out[16] = ':';
    two(out + 17, t.tm_sec);
    out[19] = '.';
    out[20] = static_cast<char>('0' + milli / 100);
    two(out + 21, static_cast<int>(milli % 100));
    out[23] = 'Z';
    return out + 24;
}

}  // namespace

std::string OkxLive::timestampText(std::int64_t ms) {
    char buf[96];
    return std::string(buf, timestampInto(buf, ms));
}

std::string OkxLive::sign(const std::string& secret, const std::string& text) {
    return base64(hmac(false, bytesOf(secret), bytesOf(text)));
}

namespace {

// A checked reply's "data" and that list's first item.
struct ReplyParts {
    JView data, first;
};

// Raises the refusal a reply reports (see replyData); r is the reply's view.
ReplyParts checkReply(const JView& r, const std::string& reply) {
    const JView code = r.get("code");
    const std::int32_t codeKind = code.kind();
    const std::string codeText = codeKind == J::strKind || codeKind == J::numKind ? code.str() : std::string();
    if (r.kind() != J::objKind || codeText.empty()) {
        // No exchange code: the request may have been carried out, so this
        // must not read as a refusal.
        throw OutcomeUnknown("HTTP 200: ответ OKX не разобран: " + reply.substr(0, 200));
    }
    const JView data = r.get("data");
    const JView first = data.at(0);
    const std::string sCode = first.get("sCode").str();
    if (codeText == "0") {
        if (!sCode.empty() && sCode != "0")
            raiseAnswer(okxClock(), 200, sCode, "OKX " + sCode + ": " + first.get("sMsg").str());
        return {data, first};
    }
    // A failed order names its own code in the item; the reply's code is
    // then only "1" (failed) or "2" (partly).
    raiseAnswer(okxClock(), 200, !sCode.empty() && sCode != "0" ? sCode : codeText,
                "OKX " + codeText + ": " + refusalText(r));
}

}  // namespace

J OkxLive::replyData(const std::string& reply) {
    const JView r(reply);
    return checkReply(r, reply).data.tree();
}

J OkxLive::signedCall(const std::string& method, const std::string& path, const std::string& body) {
    J out;
    signedRead(method, path, body, [&out](const JView& data, const JView&) { out = data.tree(); });
    return out;
}

void OkxLive::signedRead(const std::string& method, const std::string& path, const std::string& body,
                         const ReplyRead& read) {
    if (method == "GET") wsFor();
    ReqText url;
    addRestHost(url, okxClock());
    url.add(path);
    // Paced before the timestamp is taken, for the socket and REST alike.
    const PacedOrder paced(method, url.view(), key);
    if (method == "POST" && (path == orderPath || path == cancelPath)) {
        if (const std::shared_ptr<lv::WsRpc> channel = wsFor()) {
            if (const OrderPace* pace = orderSocketPace(okxClock())) paceSend(*pace, key);
            const std::string id = clientOrderId();
            J frame = J::object({});
            frame.set("id", J(id));
            frame.set("op", J(path == orderPath ? "order" : "cancel-order"));
            frame.set("args", J::array({J::parse(body)}));
            // A request the channel took and lost raises here and is never
            // sent again over REST; an empty reply means it was not taken.
            const std::string reply = channel->call(id, frame.dump(), wsTimeoutMs);
            if (!reply.empty()) {
                const JView r(reply);
                const ReplyParts parts = checkReply(r, reply);
                if (read) read(parts.data, parts.first);
                return;
            }
        }
    }
    char stamp[96];
    const std::string_view timestamp(stamp, static_cast<std::size_t>(timestampInto(stamp, serverNowMs()) - stamp));
    std::uint8_t mac[32];
    signer_.mac({timestamp, method, path, body}, mac);
    char signature[44];
    base64Into(signature, mac, sizeof mac);
    const MarketNet* net = marketNet(okxClock());
    const ReqHeaders headers({{net ? net->priv.keyHeader : "", key},
                              {"OK-ACCESS-SIGN", std::string_view(signature, sizeof signature)},
                              {"OK-ACCESS-TIMESTAMP", timestamp},
                              {"OK-ACCESS-PASSPHRASE", pass}});
    const std::string reply = liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
    const JView r(reply);
    const ReplyParts parts = checkReply(r, reply);
    if (read) read(parts.data, parts.first);
}

J OkxLive::call(const std::string& method, const std::string& path, const std::string& body) {
    return withClockRetry(okxClock(), [&] { return signedCall(method, path, body); });
}

void OkxLive::callRead(const std::string& method, const std::string& path, const std::string& body,
                       const ReplyRead& read) {
    withClockRetry(okxClock(), [&] { signedRead(method, path, body, read); });
}

std::shared_ptr<lv::WsRpc> OkxLive::wsFor() {
    const WsRpcFactory& factory = wsRpcHooks();
    if (!factory) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!ws) {
        const Exch m = okxClock();
        const MarketNet* net = marketNet(m);
        const MarketNet::Private priv = net ? net->priv : MarketNet::Private{};
        WsRpcSpec wanted;
        wanted.url = "wss://" + exchangeHost(m, HostRole::OrderSocket) + ":" +
                   std::to_string(exchangePort(m, HostRole::OrderSocket)) + priv.orderSocketPath;
        wanted.login = [k = key, s = secret, p = pass] { return okxWsLogin(k, s, p); };
        wanted.onAuth = [](const J& msg) -> std::int32_t {
            const std::string event = msg.get("event").str();
            if (event == "login") return msg.get("code").str() == "0" ? 1 : -1;
            if (event == "error") return -1;
            return 0;
        };
        wanted.replyId = [](const J& msg) {
            const J& id = msg.get("id");
            return id.kind == J::strKind || id.kind == J::numKind || id.kind == J::boolKind ? id.str() : std::string();
        };
        wanted.ping = priv.orderPingText;
        wanted.pingMs = priv.orderPingEveryMs;
        wanted.orders = false;
        ws = factory(wanted);
    }
    return ws;
}

std::string okxWsLogin(const std::string& key, const std::string& secret, const std::string& pass) {
    const std::int64_t now = serverNowMs();
    const std::string ts = std::to_string(now / 1000 - (now < 0 && now % 1000 != 0 ? 1 : 0));
    J arg = J::object({});
    arg.set("apiKey", J(key));
    arg.set("passphrase", J(pass));
    arg.set("timestamp", J(ts));
    arg.set("sign", J(OkxLive::sign(secret, ts + "GET/users/self/verify")));
    J frame = J::object({});
    frame.set("op", J("login"));
    frame.set("args", J::array({std::move(arg)}));
    return frame.dump();
}

BodyText okxOrderFields(const SymbolInfo& s, bool buy, double qty, bool reduce, bool hedge) {
    const bool spot = spotOf(s.market);
    std::string size;
    if (spot) {
        size = fmtFixed(qty, s.step);
    } else {
        const double multiplier = factorOf(s);
        const double contractStep = s.step / multiplier;
        const double n = std::round(qty / multiplier / contractStep);
        if (!(n * contractStep > 0) || !std::isfinite(n * contractStep))
            throw LiveError("объём меньше 1 контракта");
        size = fmtFixed(n * contractStep, contractStep);
    }
    // Every order begins so: each key is new, so each field is appended
    // without a search.
    BodyText body;
    body.add({{"instId", s.symbol}, {"tdMode", spot ? "cash" : "cross"}, {"side", sideOf(buy)}});
    if (hedge && !spot) body.add("posSide", buy != reduce ? "long" : "short");
    body.add("sz", size);
    if (reduce && !spot && !hedge) body.addRaw("reduceOnly", "true");
    return body;
}

J okxOrderBody(const SymbolInfo& s, bool buy, double qty, bool reduce, bool hedge) {
    return J::parse(okxOrderFields(s, buy, qty, reduce, hedge).str());
}

void OkxLive::placeIn(const std::string& path, const SymbolInfo& s, const std::function<BodyText(bool hedge)>& make,
                      const ReplyRead& read) {
    const bool hedge = hedge_.load();
    if (spotOf(s.market)) return callRead("POST", path, make(false).str(), read);
    try {
        return callRead("POST", path, make(hedge).str(), read);
    } catch (const std::exception& e) {
        // Only the exchange's word on the position side turns the form: an
        // order whose reply was lost may rest there and is never sent again.
        if (!posSideRefusal(e)) throw;
    }
    hedge_.store(!hedge);
    callRead("POST", path, make(!hedge).str(), read);
}

// ---- reads --------------------------------------------------------------------

AccEquity OkxLive::balance(Exch market) {
    AccEquity out;
    const J data = call("GET", "/api/v5/account/balance");
    const J& account = data.at(0);
    if (spotOf(market)) {
        account.get("details").each([&](const std::string&, const J& d) {
            const std::string ccy = d.get("ccy").str();
            if (!isStable(ccy) && ccy != "BUSD") return;
            out.equity += jNeed(d, "eq");
            out.available += jOpt(d, "availBal", 0);
        });
        return out;
    }
    out.equity = jNeed(account, "totalEq");
    // Both are "" in the spot and futures mode.
    out.available = jOptAny(account, {"availEq", "adjEq"}, 0);
    return out;
}

VenuePos OkxLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        const J data = call("GET", "/api/v5/account/balance?ccy=" + urlEncode(s.base));
        const J& details = data.at(0).get("details");
        for (std::size_t i = 0; i < details.size(); ++i) {
            const J& d = details.at(i);
            if (d.get("ccy").str() != s.base) continue;
            p.qty = jNeed(d, "eq");
            break;
        }
        return p;
    }
    const double f = factorOf(s);
    bool first = true;
    call("GET", "/api/v5/account/positions?instId=" + urlEncode(s.symbol)).each([&](const std::string&, const J& e) {
        const double pos = jNeed(e, "pos");
        if (pos == 0) return;
        const double entry = jNeed(e, "avgPx");
        const std::string side = e.get("posSide").str();
        const double size = side == "short" ? -std::fabs(pos) : side == "long" ? std::fabs(pos) : pos;
        p.qty += size * f;
        if (!first) return;
        first = false;
        p.entry = entry;
        const double liq = numOr(e.get("liqPx"), NAN);
        p.liquidation = liq > 0 ? liq : NAN;
        const double mark = jNumAny(e, {"markPrice", "markPx", "mark_price", "fairPrice"});
        p.mark = mark > 0 ? mark : NAN;
    });
    return p;
}

std::vector<UOrder> OkxLive::openOrders(const SymbolInfo& s) { return readOpenOrders(s).orders; }

OrdersRead OkxLive::readOpenOrders(const SymbolInfo& s) {
    OrdersRead read;
    std::vector<UOrder>& out = read.orders;
    const double f = factorOf(s);
    const std::string inst = urlEncode(s.symbol);
    call("GET", "/api/v5/trade/orders-pending?instId=" + inst).each([&](const std::string&, const J& e) {
        UOrder o;
        o.id = e.get("ordId").str();
        o.buy = e.get("side").str() == "buy";
        // A market order names no price ("px": "").
        o.price = e.get("ordType").str() == "market" ? jOpt(e, "px", 0) : jNeed(e, "px");
        o.qty = (jNeed(e, "sz") - jOpt(e, "accFillSz", 0)) * f;
        out.push_back(std::move(o));
    });
    // Stops rest apart from the plain orders; a failing read of them leaves
    // the list read so far, marked incomplete.
    try {
        for (const char* kind : {"conditional", "trigger"}) {
            const bool conditional = kind[0] == 'c';
            call("GET", std::string("/api/v5/trade/orders-algo-pending?ordType=") + kind + "&instId=" + inst)
                .each([&](const std::string&, const J& e) {
                    UOrder o;
                    o.id = std::string(algoPrefix) + e.get("algoId").str();
                    o.buy = e.get("side").str() == "buy";
                    o.price = conditional ? jNeedAny(e, {"slTriggerPx", "tpTriggerPx", "triggerPx"})
                                          : jNeed(e, "triggerPx");
                    // A stop of the whole position names no size.
                    o.qty = jOpt(e, "sz", 0) * f;
                    o.stop = true;
                    out.push_back(std::move(o));
                });
        }
    } catch (const std::exception& e) {
        read.incomplete = true;
        read.missing = e.what();
    }
    return read;
}

void OkxLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    J body = J::object({});
    body.set("instId", J(s.symbol));
    body.set("lever", J(std::to_string(leverage)));
    body.set("mgnMode", J("cross"));
    call("POST", "/api/v5/account/set-leverage", body.dump());
}

int OkxLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J data = call("GET", "/api/v5/account/leverage-info?instId=" + urlEncode(s.symbol) + "&mgnMode=cross");
    if (data.size() == 0) return 0;
    return leverageOf(numOr(data.at(0).get("lever"), 0));
}

int OkxLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = J::parse(publicGet(s.market, "/api/v5/public/instruments?instType=SWAP&instId=" + urlEncode(s.symbol)));
    return leverageOf(numOr(reply.get("data").at(0).get("lever"), 0));
}

double OkxLive::priceLimit(const SymbolInfo& s, bool buy, double refPrice) {
    const J reply = J::parse(publicGet(s.market, "/api/v5/public/price-limit?instId=" + urlEncode(s.symbol)));
    const J& limits = reply.get("data").at(0);
    if (limits.kind != J::objKind || !(refPrice > 0)) return NAN;
    const double band = buy ? numOr(limits.get("buyLmt"), NAN) / refPrice - 1
                            : 1 - numOr(limits.get("sellLmt"), NAN) / refPrice;
    return band > 0 ? band : NAN;
}

// ---- orders -------------------------------------------------------------------

void OkxLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    const std::string px = pxText(s, price);
    std::string id;
    placeIn(
        orderPath, s,
        [&](bool hedge) {
            BodyText body = okxOrderFields(s, buy, qty, reduceOnly, hedge);
            body.add({{"ordType", "limit"}, {"px", px}});
            return body;
        },
        [&id](const JView&, const JView& first) { id = first.get("ordId").str(); });
    lastOrderId = std::move(id);
}

void OkxLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double) {
    placeIn(orderPath, s, [&](bool hedge) {
        BodyText body = okxOrderFields(s, buy, qty, reduceOnly, hedge);
        body.add("ordType", "market");
        if (spotOf(s.market)) body.add("tgtCcy", "base_ccy");
        return body;
    });
}

bool OkxLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    const std::string px = pxText(s, trigger);
    placeIn(algoPath, s, [&](bool hedge) {
        BodyText body = okxOrderFields(s, buy, qty, reduceOnly, hedge);
        body.add({{"ordType", "trigger"}, {"triggerPx", px}, {"orderPx", "-1"}, {"triggerPxType", "last"}});
        if (spotOf(s.market)) body.add("tgtCcy", "base_ccy");
        return body;
    });
    return true;
}

PositionStop OkxLive::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice) {
    if (spotOf(s.market)) return {stop(s, buy, trigger, qty, false, refPrice), false};
    const std::string px = pxText(s, trigger);
    const auto make = [&](bool hedge) {
        BodyText body;
        body.add({{"instId", s.symbol}, {"tdMode", "cross"}, {"side", sideOf(buy)}});
        // A buy stop closes the short side.
        if (hedge) body.add("posSide", buy ? "short" : "long");
        body.add({{"ordType", "conditional"}, {"closeFraction", "1"}});
        if (!hedge) body.addRaw("reduceOnly", "true");
        body.add({{"slTriggerPx", px}, {"slOrdPx", "-1"}, {"slTriggerPxType", "last"}});
        return body;
    };
    // Only a refusal lets a trigger order for the quantity follow: a stop
    // that may have reached the exchange unanswered is never followed by another.
    try {
        placeIn(algoPath, s, make);
        return {true, true};
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
    }
    return {stop(s, buy, trigger, qty, true, refPrice), false};
}

void OkxLive::cancel(const SymbolInfo& s, const UOrder& o) {
    if (o.id.compare(0, algoPrefix.size(), algoPrefix) == 0) {
        J item = J::object({});
        item.set("algoId", J(o.id.substr(algoPrefix.size())));
        item.set("instId", J(s.symbol));
        call("POST", "/api/v5/trade/cancel-algos", J::array({std::move(item)}).dump());
        return;
    }
    BodyText body;
    body.add({{"instId", s.symbol}, {"ordId", o.id}});
    callRead("POST", cancelPath, body.str(), {});
}
