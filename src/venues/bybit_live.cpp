#include "venues/bybit_live.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/format.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "net/ws_rpc.h"

namespace {

constexpr Exch clockMarket = 2;   // BYF: its server time corrects the clock

const MarketNet::Private& bybitPriv() {
    static const MarketNet::Private none = {};
    const MarketNet* net = marketNet(clockMarket);
    return net ? net->priv : none;
}

std::string restBase() { return "https://" + exchangeHost(clockMarket, HostRole::Rest) + bybitPriv().restBase; }

// restBase() appended to a request's text.
void addRestBase(ReqText& out) {
    out.add("https://").add(exchangeHostName(clockMarket, HostRole::Rest)).add(bybitPriv().restBase);
}

const char* categoryOf(bool spot) { return spot ? "spot" : "linear"; }

// Texts of every order's call, made once (a literal past the short-text
// room would make a new one each time).
const std::string& createPath() {
    static const std::string path = "/v5/order/create";
    return path;
}

const std::string& cancelPath() {
    static const std::string path = "/v5/order/cancel";
    return path;
}

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

bool mentions(const std::exception& e, std::string_view what) {
    std::string text = e.what();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text.find(what) != std::string::npos;
}

// The exchange refused the order or stop for its position index (one-way
// index on a two-sided account).
bool positionIdxRefusal(const std::exception& e) { return isRefusal(e) && mentions(e, "position idx"); }

// The reply's code is 0 (absent counts as 0); otherwise its error, as the
// exchange's description files the code.
void checkRetCode(const JView& reply) {
    const JView retCode = reply.get("retCode");
    const std::string text = retCode.str();
    // The code of every accepted reply is read from its text without a tree.
    if (text == "0" || retCode.tree().num(0) == 0) return;
    raiseAnswer(clockMarket, 200, text, "Bybit " + text + ": " + reply.get("retMsg").str());
}

std::string idText(const J& v) {
    return v.kind == J::strKind || v.kind == J::numKind || v.kind == J::boolKind ? v.str() : std::string();
}

// idText of a value read in place, written into out (its room kept).
void idTo(const JView& v, std::string& out) {
    const std::int32_t kind = v.kind();
    if (kind == J::strKind || kind == J::numKind || kind == J::boolKind)
        v.strTo(out);
    else
        out.clear();
}

}  // namespace


BybitLive::BybitLive(std::string key, std::string secret)
    : key_(std::move(key)), secret_(std::move(secret)), signer_(secret_) {}

BybitLive::~BybitLive() = default;

bool BybitLive::spotOf(Exch market) const { return market >= 0 && market < marketCount && marketTable[market].spot; }

std::string BybitLive::signature(std::string_view secret, std::string_view timestamp, std::string_view key,
                                 std::string_view window, std::string_view payload) {
    return HmacSha256(secret).hex({timestamp, key, window, payload});
}

std::string BybitLive::sign(std::string_view timestamp, std::string_view window, std::string_view payload) const {
    return signer_.hex({timestamp, key_, window, payload});
}

J BybitLive::signedCall(const std::string& method, const std::string& path, const Pairs& query,
                        const std::string& body) {
    J out;
    signedRead(method, path, query, body, [&out](const JView& part) { out = part.tree(); });
    return out;
}

void BybitLive::signedRead(const std::string& method, const std::string& path, const Pairs& query,
                           const std::string& body, const PartRead& read) {
    if (method == "GET") wsFor();
    ReqText url;
    addRestBase(url);
    url.add(path);
    // Paced before the timestamp is taken, for the channel and REST alike.
    const PacedOrder paced(method, url.view(), key_);
    if (method == "POST" && (path == createPath() || path == cancelPath())) {
        // A request the channel took and lost is never sent again over REST:
        // its error ends the call here.
        bool taken = false;
        channelRead(path, body, &taken, read);
        if (taken) return;
    }
    const MarketNet::Private& priv = bybitPriv();
    // The short texts are written on the stack.
    const IntText ts(serverNowMs()), window(priv.recvWindowMs);
    char sign[64];
    // The query, when there is one, straight after the URL's "?", signed
    // where it lies (an order has none: its body is signed instead).
    std::string_view queryText;
    if (std::any_of(query.begin(), query.end(), [](const auto& p) { return !p.second.empty(); })) {
        url.add('?');
        const std::size_t from = url.size();
        url.addQuery(query);
        queryText = url.view().substr(from);
    }
    std::uint8_t mac[32];
    signer_.mac({ts, key_, window, body.empty() ? queryText : std::string_view(body)}, mac);
    hexInto(sign, mac, sizeof mac);
    const ReqHeaders headers({{priv.keyHeader, key_},
                              {"X-BAPI-TIMESTAMP", ts},
                              {"X-BAPI-RECV-WINDOW", window},
                              {"X-BAPI-SIGN", std::string_view(sign, sizeof sign)}});
    const std::string text = liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
    const JView reply(text);
    checkRetCode(reply);
    if (read) read(reply.get("result"));
}

J BybitLive::call(const std::string& method, const std::string& path, const Pairs& query, const std::string& body) {
    return withClockRetry(clockMarket, [&] { return signedCall(method, path, query, body); });
}

void BybitLive::callRead(const std::string& method, const std::string& path, const Pairs& query,
                         const std::string& body, const PartRead& read) {
    withClockRetry(clockMarket, [&] { signedRead(method, path, query, body, read); });
}

J BybitLive::publicGet(const std::string& pathAndQuery) {
    return J::parse(liveErrorOf("GET", restBase() + pathAndQuery, {}, "", jsonContentType()));
}

// ---- reads --------------------------------------------------------------------

J BybitLive::walletBalance(Exch market, const std::string& coin) {
    const bool spot = spotOf(market);
    std::string type;
    {
        std::lock_guard<std::mutex> lock(wsMutex_);
        type = accountType_;
    }
    const bool unified = type == "UNIFIED";
    const char* own = spot ? "SPOT" : "CONTRACT";
    auto read = [&](const std::string& accountType) {
        const J result = call("GET", "/v5/account/wallet-balance", {{"accountType", accountType}, {"coin", coin}});
        const J& list = result.get("list");
        return list.kind == J::arrKind ? list.at(0) : J::null();
    };
    try {
        return read(unified ? "UNIFIED" : own);
    } catch (const std::exception& e) {
        // A classic account refuses the unified type: each market kind then
        // reads with its own, from now on.
        if (!unified || !isRefusal(e) || std::string_view(e.what()).find("accountType") == std::string_view::npos)
            throw;
    }
    {
        std::lock_guard<std::mutex> lock(wsMutex_);
        accountType_ = own;
    }
    return read(own);
}

bool BybitLive::unifiedWallet() {
    std::lock_guard<std::mutex> lock(wsMutex_);
    return accountType_ == "UNIFIED";
}

AccEquity BybitLive::balance(Exch market) {
    const J w = walletBalance(market, "");
    AccEquity out;
    if (unifiedWallet()) {
        out.equity = jNeed(w, "totalEquity");
        out.available = jNeed(w, "totalAvailableBalance");
        return out;
    }
    w.get("coin").each([&](const std::string&, const J& c) {
        const std::string coin = c.get("coin").str();
        if (!isStable(coin) && coin != "BUSD") return;
        out.equity += jNeedAny(c, {"equity", "walletBalance"});
        out.available += jNeedAny(c, {"availableToWithdraw", "walletBalance"});
    });
    return out;
}

std::vector<CoinBal> BybitLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    const J w = walletBalance(market, "");
    w.get("coin").each([&](const std::string&, const J& c) {
        double total = 0;
        if (!c.get("walletBalance").readDouble(total).ok || !(total > 0)) return;
        const J& locked = c.get("locked");
        const double free = locked.isNull() ? total : total - locked.num(NAN);
        out.push_back({c.get("coin").str(), total, free});
    });
    return out;
}

VenuePos BybitLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        const J w = walletBalance(s.market, s.base);
        const J& coins = w.get("coin");
        if (coins.size() > 0) p.qty = jNeed(coins.at(0), "walletBalance");
        return p;
    }
    const J result = call("GET", "/v5/position/list", {{"category", "linear"}, {"symbol", s.symbol}});
    bool first = true;
    result.get("list").each([&](const std::string&, const J& e) {
        double size = jNeed(e, "size");
        if (size == 0) return;
        if (e.get("side").str() == "Sell") size = -size;
        const double entry = jNeed(e, "avgPrice");
        p.qty += size;
        if (!first) return;
        first = false;
        p.entry = entry;
        const double liq = jNum(e, "liqPrice");
        p.liquidation = liq > 0 ? liq : NAN;
        const double mark = jNumAny(e, {"markPrice", "markPx", "mark_price", "fairPrice"});
        p.mark = mark > 0 ? mark : NAN;
    });
    return p;
}

std::vector<PosRow> BybitLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    // One settle coin may fail without hiding the other; both failing is
    // the read's failure, not an empty account.
    std::exception_ptr failed;
    int failures = 0;
    for (const char* coin : {"USDT", "USDC"}) {
        J result;
        try {
            result = call("GET", "/v5/position/list", {{"category", "linear"}, {"settleCoin", coin}, {"limit", "200"}});
        } catch (const std::exception&) {
            failed = std::current_exception();
            ++failures;
            continue;
        }
        result.get("list").each([&](const std::string&, const J& e) {
            double size = jNeed(e, "size");
            if (size == 0) return;
            if (e.get("side").str() == "Sell") size = -size;
            PosRow r;
            r.symbol = e.get("symbol").str();
            r.qty = size;
            r.entry = jOpt(e, "avgPrice", 0);
            const double upnl = e.get("unrealisedPnl").num(NAN);
            r.upnl = std::isnan(upnl) ? 0 : upnl;
            out.push_back(std::move(r));
        });
    }
    if (failures == 2) std::rethrow_exception(failed);
    return out;
}

void BybitLive::collectOrders(const Pairs& query, std::vector<J>& out, std::vector<std::string>* seen) {
    J result = call("GET", "/v5/order/realtime", query);
    J list = std::move(result).take("list");
    if (list.kind != J::arrKind) return;
    for (J& item : list.items) {
        if (seen) {
            const std::string id = idText(item.get("orderId"));
            if (std::find(seen->begin(), seen->end(), id) != seen->end()) continue;
            seen->push_back(id);
        }
        out.push_back(std::move(item));
    }
}

UOrder BybitLive::orderOf(const J& e, bool spot, bool routed, const std::function<double(const J&)>& positionSize) {
    UOrder o;
    const std::string type = e.get("stopOrderType").str();
    const double trig = jOpt(e, "triggerPrice", NAN);
    const std::string id = idText(e.get("orderId"));
    o.buy = e.get("side").str() == "Buy";
    if (type == "StopLoss" || type == "TakeProfit") {
        o.id = "sl:" + id;
        o.price = std::isnan(trig) ? 0 : trig;
        // A whole-position stop names no size ("0" or none): the position's.
        const double qty = jOpt(e, "qty", 0);
        o.qty = qty > 0 ? qty : std::fabs(positionSize(e));
        o.stop = true;
        return o;
    }
    const bool cond = trig > 0 && e.get("orderStatus").str() == "Untriggered";
    const bool stopRoute = e.get("orderFilter").str() == "StopOrder" || (spot && cond);
    o.id = routed && stopRoute ? "stop:" + id : id;
    o.price = cond ? trig : jNeed(e, "price");
    o.qty = jNeed(e, "qty") - jNeed(e, "cumExecQty");
    o.stop = cond;
    return o;
}

std::vector<UOrder> BybitLive::openOrders(const SymbolInfo& s) { return readOpenOrders(s).orders; }

OrdersRead BybitLive::readOpenOrders(const SymbolInfo& s) {
    const bool spot = spotOf(s.market);
    const Pairs pairs = {{"category", categoryOf(spot)}, {"symbol", s.symbol}, {"limit", "50"}};
    std::vector<J> items;
    collectOrders(pairs, items, nullptr);
    OrdersRead out;
    if (spot) {
        // Spot stops rest apart; a failing read of them leaves the plain
        // orders, marked incomplete.
        Pairs stops = pairs;
        stops.emplace_back("orderFilter", "StopOrder");
        try {
            collectOrders(stops, items, nullptr);
        } catch (const std::exception& e) {
            out.incomplete = true;
            out.missing = e.what();
        }
    }
    bool read = false;
    double pos = 0;
    auto size = [&](const J&) {
        if (!read) {
            pos = position(s).qty;
            read = true;
        }
        return pos;
    };
    out.orders.reserve(items.size());
    for (const J& e : items) out.orders.push_back(orderOf(e, spot, true, size));
    return out;
}

std::vector<OpenOrderRow> BybitLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>&) {
    const bool spot = spotOf(market);
    const Pairs first = spot ? Pairs{{"category", "spot"}, {"limit", "50"}}
                             : Pairs{{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", "50"}};
    const Pairs second = spot ? Pairs{{"category", "spot"}, {"orderFilter", "StopOrder"}, {"limit", "50"}}
                              : Pairs{{"category", "linear"}, {"settleCoin", "USDC"}, {"limit", "50"}};
    std::vector<J> items;
    std::vector<std::string> seen;
    collectOrders(first, items, &seen);
    try {
        collectOrders(second, items, &seen);
    } catch (const std::exception&) {
    }
    bool read = false;
    std::vector<PosRow> held;
    auto size = [&](const J& e) {
        if (!read) {
            held = positions(market);
            read = true;
        }
        const std::string symbol = e.get("symbol").str();
        for (const PosRow& r : held)
            if (r.symbol == symbol) return r.qty;
        return 0.0;
    };
    std::vector<OpenOrderRow> out;
    out.reserve(items.size());
    for (const J& e : items) out.push_back({e.get("symbol").str(), orderOf(e, spot, false, size)});
    return out;
}

int BybitLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J result = call("GET", "/v5/position/list", {{"category", "linear"}, {"symbol", s.symbol}});
    const J& list = result.get("list");
    if (list.kind != J::arrKind || list.size() == 0) return 0;
    return leverageOf(jNum(list.at(0), "leverage"));
}

void BybitLive::setLeverage(const SymbolInfo& s, int n) {
    if (spotOf(s.market)) return;
    BodyText body;
    body.text("category", "linear");
    body.text("symbol", s.symbol);
    body.text("buyLeverage", std::to_string(n));
    body.text("sellLeverage", std::to_string(n));
    try {
        post("/v5/position/set-leverage", body);
    } catch (const std::exception& e) {
        // The leverage already has that value.
        if (!isRefusal(e) || (!mentions(e, "110043") && !mentions(e, "not modified"))) throw;
    }
}

int BybitLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = publicGet("/v5/market/instruments-info?category=linear&symbol=" + s.symbol);
    return leverageOf(jNum(reply.get("result").get("list").at(0).get("leverageFilter"), "maxLeverage"));
}

double BybitLive::priceLimit(const SymbolInfo& s, bool buy, double ref) {
    if (!(ref > 0)) return NAN;
    const J reply =
        publicGet(std::string("/v5/market/price-limit?category=") + categoryOf(spotOf(s.market)) + "&symbol=" + s.symbol);
    const J& r = reply.get("result");
    const double f = buy ? jNum(r, "buyLmt") / ref - 1 : 1 - jNum(r, "sellLmt") / ref;
    return f > 0 ? f : NAN;
}

// ---- orders -------------------------------------------------------------------

std::shared_ptr<lv::WsRpc> BybitLive::wsFor() {
    const WsRpcFactory& factory = wsRpcHooks();
    if (!factory) return nullptr;
    std::lock_guard<std::mutex> lock(wsMutex_);
    if (!ws_) {
        const MarketNet::Private& priv = bybitPriv();
        WsRpcSpec channel;
        channel.url = "wss://" + exchangeHost(clockMarket, HostRole::OrderSocket) + ":443" + priv.orderSocketPath;
        channel.login = [key = key_, secret = secret_] { return bybitWsLogin(key, secret); };
        channel.onAuth = [](const J& m) -> int32_t {
            if (m.get("op").str() != "auth") return 0;
            return m.get("retCode").num(-1) == 0 ? 1 : -1;
        };
        channel.replyId = [](const J& m) { return idText(m.get("reqId")); };
        channel.ping = priv.orderPingText;
        channel.pingMs = priv.orderPingEveryMs;
        channel.orders = false;
        ws_ = factory(channel);
    }
    return ws_;
}

void BybitLive::channelRead(const std::string& path, const std::string& body, bool* taken, const PartRead& read) {
    *taken = false;
    const std::shared_ptr<lv::WsRpc> channel = wsFor();
    if (!channel) return;
    if (const OrderPace* pace = orderPaceOf("POST", "api.bybit.com", path)) paceSend(*pace, key_);
    const std::string id = clientOrderId();
    J header = J::object({});
    header.set("X-BAPI-TIMESTAMP", J(std::to_string(serverNowMs())));
    header.set("X-BAPI-RECV-WINDOW", J(std::to_string(bybitPriv().orderRecvWindowMs)));
    J request = J::object({});
    request.set("reqId", J(id));
    request.set("header", std::move(header));
    request.set("op", J(path == createPath() ? "order.create" : "order.cancel"));
    request.set("args", J::array({J::parse(body)}));
    const std::string reply = channel->call(id, request.dump(), wsTimeoutMs);
    if (reply.empty()) return;
    *taken = true;
    const JView r(reply);
    checkRetCode(r);
    if (read) read(r.get("data"));
}

BodyText BybitLive::orderFields(const SymbolInfo& s, bool buy, double qty, int positionIdx, bool reduceOnly) {
    const bool spot = s.market >= 0 && s.market < marketCount && marketTable[s.market].spot;
    // Every order begins so (this is on the path of every order): each key
    // is new, so each field is appended without a search.
    BodyText body;
    body.add({{"category", spot ? "spot" : "linear"},
              {"symbol", s.symbol},
              {"side", buy ? "Buy" : "Sell"},
              {"qty", fmtFixed(qty, s.step)}});
    if (!spot) {
        body.addRaw("positionIdx", std::to_string(positionIdx));
        if (reduceOnly) body.addRaw("reduceOnly", "true");
    }
    return body;
}

J BybitLive::orderBody(const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                       const std::function<void(BodyText&)>& add) {
    J out;
    placeOrder(s, buy, qty, reduceOnly, add, [&out](const JView& part) { out = part.tree(); });
    return out;
}

void BybitLive::placeOrder(const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                           const std::function<void(BodyText&)>& add, const PartRead& read) {
    const bool spot = spotOf(s.market);
    if (spot || !hedge_.load()) {
        BodyText body = orderFields(s, buy, qty, 0, reduceOnly);
        if (add) add(body);
        try {
            callRead("POST", createPath(), {}, body.str(), read);
            return;
        } catch (const std::exception& e) {
            if (spot || !positionIdxRefusal(e)) throw;
            hedge_.store(true);
        }
    }
    // Two-sided: a reduce-only order always closes the side it reduces, so
    // the exchange refuses it when nothing is there; any other order closes
    // the opposite side when it fits in it, else opens its own.
    bool close = reduceOnly;
    if (!close) {
        const double held = position(s).qty;
        close = buy ? held < 0 && qty <= -held + 1e-12 : held > 0 && qty <= held + 1e-12;
    }
    const int idx = buy == close ? 2 : 1;
    BodyText body = orderFields(s, buy, qty, idx, reduceOnly);
    if (add) add(body);
    if (close)
        body.raw("reduceOnly", "true");
    else
        body.erase("reduceOnly");
    callRead("POST", createPath(), {}, body.str(), read);
}

void BybitLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    const std::string p = priceText(s.tick, s.sigDigits, s.maxDecimals, price);
    placeOrder(
        s, buy, qty, reduceOnly,
        // The common fields hold none of these keys: appended without a search.
        [&](BodyText& b) { b.add({{"orderType", "Limit"}, {"price", p}, {"timeInForce", "GTC"}}); },
        // The id goes where it is kept, only once the order is placed.
        [this](const JView& r) {
            if (r.kind() == J::objKind)
                idTo(r.get("orderId"), lastOrderId);
            else
                lastOrderId.clear();
        });
}

void BybitLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double) {
    const bool spot = spotOf(s.market);
    orderBody(s, buy, qty, reduceOnly, [&](BodyText& b) {
        b.text("orderType", "Market");
        if (spot) b.text("marketUnit", "baseCoin");
    });
}

bool BybitLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double ref) {
    const std::string trig = priceText(s.tick, s.sigDigits, s.maxDecimals, trigger);
    if (spotOf(s.market)) {
        const std::string limitPrice = priceText(s.tick, s.sigDigits, s.maxDecimals, trigger * (buy ? 1.05 : 0.95));
        // A refused stop is watched by the program; one whose reply was lost
        // may rest on the exchange, so its error goes on to the caller.
        try {
            orderBody(s, buy, qty, false, [&](BodyText& b) {
                b.text("orderType", "Limit");
                b.text("price", limitPrice);
                b.text("triggerPrice", trig);
                b.text("orderFilter", "StopOrder");
            });
        } catch (const std::exception& e) {
            if (!isRefusal(e)) throw;
            return false;
        }
        return true;
    }
    orderBody(s, buy, qty, reduceOnly, [&](BodyText& b) {
        b.text("orderType", "Market");
        b.text("triggerPrice", trig);
        b.raw("triggerDirection", trigger >= ref ? "1" : "2");
        b.text("triggerBy", "LastPrice");
    });
    return true;
}

void BybitLive::tradingStop(const SymbolInfo& s, const std::string& price, int positionIdx, bool withTrigger) {
    BodyText body;
    body.text("category", "linear");
    body.text("symbol", s.symbol);
    body.text("stopLoss", price);
    body.text("tpslMode", "Full");
    if (withTrigger) body.text("slTriggerBy", "LastPrice");
    body.raw("positionIdx", std::to_string(positionIdx));
    post("/v5/position/trading-stop", body);
}

PositionStop BybitLive::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty, double ref) {
    if (spotOf(s.market)) return {stop(s, buy, trigger, qty, false, ref), false};
    const std::string price = priceText(s.tick, s.sigDigits, s.maxDecimals, trigger);
    const int sideIdx = buy ? 2 : 1;
    // Each fallback follows a refusal only: a stop that may have reached the
    // exchange unanswered is never followed by another.
    try {
        if (hedge_.load()) {
            tradingStop(s, price, sideIdx, true);
        } else {
            try {
                tradingStop(s, price, 0, true);
            } catch (const std::exception& e) {
                if (!positionIdxRefusal(e)) throw;
                hedge_.store(true);
                tradingStop(s, price, sideIdx, true);
            }
        }
        return {true, true};
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
    }
    return {stop(s, buy, trigger, qty, true, ref), false};
}

void BybitLive::cancel(const SymbolInfo& s, const UOrder& o) {
    constexpr std::string_view positionStop = "sl:";
    constexpr std::string_view stopRoute = "stop:";
    if (o.id.compare(0, positionStop.size(), positionStop) == 0) {
        tradingStop(s, "0", hedge_.load() ? (o.buy ? 2 : 1) : 0, false);
        return;
    }
    const bool spot = spotOf(s.market);
    const bool routed = o.id.compare(0, stopRoute.size(), stopRoute) == 0;
    const std::string_view id = routed ? std::string_view(o.id).substr(stopRoute.size()) : std::string_view(o.id);
    BodyText body;
    body.add({{"category", categoryOf(spot)}, {"symbol", s.symbol}, {"orderId", id}});
    if (spot && routed) body.add("orderFilter", "StopOrder");
    post(cancelPath(), body);
}

void BybitLive::cancelAll(const SymbolInfo& s) {
    const bool spot = spotOf(s.market);
    BodyText body;
    body.text("category", categoryOf(spot));
    body.text("symbol", s.symbol);
    post("/v5/order/cancel-all", body);
    if (!spot) return;
    // The plain orders went; stops left resting make the cancel-all a failure.
    body.text("orderFilter", "StopOrder");
    try {
        post("/v5/order/cancel-all", body);
    } catch (const std::exception& e) {
        if (!saysNoOrders(e.what())) throw;
    }
}

std::string bybitWsLogin(const std::string& key, const std::string& secret) {
    const std::int64_t expires = serverNowMs() + 10000;
    const std::string digits = std::to_string(expires);
    J login = J::object({});
    login.set("op", J("auth"));
    login.set("args", J::array({J(key), J(static_cast<long long>(expires)), J(hmacSha256Hex(secret, "GET/realtime" + digits))}));
    return login.dump();
}
