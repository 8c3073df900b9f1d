#include "venues/bitget_live.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"

namespace {

constexpr const char* productTypes[] = {"USDT-FUTURES", "USDC-FUTURES"};

Exch bitgetFutures() {
    static const Exch m = [] {
        Exch e = -1;
        parseMarket("BGF", e);
        return e;
    }();
    return m;
}

// Runs read(type) for each futures product type. A type that fails is
// skipped and the others still count; every type failing raises the last
// error, so that refused keys never read as an empty account.
template <class F>
void eachProductType(F&& read) {
    std::exception_ptr last;
    std::size_t failed = 0;
    for (const char* type : productTypes) {
        try {
            read(std::string(type));
        } catch (const std::exception&) {
            last = std::current_exception();
            ++failed;
        }
    }
    if (failed == std::size(productTypes)) std::rethrow_exception(last);
}

bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// A number or a numeric text; def for anything else.
double numOr(const J& v, double def) {
    double d = 0;
    return v.readDouble(d).ok ? d : def;
}

// A leverage read from a reply, truncated; 0 for a value no int holds.
int leverageOf(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

const char* sideOf(bool buy) { return buy ? "buy" : "sell"; }

std::string qtyText(const SymbolInfo& s, double qty) { return fmtFixed(qty, s.step); }
std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

// Remaining quantity of an order element: "size" less "baseVolume" when it names one.
double leftOf(const J& e) { return jNeed(e, "size") - jOpt(e, "baseVolume", 0); }

UOrder futuresOrder(const J& e) {
    UOrder o;
    o.id = e.get("orderId").str();
    o.buy = BitgetLive::isBuy(e);
    o.price = jNeed(e, "price");
    o.qty = leftOf(e);
    return o;
}

UOrder planOrder(const J& e, bool spot) {
    UOrder o;
    o.id = "plan:" + e.get("orderId").str();
    o.buy = spot ? e.get("side").str() == "buy" : BitgetLive::isBuy(e);
    o.price = jNeed(e, "triggerPrice");
    o.qty = jNeed(e, "size");
    o.stop = true;
    return o;
}

UOrder spotOrder(const J& e) {
    UOrder o;
    o.id = e.get("orderId").str();
    o.buy = e.get("side").str() == "buy";
    o.price = jNeedAny(e, {"price", "priceAvg"});
    o.qty = leftOf(e);
    return o;
}

// The first order a batch or plan cancel reply lists as failed, as an
// error; none when every order went.
void raiseFailures(const J& data) {
    const J& failed = data.get("failureList");
    if (failed.kind != J::arrKind || failed.size() == 0) return;
    const J& first = failed.at(0);
    const std::string code = first.get("errorCode").str();
    std::string msg = first.get("errorMsg").str();
    if (msg.empty()) msg = "заявка " + first.get("orderId").str() + " не снята";
    throw LiveError(code.empty() ? "Bitget: " + msg : "Bitget " + code + ": " + msg);
}

// A fee in quote money: a stablecoin (or no coin named) as it is, the base
// coin at the fill price, any other coin cannot be priced here.
double feeInQuote(const SymbolInfo& s, double fee, std::string coin, double price) {
    if (fee == 0 || !std::isfinite(fee)) return 0;
    coin = upper(std::move(coin));
    if (coin.empty() || isStable(coin) || coin == "BUSD") return std::fabs(fee);
    if (coin == upper(s.base)) return std::fabs(fee) * price;
    return 0;
}

}  // namespace

BitgetLive::BitgetLive(std::string key, std::string secret, std::string passphrase)
    : key_(std::move(key)), secret_(std::move(secret)), passphrase_(std::move(passphrase)), signer_(secret_) {}

BitgetLive::~BitgetLive() = default;

// ---- symbols ---------------------------------------------------------------------

namespace {

// The parts of a symbol as views of its text (an order body is written
// from them without copies).
std::string_view productTypeOf(const SymbolInfo& s) {
    const std::string_view symbol = s.symbol;
    return symbol.substr(0, symbol.find(':'));
}

std::string_view plainSymbolOf(const SymbolInfo& s) {
    const std::string_view symbol = s.symbol;
    const std::size_t colon = symbol.find(':');
    return colon == std::string_view::npos ? symbol : symbol.substr(colon + 1);
}

// The margin coin of a futures product type; the base coin for another.
std::string_view marginCoinOf(std::string_view type, const SymbolInfo& s) {
    if (type == "USDT-FUTURES") return "USDT";
    if (type == "USDC-FUTURES") return "USDC";
    return s.base;
}

}  // namespace

std::string BitgetLive::productType(const SymbolInfo& s) { return std::string(productTypeOf(s)); }

std::string BitgetLive::plainSymbol(const SymbolInfo& s) { return std::string(plainSymbolOf(s)); }

std::string BitgetLive::symbolQuery(const SymbolInfo& s) {
    return "symbol=" + plainSymbol(s) + "&productType=" + productType(s);
}

std::string BitgetLive::marginCoin(const SymbolInfo& s) { return std::string(marginCoinOf(productTypeOf(s), s)); }

bool BitgetLive::isBuy(const J& order) {
    return (order.get("side").str() == "buy") != (order.get("tradeSide").str() == "close");
}

UOrder BitgetLive::tpslOrder(const J& plan) {
    std::string direction = plan.get("posSide").str();
    if (direction.empty()) direction = plan.get("holdSide").str();
    UOrder o;
    if (direction == "long")
        o.buy = false;
    else if (direction == "short")
        o.buy = true;
    else
        o.buy = plan.get("side").str() == "sell";
    o.id = "tpsl:" + plan.get("orderId").str();
    o.price = jNeed(plan, "triggerPrice");
    // A whole-position stop names no size.
    o.qty = jOpt(plan, "size", 0);
    o.stop = true;
    return o;
}

// ---- the signed call -------------------------------------------------------------

std::string BitgetLive::prehash(const std::string& timestamp, const std::string& method, const std::string& path,
                                const std::string& query, const std::string& body) {
    std::string text;
    text.reserve(timestamp.size() + method.size() + path.size() + query.size() + body.size() + 1);
    text += timestamp;
    text += method;
    text += path;
    if (!query.empty()) {
        text += '?';
        text += query;
    }
    text += body;
    return text;
}

std::string BitgetLive::sign(const std::string& secret, const std::string& text) {
    std::uint8_t mac[32];
    HmacSha256(secret).mac(text.data(), text.size(), mac);
    std::string out(44, '=');
    base64Into(out.data(), mac, sizeof mac);
    return out;
}

BitgetLive::Sign BitgetLive::signature(std::string_view timestamp, std::string_view method, std::string_view path,
                                       std::string_view query, std::string_view body) const {
    // The parts of the prehash text signed one after the other, not joined
    // (this is on the path of every order).
    std::uint8_t mac[32];
    if (query.empty())
        signer_.mac({timestamp, method, path, body}, mac);
    else
        signer_.mac({timestamp, method, path, "?", query, body}, mac);
    Sign out;
    base64Into(out.data(), mac, sizeof mac);
    return out;
}

std::string BitgetLive::bodyText(const J& body) {
    std::string text;
    text.reserve(256);
    body.dumpTo(text);
    return text;
}

J BitgetLive::signedCall(const std::string& method, const std::string& path, const std::string& query,
                         const std::string& body) {
    J out;
    signedRead(method, path, query, body, [&out](const JView& data) { out = data.tree(); });
    return out;
}

void BitgetLive::signedRead(const std::string& method, const std::string& path, const std::string& query,
                            const std::string& body, const DataRead& read) {
    // Made once: a literal past the short-text room would make a new text
    // on every request.
    ReqText url;
    url.add("https://").add(exchangeHostName(bitgetFutures(), HostRole::Rest)).add(path);
    const PacedOrder paced(method, url.view(), key_);
    const IntText stamp(serverNowMs());
    const std::string_view timestamp = stamp;
    const Sign accessSign = signature(timestamp, method, path, query, body);
    const MarketNet* net = marketNet(bitgetFutures());
    const char* keyHeader = net && *net->priv.keyHeader ? net->priv.keyHeader : "ACCESS-KEY";
    const ReqHeaders headers({{keyHeader, key_},
                              {"ACCESS-SIGN", std::string_view(accessSign.data(), accessSign.size())},
                              {"ACCESS-TIMESTAMP", timestamp},
                              {"ACCESS-PASSPHRASE", passphrase_},
                              {"locale", "en-US"}});
    if (!query.empty()) url.add('?').add(query);
    const std::string text = liveErrorOf(method, url.str(), headers.list(), body, jsonContentType());
    const JView reply(text);
    const JView code = reply.get("code");
    // A 2xx reply that says nothing readable may still have been carried
    // out: it is no refusal.
    if (reply.kind() != J::objKind || code.isNull())
        throw OutcomeUnknown("HTTP 200: ответ Bitget не разобран (" + method + " " + path + "): " +
                        text.substr(0, 160));
    const std::string codeText = code.str();
    if (codeText == "00000") {
        if (read) read(reply.get("data"));
        return;
    }
    raiseAnswer(bitgetFutures(), 200, codeText, "Bitget " + codeText + ": " + reply.get("msg").str());
}

J BitgetLive::call(const std::string& method, const std::string& path, const std::string& query,
                   const std::string& body) {
    return withClockRetry(bitgetFutures(), [&] { return signedCall(method, path, query, body); });
}

J BitgetLive::post(const std::string& path, const J& body) { return call("POST", path, {}, bodyText(body)); }

J BitgetLive::post(const std::string& path, const BodyText& body) { return call("POST", path, {}, body.str()); }

void BitgetLive::postRead(const std::string& path, const BodyText& body, const DataRead& read) {
    static const std::string method = "POST", none;
    withClockRetry(bitgetFutures(), [&] { signedRead(method, path, none, body.str(), read); });
}

J BitgetLive::instrument(const SymbolInfo& s) {
    const std::string host = "https://" + exchangeHost(bitgetFutures(), HostRole::Rest);
    const std::string url = spotOf(s.market) ? host + "/api/v2/spot/public/symbols?symbol=" + s.symbol
                                             : host + "/api/v2/mix/market/contracts?productType=" + productType(s) +
                                                   "&symbol=" + plainSymbol(s);
    J reply = J::parse(liveErrorOf("GET", url, {}, "", jsonContentType()));
    const J& data = reply.get("data");
    if (data.kind != J::arrKind || data.size() == 0) return J();
    return data.at(0);
}

// ---- reads ---------------------------------------------------------------------

AccEquity BitgetLive::balance(Exch market) {
    AccEquity out;
    if (spotOf(market)) {
        call("GET", "/api/v2/spot/account/assets").each([&](const std::string&, const J& e) {
            const std::string coin = upper(e.get("coin").str());
            if (!isStable(coin) && coin != "BUSD") return;
            const double available = jNeed(e, "available");
            out.equity += available + jOpt(e, "frozen", 0) + jOpt(e, "locked", 0);
            out.available += available;
        });
        return out;
    }
    eachProductType([&](const std::string& type) {
        call("GET", "/api/v2/mix/account/accounts", "productType=" + type).each([&](const std::string&, const J& e) {
            out.equity += jNeedAny(e, {"usdtEquity", "accountEquity"});
            out.available += jNeedAny(e, {"crossedMaxAvailable", "available"});
        });
    });
    return out;
}

VenuePos BitgetLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        if (s.base.empty()) throw LiveError("монета не известна");
        const std::string base = upper(s.base);
        call("GET", "/api/v2/spot/account/assets", "coin=" + s.base).each([&](const std::string&, const J& e) {
            if (upper(e.get("coin").str()) != base) return;
            p.qty += jNeed(e, "available") + jOpt(e, "frozen", 0) + jOpt(e, "locked", 0);
        });
        return p;
    }
    bool first = true;
    call("GET", "/api/v2/mix/position/single-position", symbolQuery(s) + "&marginCoin=" + marginCoin(s))
        .each([&](const std::string&, const J& e) {
            const double total = jNeed(e, "total");
            if (total == 0) return;
            const double entry = jNeedAny(e, {"openPriceAvg", "averageOpenPrice"});
            p.qty += e.get("holdSide").str() == "short" ? -total : total;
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

std::vector<PosRow> BitgetLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    eachProductType([&](const std::string& type) {
        call("GET", "/api/v2/mix/position/all-position", "productType=" + type)
            .each([&](const std::string&, const J& e) {
                const double total = jNeed(e, "total");
                if (total == 0) return;
                PosRow r;
                r.symbol = type + ":" + upper(e.get("symbol").str());
                r.qty = e.get("holdSide").str() == "short" ? -total : total;
                r.entry = jNeedAny(e, {"openPriceAvg", "averageOpenPrice"});
                r.upnl = numOr(e.get("unrealizedPL"), 0);
                if (!std::isfinite(r.upnl)) r.upnl = 0;
                out.push_back(std::move(r));
            });
    });
    return out;
}

std::vector<CoinBal> BitgetLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    call("GET", "/api/v2/spot/account/assets").each([&](const std::string&, const J& e) {
        const double free = numOr(e.get("available"), 0);
        const double total = free + numOr(e.get("frozen"), 0) + numOr(e.get("locked"), 0);
        if (total > 0) out.push_back({e.get("coin").str(), total, free});
    });
    return out;
}

std::vector<J> BitgetLive::tpslOrders(const std::string& query) {
    std::vector<J> out;
    try {
        const J data = call("GET", "/api/v2/mix/order/orders-plan-pending", query + "&planType=profit_loss");
        data.get("entrustedList").each([&](const std::string&, const J& e) {
            const std::string type = e.get("planType").str();
            if (type == "pos_loss" || type == "loss_plan" || type.empty()) out.push_back(e);
        });
    } catch (const std::exception&) {
    }
    return out;
}

std::vector<UOrder> BitgetLive::openOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    if (spotOf(s.market)) {
        const std::string query = "symbol=" + s.symbol;
        call("GET", "/api/v2/spot/trade/unfilled-orders", query).each([&](const std::string&, const J& e) {
            out.push_back(spotOrder(e));
        });
        // The plan orders may fail to read without hiding the plain ones.
        try {
            call("GET", "/api/v2/spot/trade/current-plan-order", query)
                .get("orderList")
                .each([&](const std::string&, const J& e) { out.push_back(planOrder(e, true)); });
        } catch (const std::exception&) {
        }
        return out;
    }
    const std::string query = symbolQuery(s);
    call("GET", "/api/v2/mix/order/orders-pending", query).get("entrustedList").each([&](const std::string&,
                                                                                         const J& e) {
        out.push_back(futuresOrder(e));
    });
    call("GET", "/api/v2/mix/order/orders-plan-pending", query + "&planType=normal_plan")
        .get("entrustedList")
        .each([&](const std::string&, const J& e) { out.push_back(planOrder(e, false)); });
    for (const J& e : tpslOrders(query)) out.push_back(tpslOrder(e));
    return out;
}

std::vector<OpenOrderRow> BitgetLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>&) {
    std::vector<OpenOrderRow> out;
    if (spotOf(market)) {
        call("GET", "/api/v2/spot/trade/unfilled-orders").each([&](const std::string&, const J& e) {
            UOrder o = spotOrder(e);
            o.qty = jNeed(e, "size") - jOpt(e, "baseVolume", 0);
            out.push_back({e.get("symbol").str(), std::move(o)});
        });
        return out;
    }
    // A product type that fails part way keeps the rows it gave.
    eachProductType([&](const std::string& type) {
        const std::string query = "productType=" + type;
        auto row = [&](const J& e, UOrder o) {
            out.push_back({type + ":" + upper(e.get("symbol").str()), std::move(o)});
        };
        call("GET", "/api/v2/mix/order/orders-pending", query)
            .get("entrustedList")
            .each([&](const std::string&, const J& e) { row(e, futuresOrder(e)); });
        call("GET", "/api/v2/mix/order/orders-plan-pending", query + "&planType=normal_plan")
            .get("entrustedList")
            .each([&](const std::string&, const J& e) { row(e, planOrder(e, false)); });
    });
    return out;
}

// ---- leverage and the price band ------------------------------------------------

void BitgetLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    BodyText body;
    body.text("symbol", plainSymbol(s));
    body.text("productType", productType(s));
    body.text("marginCoin", marginCoin(s));
    body.text("leverage", std::to_string(leverage));
    post("/api/v2/mix/account/set-leverage", body);
}

int BitgetLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J data = call("GET", "/api/v2/mix/account/account", symbolQuery(s) + "&marginCoin=" + marginCoin(s));
    const bool isolated = data.get("marginMode").str() == "isolated";
    return leverageOf(jNum(data, isolated ? "isolatedLongLever" : "crossedMarginLeverage"));
}

int BitgetLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    return leverageOf(jNum(instrument(s), "maxLever"));
}

double BitgetLive::priceLimit(const SymbolInfo& s, bool buy, double) {
    const double band = jNum(instrument(s), buy ? "buyLimitPriceRatio" : "sellLimitPriceRatio");
    return band > 0 && std::isfinite(band) ? band : NAN;
}

// ---- order bodies ---------------------------------------------------------------

BodyText bitgetOrderBody(const SymbolInfo& s, bool buy, double qty) {
    // Every key is new here: appended without a search.
    BodyText body;
    const std::string_view type = productTypeOf(s);
    body.add({{"symbol", plainSymbolOf(s)},
              {"productType", type},
              {"marginMode", "crossed"},
              {"marginCoin", marginCoinOf(type, s)},
              {"size", qtyText(s, qty)},
              {"side", sideOf(buy)}});
    return body;
}

J orderIdArray(const std::string& id) { return J::array({J::object({{"orderId", J(id)}})}); }

BitgetLive::Fill bitgetLimitFill(const SymbolInfo& s, double price) {
    const SymbolInfo* sym = &s;
    return [sym, price](BodyText& body) {
        body.add({{"orderType", "limit"}, {"force", "gtc"}, {"price", priceOf(*sym, price)}});
    };
}

BitgetLive::Fill bitgetStopFill(const SymbolInfo& s, double trigger) {
    const SymbolInfo* sym = &s;
    return [sym, trigger](BodyText& body) {
        body.add("planType", "normal_plan");
        body.add("triggerPrice", priceOf(*sym, trigger));
        body.add("triggerType", "fill_price");
        body.add("orderType", "market");
    };
}

BitgetLive::Fill bitgetMarketFill() {
    return [](BodyText& body) { body.add("orderType", "market"); };
}

void bitgetPosStopSend(BitgetLive& venue, const SymbolInfo& s, double trigger, bool buy, bool hedge) {
    BodyText body;
    body.text("symbol", BitgetLive::plainSymbol(s));
    body.text("productType", BitgetLive::productType(s));
    body.text("marginCoin", BitgetLive::marginCoin(s));
    body.text("planType", "pos_loss");
    body.text("triggerPrice", priceOf(s, trigger));
    body.text("triggerType", "fill_price");
    // The side of the position the stop closes: hedge accounts name it
    // long or short, one-way accounts by the side that holds it.
    body.text("holdSide", hedge ? (buy ? "short" : "long") : (buy ? "sell" : "buy"));
    const std::string& text = body.str();
    withClockRetry(bitgetFutures(),
                   [&] { return venue.signedCall("POST", "/api/v2/mix/order/place-tpsl-order", "", text); });
}

double bitgetFillFee(const SymbolInfo& s, const J& fill, double price) {
    const J& all = fill.get("feeDetail");
    const J& detail = all.kind == J::arrKind ? all.at(0) : all;
    std::string coin = detail.get("feeCoin").str();
    if (coin.empty() && !spotOf(s.market)) coin = "USDT";
    // "totalDeductionFee" may read 0 where a real fee was paid: the total first.
    const J& total = detail.get("totalFee");
    const double fee = jNum(detail, total.isNull() ? "totalDeductionFee" : "totalFee");
    return feeInQuote(s, fee, std::move(coin), price);
}

// ---- orders ---------------------------------------------------------------------

void BitgetLive::placeOrder(const std::string& path, const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                            const Fill& fill, const DataRead& read) {
    if (!hedgeMode()) {
        BodyText body = bitgetOrderBody(s, buy, qty);
        if (reduceOnly) body.add("reduceOnly", "YES");
        fill(body);
        try {
            postRead(path, body, read);
            return;
        } catch (const std::exception& e) {
            // Only the exchange's word that the account holds two-sided
            // positions turns to the hedge form; an order whose reply was
            // lost may rest there and is never sent again.
            const std::string text = lower(e.what());
            const bool modeRefusal = text.find("40774") != std::string::npos ||
                                     text.find("unilateral") != std::string::npos ||
                                     text.find("hedg") != std::string::npos;
            if (!modeRefusal || !isRefusal(e)) throw;
            setHedgeMode(true);
        }
    }
    const double x = position(s).qty;
    // A reduce-only order is always the close of the side it reduces, so the
    // exchange refuses it when that side holds nothing; another order closes
    // when it fits inside the opposite position.
    const bool closes = reduceOnly || (!buy && x > 0 && qty <= x + 1e-12) || (buy && x < 0 && qty <= -x + 1e-12);
    BodyText body = bitgetOrderBody(s, closes ? !buy : buy, qty);
    body.add("tradeSide", closes ? "close" : "open");
    fill(body);
    postRead(path, body, read);
}

void BitgetLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    static const std::string spotPath = "/api/v2/spot/trade/place-order", futuresPath = "/api/v2/mix/order/place-order";
    std::string id;
    const DataRead read = [&id](const JView& data) { id = data.get("orderId").str(); };
    if (spotOf(s.market)) {
        BodyText body;
        body.text("symbol", s.symbol);
        body.text("side", sideOf(buy));
        body.text("orderType", "limit");
        body.text("force", "gtc");
        body.text("price", priceOf(s, price));
        body.text("size", qtyText(s, qty));
        postRead(spotPath, body, read);
    } else {
        placeOrder(futuresPath, s, buy, qty, reduceOnly, bitgetLimitFill(s, price), read);
    }
    lastOrderId = std::move(id);
}

void BitgetLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) {
    if (!spotOf(s.market)) {
        placeOrder("/api/v2/mix/order/place-order", s, buy, qty, reduceOnly, bitgetMarketFill());
        return;
    }
    BodyText body;
    body.text("symbol", s.symbol);
    body.text("side", sideOf(buy));
    body.text("orderType", "market");
    // A market buy names the quote money to spend.
    body.text("size", buy ? fmtFixed(qty * refPrice, 0.000001) : qtyText(s, qty));
    post("/api/v2/spot/trade/place-order", body);
}

bool BitgetLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    if (!spotOf(s.market)) {
        placeOrder("/api/v2/mix/order/place-plan-order", s, buy, qty, reduceOnly, bitgetStopFill(s, trigger));
        return true;
    }
    BodyText body;
    body.text("symbol", s.symbol);
    body.text("side", sideOf(buy));
    body.text("triggerPrice", priceOf(s, trigger));
    body.text("orderType", "limit");
    body.text("executePrice", priceOf(s, trigger * (buy ? 1.05 : 0.95)));
    body.text("planType", "amount");
    body.text("size", qtyText(s, qty));
    body.text("triggerType", "fill_price");
    body.text("force", "gtc");
    // A refused plan order is watched by the program; one whose reply was
    // lost may rest on the exchange, so its error goes on to the caller.
    try {
        post("/api/v2/spot/trade/place-plan-order", body);
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
        return false;
    }
    return true;
}

PositionStop BitgetLive::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                           double refPrice) {
    if (spotOf(s.market)) return {stop(s, buy, trigger, qty, false, refPrice), false};
    const bool hedge = hedgeMode();
    try {
        bitgetPosStopSend(*this, s, trigger, buy, hedge);
        return {true, true};
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
    }
    // Accepted in the other form: the account is in the other mode.
    try {
        bitgetPosStopSend(*this, s, trigger, buy, !hedge);
        setHedgeMode(!hedge);
        return {true, true};
    } catch (const std::exception& e) {
        if (!isRefusal(e)) throw;
    }
    return {stop(s, buy, trigger, qty, true, refPrice), false};
}

// ---- cancels --------------------------------------------------------------------

void BitgetLive::cancel(const SymbolInfo& s, const UOrder& o) {
    constexpr std::string_view tpsl = "tpsl:", plan = "plan:";
    const bool spot = spotOf(s.market);
    J body = J::object({});
    if (startsWith(o.id, tpsl) || (!spot && startsWith(o.id, plan))) {
        body.set("symbol", J(plainSymbol(s)));
        body.set("productType", J(productType(s)));
        body.set("marginCoin", J(marginCoin(s)));
        if (startsWith(o.id, tpsl)) body.set("planType", J("profit_loss"));
        body.set("orderIdList", orderIdArray(o.id.substr(tpsl.size())));
        // The plan cancel answers each order in its lists.
        raiseFailures(post("/api/v2/mix/order/cancel-plan-order", body));
        return;
    }
    if (spot && startsWith(o.id, plan)) {
        body.set("orderId", J(o.id.substr(plan.size())));
        post("/api/v2/spot/trade/cancel-plan-order", body);
        return;
    }
    // A plain order's cancel is written straight to its text (this is on
    // the path of every cancel).
    static const std::string spotPath = "/api/v2/spot/trade/cancel-order",
                             futuresPath = "/api/v2/mix/order/cancel-order";
    BodyText plain;
    if (spot) {
        plain.add({{"symbol", s.symbol}, {"orderId", o.id}});
        postRead(spotPath, plain, {});
        return;
    }
    const std::string_view type = productTypeOf(s);
    plain.add({{"symbol", plainSymbolOf(s)},
               {"productType", type},
               {"marginCoin", marginCoinOf(type, s)},
               {"orderId", o.id}});
    postRead(futuresPath, plain, {});
}

void BitgetLive::cancelAll(const SymbolInfo& s) {
    if (spotOf(s.market)) {
        J body = J::object({});
        body.set("symbol", J(s.symbol));
        post("/api/v2/spot/trade/cancel-symbol-order", body);
        for (const UOrder& o : openOrders(s)) {
            if (!startsWith(o.id, "plan:")) continue;
            try {
                cancel(s, o);
            } catch (const std::exception&) {
            }
        }
        return;
    }
    std::vector<std::string> plain;
    for (const UOrder& o : openOrders(s)) {
        if (o.id.find(':') != std::string::npos)
            cancel(s, o);
        else
            plain.push_back(o.id);
    }
    // Orders a batch reply lists as failed stay open: the first of them is
    // raised once every chunk went.
    std::exception_ptr failure;
    for (std::size_t from = 0; from < plain.size(); from += cancelChunk) {
        const std::size_t to = std::min(plain.size(), from + cancelChunk);
        UOrder one;
        if (to - from == 1) {
            one.id = plain[from];
            cancel(s, one);
            continue;
        }
        J body = J::object({});
        body.set("symbol", J(plainSymbol(s)));
        body.set("productType", J(productType(s)));
        body.set("marginCoin", J(marginCoin(s)));
        J ids = J::array({});
        ids.items.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) ids.push(J::object({{"orderId", J(plain[i])}}));
        body.set("orderIdList", std::move(ids));
        J data;
        try {
            data = post("/api/v2/mix/order/batch-cancel-orders", body);
        } catch (const std::exception& e) {
            // A batch whose reply was lost may have gone: only a refused one
            // is sent again order by order.
            if (!isRefusal(e)) throw;
            for (std::size_t i = from; i < to; ++i) {
                one.id = plain[i];
                cancel(s, one);
            }
            continue;
        }
        if (!failure) {
            try {
                raiseFailures(data);
            } catch (const LiveError&) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
}
