#include "accounts/priv_parsers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "accounts/fast_model.h"
#include "marketdata/protobuf_fields.h"
#include "core/json.h"
#include "core/symbols.h"
#include "marketdata/gate_priv.h"
#include "marketdata/kraken_proto.h"
#include "net/clock.h"
#include "venues/kraken_fills.h"

namespace {

bool validMarket(Exch m) { return m >= 0 && m < marketCount; }
bool isMarket(Exch m, const char* code) { return validMarket(m) && std::strcmp(marketTable[m].code, code) == 0; }
bool spotMarket(Exch m) { return validMarket(m) && marketTable[m].spot; }

bool isObject(const J& v) { return v.kind == J::objKind; }

// The text of a field without a copy where the value holds one (a string, a
// parsed number); other scalars through J::str into `spare`.
const std::string& textOf(const J& v, std::string& spare) {
    if (v.kind == J::strKind || (v.kind == J::numKind && !v.text.empty())) return v.text;
    spare = v.str();
    return spare;
}

// The same of a value read from its text (JObject).
bool isObject(const JObject&) { return true; }

// The objects of a message's "data" array read from its text (readItems),
// on the stack of the call: their room is left unset until read, and a
// thread-local store would have a destructor to run as the receiving thread
// ends, which winpthreads does not survive reliably.
struct TextItems {
    static constexpr std::size_t most = 16;   // a longer list is the tree's
    JObject pool[most];
    std::size_t count = 0;
    const JObject* begin() const { return pool; }
    const JObject* end() const { return pool + count; }
};
const J& deref(const J& v) { return v; }
const JObject& deref(const JObject& v) { return v; }

// The objects of a message's "data" array read in place from the text at
// its value (JObject::read), every element checked; other elements are
// passed over as the tree's readers pass them, and a value that is no array
// gives no items. The bytes the value takes, 0 when the message is for
// J::parse.
std::size_t readItems(std::string_view text, TextItems& items) {
    items.count = 0;
    if (text.front() != '[') return jsonCheckedFront(text);
    return jsonArrayFront(text, [&items](std::string_view e) -> std::size_t {
        if (e.front() != '{') return jsonCheckedFront(e);
        if (items.count == TextItems::most) return std::size_t{0};
        return items.pool[items.count++].readFront(e);
    });
}
std::string_view textOf(const JView& v, std::string& spare) {
    const std::int32_t kind = v.kind();
    if (kind == J::strKind || kind == J::numKind) return v.text();
    spare = v.str();
    return spare;
}
// A string value that is not empty, its text in `out`.
bool nonEmptyText(const J& v, std::string_view& out) {
    if (v.kind != J::strKind || v.text.empty()) return false;
    out = v.text;
    return true;
}
bool nonEmptyText(const JView& v, std::string_view& out) {
    if (v.kind() != J::strKind || v.text().empty()) return false;
    out = v.text();
    return true;
}

// A field compared with a text, without building one.
bool fieldIs(const J& obj, std::string_view key, std::string_view text) {
    const J& v = obj.get(key);
    return v.kind == J::strKind && v.text == text;
}
bool fieldIs(const JObject& obj, std::string_view key, std::string_view text) { return obj.get(key).is(text); }

bool fieldIs(const JView& obj, std::string_view key, std::string_view text) { return obj.get(key).is(text); }

// f(object) for each object of an array; nothing for other values. Of a value
// read from the text, each object is a view of its text (a few of its
// members are read).
template <class F>
void eachObject(const J& v, F&& f) {
    for (const J& it : v.items)
        if (isObject(it)) f(it);
}
template <class F>
void eachObject(const JView& v, F&& f) {
    v.elements([&f](const JView& e) {
        if (e.kind() == J::objKind) f(e);
    });
}

std::string codeOf(Exch m) { return validMarket(m) ? marketTable[m].code : "?"; }

void logRefusal(Exch m, std::string_view what, std::string_view why) { logPrivRefusal(m, what, why); }
// The body's BadNumber text, or empty when it ran through.
template <class F>
std::string refusalOf(F&& body) {
    try {
        body();
        return {};
    } catch (const BadNumber& e) {
        return e.what();
    }
}
// One item of a message (or the whole message, where its parts belong
// together) that a damaged number refuses: the body reads every number it
// needs before it writes anything, so a BadNumber leaves the state as it was;
// the refusal is one line of the model's log.
template <class F>
void guarded(Exch m, std::string_view what, F&& body) {
    const std::string why = refusalOf(body);
    if (!why.empty()) logRefusal(m, what, why);
}

// A number truncated to a whole one; a value no 64-bit integer holds is 0.
std::int64_t whole(double v) {
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return 0;
    return static_cast<std::int64_t>(v);
}
// Milliseconds from a number, truncated; a value no 64-bit integer holds is 0
// (the model then stamps the time of arrival).
std::int64_t msOf(double v) { return whole(v); }

constexpr std::string_view triggerWords[] = {"STOP", "TAKE_PROFIT", "TRAILING", "stop", "trigger", "Stop", "plan"};

// An order type of a trigger or algorithmic order, which the socket cannot describe completely.
bool triggerType(std::string_view type) {
    for (std::string_view w : triggerWords)
        if (type.find(w) != std::string_view::npos) return true;
    return false;
}
bool triggerField(const J& obj, std::string_view key) {
    const J& v = obj.get(key);
    return v.kind == J::strKind && triggerType(v.text);
}
bool triggerField(const JObject& obj, std::string_view key) {
    const JView v = obj.get(key);
    return v.kind() == J::strKind && triggerType(v.text());
}

// One order report: the order's state, then the socket speaks and the
// symbol is read again. A report without a symbol or an id names no order.
void orderReport(Exch m, const std::string& symbol, const std::string& id, bool buy, double price, double qty) {
    if (symbol.empty() || id.empty()) return;
    FastModel& f = fastModel();
    f.setOrder(m, symbol, id, buy, price, qty);
    f.changed(m, symbol);
}

void listDrop(Exch m, const std::string& symbol) { fastModel().dropOrders(m, symbol); }

// Each element of an array, or the object itself; nothing for other kinds.
template <class F>
void eachItem(const J& v, F&& f) {
    if (v.kind == J::arrKind) {
        for (const J& it : v.items)
            if (isObject(it)) f(it);
    } else if (isObject(v)) {
        f(v);
    }
}

// ---- Binance, Aster, BingX -----------------------------------------------------------

template <class O>
[[gnu::noinline]] void binanceAccount(Exch m, const O& e) {
    FastModel& f = fastModel();
    std::string spare;
    eachObject(e.get("a").get("P"), [&](const auto& p) {
        const std::string_view ps = textOf(p.get("ps"), spare);
        if (!ps.empty() && ps != "BOTH") return;
        const std::string symbol = p.get("s").str();
        if (symbol.empty()) return;
        guarded(m, "ACCOUNT_UPDATE " + symbol, [&] {
            const double qty = jNeed(p, "pa"), entry = jNeed(p, "ep");
            f.setPosition(m, symbol, qty, entry);
        });
    });
}

template <class O>
[[gnu::noinline]] void binanceBalances(Exch m, const O& e) {
    FastModel& f = fastModel();
    eachObject(e.get("B"), [&](const auto& b) {
        const std::string asset = b.get("a").str();
        if (asset.empty()) return;
        guarded(m, "outboundAccountPosition " + asset, [&] {
            const double value = jNeed(b, "f") + jNeed(b, "l");
            f.setBalance(m, asset, value);
        });
    });
}

// ---- MEXC, KuCoin ---------------------------------------------------------------------

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A MEXC futures side: 1 open long, 2 close short, 3 open short, 4 close
// long; any other value refuses the item.
bool mexcBuy(const J& d) {
    const std::int64_t side = jNeedWhole(d, "side");
    if (side < 1 || side > 4) throw BadNumber("side", "неизвестная сторона " + std::to_string(side));
    return side == 1 || side == 2;
}

// One half of a MEXC futures position from its push; then the net position.
void mexcPosition(Exch m, const std::string& symbol, const J& d, double size) {
    const bool shortHalf = jNeedWhole(d, "positionType") == 2;
    const double vol = jNeed(d, "holdVol");
    const double qty = jNeedWhole(d, "state") == 3 ? 0 : vol * size;
    const double entry = jNeed(d, "holdAvgPrice");
    double net = 0, avg = 0;
    {
        MexcPosHalves& h = mexcPosHalves();
        std::lock_guard<std::mutex> lock(h.mu);
        MexcHalves& s = h.bySymbol[symbol];
        if (shortHalf) {
            s.shortQty = qty;
            s.shortEntry = entry;
        } else {
            s.longQty = qty;
            s.longEntry = entry;
        }
        net = s.longQty - s.shortQty;
        if (s.longQty > 0 && !(s.shortQty > 0))
            avg = s.longEntry;
        else if (s.shortQty > 0 && !(s.longQty > 0))
            avg = s.shortEntry;
        else
            avg = (s.longQty * s.longEntry + s.shortQty * s.shortEntry) / std::max(s.longQty + s.shortQty, 1e-12);
    }
    fastModel().setPosition(m, symbol, net, avg);
}

// The first value of each field numbered below 16 of one MEXC spot private
// body, read in place (the frame outlives it).
struct MexcBody {
    std::string_view text[16];
    std::uint64_t varint[16] = {};

    explicit MexcBody(std::string_view data) {
        bool seen[16] = {};
        pbWalk(data, [&](std::int32_t field, std::uint32_t wireType, std::uint64_t v, std::string_view bytes) {
            if (field < 0 || field >= 16 || seen[field]) return;
            seen[field] = true;
            if (wireType == 2)
                text[field] = bytes;
            else
                varint[field] = v;
        });
    }
    // The decimal text of a field the push needs: BadNumber when it is
    // absent, empty, no number or not finite.
    double need(int field, const char* name) const {
        const std::string_view t = text[field];
        if (t.empty()) throw BadNumber(name, "нет поля");
        double v = 0;
        const NumRead r = readNum(t, v);
        if (!r.ok || !std::isfinite(v))
            throw BadNumber(name,
                            std::string(r.ok ? numWhyRange : r.why) + " («" + std::string(t.substr(0, 24)) + "»)");
        return v;
    }
    // An optional field: 0 when absent; else as need.
    double opt(int field, const char* name) const { return text[field].empty() ? 0 : need(field, name); }
};

// The spot private order of a MEXC push wrapper (field 304).
void mexcSpotOrder(Exch m, const std::string& symbol, std::string_view body) {
    const MexcBody o(body);
    if (o.varint[7] >= 100) {   // a trigger order: the socket cannot describe it
        listDrop(m, symbol);
        return;
    }
    const std::uint64_t status = o.varint[15];
    const bool open = status == 1 || status == 3;
    // A market order carries no price.
    const double price = o.opt(3, "price");
    const double left = open ? o.need(11, "remainQuantity") : 0;
    orderReport(m, symbol, std::string(o.text[1]), o.varint[8] == 1, price, left);
}

template <class O>
void kucoinOrder(Exch m, const O& d) {
    const std::string symbol = d.get("symbol").str();
    if (symbol.empty()) return;
    const double lot = isMarket(m, "KCF") ? symbolMultiplier(m, symbol) : 1;
    const bool buy = fieldIs(d, "side", "buy");
    const bool gone = fieldIs(d, "type", "filled") || fieldIs(d, "type", "canceled") || fieldIs(d, "status", "done");
    // A "received" order is not on the book yet and names no size; a market
    // order names no price.
    const bool received = fieldIs(d, "type", "received");
    double left = 0;
    if (!gone && !received)
        left = d.has("remainSize") ? jNeed(d, "remainSize") : jNeed(d, "size") - jNeed(d, "filledSize");
    const double price = fieldIs(d, "orderType", "market") || received ? jOpt(d, "price", 0) : jNeed(d, "price");
    // A match names its price and size ("" in a match of no quantity).
    const bool match = fieldIs(d, "type", "match");
    const double matchPrice = match ? jOpt(d, "matchPrice", 0) : 0;
    const double matchSize = match ? jOpt(d, "matchSize", 0) : 0;
    const std::int64_t ms = match ? whole(jOpt(d, "ts", 0) / 1000000) : 0;
    orderReport(m, symbol, d.get("orderId").str(), buy, price, left * lot);
    if (match) fastModel().addFill(m, symbol, buy, matchPrice, matchSize * lot, ms, 0);
}

// ---- Bybit ---------------------------------------------------------------------------

// A list of balances: each object's asset (assetKey) and value (valueKey),
// each refused alone (what + asset). Out of line: the hot pushes' readers
// stay as small as they were.
template <class V>
[[gnu::noinline]] void balanceList(Exch m, const V& list, const char* what, std::string_view assetKey,
                                   std::string_view valueKey) {
    eachObject(list, [&](const auto& c) {
        const std::string asset = c.get(assetKey).str();
        if (asset.empty()) return;
        guarded(m, what + asset, [&] {
            const double value = jNeed(c, valueKey);
            fastModel().setBalance(m, asset, value);
        });
    });
}

template <class O>
void bybitItem(Exch m, std::string_view topic, const O& d) {
    FastModel& f = fastModel();
    const bool spot = spotMarket(m);
    std::string spare;
    const std::string category = d.get("category").str();
    if (!category.empty() && category != (spot ? "spot" : "linear")) return;
    const std::string symbol = d.get("symbol").str();
    if (topic == "order") {
        if (!textOf(d.get("stopOrderType"), spare).empty() || triggerField(d, "orderType")) {
            listDrop(m, symbol);
            return;
        }
        const bool open = fieldIs(d, "orderStatus", "New") || fieldIs(d, "orderStatus", "PartiallyFilled");
        const double price = jNeed(d, "price"), left = open ? jNeed(d, "leavesQty") : 0;
        orderReport(m, symbol, d.get("orderId").str(), fieldIs(d, "side", "Buy"), price, left);
    } else if (topic == "execution") {
        if (symbol.empty()) return;
        const bool buy = fieldIs(d, "side", "Buy");
        double fee = 0;
        if (spot) {
            const std::string feeAsset = d.get("feeCurrency").str();
            const double paid = std::fabs(jOpt(d, "execFee", 0));
            if (!feeAsset.empty())
                fee = feeInBase(m, symbol, feeAsset) ? paid : 0;
            else
                fee = buy ? paid : 0;
        }
        const double price = jNeed(d, "execPrice"), qty = jNeed(d, "execQty");
        f.addFill(m, symbol, buy, price, qty, msOf(jOpt(d, "execTime", 0)), fee);
    } else if (topic == "position") {
        if (spot || symbol.empty()) return;
        double idx = 0;
        if (!d.get("positionIdx").readDouble(idx).ok || idx != 0) return;
        const double size = jNeed(d, "size");
        // The position push names its entry "entryPrice"; "avgPrice" first, as the REST position has it.
        const double entry =
            size == 0 ? jOptAny(d, {"avgPrice", "entryPrice"}, 0) : jNeedAny(d, {"avgPrice", "entryPrice"});
        f.setPosition(m, symbol, fieldIs(d, "side", "Sell") ? -size : size, entry);
    } else if (topic == "wallet") {
        if (spot) balanceList(m, d.get("coin"), "wallet ", "coin", "walletBalance");
    }
}

// ---- OKX -----------------------------------------------------------------------------

template <class O>
void okxItem(Exch m, std::string_view channel, const O& d) {
    FastModel& f = fastModel();
    const bool spot = spotMarket(m);
    std::string_view instType;
    if (nonEmptyText(d.get("instType"), instType) && (instType == "SPOT") != spot) return;
    const std::string symbol = d.get("instId").str();
    if (symbol.empty() && channel != "account") return;
    if (channel == "orders") {
        const double ct = spot ? 1.0 : symbolMultiplier(m, symbol);
        const bool buy = fieldIs(d, "side", "buy");
        const bool open = fieldIs(d, "state", "live") || fieldIs(d, "state", "partially_filled");
        // A market order names no price ("px": ""); an order without a fill in
        // this push names none ("fillSz": "0" or "").
        const double price = jOpt(d, "px", 0);
        const double left = open ? (jNeed(d, "sz") - jNeed(d, "accFillSz")) * ct : 0;
        const double fillSz = jOpt(d, "fillSz", 0);
        double fillPx = 0, fee = 0;
        std::int64_t fillMs = 0;
        if (fillSz > 0) {
            fillPx = jNeed(d, "fillPx");
            fillMs = msOf(jOpt(d, "fillTime", 0));
            if (spot && feeInBase(m, symbol, d.get("fillFeeCcy").str())) fee = std::fabs(jOpt(d, "fillFee", 0));
        }
        orderReport(m, symbol, d.get("ordId").str(), buy, price, left);
        if (fillSz > 0) f.addFill(m, symbol, buy, fillPx, fillSz * ct, fillMs, fee);
    } else if (channel == "orders-algo") {
        listDrop(m, symbol);
    } else if (channel == "positions") {
        if (spot || !fieldIs(d, "posSide", "net")) return;
        // A flat position names no entry ("avgPx": "").
        const double qty = jNeed(d, "pos") * symbolMultiplier(m, symbol);
        const double entry = qty == 0 ? jOpt(d, "avgPx", 0) : jNeed(d, "avgPx");
        f.setPosition(m, symbol, qty, entry);
    } else if (channel == "account") {
        if (spot) balanceList(m, d.get("details"), "account ", "ccy", "cashBal");
    }
}

// ---- Bitget --------------------------------------------------------------------------

template <class O>
bool bitgetOpen(const O& d) {
    for (std::string_view s : {"live", "new", "partially_filled", "partial-fill"})
        if (fieldIs(d, "status", s)) return true;
    return false;
}

template <class O>
void bitgetItem(Exch m, std::string_view channel, const std::string& product, const O& d) {
    FastModel& f = fastModel();
    const bool spot = spotMarket(m);
    const std::string instId = d.get("instId").str();
    if (instId.empty() && channel != "account") return;
    const std::string key = spot ? instId : product + ":" + instId;
    if (channel == "orders") {
        const bool buy = fieldIs(d, "side", "buy");
        const bool trigger = triggerField(d, "orderType");
        double left = 0, price = 0;
        if (!trigger) {
            if (bitgetOpen(d)) left = jNeed(d, "size") - jOptAny(d, {"accBaseVolume", "baseVolume"}, 0);
            // A market order names no price.
            price = jOpt(d, "price", 0);
        }
        // A push with a trade names its fill.
        const bool fill = d.has("tradeId");
        double fillPrice = 0, fillQty = 0;
        std::int64_t fillMs = 0;
        if (fill) {
            fillPrice = jNeed(d, "fillPrice");
            fillQty = jNeedAny(d, {"baseVolume", "fillSize"});
            fillMs = msOf(jOptAny(d, {"fillTime", "uTime"}, 0));
        }
        if (trigger)
            listDrop(m, key);
        else
            orderReport(m, key, d.get("orderId").str(), buy, price, left);
        if (fill && fillPrice > 0 && fillQty > 0) f.addFill(m, key, buy, fillPrice, fillQty, fillMs, 0);
    } else if (channel == "orders-algo") {
        listDrop(m, key);
    } else if (channel == "account") {
        if (!spot) return;
        const std::string coin = d.get("coin").str();
        if (coin.empty()) return;
        const double value = jNeed(d, "available") + jOpt(d, "frozen", 0) + jOpt(d, "locked", 0);
        f.setBalance(m, coin, value);
    } else if (channel == "positions") {
        if (spot || fieldIs(d, "posMode", "hedge_mode")) return;
        const double total = jNeed(d, "total");
        const double entry = total == 0 ? jOpt(d, "openPriceAvg", 0) : jNeed(d, "openPriceAvg");
        f.setPosition(m, key, fieldIs(d, "holdSide", "short") ? -total : total, entry);
    }
}

// ---- Gate ----------------------------------------------------------------------------

void gateItem(Exch m, std::string_view channel, const J& d) {
    FastModel& f = fastModel();
    if (channel == "spot.orders") {
        sparse::gateSpotOrder(m, d);
    } else if (channel == "futures.orders") {
        sparse::gateFutOrder(m, d);
    } else if (channel == "spot.usertrades") {
        sparse::gateSpotFill(m, d);
    } else if (channel == "futures.usertrades") {
        const std::string contract = d.get("contract").str();
        if (contract.empty()) return;
        const double size = jNeed(d, "size"), price = jNeed(d, "price");
        f.addFill(m, contract, size > 0, price, std::fabs(size) * symbolMultiplier(m, contract),
                  msOf(jOpt(d, "create_time_ms", 0)), 0);
    } else if (channel == "spot.balances") {
        const std::string currency = d.get("currency").str();
        if (currency.empty()) return;
        const double value = d.has("total") ? jNeed(d, "total") : jNeed(d, "available") + jNeed(d, "freeze");
        f.setBalance(m, currency, value);
    } else if (channel == "futures.positions") {
        if (d.has("mode") && !fieldIs(d, "mode", "single")) return;
        const std::string contract = d.get("contract").str();
        if (contract.empty()) return;
        const double qty = symbolMultiplier(m, contract) * jNeed(d, "size");
        const double entry = qty == 0 ? jOpt(d, "entry_price", 0) : jNeed(d, "entry_price");
        f.setPosition(m, contract, qty, entry);
    } else if (channel == "spot.priceorders" || channel == "futures.autoorders") {
        listDrop(m, spotMarket(m) ? d.get("market").str() : d.get("initial").get("contract").str());
    }
}

}  // namespace

bool feeInBase(Exch m, const std::string& symbol, const std::string& feeAsset) {
    if (feeAsset.empty()) return false;
    if (symbolHook && validMarket(m)) {
        const SymbolInfo s = symbolHook(m, symbol);
        if (!s.base.empty()) return s.base == feeAsset;
    }
    return symbol.size() > feeAsset.size() && symbol.compare(0, feeAsset.size(), feeAsset) == 0;
}

namespace sparse {

}  // namespace sparse

namespace {

template <class O>
void binanceOrderOf(Exch m, const O& o) {
    guarded(m, "ордер", [&] {
        std::string spare;
        const std::string symbol(textOf(o.get("s"), spare));
        const bool buy = fieldIs(o, "S", "BUY");
        const bool trigger = triggerField(o, "o") || triggerField(o, "ot");
        // BingX spot reports a resting new order as "PENDING".
        const bool open = fieldIs(o, "X", "NEW") || fieldIs(o, "X", "PARTIALLY_FILLED") || fieldIs(o, "X", "PENDING");
        double price = 0, left = 0;
        if (!trigger) {
            price = jNeed(o, "p");
            if (open) left = jNeed(o, "q") - jNeed(o, "z");
        }
        const bool trade = fieldIs(o, "x", "TRADE") && !symbol.empty();
        double fillPrice = 0, fillQty = 0, fee = 0;
        std::int64_t fillMs = 0;
        if (trade) {
            fillPrice = jNeed(o, "L");
            fillQty = jNeed(o, "l");
            fillMs = msOf(jOpt(o, "T", 0));
            std::string feeSpare;
            if (isMarket(m, "BNS") && feeInBase(m, symbol, std::string(textOf(o.get("N"), feeSpare))))
                fee = std::fabs(jOpt(o, "n", 0));
        }
        if (trigger) {
            listDrop(m, symbol);
        } else {
            std::string idSpare;
            orderReport(m, symbol, std::string(textOf(o.get("i"), idSpare)), buy, price, left);
        }
        if (trade) fastModel().addFill(m, symbol, buy, fillPrice, fillQty, fillMs, fee);
    });
}

}  // namespace

namespace sparse {

void binanceOrder(Exch m, const J& o) {
    if (isObject(o)) binanceOrderOf(m, o);
}

void binance(Exch m, const J& msg) {
    if (!validMarket(m)) return;
    const J* e = &msg;
    if (msg.has("event"))
        e = &msg.get("event");
    else if (isObject(msg.get("data")))
        e = &msg.get("data");
    if (!isObject(*e)) return;
    const J& type = e->get("e");
    if (type.kind != J::strKind) return;
    const std::string& t = type.text;
    if (t == "ORDER_TRADE_UPDATE")
        binanceOrder(m, e->get("o"));
    else if (t == "executionReport")
        binanceOrder(m, *e);
    else if (t == "ACCOUNT_UPDATE")
        binanceAccount(m, *e);
    else if (t == "outboundAccountPosition")
        binanceBalances(m, *e);
}

void mexcFut(Exch m, const J& msg) {
    if (!validMarket(m)) return;
    const J& channel = msg.get("channel");
    const J& d = msg.get("data");
    if (channel.kind != J::strKind || !isObject(d)) return;
    const std::string symbol = d.get("symbol").str();
    if (symbol.empty()) return;
    const std::string& ch = channel.text;
    const double size = symbolMultiplier(m, symbol);
    if (ch == "push.personal.order") {
        guarded(m, ch, [&] {
            const std::int64_t state = jNeedWhole(d, "state");
            const double left = state == 1 || state == 2 ? (jNeed(d, "vol") - jNeed(d, "dealVol")) * size : 0;
            const bool buy = mexcBuy(d);
            const double price = jNeed(d, "price");
            orderReport(m, symbol, d.get("orderId").str(), buy, price, left);
        });
    } else if (ch == "push.personal.order.deal") {
        guarded(m, ch, [&] {
            const bool buy = mexcBuy(d);
            const double price = jNeed(d, "price"), qty = jNeed(d, "vol") * size;
            fastModel().addFill(m, symbol, buy, price, qty, msOf(jOpt(d, "timestamp", 0)), 0);
        });
    } else if (ch == "push.personal.position") {
        guarded(m, ch, [&] { mexcPosition(m, symbol, d, size); });
    } else if (startsWith(ch, "push.personal.plan") || startsWith(ch, "push.personal.stop")) {
        listDrop(m, symbol);
    }
}

void mexcSpot(Exch m, std::string_view frame) {
    if (!validMarket(m)) return;
    // The wrapper's symbol (3) and the first of its private bodies, in place.
    std::string_view symbolText, orders, deals, account;
    bool seen[4] = {};
    pbWalk(frame, [&](std::int32_t field, std::uint32_t wireType, std::uint64_t, std::string_view bytes) {
        if (wireType != 2) return;
        const int i = field == 3 ? 0 : field == 304 ? 1 : field == 306 ? 2 : field == 307 ? 3 : -1;
        if (i < 0 || seen[i]) return;
        seen[i] = true;
        (i == 0 ? symbolText : i == 1 ? orders : i == 2 ? deals : account) = bytes;
    });
    const std::string symbol(symbolText);
    if (seen[1]) {
        guarded(m, "private.orders", [&] { mexcSpotOrder(m, symbol, orders); });
    } else if (seen[2]) {
        const MexcBody deal(deals);
        if (symbol.empty()) return;
        guarded(m, "private.deals", [&] {
            // The trade type: 1 buy, 2 sell; a push without one (or another) is no fill to book.
            const std::uint64_t type = deal.varint[4];
            if (type != 1 && type != 2) throw BadNumber("tradeType", "неизвестная сторона " + std::to_string(type));
            const double price = deal.need(1, "price"), qty = deal.need(2, "quantity");
            fastModel().addFill(m, symbol, type == 1, price, qty,
                                static_cast<std::int64_t>(std::min<std::uint64_t>(deal.varint[12], INT64_MAX)), 0);
        });
    } else if (seen[3]) {
        const MexcBody acc(account);
        const std::string asset(acc.text[1]);
        if (asset.empty()) return;
        guarded(m, "private.account", [&] {
            const double value = acc.need(3, "balanceAmount") + acc.opt(5, "frozenAmount");
            fastModel().setBalance(m, asset, value);
        });
    }
}

}  // namespace sparse

namespace {

// One KuCoin "message" of topic t with its data object d.
template <class O>
void kucoinMessage(Exch m, std::string_view t, const O& d) {
    if (contains(t, "tradeOrders")) {
        guarded(m, t, [&] { kucoinOrder(m, d); });
    } else if (contains(t, "advancedOrders")) {
        const std::string symbol = d.get("symbol").str();
        if (!symbol.empty()) listDrop(m, symbol);
    } else if (t == "/account/balance") {
        const std::string currency = d.get("currency").str();
        if (currency.empty()) return;
        guarded(m, t, [&] {
            const double total = jNeed(d, "total");
            fastModel().setBalance(m, currency, total);
        });
    } else if (contains(t, "/contract/position")) {
        const std::string symbol = d.get("symbol").str();
        // A push of the mark price alone carries no quantity.
        if (symbol.empty() || !d.has("currentQty")) return;
        guarded(m, t, [&] {
            const double qty = jNeed(d, "currentQty") * symbolMultiplier(m, symbol);
            const double entry = qty == 0 ? jOpt(d, "avgEntryPrice", 0) : jNeed(d, "avgEntryPrice");
            fastModel().setPosition(m, symbol, qty, entry);
        });
    }
}

}  // namespace

namespace sparse {

void kucoin(Exch m, const J& msg) {
    if (!validMarket(m) || !fieldIs(msg, "type", "message")) return;
    const J& topic = msg.get("topic");
    const J& d = msg.get("data");
    if (topic.kind != J::strKind || !isObject(d)) return;
    kucoinMessage(m, topic.text, d);
}

void bybit(Exch m, const J& msg) {
    if (!validMarket(m)) return;
    const J& topic = msg.get("topic");
    if (topic.kind != J::strKind) return;
    for (const J& d : msg.get("data").items)
        if (isObject(d)) guarded(m, topic.text, [&] { bybitItem(m, topic.text, d); });
}

void okx(Exch m, const J& msg) {
    if (!validMarket(m) || !msg.has("data")) return;
    const J& channel = msg.get("arg").get("channel");
    if (channel.kind != J::strKind) return;
    for (const J& d : msg.get("data").items)
        if (isObject(d)) guarded(m, channel.text, [&] { okxItem(m, channel.text, d); });
}

void bitget(Exch m, const J& msg) {
    if (!validMarket(m) || !msg.has("data") || !msg.has("arg")) return;
    const J& arg = msg.get("arg");
    const J& channel = arg.get("channel");
    if (channel.kind != J::strKind) return;
    const std::string product = arg.get("instType").str();
    if ((product == "SPOT") != spotMarket(m)) return;
    for (const J& d : msg.get("data").items)
        if (isObject(d)) guarded(m, channel.text, [&] { bitgetItem(m, channel.text, product, d); });
}

void gate(Exch m, const J& msg) {
    if (!validMarket(m) || !fieldIs(msg, "event", "update")) return;
    const J& channel = msg.get("channel");
    if (channel.kind != J::strKind) return;
    eachItem(msg.get("result"), [&](const J& d) { guarded(m, channel.text, [&] { gateItem(m, channel.text, d); }); });
}

void gateSpotOrder(Exch m, const J& item) {
    guarded(m, "spot.orders", [&] {
        const bool finished = fieldIs(item, "event", "finish");
        const double left = finished ? 0 : jNeed(item, "left");
        // A market order names no price.
        const double price = jOpt(item, "price", 0);
        orderReport(m, item.get("currency_pair").str(), item.get("id").str(), fieldIs(item, "side", "buy"), price,
                    left > 0 ? left : 0);
    });
}

void gateFutOrder(Exch m, const J& item) {
    guarded(m, "futures.orders", [&] {
        const std::string contract = item.get("contract").str();
        const bool finished = fieldIs(item, "status", "finished");
        const double left = finished ? 0 : jNeed(item, "left");
        const double size = jNeed(item, "size"), price = jOpt(item, "price", 0);
        const double qty = left == 0 ? 0 : std::fabs(left) * symbolMultiplier(m, contract);
        orderReport(m, contract, item.get("id").str(), size > 0, price, qty);
    });
}

void gateSpotFill(Exch m, const J& item) {
    const std::string pair = item.get("currency_pair").str();
    if (pair.empty()) return;
    guarded(m, "spot.usertrades", [&] {
        const std::string base = pair.substr(0, pair.find('_'));
        const J& feeAsset = item.get("fee_currency");
        const double fee = feeAsset.kind == J::strKind && feeAsset.text == base ? std::fabs(jOpt(item, "fee", 0)) : 0;
        const double price = jNeed(item, "price"), amount = jNeed(item, "amount");
        fastModel().addFill(m, pair, fieldIs(item, "side", "buy"), price, amount, msOf(jOpt(item, "create_time_ms", 0)),
                            fee);
    });
}

}  // namespace sparse

MexcPosHalves& mexcPosHalves() {
    static MexcPosHalves halves;
    return halves;
}

// ---- Kraken and Poloniex -------------------------------------------------------------

KrakenOrderCache& krakenOrderCache() {
    static KrakenOrderCache cache;
    return cache;
}

namespace {

template <class O>
bool krakenFinal(const O& d) {
    return fieldIs(d, "order_status", "filled") || fieldIs(d, "order_status", "canceled") ||
           fieldIs(d, "order_status", "expired");
}

// An RFC 3339 UTC time ("2023-09-22T10:33:05.709950Z") in ms, the seconds'
// fraction rounded to the nearest ms; 0 for a text without all six parts.
std::int64_t krakenStampMs(std::string_view text) {
    const std::int64_t whole = krakenTimeMs(text.substr(0, 19), 0);
    if (whole == 0 || text.size() < 21 || text[19] != '.') return whole;
    double fraction = 0, scale = 0.1;
    for (std::size_t i = 20; i < text.size() && i < 40 && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
        fraction += (text[i] - '0') * scale;
    return whole + std::llround(fraction * 1000);
}

// The fees of one execution in quote money: a base-coin fee at the
// execution's price, a stablecoin or quote fee as it stands, others nothing.
// f(fee) for each object of an execution's "fees".
template <class F>
void eachFee(const J& fees, F&& f) {
    for (const J& fee : fees.items)
        if (isObject(fee)) f(fee);
}
// The same of fees read from the text: each a view of its object.
template <class F>
void eachFee(const JView& fees, F&& f) {
    eachObject(fees, f);
}

template <class V>
double krakenFee(const V& fees, std::string_view base, std::string_view quote, double price) {
    double sum = 0;
    const std::string baseCoin = krakenAsset(base);
    std::string spare;
    eachFee(fees, [&](const auto& f) {
        const std::string asset(textOf(f.get("asset"), spare));
        const double qty = jOpt(f, "qty", 0);
        if (!asset.empty() && krakenAsset(asset) == baseCoin)
            sum += qty * price;
        else if (isStable(asset) || asset == "BUSD" || (!asset.empty() && asset == quote))
            sum += qty;
    });
    return std::fabs(sum);
}

bool executions(const J& msg) { return fieldIs(msg, "channel", "executions"); }

// The one Kraken market with a private stream, for the lines of the passes
// that are not handed one.
Exch krakenMarket() {
    Exch m = -1;
    parseMarket("KRS", m);
    return m;
}

// The cached fields present in the element, as texts, into the order's entry.
template <class O>
void krakenLearn(const O& d, KrakenCachedOrder& known) {
    std::string spare;
    for (std::size_t i = 0; i < std::size(krakenCachedFields); ++i) {
        const auto& v = d.get(krakenCachedFields[i]);
        if (v.isNull()) continue;
        const std::string_view text = textOf(v, spare);
        if (known.texts[i] != text) known.texts[i] = text;   // most updates repeat what is known
        known.present[i] = true;
    }
}

enum KrakenField : std::size_t { krSymbol, krSide, krLimitPrice, krOrderQty, krOrderType };

double krakenNumber(const KrakenCachedOrder& c, KrakenField i) {
    const double v = c.texts[i].empty() ? 0 : parseNum(c.texts[i]);
    return std::isnan(v) ? 0 : v;
}

// What an "executions" element tells of its order once completed.
struct KrakenOrderSeen {
    std::string pair;
    bool buy = false;
    bool trigger = false;   // a stop or take-profit order
    double price = 0, qty = 0;
    bool hasQty = false;
};

// The cached fields of one "executions" element, each from the element when
// it has it, else from the order cache; the cache is brought up to date by
// the element under its mutex (and forgets an order in a final state).
template <class O>
KrakenOrderSeen krakenCompleted(const O& d, const std::string& id, bool final) {
    KrakenOrderCache& cache = krakenOrderCache();
    std::lock_guard<std::mutex> lock(cache.mu);
    const auto it = cache.orders.try_emplace(id).first;
    krakenLearn(d, it->second);
    const KrakenCachedOrder& c = it->second;
    KrakenOrderSeen out;
    out.pair = c.texts[krSymbol];
    const std::string& type = c.texts[krOrderType];
    out.trigger = type.rfind("stop", 0) == 0 || type.rfind("take", 0) == 0;
    out.buy = c.texts[krSide] == "buy";
    out.price = krakenNumber(c, krLimitPrice);
    out.qty = krakenNumber(c, krOrderQty);
    out.hasQty = c.present[krOrderQty];
    if (final) cache.orders.erase(it);
    if (cache.orders.size() > KrakenOrderCache::maxOrders) cache.orders.clear();
    return out;
}

// The catalogue symbols of the pairs of one message, each pair asked of
// krakenPairHook once.
class KrakenSymbols {
public:
    // Valid while this object lives (a deque keeps its elements in place).
    const std::string& of(const std::string& pair) {
        static const std::string none;
        if (!krakenPairHook || pair.empty()) return none;
        for (const auto& [p, symbol] : known_)
            if (p == pair) return symbol;
        known_.emplace_back(pair, krakenPairHook(pair));
        return known_.back().second;
    }

private:
    std::deque<std::pair<std::string, std::string>> known_;
};

// The element's numbers of an order, which the cache keeps: read before the
// cache learns them, so that a damaged one refuses the element and is not kept.
template <class O>
void krakenCheckOrderFields(const O& d) {
    jOpt(d, "limit_price", 0);
    jOpt(d, "order_qty", 0);
}

template <class O>
void krakenExecution(Exch m, const O& d, KrakenSymbols& symbols) {
    std::string idSpare;
    const std::string id(textOf(d.get("order_id"), idSpare));
    if (id.empty()) return;
    const bool trade = fieldIs(d, "exec_type", "trade");
    double lastPrice = 0, lastQty = 0;
    if (trade) {
        lastPrice = jNeed(d, "last_price");
        lastQty = jNeed(d, "last_qty");
        eachFee(d.get("fees"), [](const auto& fee) { jOpt(fee, "qty", 0); });
    }
    krakenCheckOrderFields(d);
    const double filled = jOpt(d, "cum_qty", 0);
    const bool final = krakenFinal(d);
    const KrakenOrderSeen c = krakenCompleted(d, id, final);
    const std::string& symbol = symbols.of(c.pair);
    if (symbol.empty()) return;
    if (c.trigger) {
        listDrop(m, symbol);
        return;
    }
    if (trade) fastModel().addFill(m, symbol, c.buy, lastPrice, lastQty, 0, 0);
    if (final)
        orderReport(m, symbol, id, c.buy, c.price, 0);
    else if (c.hasQty)
        orderReport(m, symbol, id, c.buy, c.price, c.qty - filled);
}

template <class O>
[[gnu::noinline]] void krakenBalance(Exch m, const O& d, bool snapshot) {
    const std::string asset = krakenAsset(d.get("asset").str());
    if (asset.empty()) return;
    if (snapshot) {
        double sum = 0;
        bool counted = false;
        eachObject(d.get("wallets"), [&](const auto& w) {
            if (w.has("type") && !fieldIs(w, "type", "spot")) return;
            sum += jNeed(w, "balance");
            counted = true;
        });
        fastModel().setBalance(m, asset, counted ? sum : jNeed(d, "balance"));
        return;
    }
    if (d.has("wallet_type") && !fieldIs(d, "wallet_type", "spot")) return;
    if (d.has("balance")) {
        const double value = jNeed(d, "balance");
        fastModel().setBalance(m, asset, value);
    }
}

void poloniexOrder(Exch m, const J& d) {
    const std::string symbol = d.get("symbol").str();
    if (symbol.empty()) return;
    if (triggerField(d, "type")) {
        listDrop(m, symbol);
        return;
    }
    const bool buy = fieldIs(d, "side", "BUY");
    const bool trade = fieldIs(d, "eventType", "trade");
    const double tradeQty = trade ? jNeed(d, "tradeQty") : 0;
    const double tradePrice = trade ? jNeed(d, "tradePrice") : 0;
    const std::int64_t tradeMs = trade ? msOf(jOpt(d, "tradeTime", 0)) : 0;
    const bool open = fieldIs(d, "state", "NEW") || fieldIs(d, "state", "PARTIALLY_FILLED");
    // A market order names no price.
    const double price = jOpt(d, "price", 0);
    const double left = open ? jNeed(d, "quantity") - jOpt(d, "filledQuantity", 0) : 0;
    if (trade && tradeQty > 0) fastModel().addFill(m, symbol, buy, tradePrice, tradeQty, tradeMs, 0);
    orderReport(m, symbol, d.get("orderId").str(), buy, price, left);
}

}  // namespace

namespace sparse {

}  // namespace sparse

namespace {

// krakenTrades over the elements (objects) of one message.
template <class Items>
void krakenTradesOf(const Items& items, bool update) {
    std::vector<std::string> refused;   // logged once the store's lock is released
    KrakenFillStore& store = krakenFills();
    std::unique_lock<std::mutex> lock(store.mu);
    std::string symbolSpare, timeSpare;
    for (const auto& item : items) {
        const auto& d = deref(item);
        if (!isObject(d) || !fieldIs(d, "exec_type", "trade")) continue;
        const std::string_view symbol = textOf(d.get("symbol"), symbolSpare);
        const std::size_t slash = symbol.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view base = symbol.substr(0, slash), quote = symbol.substr(slash + 1);
        std::string why = refusalOf([&] {
            OwnFill f;
            f.price = jNeed(d, "last_price");
            f.qty = jNeed(d, "last_qty");
            f.fee = krakenFee(d.get("fees"), base, quote, f.price);
            f.timeMs = krakenStampMs(textOf(d.get("timestamp"), timeSpare));
            f.buy = fieldIs(d, "side", "buy");
            store.addLocked(krakenFillPair(base, quote), f);
        });
        // An update goes through sparse::kraken too, which logs the refusal.
        if (!why.empty() && !update) refused.push_back(std::move(why));
    }
    lock.unlock();
    for (const std::string& why : refused) logRefusal(krakenMarket(), "executions", why);
}

}  // namespace

namespace sparse {

void krakenTrades(const J& msg) {
    if (!executions(msg)) return;
    krakenTradesOf(msg.get("data").items, fieldIs(msg, "type", "update"));
}

void krakenSnapshotOrders(const J& msg) {
    if (!executions(msg) || !fieldIs(msg, "type", "snapshot")) return;
    std::vector<std::string> refused;   // logged once the cache's lock is released
    KrakenOrderCache& cache = krakenOrderCache();
    std::unique_lock<std::mutex> lock(cache.mu);
    std::string spare;
    for (const J& d : msg.get("data").items) {
        if (!isObject(d) || krakenFinal(d)) continue;
        const std::string& id = textOf(d.get("order_id"), spare);
        if (id.empty()) continue;
        std::string why = refusalOf([&] {
            krakenCheckOrderFields(d);
            krakenLearn(d, cache.orders[id]);
        });
        if (!why.empty()) refused.push_back(std::move(why));
    }
    if (cache.orders.size() > KrakenOrderCache::maxOrders) cache.orders.clear();
    lock.unlock();
    for (const std::string& why : refused) logRefusal(krakenMarket(), "executions", why);
}

void kraken(Exch m, const J& msg) {
    if (!validMarket(m)) return;
    if (executions(msg)) {
        KrakenSymbols symbols;
        for (const J& d : msg.get("data").items)
            if (isObject(d)) guarded(m, "executions", [&] { krakenExecution(m, d, symbols); });
    } else if (fieldIs(msg, "channel", "balances")) {
        const bool snapshot = fieldIs(msg, "type", "snapshot");
        for (const J& d : msg.get("data").items)
            if (isObject(d)) guarded(m, "balances", [&] { krakenBalance(m, d, snapshot); });
    }
}

void poloniex(Exch m, const J& msg) {
    if (!validMarket(m)) return;
    if (fieldIs(msg, "channel", "orders")) {
        for (const J& d : msg.get("data").items)
            if (isObject(d)) guarded(m, "orders", [&] { poloniexOrder(m, d); });
    } else if (fieldIs(msg, "channel", "balances")) {
        for (const J& d : msg.get("data").items) {
            if (!isObject(d) || (d.has("accountType") && !fieldIs(d, "accountType", "SPOT"))) continue;
            const std::string currency = d.get("currency").str();
            if (currency.empty()) continue;
            guarded(m, "balances", [&] {
                const double value = jNeed(d, "available") + jNeed(d, "hold");
                fastModel().setBalance(m, currency, value);
            });
        }
    }
}

}  // namespace sparse

void logPrivRefusal(Exch m, std::string_view what, std::string_view why) {
    const FastModel& f = fastModel();
    if (f.onLog)
        f.onLog(codeOf(m) + ": приватный поток, «" + std::string(what) + "» не принято — " + std::string(why) +
                "; состояние счёта не менялось");
}

void installPrivParsers() { setGateAccountParse([](Exch m, const J& frame) { sparse::gate(m, frame); }); }

// ---- the same parsers over a message's text -------------------------------------------

namespace sparse {

}  // namespace sparse

namespace {

// The object at a text's start read into `into`: the bytes it takes; any
// other value checked only.
std::size_t readObjectFront(JObject& into, std::string_view at) {
    return at.front() == '{' ? into.readFront(at) : jsonCheckedFront(at);
}

// One event read from the text (the message, or the event it wraps), its
// "o" in `order`.
void binanceEventText(Exch m, const JObject& e, const JObject& order) {
    const JView type = e.get("e");
    if (type.is("ORDER_TRADE_UPDATE")) {
        if (e.get("o").kind() == J::objKind) binanceOrderOf(m, order);
    } else if (type.is("executionReport")) {
        binanceOrderOf(m, e);
    } else if (type.is("ACCOUNT_UPDATE")) {
        binanceAccount(m, e);
    } else if (type.is("outboundAccountPosition")) {
        binanceBalances(m, e);
    }
}

// A wrapped event ("event", or a "data" object) is read as the tree reads
// it: the wrapper's event, and nothing where that is no object.
[[gnu::noinline]] bool binanceWrappedText(Exch m, const JObject& msg) {
    const JView event = msg.has("event") ? msg.get("event") : msg.get("data");
    if (event.kind() != J::objKind) return true;
    JObject wrapped, order;
    if (!wrapped.read(event.raw(), "o", [&order](std::string_view at) { return readObjectFront(order, at); }))
        return false;
    binanceEventText(m, wrapped, order);
    return true;
}

}  // namespace

namespace sparse {

bool binanceText(Exch m, std::string_view text) {
    if (!validMarket(m)) return false;
    JObject msg, order;
    if (!msg.read(text, "o", [&order](std::string_view at) { return readObjectFront(order, at); })) return false;
    if (msg.has("event") || msg.get("data").kind() == J::objKind) return binanceWrappedText(m, msg);
    binanceEventText(m, msg, order);
    return true;
}

bool bybitText(Exch m, std::string_view text) {
    if (!validMarket(m)) return false;
    JObject msg;
    TextItems items;
    const auto read = [&items](std::string_view at) { return readItems(at, items); };
    if (!msg.read(text, "data", read) || msg.has("op")) return false;
    const JView topic = msg.get("topic");
    if (!topic.is("order") && !topic.is("execution") && !topic.is("position") && !topic.is("wallet")) return false;
    const std::string_view t = topic.text();
    for (const auto& d : items) guarded(m, t, [&] { bybitItem(m, t, d); });
    return true;
}

// A push of an "arg" object and its "data" items (OKX, Bitget): the message
// read with its items and its "arg" read; false when the text is not one.
bool readArgPush(std::string_view text, JObject& msg, JObject& arg, TextItems& items) {
    const auto read = [&items](std::string_view at) { return readItems(at, items); };
    if (!msg.read(text, "data", read) || msg.has("event") || !msg.has("arg") || !msg.has("data")) return false;
    return msg.get("arg").kind() == J::objKind && arg.read(msg.get("arg").raw());
}

bool okxText(Exch m, std::string_view text) {
    if (!validMarket(m)) return false;
    JObject msg, arg;
    TextItems items;
    if (!readArgPush(text, msg, arg, items)) return false;
    const JView channel = arg.get("channel");
    if (!channel.is("orders") && !channel.is("orders-algo") && !channel.is("positions") && !channel.is("account"))
        return false;
    const std::string_view c = channel.text();
    for (const auto& d : items) guarded(m, c, [&] { okxItem(m, c, d); });
    return true;
}

bool krakenText(Exch m, std::string_view text) {
    if (!validMarket(m)) return false;
    JObject msg;
    TextItems items;
    const auto read = [&items](std::string_view at) { return readItems(at, items); };
    if (!msg.read(text, "data", read) || msg.has("method") || !msg.get("type").is("update") ||
        msg.get("data").kind() != J::arrKind)
        return false;
    // A balances update (a snapshot is the tree's: its handler reads it as no update).
    if (msg.get("channel").is("balances")) {
        for (const auto& d : items) guarded(m, "balances", [&] { krakenBalance(m, d, false); });
        return true;
    }
    if (!msg.get("channel").is("executions")) return false;
    krakenTradesOf(items, true);
    KrakenSymbols symbols;
    for (const auto& d : items) guarded(m, "executions", [&] { krakenExecution(m, d, symbols); });
    return true;
}

bool bitgetText(Exch m, std::string_view text) {
    if (!validMarket(m)) return false;
    JObject msg, arg;
    TextItems items;
    if (!readArgPush(text, msg, arg, items)) return false;
    const JView channel = arg.get("channel");
    if (channel.kind() != J::strKind) return true;
    const std::string product = arg.get("instType").str();
    if ((product == "SPOT") != spotMarket(m)) return true;
    const std::string_view c = channel.text();
    for (const auto& d : items) guarded(m, c, [&] { bitgetItem(m, c, product, d); });
    return true;
}

bool kucoinText(Exch m, std::string_view text) {
    if (!validMarket(m)) return false;
    JObject msg, data;
    const auto read = [&data](std::string_view at) {
        return at.front() == '{' ? data.readFront(at) : jsonCheckedFront(at);
    };
    if (!msg.read(text, "data", read) || !msg.get("type").is("message")) return false;
    const JView topic = msg.get("topic");
    if (topic.kind() != J::strKind || msg.get("data").kind() != J::objKind) return true;
    kucoinMessage(m, topic.text(), data);
    return true;
}

}  // namespace sparse
