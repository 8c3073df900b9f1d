#include "venues/poloniex_live.h"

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

Exch poloniexSpot() {
    static const Exch m = [] {
        Exch code = -1;
        parseMarket("PLS", code);
        return code;
    }();
    return m;
}

// The stable currencies whose balances make the account's money, by
// Poloniex's own names.
bool isStableName(const std::string& currency) {
    static constexpr std::string_view names[] = {"USDT", "USDC", "USD",  "FDUSD", "USDE",
                                                  "USD1", "USDH", "DAI", "TUSD",  "BUSD"};
    return std::find(std::begin(names), std::end(names), currency) != std::end(names);
}

// The literal JSON null, blanks around it allowed.
bool isJsonNull(std::string_view text) {
    const std::size_t b = text.find_first_not_of(" \t\r\n");
    const std::size_t e = text.find_last_not_of(" \t\r\n");
    return b != std::string_view::npos && text.substr(b, e - b + 1) == "null";
}

const char* sideOf(bool buy) { return buy ? "BUY" : "SELL"; }

UOrder orderOf(const J& e) {
    UOrder o;
    o.id = e.get("id").str();
    o.buy = e.get("side").str() == "BUY";
    // A market order names no price.
    o.price = e.get("type").str() == "MARKET" ? jOpt(e, "price", 0) : jNeed(e, "price");
    o.qty = jNeed(e, "quantity") - jOpt(e, "filledQuantity", 0);
    return o;
}

// "Poloniex <code>: <message>" of a reply object or item whose code is not 200.
std::string refusalText(const J& obj) {
    return "Poloniex " + obj.get("code").str() + ": " + obj.get("message").str();
}

bool refused(const J& obj) {
    if (obj.kind != J::objKind || !obj.has("code")) return false;
    double code = 0;
    return !obj.get("code").readDouble(code).ok || code != 200;
}

}  // namespace

PoloniexLive::PoloniexLive(std::string key, std::string secret)
    : key_(std::move(key)), secret_(std::move(secret)), signer_(secret_) {}

PoloniexLive::~PoloniexLive() = default;

std::string PoloniexLive::signText(const std::string& method, const std::string& path, const Fields& query,
                                   const std::string& body, const std::string& timestamp) {
    std::string text = method + "\n" + path + "\n";
    if (method == "GET") {
        Fields sorted = query;
        sorted.emplace_back("signTimestamp", timestamp);
        std::sort(sorted.begin(), sorted.end());
        return text + queryString(sorted);
    }
    if (!body.empty()) text += "requestBody=" + body + "&";
    return text + "signTimestamp=" + timestamp;
}

J PoloniexLive::signedCall(const std::string& method, const std::string& path, const Fields& query,
                           const std::string& body) {
    return J::parse(signedText(method, path, query, body));
}

std::string PoloniexLive::signedText(const std::string& method, const std::string& path, const Fields& query,
                                     const std::string& body, const Read& read) {
    const Exch pls = poloniexSpot();
    const MarketNet* net = marketNet(pls);
    ReqText url;
    url.add("https://").add(exchangeHostName(pls, HostRole::Rest)).add(net ? net->priv.restBase : "").add(path);
    const PacedOrder paced(method, url.view(), key_);
    // The short texts are written on the stack.
    const IntText timestamp(serverNowMs());
    char signature[44];
    std::uint8_t mac[32];
    if (method == "GET") {
        const std::string text = signText(method, path, query, body, std::string(timestamp));
        signer_.mac(text.data(), text.size(), mac);
        // Only a GET sends its query fields.
        ReqText q;
        q.addQuery(query);
        if (q.size() != 0) url.add('?').add(q.view());
    } else if (body.empty()) {
        signer_.mac({method, "\n", path, "\nsignTimestamp=", timestamp}, mac);
    } else {
        signer_.mac({method, "\n", path, "\nrequestBody=", body, "&signTimestamp=", timestamp}, mac);
    }
    base64Into(signature, mac, sizeof mac);
    const ReqHeaders headers({{net && *net->priv.keyHeader ? net->priv.keyHeader : "key", key_},
                              {"signTimestamp", timestamp},
                              {"signature", std::string_view(signature, sizeof signature)},
                              {"signatureMethod", "hmacSHA256"},
                              {"signatureVersion", "2"}});
    std::string text = liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
    const JView reply(text);
    // A reply that does not read would pass for an empty list or a done order.
    if (reply.isNull() && !isJsonNull(text))
        throw OutcomeUnknown("Poloniex: ответ биржи не разобран (" + method + " " + path + ")");
    if (reply.kind() == J::objKind && reply.has("code")) {
        // The usual code read from its text; any other as the tree reads it.
        const JView code = reply.get("code");
        if (code.kind() != J::numKind || code.str() != "200") {
            const J whole = reply.tree();
            if (refused(whole)) raiseAnswer(pls, 200, whole.get("code").str(), refusalText(whole));
        }
    }
    if (read) read(reply);
    return text;
}

J PoloniexLive::call(const std::string& method, const std::string& path, const Fields& query,
                     const std::string& body) {
    return J::parse(callText(method, path, query, body));
}

std::string PoloniexLive::callText(const std::string& method, const std::string& path, const Fields& query,
                                   const std::string& body, const Read& read) {
    return withClockRetry(poloniexSpot(), [&] { return signedText(method, path, query, body, read); });
}

// ---- orders -------------------------------------------------------------------

void PoloniexLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool) {
    BodyText body;
    body.add({{"symbol", s.symbol},
              {"side", sideOf(buy)},
              {"type", "LIMIT"},
              {"quantity", fmtFixed(qty, s.step)},
              {"price", priceText(s.tick, s.sigDigits, s.maxDecimals, price)},
              {"timeInForce", "GTC"}});
    static const std::string post = "POST", path = "/orders";
    callText(post, path, {}, body.str(), [&](const JView& reply) { reply.get("id").strTo(lastOrderId); });
}

void PoloniexLive::market(const SymbolInfo& s, bool buy, double qty, bool, double refPrice) {
    J body = J::object({{"symbol", J(s.symbol)}, {"side", J(sideOf(buy))}, {"type", J("MARKET")}});
    if (buy) {
        // A quote amount 0.2 % above the reference value; without a price "0",
        // which the exchange refuses.
        const double ref = refPrice > 0 ? refPrice : 0;
        body.set("amount", J(fmtFixed(ref * qty * 1.002, 0.01)));
    } else {
        body.set("quantity", J(fmtFixed(qty, s.step)));
    }
    call("POST", "/orders", {}, body.dump());
}

void PoloniexLive::cancel(const SymbolInfo&, const UOrder& o) {
    static const std::string del = "DELETE", none;
    callText(del, "/orders/" + o.id, {}, none);
}

void PoloniexLive::cancelAll(const SymbolInfo& s) {
    call("DELETE", "/orders", {}, J::object({{"symbols", J::array({J(s.symbol)})}}).dump());
}

void PoloniexLive::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    if (list.empty()) return;
    if (list.size() == 1) {
        cancel(s, list[0]);
        return;
    }
    J ids = J::array({});
    for (const UOrder& o : list) ids.push(J(o.id));
    const J reply = call("DELETE", "/orders/cancelByIds", {}, J::object({{"orderIds", ids}}).dump());
    // Each order has its own code: the ones cancelled stay cancelled, the
    // first refused one is reported.
    std::string first;
    reply.each([&](const std::string&, const J& item) {
        if (first.empty() && refused(item)) first = refusalText(item);
    });
    if (!first.empty()) throw LiveError(first);
}

// ---- reads --------------------------------------------------------------------

std::vector<UOrder> PoloniexLive::openOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    // The orders, bare or (with a code) under "data".
    const J reply = call("GET", "/orders", {{"symbol", s.symbol}, {"limit", "2000"}}, "");
    (reply.kind == J::objKind ? reply.get("data") : reply).each([&](const std::string&, const J& e) {
        out.push_back(orderOf(e));
    });
    return out;
}

std::vector<OpenOrderRow> PoloniexLive::allOpenOrders(Exch, const std::vector<SymbolInfo>&) {
    std::vector<OpenOrderRow> out;
    const J reply = call("GET", "/orders", {{"limit", "2000"}}, "");
    (reply.kind == J::objKind ? reply.get("data") : reply).each([&](const std::string&, const J& e) {
        out.push_back({e.get("symbol").str(), orderOf(e)});
    });
    return out;
}

std::map<std::string, PoloniexLive::Balance> PoloniexLive::balances() {
    std::map<std::string, Balance> out;
    call("GET", "/accounts/balances", {{"accountType", "SPOT"}}, "").each([&](const std::string&, const J& account) {
        account.get("balances").each([&](const std::string&, const J& b) {
            Balance& sum = out[b.get("currency").str()];
            const double available = jNeed(b, "available");
            sum.total += available + jOpt(b, "hold", 0);
            sum.available += available;
        });
    });
    return out;
}

AccEquity PoloniexLive::balance(Exch) {
    AccEquity out;
    for (const auto& [currency, b] : balances()) {
        if (!isStableName(currency)) continue;
        out.equity += b.total;
        out.available += b.available;
    }
    return out;
}

VenuePos PoloniexLive::position(const SymbolInfo& s) {
    VenuePos p;
    const std::map<std::string, Balance> all = balances();
    auto it = all.find(s.base);
    p.qty = it == all.end() ? 0 : it->second.total;
    return p;
}

std::vector<CoinBal> PoloniexLive::coinBalances(Exch) {
    std::vector<CoinBal> out;
    for (const auto& [currency, b] : balances())
        if (b.total > 0) out.push_back({currency, b.total, b.available});
    return out;
}
