/*
 * Turns requests for balances, positions, orders and price rules into exchange calls and reads the
 * replies back into the program's own structures. A private request enters through call, which can
 * repeat it after a clock error; send then offers a single order or cancel to the order socket and
 * otherwise signs a REST query. The mode flags fixed at construction, together with spotOf, pick
 * the path, the parameters and the order type. Account replies, price bands and sockets are shared
 * between threads, each kind under its own mutex. Failures reach the caller as exceptions, and the
 * stop methods look at those to decide whether another kind of stop may be tried.
 */
#include "venues/binance_live.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/format.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "net/ws_rpc.h"
#include "ui/shared_geometry.h"

namespace {

// Balances in BUSD count one for one as quote money, next to whatever isStable accepts.
bool isStableOrBusd(const std::string& asset) { return isStable(asset) || asset == "BUSD"; }

// A number or a numeric text; NaN for anything else.
double numOr(const J& v, double def) {
    double d = 0;
    return v.readDouble(d).ok ? d : def;
}

const char* sideOf(bool buy) { return buy ? "BUY" : "SELL"; }

// The body and the content type of every signed REST request (the body
// empty, the parameters in the query).
const std::string noBody;

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

// a < b as their bytes compare (std::string_view's order), the first bytes
// looked at in place: parameter names mostly differ there.
bool nameBefore(std::string_view a, std::string_view b) {
    // Only the common length is walked here. The bytes are compared as unsigned, so one above 127
    // sorts after the ASCII letters whether or not char is signed.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    // With an equal prefix the shorter name goes first, "stop" before "stopPrice". Equal names
    // give false both ways, which the stable sort in addWsParams relies on.
    return a.size() < b.size();
}

}  // namespace

// signer_ is built from the member secret_, not from the parameter, which has been moved from by
// then. This works because the class declares secret_ before signer_, so it must stay declared
// first.
BinanceLive::BinanceLive(std::string key, std::string secret, bool aster, bool mexc)
    : key_(std::move(key)), secret_(std::move(secret)), signer_(secret_), aster_(aster), mexc_(mexc) {}

BinanceLive::~BinanceLive() = default;

bool BinanceLive::spotOf(Exch market) const {
    if (mexc_) return true;
    // The range test guards the table lookup. A market outside the table counts as not spot and
    // takes the futures paths.
    return market >= 0 && market < marketCount && marketTable[market].spot;
}

std::string BinanceLive::restBase(Exch market) const {
    return restBaseUrl(aster_ ? AsterApi::Yes : AsterApi::No, mexc_ ? MexcSpotApi::Yes : MexcSpotApi::No, market);
}

// The extra text is empty here, so unlike send this adds no "recvWindow" or "timestamp"; a caller
// that needs them puts them into params.
std::string BinanceLive::signedQuery(const Params& params, const HmacSha256& signer) {
    ReqText q;
    addSignedQuery(q, params, {}, signer);
    return q.take();
}

std::string BinanceLive::signedCall(const std::string& method, Exch market, const std::string& path,
                                    Params params) {
    SocketAnswer socket;
    std::string reply = send(method, market, path, ReqParamViews(params), &socket);
    // A socket reply is an envelope around the data, a REST body is the data itself. Unwrapping
    // "result" gives the caller one shape for both routes.
    return socket.answered ? JView(reply).get("result").tree().dump() : reply;
}

std::string BinanceLive::send(const std::string& method, Exch market, const std::string& path, ReqParams params,
                              SocketAnswer* socket) {
    // The returned socket is dropped: a read only makes sure that it has been created, so that it
    // can exist before the first order needs it.
    if (method == "GET") wsFor(market);
    ReqText url;
    addRestBaseUrl(url, aster_ ? AsterApi::Yes : AsterApi::No, mexc_ ? MexcSpotApi::Yes : MexcSpotApi::No, market);
    url.add(path);
    // Paced before the timestamp is taken: a wait never ages it past the
    // receive window.
    const PacedOrder paced(method, url.view(), key_);
    // Only these two exact paths can use the socket. Leverage, algo and cancel-all requests have
    // other paths and go over REST.
    if ((method == "POST" || method == "DELETE") && (path == "/order" || path == "/v1/order")) {
        // A request the socket took and lost is never sent again over REST:
        // its error ends the call here.
        std::string viaSocket = wsReply(market, method == "POST", params, socket);
        if (!viaSocket.empty()) return viaSocket;
    }
    // "recvWindow" and "timestamp" follow the parameters.
    constexpr std::string_view window = "recvWindow=10000&timestamp=";
    // 24 spare bytes hold any 64-bit integer, whose text has at most 20 characters. to_chars
    // writes no terminator, so the end pointer gives the length.
    char extra[window.size() + 24];
    std::memcpy(extra, window.data(), window.size());
    const char* const extraEnd = std::to_chars(extra + window.size(), extra + sizeof extra, serverNowMs()).ptr;
    url.add('?');
    addSignedQuery(url, params, std::string_view(extra, static_cast<std::size_t>(extraEnd - extra)), signer_);
    const ReqHeaders headers({{mexc_ ? "X-MEXC-APIKEY" : "X-MBX-APIKEY", key_}});
    return liveErrorOf(method, url.str(), headers.list(), noBody, jsonContentType());
}

std::string BinanceLive::call(const std::string& method, Exch market, const std::string& path, ReqParams params,
                              SocketAnswer* socket) {
    // The whole of send runs again on a retry, so the repeat gets a new timestamp and signature.
    // The socket answer is cleared first, so that it describes the attempt whose text is returned.
    return withClockRetry(market, [&] {
        if (socket) *socket = SocketAnswer();
        return send(method, market, path, params, socket);
    });
}

J BinanceLive::account(Exch market) {
    {
        // The block ends the lock before the request below. Threads that find the entry stale
        // together may each fetch it, and the last one to finish leaves its reply in the cache.
        std::lock_guard<std::mutex> lock(accountMu_);
        auto it = accounts_.find(market);
        // An entry 1499 ms old is still used, one of 1500 ms is read again.
        if (it != accounts_.end() && systemNowMs() - it->second.at < accountCacheMs) return it->second.reply;
    }
    J reply = J::parse(call("GET", market, "/account", {}));
    std::lock_guard<std::mutex> lock(accountMu_);
    // The age counts from the arrival of the reply. When call raises, this line is not reached and
    // the old entry stays, too old to be served.
    accounts_[market] = AccountRead{systemNowMs(), reply};
    return reply;
}

// Only the assets passed by isStableOrBusd are summed; other coins are not valued. On spot, BUSD
// with 100 free and 20 locked adds 120 to equity and 100 to available.
AccEquity BinanceLive::balance(Exch market) {
    AccEquity out;
    if (spotOf(market)) {
        account(market).get("balances").each([&](const std::string&, const J& b) {
            if (!isStableOrBusd(b.get("asset").str())) return;
            const double free = jNeed(b, "free");
            out.equity += free + jNeed(b, "locked");
            out.available += free;
        });
        return out;
    }
    J::parse(call("GET", market, "/v2/balance", {})).each([&](const std::string&, const J& b) {
        if (!isStableOrBusd(b.get("asset").str())) return;
        // Futures equity is the balance plus the open result: 1000 with a crossUnPnl of -50 gives
        // 950. A missing crossUnPnl counts as 0.
        out.equity += jNeed(b, "balance") + jOpt(b, "crossUnPnl", 0);
        out.available += jNeed(b, "availableBalance");
    });
    return out;
}

VenuePos BinanceLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        // The reply is kept in a named local because list refers into it for the whole loop.
        const J acc = account(s.market);
        const J& list = acc.get("balances");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const J& b = list.at(i);
            if (b.get("asset").str() != s.base) continue;
            // A spot position is the holding of the base coin, locked part included. A coin that
            // is not listed leaves the default position.
            p.qty = jNeed(b, "free") + jNeed(b, "locked");
            break;
        }
        return p;
    }
    // Quantities of all non-zero rows are added with their signs, while entry, liquidation and
    // mark come from the first such row. Rows of 3 and -1 give a quantity of 2 with the entry of
    // the row of 3.
    bool first = true;
    J::parse(call("GET", s.market, "/v2/positionRisk", {{"symbol", s.symbol}}))
        .each([&](const std::string&, const J& e) {
            const double amt = jNeed(e, "positionAmt");
            // Flat rows leave before their entry price is read, and they do not use up the place
            // of the first row.
            if (amt == 0) return;
            const double entry = jNeed(e, "entryPrice");
            p.qty += amt;
            if (!first) return;
            first = false;
            p.entry = entry;
            const double liq = jNum(e, "liquidationPrice");
            // Zero, a negative value and NaN all fail the comparison and end as NaN, so a price of
            // 0 is never shown as a liquidation level.
            p.liquidation = liq > 0 ? liq : NAN;
            const double mark = jNumAny(e, {"markPrice", "markPx", "mark_price", "fairPrice"});
            p.mark = mark > 0 ? mark : NAN;
        });
    return p;
}

std::vector<PosRow> BinanceLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (mexc_ || spotOf(market)) return out;
    // Without a symbol the request covers the whole market. Each non-zero row becomes its own
    // entry; unlike in position, several rows of one symbol are not added up.
    J::parse(call("GET", market, "/v2/positionRisk", {})).each([&](const std::string&, const J& e) {
        const double amt = jNeed(e, "positionAmt");
        if (amt == 0) return;
        PosRow r;
        r.symbol = e.get("symbol").str();
        r.qty = amt;
        r.entry = jNeed(e, "entryPrice");
        r.upnl = jNumAny(e, {"unRealizedProfit", "unrealizedProfit"});
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<CoinBal> BinanceLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    account(market).get("balances").each([&](const std::string&, const J& b) {
        double free = 0, locked = 0;
        const bool hasFree = b.get("free").readDouble(free).ok;
        const bool hasLocked = b.get("locked").readDouble(locked).ok;
        // A row is dropped when neither amount is readable. With one readable amount the other
        // counts as 0: free 2 without locked gives total 2 and free 2.
        if (!hasFree && !hasLocked) return;
        if (!hasFree) free = 0;
        if (!hasLocked) locked = 0;
        const double total = free + locked;
        if (total > 0) out.push_back({b.get("asset").str(), total, free});
    });
    return out;
}

// When symbols is given, it gets one entry for each order in the same sequence, so that an index
// fits both lists. Keep the two pushes together.
OrdersRead BinanceLive::readOrders(Exch market, ReqParams params, std::vector<std::string>* symbols) {
    OrdersRead read;
    std::vector<UOrder>& out = read.orders;
    const bool spot = spotOf(market);
    J::parse(call("GET", market, spot ? "/openOrders" : "/v1/openOrders", params))
        .each([&](const std::string&, const J& e) {
            UOrder o;
            // A missing or unreadable stopPrice becomes NaN, which fails the > 0 test below, so
            // the order is read as a plain one.
            const double stopPrice = numOr(e.get("stopPrice"), NAN);
            o.stop = stopPrice > 0 && e.get("type").str().find("STOP") != std::string::npos;
            o.price = o.stop ? stopPrice : jNeed(e, "price");
            // The quantity is what is still open: 5 ordered and 2 executed gives 3.
            o.qty = jNeed(e, "origQty") - jOpt(e, "executedQty", 0);
            o.buy = e.get("side").str() == "BUY";
            o.id = e.get("orderId").str();
            out.push_back(std::move(o));
            if (symbols) symbols->push_back(e.get("symbol").str());
        });
    // Binance futures keeps conditional orders apart; their read may fail
    // without hiding the plain orders, and the read is then incomplete.
    if (!aster_ && !mexc_ && !spot) {
        try {
            J::parse(call("GET", market, "/v1/openAlgoOrders", params)).each([&](const std::string&, const J& e) {
                UOrder o;
                o.stop = true;
                o.qty = jNeedAny(e, {"quantity", "origQty"});
                o.price = jNeedAny(e, {"triggerPrice", "stopPrice"});
                o.buy = e.get("side").str() == "BUY";
                // The prefix marks the order as conditional. cancel looks for it to choose the
                // algo path and strips it before sending the id.
                o.id = "algo:" + e.get("algoId").str();
                out.push_back(std::move(o));
                if (symbols) symbols->push_back(e.get("symbol").str());
            });
        } catch (const std::exception& e) {
            // The plain orders, and conditional rows added before the error, stay in the result;
            // the mark tells the caller that the list may be short.
            read.incomplete = true;
            read.missing = e.what();
        }
    }
    return read;
}

// The incomplete mark is lost here. A caller that must tell "no orders" from "not all could be
// read" needs readOpenOrders.
std::vector<UOrder> BinanceLive::openOrders(const SymbolInfo& s) { return readOpenOrders(s).orders; }

OrdersRead BinanceLive::readOpenOrders(const SymbolInfo& s) {
    return readOrders(s.market, {{"symbol", s.symbol}}, nullptr);
}

std::vector<OpenOrderRow> BinanceLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    // In MEXC mode the base class does the work from the list of instruments. In the other modes
    // one request without a symbol covers the market and the list is not used.
    if (mexc_) return Venue::allOpenOrders(market, instruments);
    std::vector<std::string> symbols;
    std::vector<UOrder> orders = readOrders(market, {}, &symbols).orders;
    std::vector<OpenOrderRow> out;
    out.reserve(orders.size());
    // symbols and orders were filled in step by readOrders, so the index i names the same order in
    // both.
    for (std::size_t i = 0; i < orders.size(); ++i) out.push_back({symbols[i], std::move(orders[i])});
    return out;
}

void BinanceLive::setLeverage(const SymbolInfo& s, int leverage) {
    // On spot nothing is sent and no error is raised.
    if (spotOf(s.market)) return;
    const std::string text = std::to_string(leverage);
    call("POST", s.market, "/v1/leverage", {{"symbol", s.symbol}, {"leverage", text}});
}

int BinanceLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = J::parse(call("GET", s.market, "/v2/positionRisk", {{"symbol", s.symbol}}));
    // 0 stands for a leverage that is not known, here for a reply that is no array or has no rows.
    if (reply.kind != J::arrKind || reply.size() == 0) return 0;
    return leverageOf(jNum(reply.at(0), "leverage"));
}

int BinanceLive::maxLeverage(const SymbolInfo& s) {
    if (mexc_ || spotOf(s.market)) return 0;
    const J reply = J::parse(call("GET", s.market, "/v1/leverageBracket", {{"symbol", s.symbol}}));
    // The reply may be an array of entries or a single entry; both lead to the same read. The
    // first bracket's initialLeverage is taken as the maximum, later brackets are not looked at.
    const J& entry = reply.kind == J::arrKind ? reply.at(0) : reply;
    return leverageOf(jNum(entry.get("brackets").at(0), "initialLeverage"));
}

double BinanceLive::priceLimit(const SymbolInfo& s, bool buy, double) {
    // The side is part of the key because buy and sell read different multipliers and may have
    // different bands.
    const std::string cacheKey = s.key() + (buy ? "|b" : "|s");
    {
        std::lock_guard<std::mutex> lock(bandMu_);
        auto it = bands_.find(cacheKey);
        if (it != bands_.end() && systemNowMs() - it->second.at < bandCacheMs) return it->second.band;
    }
    // On spot the request names the symbol; for futures the whole list comes back and the loop
    // below searches it.
    const std::string url =
        restBase(s.market) + (spotOf(s.market) ? "/exchangeInfo?symbol=" + s.symbol : std::string("/v1/exchangeInfo"));
    // This read is unsigned and passes no key header. It bypasses call, so neither the clock retry
    // nor the socket takes part.
    const J info = J::parse(liveErrorOf("GET", url, {}, "", jsonContentType()));
    const J* row = nullptr;
    const J& list = info.get("symbols");
    for (std::size_t i = 0; i < list.size() && !row; ++i)
        if (list.at(i).get("symbol").str() == s.symbol) row = &list.at(i);
    // An unknown symbol gives NaN and is not cached, so the next call asks again.
    if (!row) return NAN;
    double band = NAN;
    const J& filters = row->get("filters");
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const J& f = filters.at(i);
        const std::string type = f.get("filterType").str();
        if (type == "PERCENT_PRICE_BY_SIDE") {
            // The band is a fraction of the price. In MEXC mode the multiplier is taken as that
            // fraction directly; otherwise it is a factor around 1, so an up factor of 1.2 gives
            // 0.2 for a buy and a down factor of 0.8 gives 0.2 for a sell.
            if (mexc_) band = buy ? jNum(f, "bidMultiplierUp") : jNum(f, "askMultiplierDown");
            else band = buy ? jNum(f, "bidMultiplierUp") - 1 : 1 - jNum(f, "askMultiplierDown");
            break;
        }
        if (type == "PERCENT_PRICE") {
            band = buy ? jNum(f, "multiplierUp") - 1 : 1 - jNum(f, "multiplierDown");
            break;
        }
    }
    // Written as a negation so that NaN, from no matching filter or an unreadable multiplier,
    // leaves here together with zero and negative bands.
    if (!(band > 0)) return NAN;
    // An infinite band is returned but not kept for the hour.
    if (std::isfinite(band)) {
        std::lock_guard<std::mutex> lock(bandMu_);
        bands_[cacheKey] = Band{systemNowMs(), band};
    }
    return band;
}

// ---- orders -------------------------------------------------------------------

void BinanceLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    const bool spot = spotOf(s.market);
    SocketAnswer socket;
    const std::string reply =
        call("POST", s.market, spot ? "/order" : "/v1/order",
             {{"symbol", s.symbol},
              {"side", sideOf(buy)},
              {"type", "LIMIT"},
              {"timeInForce", "GTC"},
              {"quantity", fmtFixed(qty, s.step)},
              {"price", priceText(s.tick, s.sigDigits, s.maxDecimals, price)},
              {"reduceOnly", !spot && reduceOnly ? "true" : ""}},
             &socket);
    // The socket route has already picked the id out of "result"; a REST body carries it at the
    // top level. If call raises, neither branch runs and lastOrderId keeps its earlier value.
    if (socket.answered)
        lastOrderId = std::move(socket.orderId);
    else
        JView(reply).get("orderId").strTo(lastOrderId);
}

void BinanceLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double) {
    // The reference price is unnamed because the order carries no price. The reply is dropped, so
    // lastOrderId is not changed here.
    const bool spot = spotOf(s.market);
    call("POST", s.market, spot ? "/order" : "/v1/order",
         {{"symbol", s.symbol},
          {"side", sideOf(buy)},
          {"type", "MARKET"},
          {"quantity", fmtFixed(qty, s.step)},
          {"reduceOnly", !spot && reduceOnly ? "true" : ""}});
}

void BinanceLive::cancel(const SymbolInfo& s, const UOrder& o) {
    constexpr std::string_view algo = "algo:";
    // "algo:123" is cancelled as algoId 123, without a symbol. An id shorter than the prefix
    // simply compares unequal.
    if (o.id.compare(0, algo.size(), algo) == 0) {
        call("DELETE", s.market, "/v1/algoOrder", {{"algoId", std::string_view(o.id).substr(algo.size())}});
        return;
    }
    call("DELETE", s.market, spotOf(s.market) ? "/order" : "/v1/order", {{"symbol", s.symbol}, {"orderId", o.id}});
}

void BinanceLive::cancelAll(const SymbolInfo& s) {
    if (spotOf(s.market)) {
        // With nothing open the cancel-all succeeds without sending a request.
        if (openOrders(s).empty()) return;
        call("DELETE", s.market, aster_ && !mexc_ ? "/allOpenOrders" : "/openOrders", {{"symbol", s.symbol}});
        return;
    }
    call("DELETE", s.market, "/v1/allOpenOrders", {{"symbol", s.symbol}});
    if (aster_ || mexc_) return;
    // The plain orders went; conditional orders left resting make the
    // cancel-all a failure.
    try {
        call("DELETE", s.market, "/v1/algoOpenOrders", {{"symbol", s.symbol}});
    } catch (const std::exception& e) {
        // An answer that there are no orders is the wanted end state, so it is swallowed; any
        // other error goes on to the caller.
        if (!saysNoOrders(e.what())) throw;
    }
}

bool BinanceLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    // false tells the caller that no stop rests on the exchange.
    if (mexc_) return false;
    const bool spot = spotOf(s.market);
    const std::string quantity = fmtFixed(qty, s.step);
    const std::string price = priceText(s.tick, s.sigDigits, s.maxDecimals, trigger);
    const std::string reduce = !spot && reduceOnly ? "true" : "";
    // On Binance spot a refusal is raised to the caller, whereas the Aster spot branch below turns
    // it into false.
    if (spot && !aster_) {
        call("POST", s.market, "/order",
             {{"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", "STOP_LOSS"}, {"quantity", quantity},
              {"stopPrice", price}});
        return true;
    }
    if (spot) {
        // A refused stop is watched by the program; one whose reply was lost
        // may rest on the exchange, so its error goes on to the caller.
        try {
            call("POST", s.market, "/order",
                 {{"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", "STOP_MARKET"}, {"quantity", quantity},
                  {"stopPrice", price}});
        } catch (const std::exception& e) {
            if (!isRefusal(e)) throw;
            return false;
        }
        return true;
    }
    // The backing array of the list lives as long as this variable, so the same parameters can
    // serve the Aster order and the Binance fallback at the end.
    const std::initializer_list<ReqParam> plain = {{"symbol", s.symbol}, {"side", sideOf(buy)},
                                                   {"type", "STOP_MARKET"}, {"quantity", quantity},
                                                   {"stopPrice", price}, {"reduceOnly", reduce}};
    if (aster_) {
        call("POST", s.market, "/v1/order", plain);
        return true;
    }
    try {
        call("POST", s.market, "/v1/algoOrder",
             {{"algoType", "CONDITIONAL"}, {"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", "STOP_MARKET"},
              {"quantity", quantity}, {"triggerPrice", price}, {"workingType", "CONTRACT_PRICE"},
              {"reduceOnly", reduce}});
        return true;
    } catch (const std::exception& e) {
        // Only a refusal lets control reach the plain order below, so at most one of the two kinds
        // can rest. An error of that last order is not caught.
        if (!isRefusal(e)) throw;
    }
    call("POST", s.market, "/v1/order", plain);
    return true;
}

PositionStop BinanceLive::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                            double refPrice) {
    // The first member of the result tells whether a stop was placed, the second whether it closes
    // the whole position. A spot stop has a fixed quantity, and MEXC gives false for both.
    if (mexc_ || spotOf(s.market)) return {stop(s, buy, trigger, qty, false, refPrice), false};
    const std::string price = priceText(s.tick, s.sigDigits, s.maxDecimals, trigger);
    // Each fallback follows a refusal only: a stop that may have reached the
    // exchange unanswered is never followed by another.
    if (!aster_) {
        // The kinds are tried from the algo stop to the plain one, both with closePosition and
        // without a quantity, and last a stop of fixed size.
        try {
            call("POST", s.market, "/v1/algoOrder",
                 {{"algoType", "CONDITIONAL"}, {"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", "STOP_MARKET"},
                  {"triggerPrice", price}, {"closePosition", "true"}, {"workingType", "CONTRACT_PRICE"}});
            return {true, true};
        } catch (const std::exception& e) {
            if (!isRefusal(e)) throw;
        }
    }
    try {
        call("POST", s.market, "/v1/order",
             {{"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", "STOP_MARKET"}, {"stopPrice", price},
              {"closePosition", "true"}});
        return {true, true};
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
    }
    // This stop covers only qty, hence the false. It is reduce-only, and for Binance it runs
    // through stop's own sequence of algo and plain order.
    return {stop(s, buy, trigger, qty, true, refPrice), false};
}

std::shared_ptr<lv::WsRpc> BinanceLive::wsFor(Exch market) {
    if (aster_ || mexc_) return nullptr;
    const WsRpcFactory& factory = wsRpcHooks();
    // Nothing is stored while the factory is missing, so a later call can still create the socket.
    if (!factory) return nullptr;
    const bool spot = spotOf(market);
    // The lock is held through the factory call, so two first users cannot create two sockets. The
    // caller gets its own shared pointer and uses it without the lock.
    std::lock_guard<std::mutex> lock(socketMu_);
    // There is one slot for spot and one for futures, shared by the markets of that kind.
    std::shared_ptr<lv::WsRpc>& slot = sockets_[spot ? 1 : 0];
    if (!slot) {
        WsRpcSpec socket;
        socket.url = "wss://" + exchangeHost(market, HostRole::OrderSocket) + (spot ? ":443/ws-api/v3" : ":443/ws-fapi/v1");
        // The id is given back as text, to be matched with the id of a request. A reply whose id
        // is missing or of another kind yields an empty text.
        socket.replyId = [](const J& reply) {
            const J& id = reply.get("id");
            return id.kind == J::strKind || id.kind == J::numKind || id.kind == J::boolKind ? id.str() : std::string();
        };
        socket.orders = true;
        slot = factory(socket);
    }
    return slot;
}

J BinanceLive::wsParams(Params params, const HmacSha256& signer) {
    ReqText text;
    addWsParams(text, ReqParamViews(params), signer);
    // Parsing the written text keeps the tree form equal to what addWsParams sends.
    return J::parse(text.view());
}

void BinanceLive::addWsParams(ReqText& out, ReqParams params, const HmacSha256& signer) {
    // The parameters in name order, those of one name in their given order
    // (an insertion sort of their places: stable, and no allocation for the
    // few of an order).
    constexpr std::size_t room = 24;
    // Up to 24 parameters are sorted in this array of pointers; only longer lists use the vector.
    // The parameters themselves are not copied, so they must outlive the call.
    const ReqParam* few[room];
    std::vector<const ReqParam*> many;
    const ReqParam** sorted = few;
    if (params.size() > room) {
        many.resize(params.size());
        sorted = many.data();
    }
    std::size_t n = 0;
    for (const ReqParam& p : params) {
        std::size_t at = n++;
        // Larger names move up one place until the new one fits: symbol, side, type becomes side,
        // symbol, type. The strict comparison stops at an equal name, which keeps the given order.
        for (; at > 0 && nameBefore(p.first, sorted[at - 1]->first); --at) sorted[at] = sorted[at - 1];
        sorted[at] = &p;
    }
    // The signature covers every name=value of the sorted list.
    ReqText payload;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) payload.add('&');
        payload.add(sorted[i]->first).add('=').add(sorted[i]->second);
    }
    std::uint8_t mac[32];
    signer.mac(payload.view().data(), payload.size(), mac);
    // 32 bytes make exactly 64 hex digits with no room for a terminator, so the view below is
    // given its length.
    char hex[64];
    hexInto(hex, mac, sizeof mac);
    const std::string_view signature(hex, sizeof hex);
    // A name given twice keeps the place of its first and the value of its
    // last; a "signature" among them is given the signature.
    constexpr std::string_view signatureName = "signature";
    bool signatureWritten = false;
    out.add('{');
    for (std::size_t i = 0; i < n;) {
        // Finds the end of a run of equal names. For a=1, a=2, b=3 the run is 0 to 1, a is written
        // with "2", and the loop goes on at 2.
        std::size_t last = i;
        while (last + 1 < n && sorted[last + 1]->first == sorted[i]->first) ++last;
        const std::string_view name = sorted[i]->first, value = sorted[last]->second;
        if (i) out.add(',');
        out.addQuoted(name).add(':');
        std::int64_t number = 0;
        if (name == signatureName) {
            out.addQuoted(signature);
            signatureWritten = true;
        } else if ((name == "recvWindow" || name == "timestamp" || name == "orderId") && plainInt(value, number)) {
            // Bare numbers are written only for these three names and only when plainInt accepts
            // the text; any other value stays a quoted string.
            out.addInt(number);
        } else {
            out.addQuoted(value);
        }
        i = last + 1;
    }
    if (!signatureWritten) {
        // The comma is needed only after an earlier member; with no parameters the object holds
        // the signature alone.
        if (n) out.add(',');
        out.addQuoted(signatureName).add(':').addQuoted(signature);
    }
    out.add('}');
}

std::string BinanceLive::wsCall(Exch market, bool place, ReqParams params) {
    const std::string reply = wsReply(market, place, params, nullptr);
    // An empty text passes through unparsed, so the caller can still tell that no socket took the
    // request.
    return reply.empty() ? reply : JView(reply).get("result").tree().dump();
}

std::string BinanceLive::wsReply(Exch market, bool place, ReqParams params, SocketAnswer* answer) {
    const std::shared_ptr<lv::WsRpc> channel = wsFor(market);
    if (!channel) return {};
    // The socket has a pace of its own. The wait comes before the timestamp is read below, so it
    // does not age the request.
    if (const OrderPace* pace = orderSocketPace(market)) paceSend(*pace, key_);
    constexpr std::size_t room = 24;
    ReqParam few[room];
    std::vector<ReqParam> many;
    ReqParam* sent = few;
    // The 3 are apiKey, recvWindow and timestamp, added below: 21 parameters still fit the array,
    // 22 need the vector.
    if (params.size() + 3 > room) {
        many.resize(params.size() + 3);
        sent = many.data();
    }
    std::size_t n = 0;
    for (const ReqParam& p : params)
        if (!p.second.empty()) sent[n++] = p;
    const IntText time(serverNowMs());
    sent[n++] = {"apiKey", key_};
    sent[n++] = {"recvWindow", "10000"};
    sent[n++] = {"timestamp", time};
    const std::string id = clientOrderId();
    ReqText request;
    request.add("{\"id\":").addQuoted(id);
    request.add(place ? ",\"method\":\"order.place\",\"params\":" : ",\"method\":\"order.cancel\",\"params\":");
    addWsParams(request, ReqParams(sent, n), signer_);
    request.add('}');
    std::string reply = channel->call(id, request.str(), wsTimeoutMs);
    // An empty reply means that the socket did not take the request, and send may then use REST.
    if (reply.empty()) return {};
    const JView r(reply);
    const JView statusView = r.get("status");
    // The status of an accepted request is read from its text.
    const bool accepted = statusView.kind() == J::numKind && statusView.text() == "200";
    const J status = accepted ? J() : statusView.tree();
    // The tree is built only when the quick text test fails. This second test still accepts a 200
    // written in another way, such as 200.0.
    if (!accepted && status.num(0) != 200) {
        const J error = r.get("error").tree();
        std::string msg = error.get("msg").str();
        // Without an error message the first 200 characters of the reply are shown instead.
        if (msg.empty()) msg = reply.substr(0, 200);
        const std::string shown = status.isNull() ? std::string("0") : status.str();
        const double st = status.num(0);
        // A status that is no HTTP status says nothing of the request.
        const int32_t http = st >= 100 && st <= 599 ? static_cast<int32_t>(st) : 0;
        raiseAnswer(market, http, error.get("code").str(), "HTTP " + shown + ": " + msg);
    }
    // Reached only with status 200, so answered is never set for a refused request.
    if (answer) {
        answer->answered = true;
        answer->orderId = r.get("result").get("orderId").str();
    }
    return reply;
}
