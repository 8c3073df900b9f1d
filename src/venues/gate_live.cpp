#include "venues/gate_live.h"

#include <cmath>
#include <string_view>

#include "core/format.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "net/ws_rpc.h"
#include "venues/json_body.h"

namespace {

Exch marketCode(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// Gate's futures and spot markets, looked up on first use.
Exch gtfMarket() {
    static const Exch m = marketCode("GTF");
    return m;
}
Exch gtsMarket() {
    static const Exch m = marketCode("GTS");
    return m;
}

bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

const MarketNet::Private& privOf(bool spot) { return marketNet(spot ? gtsMarket() : gtfMarket())->priv; }

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

// Coins per contract of a futures symbol.
double multiplierOf(const SymbolInfo& s) {
    return std::isfinite(s.multiplier) && s.multiplier > 0 ? s.multiplier : 1.0;
}

// Whole contracts of a quantity in coins, halves away from zero; 0 for what
// no contract count holds.
long long contractsOf(double qty, double multiplier) {
    const double r = qty / multiplier;
    if (!(r > 0) || r > 1e15) return 0;
    return static_cast<long long>(std::floor(r + 0.5 + 1e-9));
}

J sizeOf(bool buy, long long n) { return J(buy ? n : -n); }

// Gate's "ack" flag: true, a number other than 0, or the text "true" or "1".
bool ackOf(const J& v) {
    if (v.kind == J::boolKind) return v.truthy();
    if (v.kind == J::numKind) return v.num(0) != 0;
    if (v.kind == J::strKind) return v.str() == "true" || v.str() == "1";
    return false;
}

std::string price(const SymbolInfo& s, double p) { return priceText(s.tick, s.sigDigits, s.maxDecimals, p); }

const char* sideOf(bool buy) { return buy ? "buy" : "sell"; }

// Trigger of a price-triggered order: {"strategy_type":0,"price_type":0,"price","rule"}.
J futuresTrigger(const SymbolInfo& s, bool buy, double trigger) {
    return J::object({{"strategy_type", J(0LL)},
                      {"price_type", J(0LL)},
                      {"price", J(price(s, trigger))},
                      {"rule", J(buy ? 1LL : 2LL)}});
}

// The symbol leaves the open-order cache when the call ends, however it
// ends: an own order or cancel (even one whose reply was lost) is read
// again from the exchange rather than from a list taken before it.
struct DropAfter {
    SockOrders& orders;
    const std::string& symbol;
    ~DropAfter() { orders.drop(symbol); }
};

}  // namespace

std::string gateWsLogin(const std::string& key, const std::string& secret, const std::string& channel) {
    const long long t = serverNowMs() / 1000;
    const std::string ts = std::to_string(t);
    J payload = J::object({{"api_key", J(key)},
                           {"signature", J(hmacSha512Hex(secret, "api\n" + channel + "\n\n" + ts))},
                           {"timestamp", J(ts)},
                           {"req_id", J("login")}});
    J frame = J::object({{"time", J(t)}, {"channel", J(channel)}, {"event", J("api")}});
    frame.set("payload", std::move(payload));
    return frame.dump();
}

GateLive::GateLive(std::string key, std::string secret)
    : key_(std::move(key)),
      secret_(std::move(secret)),
      signer_(secret_),
      sockOrders_{std::make_shared<SockOrders>(), std::make_shared<SockOrders>()} {}

GateLive::~GateLive() = default;

namespace {

// GateLive::restBase() written into out.
void addRestBase(ReqText& out) {
    out.add("https://").add(exchangeHostName(gtfMarket(), HostRole::Rest));
    const int port = exchangePort(gtfMarket(), HostRole::Rest);
    if (port != 443) out.add(':').addInt(port);
    out.add(privOf(false).restBase);
}

}  // namespace

std::string GateLive::restBase() {
    ReqText url;
    addRestBase(url);
    return url.take();
}

namespace {

// GateLive::signText written into out.
void addSignText(ReqText& out, std::string_view method, std::string_view path, std::string_view query,
                 std::string_view body, std::string_view t) {
    std::uint8_t hash[64];
    sha512Into(body.data(), body.size(), hash);
    const std::string_view base = privOf(false).restBase;
    out.reserve(method.size() + base.size() + path.size() + query.size() + 2 * sizeof hash + t.size() + 4);
    out.add(method).add('\n').add(base).add(path).add('\n').add(query).add('\n');
    out.addHex(hash, sizeof hash).add('\n').add(t);
}

}  // namespace

std::string GateLive::signText(const std::string& method, const std::string& path, const std::string& query,
                               const std::string& body, const std::string& t) {
    ReqText text;
    addSignText(text, method, path, query, body, t);
    return text.take();
}

std::string GateLive::signedCall(const std::string& method, const std::string& path, const std::string& query,
                                 const std::string& body) {
    const bool spotPath = startsWith(path, "/spot");
    if (method == "GET") wsFor(spotPath);
    // Paced before the timestamp is taken, for the socket and REST alike.
    ReqText paceUrl;
    addRestBase(paceUrl);
    paceUrl.add(path);
    const PacedOrder paced(method, paceUrl.view(), key_);
    // A request the socket took and lost is never sent again over REST: its
    // error ends the call here. Without the socket factory none is sent.
    std::string viaSocket;
    const bool socket = static_cast<bool>(wsRpcHooks());
    if (!socket) {
        // REST only.
    } else if (method == "POST" && path == "/spot/orders") {
        viaSocket = wsCall(true, "spot.order_place", J::parse(body));
    } else if (method == "POST" && path == "/futures/usdt/orders") {
        viaSocket = wsCall(false, "futures.order_place", J::parse(body));
    } else if (method == "DELETE" && startsWith(path, "/spot/orders/")) {
        const std::size_t eq = query.find('=');
        viaSocket = wsCall(true, "spot.order_cancel",
                           J::object({{"order_id", J(path.substr(sizeof("/spot/orders/") - 1))},
                                      {"currency_pair", J(eq == std::string::npos ? std::string() : query.substr(eq + 1))}}));
    } else if (method == "DELETE" && startsWith(path, "/futures/usdt/orders/")) {
        viaSocket = wsCall(false, "futures.order_cancel",
                           J::object({{"order_id", J(path.substr(sizeof("/futures/usdt/orders/") - 1))}}));
    }
    if (!viaSocket.empty()) return viaSocket;

    ReqText t, text, sign, url;
    t.addInt(serverNowMs() / 1000);
    addSignText(text, method, path, query, body, t.view());
    std::uint8_t mac[64];
    signer_.mac(text.view().data(), text.size(), mac);
    sign.addHex(mac, sizeof mac);
    const char* keyHeader = privOf(spotPath).keyHeader;
    addRestBase(url);
    url.add(path);
    if (!query.empty()) url.add('?').add(query);
    const ReqHeaders headers(
        {{keyHeader, key_}, {"Timestamp", t.view()}, {"SIGN", sign.view()}, {"Accept", "application/json"}});
    return liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
}

std::string GateLive::call(const std::string& method, const std::string& path, const std::string& query,
                           const std::string& body) {
    return withClockRetry(gtfMarket(), [&] { return signedCall(method, path, query, body); });
}

std::shared_ptr<lv::WsRpc> GateLive::wsFor(bool spot) {
    const WsRpcFactory& factory = wsRpcHooks();
    if (!factory) return nullptr;
    std::lock_guard<std::mutex> lock(wsMutex_);
    std::shared_ptr<lv::WsRpc>& slot = ws_[spot ? 1 : 0];
    if (!slot) {
        const Exch market = spot ? gtsMarket() : gtfMarket();
        const MarketNet::Private& priv = privOf(spot);
        WsRpcSpec socket;
        socket.url = "wss://" + exchangeHost(market, HostRole::OrderSocket);
        const int port = exchangePort(market, HostRole::OrderSocket);
        if (port != 443) socket.url += ":" + std::to_string(port);
        socket.url += priv.orderSocketPath;
        socket.login = [key = key_, secret = secret_, channel = std::string(spot ? "spot.login" : "futures.login")] {
            return gateWsLogin(key, secret, channel);
        };
        socket.onAuth = [](const J& m) -> int32_t {
            if (m.get("request_id").str() != "login" || ackOf(m.get("ack"))) return 0;
            return m.get("header").get("status").str() == "200" ? 1 : -1;
        };
        socket.replyId = [](const J& m) {
            if (ackOf(m.get("ack"))) return std::string();
            const J& id = m.get("request_id");
            return id.kind == J::strKind || id.kind == J::numKind ? id.str() : std::string();
        };
        socket.ping = priv.orderPingText;
        socket.pingMs = priv.orderPingEveryMs;
        socket.orders = false;
        slot = factory(socket);
    }
    return slot;
}

std::string GateLive::wsCall(bool spot, const std::string& channel, const J& params) {
    const std::shared_ptr<lv::WsRpc> rpc = wsFor(spot);
    if (!rpc) return {};
    Exch market = -1;
    parseMarket(spot ? "GTS" : "GTF", market);
    if (const OrderPace* pace = orderSocketPace(market)) paceSend(*pace, key_);
    const std::string id = clientOrderId();
    J request = J::object({{"time", J(static_cast<long long>(serverNowMs() / 1000))},
                           {"channel", J(channel)},
                           {"event", J("api")}});
    request.set("payload", J::object({{"req_id", J(id)}, {"req_param", params}}));
    const std::string reply = rpc->call(id, request.dump(), wsTimeoutMs);
    if (reply.empty()) return {};
    const J r = J::parse(reply);
    std::string status = r.get("header").get("status").str();
    if (status != "200") {
        const J& errs = r.get("data").get("errs");
        const std::string label = errs.get("label").str();
        std::string msg = errs.get("message").str();
        if (msg.empty()) msg = label;
        if (msg.empty()) msg = reply.substr(0, 200);
        if (status.empty()) status = "0";
        // The header status is the HTTP status the REST request would have
        // had: none, or one that is no number, tells nothing of the request.
        int32_t http = 0;
        if (status.size() == 3 && status.find_first_not_of("0123456789") == std::string::npos) http = std::stoi(status);
        raiseAnswer(spot ? gtsMarket() : gtfMarket(), http, label, "Gate " + status + ": " + msg);
    }
    return r.get("data").get("result").dump();
}

// ---- reads --------------------------------------------------------------------

AccEquity GateLive::balance(Exch market) {
    AccEquity out;
    if (spotOf(market)) {
        J::parse(call("GET", "/spot/accounts")).each([&](const std::string&, const J& e) {
            const std::string coin = e.get("currency").str();
            if (!isStable(coin) && coin != "BUSD") return;
            const double available = jNeed(e, "available");
            out.equity += available + jNeed(e, "locked");
            out.available += available;
        });
        return out;
    }
    const J acc = J::parse(call("GET", "/futures/usdt/accounts"));
    out.equity = jNeed(acc, "total") + jOpt(acc, "unrealised_pnl", 0);
    out.available = jNeed(acc, "available");
    return out;
}

VenuePos GateLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        if (s.base.empty()) throw LiveError("монета не известна");
        J::parse(call("GET", "/spot/accounts", "currency=" + s.base)).each([&](const std::string&, const J& e) {
            if (e.get("currency").str() == s.base) p.qty += jNeed(e, "available") + jNeed(e, "locked");
        });
        return p;
    }
    J e;
    try {
        e = J::parse(call("GET", "/futures/usdt/positions/" + s.symbol));
    } catch (const LiveError& err) {
        if (std::string_view(err.what()).find("POSITION_NOT_FOUND") != std::string_view::npos) return p;
        throw;
    }
    const double size = jNeed(e, "size");
    p.qty = size * multiplierOf(s);
    if (size != 0) p.entry = jNeed(e, "entry_price");
    const double liq = jNum(e, "liq_price");
    p.liquidation = liq > 0 ? liq : NAN;
    const double mark = jNumAny(e, {"markPrice", "markPx", "mark_price", "fairPrice"});
    p.mark = mark > 0 ? mark : NAN;
    return p;
}

std::vector<UOrder> GateLive::openOrders(const SymbolInfo& s) {
    const bool spot = spotOf(s.market);
    SockOrders& cache = *sockOrders(spot);
    std::vector<UOrder> out;
    if (cache.recent(s.symbol, systemNowMs(), out)) return out;
    const std::int64_t t0 = systemNowMs();
    out = restOrders(s);
    cache.replace(s.symbol, out, t0, spot ? 1.0 : multiplierOf(s));
    return out;
}

std::vector<UOrder> GateLive::restOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    if (spotOf(s.market)) {
        J::parse(call("GET", "/spot/orders", "currency_pair=" + s.symbol + "&status=open"))
            .each([&](const std::string&, const J& e) {
                UOrder o;
                o.id = e.get("id").str();
                o.buy = e.get("side").str() == "buy";
                o.price = jNeed(e, "price");
                o.qty = jNeed(e, "left");
                out.push_back(std::move(o));
            });
        // Spot price orders may fail to read without hiding the plain ones.
        try {
            J::parse(call("GET", "/spot/price_orders", "status=open&market=" + s.symbol))
                .each([&](const std::string&, const J& e) {
                    UOrder o;
                    o.id = "price:" + e.get("id").str();
                    o.buy = e.get("put").get("side").str() == "buy";
                    o.price = jNeed(e.get("trigger"), "price");
                    o.qty = jNeed(e.get("put"), "amount");
                    o.stop = true;
                    out.push_back(std::move(o));
                });
        } catch (const std::exception&) {
        }
        return out;
    }
    const double mult = multiplierOf(s);
    J::parse(call("GET", "/futures/usdt/orders", "contract=" + s.symbol + "&status=open"))
        .each([&](const std::string&, const J& e) {
            UOrder o;
            o.id = e.get("id").str();
            o.buy = jNeed(e, "size") > 0;
            o.price = jNeed(e, "price");
            o.qty = std::fabs(jNeed(e, "left")) * mult;
            out.push_back(std::move(o));
        });
    J::parse(call("GET", "/futures/usdt/price_orders", "status=open&contract=" + s.symbol))
        .each([&](const std::string&, const J& e) {
            UOrder o;
            // A stop of the whole position names no size.
            const double n = jOpt(e.get("initial"), "size", 0);
            if (n == 0) {
                o.buy = jNeed(e.get("trigger"), "rule") == 1;   // closes the whole position
            } else {
                o.buy = n > 0;
                o.qty = std::fabs(n) * mult;
            }
            o.price = jNeed(e.get("trigger"), "price");
            o.id = "price:" + e.get("id").str();
            o.stop = true;
            out.push_back(std::move(o));
        });
    return out;
}

std::vector<OpenOrderRow> GateLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    if (!spotOf(market)) return Venue::allOpenOrders(market, instruments);
    std::vector<OpenOrderRow> out;
    J::parse(call("GET", "/spot/open_orders")).each([&](const std::string&, const J& group) {
        const std::string pair = group.get("currency_pair").str();
        group.get("orders").each([&](const std::string&, const J& e) {
            OpenOrderRow r;
            r.symbol = pair;
            r.order.id = e.get("id").str();
            r.order.buy = e.get("side").str() == "buy";
            r.order.price = jNeed(e, "price");
            r.order.qty = jNeed(e, "left");
            out.push_back(std::move(r));
        });
    });
    return out;
}

std::vector<PosRow> GateLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    J::parse(call("GET", "/futures/usdt/positions")).each([&](const std::string&, const J& e) {
        const double size = jNeed(e, "size");
        if (size == 0) return;
        PosRow r;
        r.symbol = e.get("contract").str();
        r.qty = size * symbolMultiplier(market, r.symbol);
        r.entry = jNeed(e, "entry_price");
        r.upnl = jNum(e, "unrealised_pnl");
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<CoinBal> GateLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    J::parse(call("GET", "/spot/accounts")).each([&](const std::string&, const J& e) {
        double a = 0, l = 0;
        const bool hasA = e.get("available").readDouble(a).ok;
        const bool hasL = e.get("locked").readDouble(l).ok;
        if (!hasA && !hasL) return;
        if (!hasA) a = 0;
        if (!hasL) l = 0;
        if (a + l > 0) out.push_back({e.get("currency").str(), a + l, a});
    });
    return out;
}

int GateLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = J::parse(call("GET", "/futures/usdt/positions/" + s.symbol));
    const J& e = reply.kind == J::arrKind ? reply.at(0) : reply;
    const int lev = leverageOf(jNum(e, "leverage"));
    return lev > 0 ? lev : leverageOf(jNum(e, "cross_leverage_limit"));
}

void GateLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    call("POST", "/futures/usdt/positions/" + s.symbol + "/leverage",
         "leverage=0&cross_leverage_limit=" + std::to_string(leverage));
}

J GateLive::contract(const SymbolInfo& s) {
    return J::parse(liveErrorOf("GET", restBase() + "/futures/usdt/contracts/" + s.symbol, {}, "", jsonContentType()));
}

int GateLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    return leverageOf(jNum(contract(s), "leverage_max"));
}

double GateLive::priceLimit(const SymbolInfo& s, bool, double) {
    if (spotOf(s.market)) return NAN;
    const double band = jNum(contract(s), "order_price_deviate");
    return band > 0 && std::isfinite(band) ? band : NAN;
}

// ---- orders -------------------------------------------------------------------

std::string GateLive::tradeQuote(const SymbolInfo& s) {
    if (!spotOf(s.market)) return {};
    std::vector<std::string> quotes;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(quotesMutex_);
        auto it = tradeQuotes_.find(s.symbol);
        if (it != tradeQuotes_.end()) {
            quotes = it->second;
            known = true;
        }
    }
    if (!known) {
        // Read without the lock: two first orders of a pair may both read,
        // and the later store wins.
        const J pair =
            J::parse(liveErrorOf("GET", restBase() + "/spot/currency_pairs/" + s.symbol, {}, "", jsonContentType()));
        pair.get("trade_quotes").each([&](const std::string&, const J& q) { quotes.push_back(q.str()); });
        std::lock_guard<std::mutex> lock(quotesMutex_);
        tradeQuotes_[s.symbol] = quotes;
    }
    if (quotes.empty()) return {};
    if (quotes.size() == 1) return quotes[0];
    std::string best;
    double most = -1;
    J::parse(call("GET", "/spot/accounts")).each([&](const std::string&, const J& e) {
        const std::string coin = e.get("currency").str();
        for (const std::string& q : quotes) {
            if (coin != q) continue;
            const double available = jNum(e, "available");
            if (available > most) {
                most = available;
                best = coin;
            }
            break;
        }
    });
    return best.empty() ? quotes[0] : best;
}

void GateLive::limit(const SymbolInfo& s, bool buy, double p, double qty, bool reduceOnly) {
    const bool spot = spotOf(s.market);
    const DropAfter drop{*sockOrders(spot), s.symbol};
    BodyText body;
    const char* path;
    if (spot) {
        body.add({{"currency_pair", s.symbol},
                  {"type", "limit"},
                  {"side", sideOf(buy)},
                  {"amount", fmtFixed(qty, s.step)},
                  {"price", price(s, p)},
                  {"time_in_force", "gtc"}});
        const std::string q = tradeQuote(s);
        if (!q.empty()) body.add("trade_quote", q);
        path = "/spot/orders";
    } else {
        const long long n = contractsOf(qty, multiplierOf(s));
        if (n <= 0) throw LiveError("объём меньше 1 контракта");
        ReqText size;
        size.addInt(buy ? n : -n);
        body.add("contract", s.symbol);
        body.addRaw("size", size.view());
        body.add({{"price", price(s, p)}, {"tif", "gtc"}});
        body.addRaw("reduce_only", reduceOnly ? "true" : "false");
        path = "/futures/usdt/orders";
    }
    const std::string reply = call("POST", path, "", body.str());
    lastOrderId = JView(reply).get("id").str();
}

void GateLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) {
    const bool spot = spotOf(s.market);
    const DropAfter drop{*sockOrders(spot), s.symbol};
    if (spot) {
        // A buy names the money to spend, a sell the coins.
        J body = J::object({{"currency_pair", J(s.symbol)},
                            {"type", J("market")},
                            {"side", J(sideOf(buy))},
                            {"amount", J(buy ? fmtFixed(qty * refPrice, 0.01) : fmtFixed(qty, s.step))},
                            {"time_in_force", J("ioc")}});
        const std::string q = tradeQuote(s);
        if (!q.empty()) body.set("trade_quote", J(q));
        call("POST", "/spot/orders", "", body.dump());
        return;
    }
    const long long n = contractsOf(qty, multiplierOf(s));
    if (n <= 0) throw LiveError("объём меньше 1 контракта");
    const J body = J::object({{"contract", J(s.symbol)},
                              {"size", sizeOf(buy, n)},
                              {"price", J("0")},
                              {"tif", J("ioc")},
                              {"reduce_only", J(reduceOnly)}});
    call("POST", "/futures/usdt/orders", "", body.dump());
}

bool GateLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    const bool spot = spotOf(s.market);
    const DropAfter drop{*sockOrders(spot), s.symbol};
    if (spot) {
        J body = J::object({{"market", J(s.symbol)},
                            {"trigger", J::object({{"price", J(price(s, trigger))},
                                                   {"rule", J(buy ? ">=" : "<=")},
                                                   {"expiration", J(2592000LL)}})}});
        body.set("put", J::object({{"type", J("limit")},
                                   {"side", J(sideOf(buy))},
                                   {"price", J(price(s, trigger * (buy ? 1.05 : 0.95)))},
                                   {"amount", J(fmtFixed(qty, s.step))},
                                   {"account", J("normal")},
                                   {"time_in_force", J("ioc")}}));
        // A refused stop is watched by the program; one whose reply was lost
        // may rest on the exchange, so its error goes on to the caller.
        try {
            call("POST", "/spot/price_orders", "", body.dump());
        } catch (const std::exception& e) {
            if (!isRefusal(e)) throw;
            return false;
        }
        return true;
    }
    const long long n = contractsOf(qty, multiplierOf(s));
    if (n < 1) throw LiveError("объём меньше 1 контракта");
    J body = J::object({{"initial", J::object({{"contract", J(s.symbol)},
                                               {"size", sizeOf(buy, n)},
                                               {"price", J("0")},
                                               {"tif", J("ioc")},
                                               {"reduce_only", J(reduceOnly)}})}});
    body.set("trigger", futuresTrigger(s, buy, trigger));
    call("POST", "/futures/usdt/price_orders", "", body.dump());
    return true;
}

PositionStop GateLive::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                         double refPrice) {
    if (spotOf(s.market)) return {stop(s, buy, trigger, qty, false, refPrice), false};
    {
        const DropAfter drop{*sockOrders(false), s.symbol};
        J body = J::object({{"initial", J::object({{"contract", J(s.symbol)},
                                                   {"size", J(0LL)},
                                                   {"price", J("0")},
                                                   {"tif", J("ioc")},
                                                   {"close", J(true)},
                                                   {"reduce_only", J(true)}})}});
        body.set("trigger", futuresTrigger(s, buy, trigger));
        // Only a refusal is followed by the reduce-only stop: a closing stop
        // that may have reached the exchange unanswered is never doubled.
        try {
            call("POST", "/futures/usdt/price_orders", "", body.dump());
            return {true, true};
        } catch (const std::exception& e) {
            if (!isRefusal(e)) throw;
        }
    }
    return {stop(s, buy, trigger, qty, true, refPrice), false};
}

void GateLive::cancel(const SymbolInfo& s, const UOrder& o) {
    const bool spot = spotOf(s.market);
    const DropAfter drop{*sockOrders(spot), s.symbol};
    constexpr std::string_view priced = "price:";
    if (startsWith(o.id, priced)) {
        call("DELETE", (spot ? "/spot/price_orders/" : "/futures/usdt/price_orders/") + o.id.substr(priced.size()));
        return;
    }
    if (spot)
        call("DELETE", "/spot/orders/" + o.id, "currency_pair=" + s.symbol);
    else
        call("DELETE", "/futures/usdt/orders/" + o.id);
}

void GateLive::cancelAll(const SymbolInfo& s) {
    const bool spot = spotOf(s.market);
    const DropAfter drop{*sockOrders(spot), s.symbol};
    if (spot)
        call("DELETE", "/spot/orders", "currency_pair=" + s.symbol);
    else
        call("DELETE", "/futures/usdt/orders", "contract=" + s.symbol);
    // The price-triggered orders: their failure leaves the ordinary ones cancelled.
    try {
        if (spot)
            call("DELETE", "/spot/price_orders", "market=" + s.symbol);
        else
            call("DELETE", "/futures/usdt/price_orders", "contract=" + s.symbol);
    } catch (const std::exception&) {
    }
}
