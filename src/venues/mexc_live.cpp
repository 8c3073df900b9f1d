#include "venues/mexc_live.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/format.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "venues/json_body.h"

namespace {

Exch futuresMarket() {
    static const Exch m = [] {
        Exch out = -1;
        parseMarket("MXF", out);
        return out;
    }();
    return m;
}

bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

// A number or a numeric text, NaN for anything else.
double numOf(const J& v) { return v.num(NAN); }
double zeroIfNan(double v) { return std::isnan(v) ? 0 : v; }

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

double multiplierOf(const SymbolInfo& s) { return s.multiplier > 0 ? s.multiplier : 1; }

// Text of an id or a code as the reply gives it (number or string).
std::string textOf(const J& v) {
    return v.kind == J::strKind || v.kind == J::numKind || v.kind == J::boolKind ? v.str() : std::string();
}

// textOf of a value read in place, written into out (its room kept).
void textTo(const JView& v, std::string& out) {
    const std::int32_t k = v.kind();
    if (k == J::strKind || k == J::numKind || k == J::boolKind)
        v.strTo(out);
    else
        out.clear();
}

std::string textOf(const JView& v) {
    std::string out;
    textTo(v, out);
    return out;
}

// A price as a JSON number written with the symbol's tick.
J priceNumber(const SymbolInfo& s, double price) {
    const std::string text = fmtFixed(price, s.tick);
    J n = J::parse(text);
    return n.kind == J::numKind ? n : J(price);
}

// A plain decimal as JSON writes a number: "-" once, digits without a
// leading zero before more digits, "." and digits.
bool plainDecimal(std::string_view t) {
    std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    const std::size_t whole = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == whole || (t[whole] == '0' && i - whole > 1)) return false;
    if (i == t.size()) return true;
    if (t[i] != '.') return false;
    const std::size_t fraction = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i == t.size() && i > fraction;
}

// priceNumber's text: the tick's text as it stands when a plain decimal.
std::string priceJson(const SymbolInfo& s, double price) {
    std::string text = fmtFixed(price, s.tick);
    return plainDecimal(text) ? text : priceNumber(s, price).dump();
}

// J::truthy of a reply's "success", J::num of its "code": the usual values
// read from their text.
bool truthyOf(const JView& v) {
    if (v.kind() == J::boolKind) return v.str() == "true";
    return v.tree().truthy();
}
double codeOf(const JView& v) {
    if (v.kind() == J::numKind) {
        const std::string t = v.str();
        if (t == "0") return 0;
    }
    return v.tree().num(NAN);
}

// Sides 1 and 2 buy (open long, close short), 3 and 4 sell; any other (or
// none) is BadNumber.
bool buySide(const J& row) {
    const std::int64_t v = jNeedWhole(row, "side");
    if (v < 1 || v > 4) throw BadNumber("side", "неизвестная сторона " + std::to_string(v));
    return v <= 2;
}

// "positionType" 1 (long): the number, a numeric text or true.
bool longRow(const J& type) {
    if (type.kind == J::boolKind) return type.flag;
    return numOf(type) == 1;
}

// -1 for a short row ("positionType" 2), +1 for a long one (1); any other
// (or none) is BadNumber.
double signOf(const J& row) {
    const std::int64_t type = jNeedWhole(row, "positionType");
    if (type != 1 && type != 2) throw BadNumber("positionType", "неизвестная сторона " + std::to_string(type));
    return type == 2 ? -1 : 1;
}

// Contracts an order row has left: "vol" less "dealVol" (a missing "dealVol"
// leaves "vol").
double remainingOf(const J& row) { return jNeed(row, "vol") - jOpt(row, "dealVol", 0); }

double entryOf(const J& row) { return jNeedAny(row, {"holdAvgPrice", "openAvgPrice"}); }

// Whole contracts of a quantity in base units, halves away from zero.
long long contractsOf(const SymbolInfo& s, double qty) {
    const double contracts = std::round(qty / multiplierOf(s));
    if (!(contracts >= 1)) throw LiveError("объём меньше 1 контракта");
    if (contracts > 9e15) throw LiveError("MEXC: объём слишком велик");
    return static_cast<long long>(contracts);
}

bool digitsOnly(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view planRoute = "plan:";

// The symbol leaves the open-order cache when the call ends, however it
// ends: an own order or cancel (even one whose reply was lost) is read again
// from the exchange rather than from a list taken before it.
struct DropAfter {
    SockOrders& orders;
    const std::string& symbol;
    ~DropAfter() { orders.drop(symbol); }
};

// The query of the parameters sorted by key, then value, written into out.
// Sorted through pointers on the stack (every signed request sorts its
// parameters), then laid out in that order: no text is copied.
void addSortedQuery(ReqText& out, ReqParams params) {
    constexpr std::size_t room = 16;
    const ReqParam* orderOnStack[room];
    ReqParam sortedOnStack[room];
    std::vector<const ReqParam*> orderOnHeap;
    std::vector<ReqParam> sortedOnHeap;
    const ReqParam** order = orderOnStack;
    ReqParam* sorted = sortedOnStack;
    const std::size_t n = params.size();
    if (n > room) {
        orderOnHeap.resize(n);
        sortedOnHeap.resize(n);
        order = orderOnHeap.data();
        sorted = sortedOnHeap.data();
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = params.begin() + i;
    std::sort(order, order + n, [](const ReqParam* a, const ReqParam* b) {
        const int byKey = a->first.compare(b->first);
        return byKey != 0 ? byKey < 0 : a->second < b->second;
    });
    for (std::size_t i = 0; i < n; ++i) sorted[i] = *order[i];
    out.addQuery(ReqParams(sorted, n));
}

}  // namespace

MexcLive::MexcLive(std::string key, std::string secret)
    : key_(std::move(key)),
      signer_(secret),
      spot_(key_, std::move(secret), false, true),
      sockOrders_(std::make_shared<SockOrders>()) {}

MexcLive::~MexcLive() = default;

std::string MexcLive::sortedQuery(const Params& params) {
    ReqText query;
    addSortedQuery(query, ReqParamViews(params));
    return std::string(query.view());
}

std::string MexcLive::sign(const std::string& timestamp, const std::string& payload) const {
    return signer_.hex({key_, timestamp, payload});
}

std::string MexcLive::signedText(const std::string& method, const std::string& endpoint, ReqParams params,
                                 const std::string& body, const Read& read) {
    const MarketNet* net = marketNet(futuresMarket());
    ReqText url;
    url.add("https://").add(exchangeHostName(futuresMarket(), HostRole::Rest)).add(net ? net->priv.restBase : "");
    url.add(endpoint);
    const PacedOrder paced(method, url.view(), key_);
    // The short texts are written on the stack; the query, when there is
    // one, straight after the URL's "?" (an order has none: its body is
    // signed instead).
    const IntText timestamp(serverNowMs());
    char signature[64];
    std::string_view query;
    if (std::any_of(params.begin(), params.end(), [](const ReqParam& p) { return !p.second.empty(); })) {
        url.add('?');
        const std::size_t from = url.size();
        addSortedQuery(url, params);
        query = url.view().substr(from);
    }
    std::uint8_t mac[32];
    signer_.mac({key_, timestamp, body.empty() ? query : std::string_view(body)}, mac);
    hexInto(signature, mac, sizeof mac);
    const char* keyHeader = net && *net->priv.keyHeader ? net->priv.keyHeader : "ApiKey";
    const ReqHeaders headers(
        {{keyHeader, key_}, {"Request-Time", timestamp}, {"Signature", std::string_view(signature, sizeof signature)}});
    std::string text = liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
    const JView reply(text);
    // A reply that is no JSON object says nothing of what was done.
    if (reply.kind() != J::objKind) throw OutcomeUnknown("MEXC: ответ биржи не разобран");
    const JView success = reply.get("success");
    const JView code = reply.get("code");
    if ((!success.isNull() && !truthyOf(success)) || (!code.isNull() && codeOf(code) != 0)) {
        const std::string codeText = textOf(code);
        raiseAnswer(futuresMarket(), 200, codeText, "MEXC " + codeText + ": " + textOf(reply.get("message")));
    }
    if (read) read(reply, text);
    return text;
}

J MexcLive::signedCall(const std::string& method, const std::string& endpoint, const Params& params,
                       const std::string& body) {
    return J::parse(signedText(method, endpoint, ReqParamViews(params), body));
}

J MexcLive::call(const std::string& method, const std::string& endpoint, ReqParams params,
                 const std::string& body) {
    return J::parse(callText(method, endpoint, params, body));
}

std::string MexcLive::callText(const std::string& method, const std::string& endpoint, ReqParams params,
                               const std::string& body, const Read& read) {
    return withClockRetry(futuresMarket(), [&] { return signedText(method, endpoint, params, body, read); });
}

J MexcLive::contractDetail(const SymbolInfo& s) {
    const std::string url = "https://" + exchangeHost(futuresMarket(), HostRole::Rest) +
                            "/api/v1/contract/detail?symbol=" + urlEncode(s.symbol);
    return J::parse(liveErrorOf("GET", url, {}, "", jsonContentType())).take("data");
}

int MexcLive::leverageFor(const std::string& symbol) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = leverage_.find(symbol);
    return it == leverage_.end() ? defaultLeverage : it->second;
}

// ---- orders -------------------------------------------------------------------

int MexcLive::sideFor(bool buy, double qty, bool reduceOnly, double p) {
    // A reduce-only order never opens: with nothing to close the exchange
    // refuses it.
    if (buy) return reduceOnly || (p < 0 && qty <= std::fabs(p) + 1e-12) ? 2 : 1;
    return reduceOnly || (p > 0 && qty <= p + 1e-12) ? 4 : 3;
}

int MexcLive::orderSide(const SymbolInfo& s, bool buy, double qty, bool reduceOnly) {
    if (reduceOnly) return sideFor(buy, qty, true, 0);
    return sideFor(buy, qty, false, position(s).qty);
}

std::string MexcLive::submitOrder(const SymbolInfo& s, bool buy, double qty, double price, int type,
                                  bool reduceOnly) {
    std::string id;
    placeOrder(s, buy, qty, price, type, reduceOnly, id);
    return id;
}

void MexcLive::placeOrder(const SymbolInfo& s, bool buy, double qty, double price, int type, bool reduceOnly,
                          std::string& id) {
    const long long vol = contractsOf(s, qty);
    const int side = orderSide(s, buy, qty, reduceOnly);
    BodyText body;
    body.add("symbol", s.symbol);
    body.addRaw("price", priceJson(s, price));
    // The numbers' digits written on the stack.
    body.addRaw("vol", IntText(vol));
    body.addRaw("side", IntText(side));
    body.addRaw("type", IntText(type));
    body.addRaw("openType", "2");
    body.addRaw("leverage", IntText(leverageFor(s.symbol)));
    const DropAfter drop{*sockOrders_, s.symbol};
    static const std::string post = "POST", path = "/order/submit";
    callText(post, path, {}, body.str(), [&id](const JView& reply, std::string_view) {
        const JView data = reply.get("data");
        textTo(data.kind() == J::objKind ? data.get("orderId") : data, id);
    });
}

void MexcLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    if (spotOf(s.market)) {
        spot_.lastOrderId.clear();
        spot_.limit(s, buy, price, qty, reduceOnly);
        lastOrderId = spot_.lastOrderId;
        return;
    }
    placeOrder(s, buy, qty, price, 1, reduceOnly, lastOrderId);
}

void MexcLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) {
    if (spotOf(s.market)) {
        spot_.market(s, buy, qty, reduceOnly, refPrice);
        return;
    }
    submitOrder(s, buy, qty, refPrice, 5, reduceOnly);
}

bool MexcLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    if (spotOf(s.market)) return false;
    const long long vol = contractsOf(s, qty);
    const int side = orderSide(s, buy, qty, reduceOnly);
    const J body = J::object({{"symbol", J(s.symbol)},
                              {"vol", J(vol)},
                              {"side", J(side)},
                              {"openType", J(2)},
                              {"leverage", J(leverageFor(s.symbol))},
                              {"triggerPrice", priceNumber(s, trigger)},
                              {"triggerType", J(buy ? 1 : 2)},
                              {"executeCycle", J(1)},
                              {"orderType", J(5)},
                              {"trend", J(1)}});
    const DropAfter drop{*sockOrders_, s.symbol};
    call("POST", "/planorder/place", {}, body.dump());
    return true;
}

void MexcLive::cancel(const SymbolInfo& s, const UOrder& o) {
    if (spotOf(s.market)) {
        spot_.cancel(s, o);
        return;
    }
    const DropAfter drop{*sockOrders_, s.symbol};
    if (o.id.compare(0, planRoute.size(), planRoute) == 0) {
        J item = J::object({{"symbol", J(s.symbol)}, {"orderId", J(o.id.substr(planRoute.size()))}});
        call("POST", "/planorder/cancel", {}, J::array({std::move(item)}).dump());
        return;
    }
    // The id goes into the body unquoted: only a number may stand there.
    if (!digitsOnly(o.id)) throw LiveError("MEXC: неверный номер заявки «" + o.id.substr(0, 40) + "»");
    ReqText body;
    body.add('[').add(o.id).add(']');
    static const std::string post = "POST", path = "/order/cancel";
    // A cancel the exchange could not carry out comes back inside a
    // successful reply, with the order's own error code.
    std::string refusal;
    const auto readRow = [&](const JView& row) {
        if (!refusal.empty()) return;
        const JView id = row.get("orderId");
        const std::int32_t idKind = id.kind();
        if ((idKind != J::strKind && idKind != J::numKind) || id.text() != o.id) return;
        const JView error = row.get("errorCode");
        if (error.kind() == J::numKind && error.text() == "0") return;
        const double code = error.tree().num(NAN);
        if (!std::isnan(code) && code != 0) refusal = "MEXC " + textOf(error) + ": " + textOf(row.get("errorMsg"));
    };
    callText(post, path, {}, body.str(), [&](const JView& reply, std::string_view) {
        const JView data = reply.get("data");
        // The rows read in place; data of another shape as its tree has it.
        if (data.kind() == J::arrKind) {
            data.elements(readRow);
            return;
        }
        data.tree().each([&](const std::string&, const J& row) {
            if (!refusal.empty() || textOf(row.get("orderId")) != o.id) return;
            const double code = numOf(row.get("errorCode"));
            if (!std::isnan(code) && code != 0)
                refusal = "MEXC " + textOf(row.get("errorCode")) + ": " + textOf(row.get("errorMsg"));
        });
    });
    if (!refusal.empty()) throw LiveError(refusal);
}

void MexcLive::cancelAll(const SymbolInfo& s) {
    if (spotOf(s.market)) {
        spot_.cancelAll(s);
        return;
    }
    const DropAfter drop{*sockOrders_, s.symbol};
    const std::string body = J::object({{"symbol", J(s.symbol)}}).dump();
    call("POST", "/order/cancel_all", {}, body);
    // The plan orders' cancel may fail without undoing the first.
    try {
        call("POST", "/planorder/cancel_all", {}, body);
    } catch (const std::exception&) {
    }
}

void MexcLive::setLeverage(const SymbolInfo& s, int leverage) {
    std::lock_guard<std::mutex> lock(mu_);
    leverage_[s.symbol] = leverage;
}

// ---- reads --------------------------------------------------------------------

AccEquity MexcLive::balance(Exch market) {
    if (spotOf(market)) return spot_.balance(market);
    AccEquity out;
    call("GET", "/account/assets", {}, "").get("data").each([&](const std::string&, const J& row) {
        const std::string currency = row.get("currency").str();
        if (!isStable(currency) && currency != "BUSD") return;
        out.equity += jNeed(row, "equity");
        out.available += jOpt(row, "availableBalance", 0);
    });
    return out;
}

VenuePos MexcLive::position(const SymbolInfo& s) {
    if (spotOf(s.market)) return spot_.position(s);
    VenuePos p;
    static const std::string get = "GET";
    static const std::string path = "/position/open_positions";
    J rows;
    // The reply read where it lies, once.
    callText(get, path, {{"symbol", s.symbol}}, "", [&rows](const JView& reply, std::string_view) {
        rows = reply.get("data").tree();
    });
    if (rows.kind != J::arrKind) return p;
    const double mult = multiplierOf(s);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const J& row = rows.at(i);
        p.qty += signOf(row) * jNeed(row, "holdVol") * mult;
    }
    if (rows.size() == 0) return p;
    const J& first = rows.at(0);
    p.entry = entryOf(first);
    const double liq = jNum(first, "liquidatePrice");
    p.liquidation = liq > 0 ? liq : NAN;
    const double mark = jNumAny(first, {"markPx", "markPrice", "fairPrice", "mark_price"});
    p.mark = mark > 0 ? mark : NAN;
    return p;
}

std::vector<PosRow> MexcLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    call("GET", "/position/open_positions", {}, "").get("data").each([&](const std::string&, const J& row) {
        PosRow r;
        r.symbol = row.get("symbol").str();
        const double vol = jNeed(row, "holdVol");
        r.qty = vol == 0 ? 0 : signOf(row) * vol * symbolMultiplier(market, r.symbol);
        r.entry = vol == 0 ? jOptAny(row, {"holdAvgPrice", "openAvgPrice"}, 0) : entryOf(row);
        r.upnl = NAN;
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<UOrder> MexcLive::openOrders(const SymbolInfo& s) {
    if (spotOf(s.market)) return spot_.openOrders(s);
    std::vector<UOrder> out;
    if (sockOrders_->recent(s.symbol, systemNowMs(), out)) return out;
    const std::int64_t readAt = systemNowMs();
    out = openOrderList(s);
    sockOrders_->replace(s.symbol, out, readAt, multiplierOf(s));
    return out;
}

std::vector<UOrder> MexcLive::openOrderList(const SymbolInfo& s) {
    std::vector<UOrder> out;
    const double mult = multiplierOf(s);
    call("GET", "/order/list/open_orders/" + urlEncode(s.symbol), {}, "")
        .get("data")
        .each([&](const std::string&, const J& row) {
            UOrder o;
            o.id = textOf(row.get("orderId"));
            o.buy = buySide(row);
            o.price = jNeed(row, "price");
            o.qty = remainingOf(row) * mult;
            out.push_back(std::move(o));
        });
    try {
        call("GET", "/planorder/list/orders", {{"symbol", s.symbol}, {"states", "1"}, {"page_size", "100"}}, "")
            .get("data")
            .each([&](const std::string&, const J& row) {
                UOrder o;
                o.id = std::string(planRoute) + textOf(row.get("id"));
                o.buy = buySide(row);
                o.price = jNeed(row, "triggerPrice");
                o.qty = jNeed(row, "vol") * mult;
                o.stop = true;
                out.push_back(std::move(o));
            });
    } catch (const std::exception&) {
        // The plain orders stand without the plan list.
    }
    return out;
}

std::vector<OpenOrderRow> MexcLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    if (spotOf(market)) return spot_.allOpenOrders(market, instruments);
    std::vector<OpenOrderRow> out;
    call("GET", "/order/list/open_orders", {{"page_size", "100"}}, "")
        .get("data")
        .each([&](const std::string&, const J& row) {
            OpenOrderRow r;
            r.symbol = row.get("symbol").str();
            r.order.id = textOf(row.get("orderId"));
            r.order.buy = buySide(row);
            r.order.price = jNeed(row, "price");
            r.order.qty = remainingOf(row) * symbolMultiplier(market, r.symbol);
            out.push_back(std::move(r));
        });
    return out;
}

std::vector<CoinBal> MexcLive::coinBalances(Exch market) { return spot_.coinBalances(market); }

int MexcLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = call("GET", "/position/leverage", {{"symbol", s.symbol}}, "");
    const J& rows = reply.get("data");
    for (std::size_t i = 0; rows.kind == J::arrKind && i < rows.size(); ++i) {
        if (!longRow(rows.at(i).get("positionType"))) continue;
        const int lev = leverageOf(jNum(rows.at(i), "leverage"));
        if (lev > 0) {
            std::lock_guard<std::mutex> lock(mu_);
            leverage_[s.symbol] = lev;
        }
        return lev;
    }
    // Without a long row the first row answers, and is not kept.
    if (rows.kind != J::arrKind || rows.size() == 0) return 0;
    return leverageOf(jNum(rows.at(0), "leverage"));
}

int MexcLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    return leverageOf(zeroIfNan(jNum(contractDetail(s), "maxLeverage")));
}

double MexcLive::priceLimit(const SymbolInfo& s, bool buy, double refPrice) {
    if (spotOf(s.market)) return spot_.priceLimit(s, buy, refPrice);
    const double rate = jNum(contractDetail(s), buy ? "bidLimitPriceRate" : "askLimitPriceRate");
    return rate > 0 ? rate : NAN;
}
