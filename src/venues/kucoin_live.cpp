/*
 * Trades and reads one KuCoin account on its spot and futures markets over signed REST calls. The
 * public methods pick the spot or futures route by spotOf, build an endpoint and body, and pass
 * them through call or callText to signedText, which signs, sends and checks the answer code.
 * Futures orders also go through futuresPlace, which adds the margin mode. The leverage and margin
 * mode of each symbol are cached under mu_, which is not held during a request. Futures sizes
 * travel in lots and are turned into coins by the contract multiplier.
 */
#include "venues/kucoin_live.h"

#include <atomic>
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

// Shared by all connectors in the process, so orders of different accounts also draw different
// numbers.
std::atomic<std::uint64_t> oidCounter{0};

Exch marketCode(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

Exch kcfMarket() {
    // Looked up once and kept, so the order path does not parse the market code each time.
    // Initialisation of a local static is thread-safe.
    static const Exch m = marketCode("KCF");
    return m;
}
Exch kcsMarket() {
    static const Exch m = marketCode("KCS");
    return m;
}

// A market outside the table, such as the -1 of marketCode, counts as not spot and so takes the
// futures branch.
bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

// A number or a numeric text, NaN for anything else.
double numOf(const J& v) { return v.num(NAN); }
double zeroIfNan(double v) { return std::isnan(v) ? 0 : v; }

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

const char* sideOf(bool buy) { return buy ? "buy" : "sell"; }

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

// A missing or zero multiplier counts as 1, which also keeps futuresOrderBody from dividing by
// zero.
double multiplierOf(const SymbolInfo& s) { return s.multiplier > 0 ? s.multiplier : 1; }

// The remaining quantity of an order row: size less what was filled (a
// missing filled part leaves the size); BadNumber for a damaged number.
double remainingOf(const J& e, const char* filledKey) { return jNeed(e, "size") - jOpt(e, filledKey, 0); }

UOrder plainOrder(const J& e, std::string id, double qty) {
    UOrder o;
    o.id = std::move(id);
    // Any side other than "buy" is read as a sell.
    o.buy = e.get("side").str() == "buy";
    // A market order names no price.
    o.price = e.get("type").str() == "market" ? jOpt(e, "price", 0) : jNeed(e, "price");
    o.qty = qty;
    return o;
}

UOrder stopOrder(const J& e, std::string id, double qty) {
    UOrder o;
    o.id = std::move(id);
    o.buy = e.get("side").str() == "buy";
    // For a stop the price shown is its trigger, and a row without one is an error rather than a
    // stop at 0.
    o.price = jNeed(e, "stopPrice");
    o.qty = qty;
    o.stop = true;
    return o;
}

std::string upper(std::string s) {
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

namespace {

// kucoinOid's 24 digits, in place: an order body takes them as a view, with
// no text made for them on every order.
struct OidText {
    // Holds no terminating zero, so it must be read through view(), and the view is valid only
    // while this object lives.
    char digits[24];
    std::string_view view() const { return {digits, sizeof digits}; }
};

// Mixes time and counter into 64 bits for the first 16 digits and the counter alone into 32 bits
// for the last 8, highest digit first. The second factor is odd, so different low 32 bits of n
// give different endings even within one millisecond. With ms = 0 and n = 1 the text is
// 14057b7ef767814f9e3779b1.
OidText oidText(std::int64_t ms, std::uint64_t n) {
    const std::uint64_t first = static_cast<std::uint64_t>(ms) * 0x5851F42D4C957F2DULL + n * 0x14057B7EF767814FULL;
    const std::uint32_t second = static_cast<std::uint32_t>(n) * 0x9E3779B1U;
    static constexpr char digits[] = "0123456789abcdef";
    OidText out;
    for (int k = 0; k < 16; ++k) out.digits[k] = digits[(first >> (60 - 4 * k)) & 15];
    for (int k = 0; k < 8; ++k) out.digits[16 + k] = digits[(second >> (28 - 4 * k)) & 15];
    return out;
}

// The atomic increment gives each caller its own number, so orders placed at once from several
// threads get different ids.
OidText nextOidText() { return oidText(systemNowMs(), ++oidCounter); }

}  // namespace

std::string kucoinOid(std::int64_t ms, std::uint64_t n) { return std::string(oidText(ms, n).view()); }

std::string kucoinOid() { return std::string(nextOidText().view()); }

namespace {

// Reads a reply's "data"."orderId" into id.
std::function<void(const JView&)> orderIdTo(std::string& id) {
    // Keeps a reference to id, so the target must outlive the call. It runs after the answer code
    // was accepted; a refused order therefore leaves the former id in place.
    return [&id](const JView& reply) { reply.get("data").get("orderId").strTo(id); };
}

BodyText spotOrderText(const SymbolInfo& s, bool buy, std::string_view type, double qty) {
    BodyText body;
    // The temporary id text lives until the end of this statement, which is as long as its view is
    // needed here.
    body.add({{"clientOid", nextOidText().view()}, {"symbol", s.symbol}, {"side", sideOf(buy)}, {"type", type},
              {"size", fmtFixed(qty, s.step)}});
    return body;
}

}  // namespace

J kucoinOrderBody(const SymbolInfo& s, bool buy, const std::string& type, double qty) {
    return J::parse(spotOrderText(s, buy, type, qty).str());
}

// Members are initialised in the order the class declares them, whatever order is written here.
// The secret must come before the signer, and the signer and passphrase before the passphrase's
// signature. That signature does not depend on the request, so it is made once.
KucoinLive::KucoinLive(std::string key, std::string secret, std::string passphrase)
    : key_(std::move(key)),
      secret_(std::move(secret)),
      passphrase_(std::move(passphrase)),
      signer_(secret_),
      passphraseSign_(base64(signer_.mac(passphrase_))) {}

KucoinLive::~KucoinLive() = default;

std::string KucoinLive::restBase(bool futures) const {
    const Exch m = marketCode(futures ? "KCF" : "KCS");
    const MarketNet* net = marketNet(m);
    return "https://" + exchangeHost(m, HostRole::Rest) + (net ? net->priv.restBase : "");
}

std::string KucoinLive::signedText(const std::string& method, bool futures, const std::string& endpoint,
                                   const std::string& body, const Read& read) {
    const Exch market = futures ? kcfMarket() : kcsMarket();
    const MarketNet* net = marketNet(market);
    ReqText url;
    url.add("https://").add(exchangeHostName(market, HostRole::Rest)).add(net ? net->priv.restBase : "").add(endpoint);
    // The timestamp is taken after this object is built, so any time spent in it does not age the
    // signature. It stays alive until the reply has been handled.
    const PacedOrder paced(method, url.view(), key_);
    // The short texts are written on the stack.
    const IntText timestamp(serverNowMs());
    // Base64 turns 32 bytes into 11 groups of 4 characters, which makes 44 with padding. There is
    // no room for a terminating zero, so the header below is given the length.
    char signature[44];
    std::uint8_t mac[32];
    // Signs timestamp, method, endpoint and body in exactly this order. The endpoint includes its
    // query, but not the base path from the market table, and it must match what is sent character
    // for character.
    signer_.mac({timestamp, method, endpoint, body}, mac);
    base64Into(signature, mac, sizeof mac);
    const ReqHeaders headers({{net && *net->priv.keyHeader ? net->priv.keyHeader : "KC-API-KEY", key_},
                              {"KC-API-SIGN", std::string_view(signature, sizeof signature)},
                              {"KC-API-TIMESTAMP", timestamp},
                              {"KC-API-PASSPHRASE", passphraseSign_},
                              {"KC-API-KEY-VERSION", "2"}});
    std::string text = liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
    // A reply that is no JSON or has no code fails here too, with empty texts.
    const JView reply(text);
    const std::string code = reply.get("code").str();
    // An HTTP success can still carry a refusal, so the answer's own code decides. The code goes
    // into the message text, where futuresPlace looks for it.
    if (code != "200000") raiseAnswer(market, 200, code, "KuCoin " + code + ": " + reply.get("msg").str());
    // The reply is a view over text, so a reader must copy whatever it wants to keep.
    if (read) read(reply);
    return text;
}

J KucoinLive::signedCall(const std::string& method, bool futures, const std::string& endpoint,
                         const std::string& body) {
    const std::string text = signedText(method, futures, endpoint, body);
    // Builds a tree of its own from the data, since the text under the view ends with this
    // function.
    return JView(text).get("data").tree();
}

J KucoinLive::call(const std::string& method, bool futures, const std::string& endpoint, const std::string& body) {
    // Signing happens inside the lambda, so each run of it takes a new timestamp and signature.
    return withClockRetry(futures ? kcfMarket() : kcsMarket(),
                          [&] { return signedCall(method, futures, endpoint, body); });
}

std::string KucoinLive::callText(const std::string& method, bool futures, const std::string& endpoint,
                                 const std::string& body, const Read& read) {
    // The body is built by the caller, so a repeated run sends the same clientOid again.
    return withClockRetry(futures ? kcfMarket() : kcsMarket(),
                          [&] { return signedText(method, futures, endpoint, body, read); });
}

// ---- orders -------------------------------------------------------------------

BodyText KucoinLive::futuresOrderBody(const SymbolInfo& s, bool buy, double qty, bool reduceOnly) {
    // Rounds to the nearest whole lot. With a multiplier of 0.001 a quantity of 0.0256 becomes 26
    // lots, while 0.0004 becomes 0 and is refused below.
    const double lots = std::round(qty / multiplierOf(s));
    // Written as a negation so that a NaN quantity is refused too.
    if (!(lots >= 1)) throw LiveError("объём меньше 1 лота");
    int lev = defaultLeverage;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = leverage_.find(s.symbol);
        if (it != leverage_.end()) lev = it->second;
    }
    BodyText body;
    body.add({{"clientOid", nextOidText().view()}, {"side", sideOf(buy)}, {"symbol", s.symbol}});
    // Size and leverage go as bare JSON numbers, unlike the quoted texts above.
    body.addRaw("size", IntText(static_cast<long long>(lots)));
    body.addRaw("leverage", IntText(lev));
    if (reduceOnly) body.addRaw("reduceOnly", "true");
    return body;
}

// Answers from the cache unless force asks for a new read. The lock is released before the
// request, so a slow reply does not block other orders.
std::string KucoinLive::marginMode(const SymbolInfo& s, bool force) {
    if (!force) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = marginModes_.find(s.symbol);
        if (it != marginModes_.end()) return it->second;
    }
    std::string mode = "ISOLATED";
    // If the read fails or names another mode, ISOLATED is cached. Should that be wrong, the
    // refusal handled in futuresPlace leads to a forced read.
    try {
        const J data = call("GET", true, "/api/v2/position/getMarginMode?symbol=" + urlEncode(s.symbol), "");
        const std::string read = upper(data.get("marginMode").str());
        if (read == "CROSS" || read == "ISOLATED") mode = read;
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    marginModes_[s.symbol] = mode;
    return mode;
}

// Takes the body by value because it changes it, and may do so a second time for the repeat.
std::string KucoinLive::futuresPlace(const SymbolInfo& s, BodyText body, const Read& read) {
    static const std::string post = "POST", path = "/api/v1/orders";
    body.text("marginMode", marginMode(s, false));
    try {
        return callText(post, true, path, body.str(), read);
    } catch (const LiveError& e) {
        // The account's mode differs from the one cached: learn it, send anew.
        if (std::string_view(e.what()).find("330005") == std::string_view::npos) throw;
    }
    body.text("marginMode", marginMode(s, true));
    // The repeat is a new order to the exchange, so it gets an id of its own. If it fails too, the
    // error goes to the caller.
    body.text("clientOid", nextOidText().view());
    return callText(post, true, path, body.str(), read);
}

void KucoinLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    if (spotOf(s.market)) {
        BodyText body = spotOrderText(s, buy, "limit", qty);
        body.add("price", priceOf(s, price));
        static const std::string post = "POST", path = "/api/v1/hf/orders";
        callText(post, false, path, body.str(), orderIdTo(lastOrderId));
        return;
    }
    // Throws for less than one lot before anything is sent.
    BodyText body = futuresOrderBody(s, buy, qty, reduceOnly);
    body.add({{"type", "limit"}, {"price", priceOf(s, price)}});
    futuresPlace(s, std::move(body), orderIdTo(lastOrderId));
}

// Does not read the order id from the reply, so lastOrderId still names the last limit order.
void KucoinLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double) {
    if (spotOf(s.market)) {
        call("POST", false, "/api/v1/hf/orders", spotOrderText(s, buy, "market", qty).str());
        return;
    }
    BodyText body = futuresOrderBody(s, buy, qty, reduceOnly);
    body.add("type", "market");
    futuresPlace(s, std::move(body));
}

// A buy stop waits for the price to rise to the trigger and a sell stop for it to fall. The stop
// then runs as a market order. On spot reduceOnly has no effect, as there is no position to
// reduce.
bool KucoinLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    if (spotOf(s.market)) {
        BodyText body = spotOrderText(s, buy, "market", qty);
        body.add("stopPrice", priceOf(s, trigger));
        body.add("stop", buy ? "entry" : "loss");
        call("POST", false, "/api/v1/stop-order", body.str());
        return true;
    }
    BodyText body = futuresOrderBody(s, buy, qty, reduceOnly);
    body.add({{"type", "market"}, {"stop", buy ? "up" : "down"}, {"stopPriceType", "TP"},
              {"stopPrice", priceOf(s, trigger)}});
    futuresPlace(s, std::move(body));
    return true;
}

// The second flag of the result tells whether the stop closes the whole position. It is true only
// when the exchange accepted closeOrder; a plain stop covers just the given quantity.
PositionStop KucoinLive::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                           double refPrice) {
    if (spotOf(s.market)) return {stop(s, buy, trigger, qty, false, refPrice), false};
    BodyText body;
    body.add({{"clientOid", nextOidText().view()}, {"side", sideOf(buy)}, {"symbol", s.symbol}, {"type", "market"}});
    // With closeOrder no size or leverage is sent, so the body is built here and not by
    // futuresOrderBody.
    body.addRaw("closeOrder", "true");
    body.add({{"stop", buy ? "up" : "down"}, {"stopPriceType", "TP"}, {"stopPrice", priceOf(s, trigger)}});
    try {
        futuresPlace(s, std::move(body));
        return {true, true};
    } catch (const std::exception& e) {
        // Only a stop the exchange refused is replaced by a plain one.
        if (!isRefusal(e)) throw;
    }
    // The plain stop is marked reduce-only, so it cannot open a position the other way.
    return {stop(s, buy, trigger, qty, true, refPrice), false};
}

void KucoinLive::cancel(const SymbolInfo& s, const UOrder& o) {
    static const std::string del = "DELETE", none;
    ReqText path;
    if (!spotOf(s.market)) {
        path.add("/api/v1/orders/").add(o.id);
        callText(del, true, path.str(), none);
        return;
    }
    constexpr std::string_view stopRoute = "stop:";
    // openOrders puts this prefix before the ids of spot stops, since they are cancelled at
    // another address. For example "stop:abc" goes to /api/v1/stop-order/abc. Futures ids carry no
    // prefix.
    if (o.id.compare(0, stopRoute.size(), stopRoute) == 0) {
        path.add("/api/v1/stop-order/").add(std::string_view(o.id).substr(stopRoute.size()));
        callText(del, false, path.str(), none);
        return;
    }
    path.add("/api/v1/hf/orders/").add(o.id).add("?symbol=").addEncoded(s.symbol);
    callText(del, false, path.str(), none);
}

void KucoinLive::cancelAll(const SymbolInfo& s) {
    const bool spot = spotOf(s.market);
    const std::string symbol = urlEncode(s.symbol);
    // A failure here is thrown and the stop orders are then not touched.
    call("DELETE", !spot, (spot ? "/api/v1/hf/orders?symbol=" : "/api/v1/orders?symbol=") + symbol, "");
    // The stop orders' cancel may fail without undoing the first.
    try {
        call("DELETE", !spot, (spot ? "/api/v1/stop-order/cancel?symbol=" : "/api/v1/stopOrders?symbol=") + symbol,
             "");
    } catch (const std::exception&) {
    }
}

void KucoinLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stored before the request, so new orders carry this leverage even when the exchange
        // refuses the change or cannot be reached.
        leverage_[s.symbol] = leverage;
    }
    try {
        call("POST", true, "/api/v2/changeCrossUserLeverage",
             J::object({{"symbol", J(s.symbol)}, {"leverage", J(std::to_string(leverage))}}).dump());
    } catch (const std::exception&) {
    }
}

// ---- reads --------------------------------------------------------------------

AccEquity KucoinLive::balance(Exch market) {
    AccEquity out;
    if (spotOf(market)) {
        // Spot equity adds up the dollar coins at one to one, so rows of 100 and 50 give 150.
        // Other coins are left out, and a row with a damaged number fails the whole read.
        call("GET", false, "/api/v1/accounts?type=trade", "").each([&](const std::string&, const J& row) {
            const std::string currency = row.get("currency").str();
            if (!isStable(currency) && currency != "BUSD") return;
            out.equity += jNeed(row, "balance");
            out.available += jNeed(row, "available");
        });
        return out;
    }
    const J data = call("GET", true, "/api/v1/account-overview?currency=USDT", "");
    out.equity = jNeed(data, "accountEquity");
    out.available = jNeed(data, "availableBalance");
    return out;
}

VenuePos KucoinLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        // Without a coin name no row could match, and the position would wrongly read as zero.
        if (s.base.empty()) throw LiveError("монета не известна");
        call("GET", false, "/api/v1/accounts?type=trade&currency=" + urlEncode(s.base), "")
            .each([&](const std::string&, const J& row) {
                if (row.get("currency").str() == s.base) p.qty += jNeed(row, "balance");
            });
        return p;
    }
    const J data = call("GET", true, "/api/v1/position?symbol=" + urlEncode(s.symbol), "");
    // The sign is kept: -25 lots at a multiplier of 0.001 give -0.025 coins.
    p.qty = jNeed(data, "currentQty") * multiplierOf(s);
    // A flat position may lack an entry price, but an open one without it is an error.
    p.entry = p.qty == 0 ? jOpt(data, "avgEntryPrice", 0) : jNeed(data, "avgEntryPrice");
    const double liq = jNum(data, "liquidationPrice");
    // A missing, zero or negative price becomes NaN, which stands for no known value. The mark
    // price below is treated alike.
    p.liquidation = liq > 0 ? liq : NAN;
    const double mark = jNumAny(data, {"markPx", "markPrice", "fairPrice", "mark_price"});
    p.mark = mark > 0 ? mark : NAN;
    return p;
}

// Joins the plain orders and the stops, which the exchange lists separately. A failure of either
// list fails the read, so a caller never takes half a list for the whole.
std::vector<UOrder> KucoinLive::openOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    const std::string symbol = urlEncode(s.symbol);
    if (spotOf(s.market)) {
        call("GET", false, "/api/v1/hf/orders/active?symbol=" + symbol, "").each([&](const std::string&, const J& e) {
            // Shows what is still to be filled: a size of 2 with 0.5 dealt gives 1.5.
            out.push_back(plainOrder(e, e.get("id").str(), remainingOf(e, "dealSize")));
        });
        call("GET", false, "/api/v1/stop-order?symbol=" + symbol, "")
            .get("items")
            .each([&](const std::string&, const J& e) {
                out.push_back(stopOrder(e, "stop:" + e.get("id").str(), jOpt(e, "size", 0)));
            });
        return out;
    }
    const double mult = multiplierOf(s);
    call("GET", true, "/api/v1/orders?status=active&symbol=" + symbol, "")
        .get("items")
        .each([&](const std::string&, const J& e) {
            out.push_back(plainOrder(e, e.get("id").str(), remainingOf(e, "filledSize") * mult));
        });
    call("GET", true, "/api/v1/stopOrders?symbol=" + symbol, "").get("items").each([&](const std::string&, const J& e) {
        out.push_back(stopOrder(e, e.get("id").str(), jOpt(e, "size", 0) * mult));
    });
    return out;
}

std::vector<PosRow> KucoinLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    call("GET", true, "/api/v1/positions", "").each([&](const std::string&, const J& e) {
        const double qty = jNeed(e, "currentQty");
        // Closed positions are skipped before their entry price is asked for.
        if (qty == 0) return;
        PosRow r;
        r.symbol = e.get("symbol").str();
        r.qty = qty * symbolMultiplier(market, r.symbol);
        r.entry = jNeed(e, "avgEntryPrice");
        // The profit is for information, so a missing one counts as 0, while quantity and entry
        // price must be readable.
        r.upnl = zeroIfNan(numOf(e.get("unrealisedPnl")));
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<OpenOrderRow> KucoinLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    // Spot is left to the base class, which is given the instruments; the futures requests below
    // name no symbol and cover them all.
    if (spotOf(market)) return Venue::allOpenOrders(market, instruments);
    std::vector<OpenOrderRow> out;
    call("GET", true, "/api/v1/orders?status=active", "").get("items").each([&](const std::string&, const J& e) {
        const std::string symbol = e.get("symbol").str();
        // The rows belong to different contracts, so the multiplier is looked up for each symbol.
        out.push_back({symbol, plainOrder(e, e.get("id").str(), remainingOf(e, "filledSize") *
                                                                   symbolMultiplier(market, symbol))});
    });
    try {
        const J stops = call("GET", true, "/api/v1/stopOrders", "");
        stops.get("items").each([&](const std::string&, const J& e) {
            const std::string symbol = e.get("symbol").str();
            out.push_back({symbol, stopOrder(e, e.get("id").str(), jOpt(e, "size", 0) *
                                                                      symbolMultiplier(market, symbol))});
        });
    } catch (const std::exception&) {
        // The plain orders stand without the stop list.
    }
    return out;
}

std::vector<CoinBal> KucoinLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    call("GET", false, "/api/v1/accounts?type=trade", "").each([&](const std::string&, const J& row) {
        const double total = numOf(row.get("balance"));
        // Also skips a total that is no number, so one damaged row does not cost the whole list,
        // unlike in balance.
        if (!(total > 0)) return;
        out.push_back({row.get("currency").str(), total, zeroIfNan(numOf(row.get("available")))});
    });
    return out;
}

// Returns 0 when there is no leverage to tell. A positive answer is cached, so the next futures
// order carries what the account really uses.
int KucoinLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const double read =
        numOf(call("GET", true, "/api/v2/getCrossUserLeverage?symbol=" + urlEncode(s.symbol), "").get("leverage"));
    if (std::isnan(read)) return 0;
    const int lev = leverageOf(read);
    if (lev > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        leverage_[s.symbol] = lev;
    }
    return lev;
}

// Sends no key or signature and goes past signedText, so the answer code is not checked here. A
// reply without the value gives 0.
int KucoinLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J reply = J::parse(
        liveErrorOf("GET", restBase(true) + "/api/v1/contracts/" + urlEncode(s.symbol), {}, "", jsonContentType()));
    return leverageOf(jNum(reply.get("data"), "maxLeverage"));
}
