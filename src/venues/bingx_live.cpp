#include "venues/bingx_live.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/format.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"

namespace {

Exch marketCode(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

Exch swapMarket() {
    static const Exch m = marketCode("BXF");
    return m;
}

bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

// A number or a numeric text, NaN for anything else.
double numOf(const J& v) { return v.num(NAN); }

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

const char* sideOf(bool buy) { return buy ? "BUY" : "SELL"; }

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string restUrl(const std::string& path) { return "https://" + exchangeHost(swapMarket(), HostRole::Rest) + path; }

const char* keyHeader() {
    const MarketNet* net = marketNet(swapMarket());
    return net && *net->priv.keyHeader ? net->priv.keyHeader : "X-BX-APIKEY";
}

// f(element) for each element of a list; anything but an array lists nothing.
template <class F>
void eachItem(const J& list, F&& f) {
    if (list.kind != J::arrKind) return;
    list.each([&](const std::string&, const J& e) { f(e); });
}

// The counted amount of a position row, signed by its position side; NaN
// for a flat row; BadNumber for a damaged amount.
double signedAmount(const J& e) {
    const double amt = jNeed(e, "positionAmt");
    if (amt == 0) return NAN;
    const std::string side = e.get("positionSide").str();
    if (side == "SHORT") return -std::fabs(amt);
    if (side == "LONG") return std::fabs(amt);
    return amt;
}

double entryOf(const J& e) { return jNeedAny(e, {"avgPrice", "entryPrice"}); }

UOrder orderOf(const J& e) {
    UOrder o;
    const double stopPrice = numOf(e.get("stopPrice"));
    const std::string type = e.get("type").str();
    o.stop = stopPrice > 0 &&
             (type.find("STOP") != std::string::npos || type.find("TRIGGER") != std::string::npos);
    o.price = o.stop ? stopPrice : jNeed(e, "price");
    o.qty = jNeed(e, "origQty") - jOpt(e, "executedQty", 0);
    o.buy = e.get("side").str() == "BUY";
    o.id = e.get("orderId").str();
    return o;
}

// Equity and available money of a swap balance's rows: an array sums them.
AccEquity swapMoney(const J& b) {
    AccEquity out;
    if (b.kind == J::arrKind) {
        eachItem(b, [&](const J& e) {
            out.equity += jNeed(e, "equity");
            out.available += jNeed(e, "availableMargin");
        });
        return out;
    }
    out.equity = jNeed(b, "equity");
    out.available = jNeed(b, "availableMargin");
    return out;
}

}  // namespace

BingxLive::BingxLive(std::string key, std::string secret)
    : key_(std::move(key)), secret_(std::move(secret)), signer_(secret_) {}

BingxLive::~BingxLive() = default;

std::string BingxLive::signedQuery(const Params& params, const HmacSha256& signer) {
    ReqText q;
    addSignedQuery(q, params, {}, signer);
    return q.take();
}

std::string BingxLive::send(const std::string& method, const std::string& path, ReqParams params,
                            const ReplyRead& read) {
    // Made once: a literal would make a new text on every request.
    static const std::string none;
    const MarketNet* net = marketNet(swapMarket());
    const int window = net && net->priv.recvWindowMs > 0 ? net->priv.recvWindowMs : 10000;
    ReqText url;
    url.add("https://").add(exchangeHostName(swapMarket(), HostRole::Rest)).add(path);
    const PacedOrder paced(method, url.view(), key_);
    // "timestamp" and "recvWindow" follow the parameters (written on the
    // stack: two numbers and their names).
    char extra[64];
    char* e = extra;
    constexpr std::string_view stampKey = "timestamp=", windowKey = "&recvWindow=";
    e = std::copy(stampKey.begin(), stampKey.end(), e);
    e = std::to_chars(e, extra + 40, serverNowMs()).ptr;
    e = std::copy(windowKey.begin(), windowKey.end(), e);
    e = std::to_chars(e, extra + sizeof extra, window).ptr;
    url.add('?');
    addSignedQuery(url, params, std::string_view(extra, static_cast<std::size_t>(e - extra)), signer_);
    const ReqHeaders headers({{keyHeader(), key_}});
    std::string text = liveErrorOf(method, url.str(), headers.list(), none, method == "GET" ? none : jsonContentType());
    const JView reply(text);
    const JView code = reply.get("code");
    const std::string codeText = code.str();
    // The code of every accepted reply is read from its text without a tree.
    if (codeText != "0" && code.tree().num(0) != 0)
        raiseAnswer(swapMarket(), 200, codeText, "BingX " + codeText + ": " + reply.get("msg").str());
    if (!read) return text;
    read(reply);
    return {};
}

J BingxLive::signedCall(const std::string& method, const std::string& path, Params params) {
    return J::parse(send(method, path, ReqParamViews(params)));
}

J BingxLive::call(const std::string& method, const std::string& path, const Params& params) {
    return J::parse(callText(method, path, ReqParamViews(params)));
}

std::string BingxLive::callText(const std::string& method, const std::string& path, ReqParams params,
                                const ReplyRead& read) {
    return withClockRetry(swapMarket(), [&] { return send(method, path, params, read); });
}

// ---- orders -------------------------------------------------------------------

std::string BingxLive::sendSwap(const SymbolInfo& s, bool buy, double qty, const std::string& positionSide,
                                bool reduceOnly, ReqParams extra, const ReplyRead& read) {
    static const std::string path = "/openApi/swap/v2/trade/order";
    // The parameters as views, in place (this is on the path of every order).
    const std::string quantity = fmtFixed(qty, s.step);
    constexpr std::size_t own = 5, room = 16;
    ReqParam inPlace[room];
    std::vector<ReqParam> more;
    ReqParam* params = inPlace;
    if (own + extra.size() > room) {
        more.resize(own + extra.size());
        params = more.data();
    }
    params[0] = {"symbol", s.symbol};
    params[1] = {"side", sideOf(buy)};
    params[2] = {"positionSide", positionSide};
    params[3] = {"quantity", quantity};
    params[4] = {"reduceOnly", reduceOnly ? "true" : ""};
    std::copy(extra.begin(), extra.end(), params + own);
    return callText("POST", path, ReqParams(params, own + extra.size()), read);
}

std::string BingxLive::swapOrder(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, ReqParams extra,
                                 const ReplyRead& read) {
    static const std::string oneWay = "BOTH";
    if (!hedge_.load()) {
        try {
            return sendSwap(s, buy, qty, oneWay, reduceOnly, extra, read);
        } catch (const std::exception& e) {
            // Only a refusal that names the position mode tells a hedge account.
            const std::string text = lower(e.what());
            if (!isRefusal(e) || (text.find("position") == std::string::npos &&
                                  text.find("hedge") == std::string::npos))
                throw;
            hedge_.store(true);
        }
    }
    // A reduce-only order takes the side it closes whatever is held, so the
    // exchange refuses it when there is nothing to close.
    bool closes = reduceOnly;
    if (!closes) {
        const double x = position(s).qty;
        closes = buy ? x < 0 && qty <= -x + 1e-12 : x > 0 && qty <= x + 1e-12;
    }
    const char* side = buy ? (closes ? "SHORT" : "LONG") : (closes ? "LONG" : "SHORT");
    return sendSwap(s, buy, qty, side, false, extra, read);
}

void BingxLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    if (spotOf(s.market)) {
        const std::string reply = callText("POST", "/openApi/spot/v1/trade/order",
                                           {{"symbol", s.symbol},
                                            {"side", sideOf(buy)},
                                            {"type", "LIMIT"},
                                            {"timeInForce", "GTC"},
                                            {"quantity", fmtFixed(qty, s.step)},
                                            {"price", priceOf(s, price)}});
        lastOrderId = JView(reply).get("data").get("orderId").str();
        return;
    }
    std::string placed;
    swapOrder(s, buy, qty, reduceOnly, {{"type", "LIMIT"}, {"price", priceOf(s, price)}, {"timeInForce", "GTC"}},
              [&placed](const JView& reply) {
                  const JView data = reply.get("data");
                  // The order's own id where the order object has one (a
                  // null counted), else the id beside it.
                  const JView order = data.get("order");
                  const JView id = order.get("orderId");
                  placed = !id.isNull() || order.has("orderId") ? id.str() : data.get("orderId").str();
              });
    lastOrderId = std::move(placed);
}

void BingxLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double) {
    if (spotOf(s.market)) {
        call("POST", "/openApi/spot/v1/trade/order",
             {{"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", "MARKET"}, {"quantity", fmtFixed(qty, s.step)}});
        return;
    }
    swapOrder(s, buy, qty, reduceOnly, {{"type", "MARKET"}});
}

bool BingxLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    if (!spotOf(s.market)) {
        swapOrder(s, buy, qty, reduceOnly,
                  {{"type", "STOP_MARKET"}, {"stopPrice", priceOf(s, trigger)}, {"workingType", "CONTRACT_PRICE"}});
        return true;
    }
    try {
        call("POST", "/openApi/spot/v1/trade/order",
             {{"symbol", s.symbol},
              {"side", sideOf(buy)},
              {"type", "TRIGGER_LIMIT"},
              {"stopPrice", priceOf(s, trigger)},
              {"price", priceOf(s, trigger * (buy ? 1.05 : 0.95))},
              {"quantity", fmtFixed(qty, s.step)},
              {"timeInForce", "GTC"}});
        return true;
    } catch (const std::exception& e) {
        // A lost reply may have left the stop on the exchange: only a
        // refusal hands it to the account to watch.
        if (!isRefusal(e)) throw;
    }
    return false;
}

void BingxLive::cancel(const SymbolInfo& s, const UOrder& o) {
    if (spotOf(s.market))
        callText("POST", "/openApi/spot/v1/trade/cancel", {{"symbol", s.symbol}, {"orderId", o.id}});
    else
        callText("DELETE", "/openApi/swap/v2/trade/order", {{"symbol", s.symbol}, {"orderId", o.id}});
}

void BingxLive::cancelAll(const SymbolInfo& s) {
    if (spotOf(s.market))
        call("POST", "/openApi/spot/v1/trade/cancelOpenOrders", {{"symbol", s.symbol}});
    else
        call("DELETE", "/openApi/swap/v2/trade/allOpenOrders", {{"symbol", s.symbol}});
}

void BingxLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    const std::string n = std::to_string(leverage);
    try {
        call("POST", "/openApi/swap/v2/trade/leverage", {{"symbol", s.symbol}, {"side", "BOTH"}, {"leverage", n}});
        return;
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
    }
    call("POST", "/openApi/swap/v2/trade/leverage", {{"symbol", s.symbol}, {"side", "LONG"}, {"leverage", n}});
    call("POST", "/openApi/swap/v2/trade/leverage", {{"symbol", s.symbol}, {"side", "SHORT"}, {"leverage", n}});
}

// ---- reads --------------------------------------------------------------------

J BingxLive::spotBalance() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (spotAt_ != 0 && systemNowMs() - spotAt_ < spotCacheMs) return spotReply_;
    }
    const std::int64_t started = systemNowMs();
    J reply = call("GET", "/openApi/spot/v1/account/balance", {});
    std::lock_guard<std::mutex> lock(mu_);
    spotReply_ = reply;
    spotAt_ = started;
    return reply;
}

std::int64_t BingxLive::balanceReadAt(const SymbolInfo& s) {
    if (!spotOf(s.market)) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    return spotAt_;
}

AccEquity BingxLive::balance(Exch market) {
    if (spotOf(market)) {
        AccEquity out;
        eachItem(spotBalance().get("data").get("balances"), [&](const J& b) {
            const std::string asset = b.get("asset").str();
            if (!isStable(asset) && asset != "BUSD") return;
            const double free = jNeed(b, "free");
            out.equity += free + jNeed(b, "locked");
            out.available += free;
        });
        return out;
    }
    const J reply = call("GET", "/openApi/swap/v2/user/balance", {});
    const J& data = reply.get("data");
    return swapMoney(data.has("balance") ? data.get("balance") : data);
}

VenuePos BingxLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        const J reply = spotBalance();
        const J& list = reply.get("data").get("balances");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const J& b = list.at(i);
            if (b.get("asset").str() != s.base) continue;
            p.qty = jNeed(b, "free") + jNeed(b, "locked");
            break;
        }
        return p;
    }
    bool first = true;
    eachItem(call("GET", "/openApi/swap/v2/user/positions", {{"symbol", s.symbol}}).get("data"), [&](const J& e) {
        const double amt = signedAmount(e);
        if (std::isnan(amt)) return;
        const double entry = entryOf(e);
        p.qty += amt;
        if (!first) return;
        first = false;
        p.entry = entry;
        const double liq = jNum(e, "liquidationPrice");
        p.liquidation = liq > 0 ? liq : NAN;
        const double mark = jNumAny(e, {"markPrice", "markPx", "mark_price", "fairPrice"});
        p.mark = mark > 0 ? mark : NAN;
    });
    return p;
}

std::vector<PosRow> BingxLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    eachItem(call("GET", "/openApi/swap/v2/user/positions", {}).get("data"), [&](const J& e) {
        const double amt = signedAmount(e);
        if (std::isnan(amt)) return;
        PosRow r;
        r.symbol = e.get("symbol").str();
        r.qty = amt;
        r.entry = entryOf(e);
        r.upnl = jNum(e, "unrealizedProfit");
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<UOrder> BingxLive::readOrders(bool spot, const Params& params, std::vector<std::string>* symbols) {
    std::vector<UOrder> out;
    const J reply =
        call("GET", spot ? "/openApi/spot/v1/trade/openOrders" : "/openApi/swap/v2/trade/openOrders", params);
    eachItem(reply.get("data").get("orders"), [&](const J& e) {
        out.push_back(orderOf(e));
        if (symbols) symbols->push_back(e.get("symbol").str());
    });
    return out;
}

std::vector<UOrder> BingxLive::openOrders(const SymbolInfo& s) {
    return readOrders(spotOf(s.market), {{"symbol", s.symbol}}, nullptr);
}

std::vector<OpenOrderRow> BingxLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    std::vector<std::string> symbols;
    std::vector<UOrder> orders;
    try {
        orders = readOrders(spotOf(market), {}, &symbols);
    } catch (const std::exception& e) {
        // Refused as a whole: one read per listed symbol instead.
        if (!isRefusal(e)) throw;
        return Venue::allOpenOrders(market, instruments);
    }
    std::vector<OpenOrderRow> out;
    out.reserve(orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) out.push_back({std::move(symbols[i]), std::move(orders[i])});
    return out;
}

std::vector<CoinBal> BingxLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    eachItem(spotBalance().get("data").get("balances"), [&](const J& b) {
        double free = numOf(b.get("free"));
        double locked = numOf(b.get("locked"));
        if (std::isnan(free) && std::isnan(locked)) return;
        if (std::isnan(free)) free = 0;
        if (std::isnan(locked)) locked = 0;
        const double total = free + locked;
        if (total > 0) out.push_back({b.get("asset").str(), total, free});
    });
    return out;
}

int BingxLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = call("GET", "/openApi/swap/v2/trade/leverage", {{"symbol", s.symbol}});
    return leverageOf(jNumAny(reply.get("data"), {"longLeverage", "leverage"}));
}

int BingxLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = call("GET", "/openApi/swap/v2/trade/leverage", {{"symbol", s.symbol}});
    const J& data = reply.get("data");
    return leverageOf(std::max(jNum(data, "maxShortLeverage"), jNum(data, "maxLongLeverage")));
}

std::function<void()> bingxKeepAlive(std::string listenKey, std::string apiKey) {
    return [listenKey = std::move(listenKey), apiKey = std::move(apiKey)] {
        liveErrorOf("PUT", restUrl("/openApi/user/auth/userDataStream") + "?listenKey=" + listenKey,
                    {{keyHeader(), apiKey}}, "", jsonContentType());
    };
}
