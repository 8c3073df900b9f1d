#include "accounts/priv_onchain.h"

#include <cmath>
#include <string_view>

#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "net/clock.h"

namespace {

bool validMarket(Exch m) { return m >= 0 && m < marketCount; }
bool spotMarket(Exch m) { return validMarket(m) && marketTable[m].spot; }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A number truncated to a whole one; a value no 64-bit integer holds is 0.
std::int64_t whole(double v) {
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return 0;
    return static_cast<std::int64_t>(v);
}

// One item of a message, refused whole when a number it needs is damaged:
// the body reads its numbers before it writes, and the refusal is one line.
template <class F>
void guarded(Exch m, std::string_view what, F&& body) {
    try {
        body();
    } catch (const BadNumber& e) {
        logPrivRefusal(m, what, e.what());
    }
}

// The market an item names, else the key it stood under.
std::string marketOf(const std::string& key, const J& item) {
    for (const char* field : {"market_id", "market_index"}) {
        const J& v = item.get(field);
        if (!v.isNull()) return v.str();
    }
    return key;
}

// Each field of an object with its key, each element of an array with an
// empty key; a visited array has each of its elements handled under that key.
template <class F>
void walk(const J& v, F&& handle) {
    v.each([&](const std::string& key, const J& item) {
        if (item.kind == J::arrKind) {
            for (const J& e : item.items)
                if (e.kind == J::objKind) handle(key, e);
        } else if (item.kind == J::objKind) {
            handle(key, item);
        }
    });
}

// ---- Hyperliquid -------------------------------------------------------------------

bool spotCoin(const std::string& coin) { return (!coin.empty() && coin[0] == '@') || contains(coin, "/"); }

void hyperOrder(Exch m, const J& e) {
    const J& o = e.get("order");
    if (o.kind != J::objKind) return;
    const std::string coin = o.get("coin").str();
    if (coin.empty() || spotCoin(coin) != spotMarket(m)) return;
    FastModel& f = fastModel();
    const J& type = o.get("orderType");
    const bool trigger = o.get("isTrigger").truthy() || jOpt(o, "triggerPx", 0) > 0 ||
                         (type.kind == J::strKind && !type.text.empty() && type.text != "Limit");
    if (trigger) {
        f.dropOrders(m, coin);
        return;
    }
    const std::string id = o.get("oid").str();
    if (id.empty()) return;
    const double remaining = e.get("status").str() == "open" ? jNeed(o, "sz") : 0;
    const double price = jNeed(o, "limitPx");
    f.setOrder(m, coin, id, o.get("side").str() == "B", price, remaining);
    f.changed(m, coin);
}

void hyperFill(Exch m, const J& x, bool snapshot) {
    const std::string coin = x.get("coin").str();
    if (coin.empty() || spotCoin(coin) != spotMarket(m)) return;
    FastModel& f = fastModel();
    const bool buy = x.get("side").str() == "B";
    const double price = jNeed(x, "px"), qty = jNeed(x, "sz");
    const std::int64_t ms = whole(jOpt(x, "time", 0));
    const double fee = jOpt(x, "fee", 0);
    // The position before the fill: a fill without one leaves the position to the next read.
    const bool start = !spotMarket(m) && x.has("startPosition");
    const double startQty = start ? jNeed(x, "startPosition") : 0;
    if (!snapshot) {
        f.addFill(m, coin, buy, price, qty, ms, 0);
        if (start) f.hlUpdate(m, coin, startQty, buy, price, qty);
    }
    StreamDeal deal;
    deal.ms = ms;
    deal.buy = buy;
    deal.price = price;
    deal.qty = qty;
    deal.fee = fee;
    const J& token = x.get("feeToken");
    deal.feeAsset = token.kind == J::strKind && !token.text.empty() ? token.text : "USDC";
    deal.liquidation = !x.get("liquidation").isNull();
    deal.id = x.get("tid").str();
    f.addTrade(m, coin, std::move(deal));
}

}  // namespace

namespace sparse {

void hyperliquid(Exch m, const J& msg) {
    if (!validMarket(m)) return;
    const std::string channel = msg.get("channel").str();
    if (channel == "orderUpdates") {
        for (const J& e : msg.get("data").items)
            if (e.kind == J::objKind) guarded(m, channel, [&] { hyperOrder(m, e); });
    } else if (channel == "userFills") {
        const J& data = msg.get("data");
        const bool snapshot = data.get("isSnapshot").truthy();
        for (const J& x : data.get("fills").items)
            if (x.kind == J::objKind) guarded(m, channel, [&] { hyperFill(m, x, snapshot); });
        if (snapshot) fastModel().dealsComplete(m);
    }
}

void lighter(Exch m, const J& msg, std::int64_t account) {
    if (!validMarket(m)) return;
    const std::string type = msg.get("type").str();
    if (contains(type, "account_all_orders")) {
        walk(msg.get("orders"), [&](const std::string& key, const J& o) {
            guarded(m, type, [&] { applyLighterOrder(m, key, o); });
        });
        return;
    }
    if (!contains(type, "account_all")) return;
    FastModel& f = fastModel();
    if (!spotMarket(m)) {
        walk(msg.get("positions"), [&](const std::string& key, const J& p) {
            guarded(m, type, [&] {
                double qty = jNeed(p, "position");
                if (jOpt(p, "sign", 1) < 0) qty = -qty;
                const double entry = qty == 0 ? jOpt(p, "avg_entry_price", 0) : jNeed(p, "avg_entry_price");
                f.setPosition(m, marketOf(key, p), qty, entry);
            });
        });
    } else {
        walk(msg.get("assets"), [&](const std::string&, const J& a) {
            const std::string symbol = a.get("symbol").str();
            if (symbol.empty()) return;
            guarded(m, type, [&] {
                const double value = jNeed(a, "balance") + jOpt(a, "locked_balance", 0);
                f.setBalance(m, symbol, value);
            });
        });
    }
    walk(msg.get("trades"), [&](const std::string& key, const J& t) {
        guarded(m, type, [&] { applyLighterTrade(m, account, key, t); });
    });
    f.dealsComplete(m);
}

}  // namespace sparse

void applyLighterOrder(Exch m, const std::string& key, const J& order) {
    FastModel& f = fastModel();
    const std::string market = marketOf(key, order);
    const std::string type = order.get("type").str();
    if (contains(type, "stop") || contains(type, "take")) {
        f.dropOrders(m, market);
        return;
    }
    const std::string id = order.get("order_index").str();
    if (market.empty() || id.empty()) return;
    const std::string status = order.get("status").str();
    const double remaining = status == "open" || status == "pending" ? jNeed(order, "remaining_base_amount") : 0;
    const double price = jNeed(order, "price");
    f.setOrder(m, market, id, !order.get("is_ask").truthy(), price, remaining);
    f.changed(m, market);
}

void applyLighterTrade(Exch m, std::int64_t account, const std::string& key, const J& trade) {
    const bool buy = whole(jOpt(trade, "bid_account_id", -1)) == account;
    if (!buy && whole(jOpt(trade, "ask_account_id", -1)) != account) return;   // two other accounts
    constexpr std::int64_t lastSecondStamp = 99999999999;
    const std::int64_t t = whole(jOpt(trade, "timestamp", 0));
    const bool inSeconds = t >= 1 && t <= lastSecondStamp;
    const std::int64_t ms = inSeconds ? t * 1000 : t;
    const double size = jNeed(trade, "size"), price = jNeed(trade, "price");
    const double usd = jOpt(trade, "usd_amount", 0);
    const std::string market = marketOf(key, trade);
    FastModel& f = fastModel();
    f.addFill(m, market, buy, price, size, ms, 0);
    if (t <= lastSecondStamp) return;
    StreamDeal deal;
    deal.ms = ms;
    deal.buy = buy;
    deal.price = price > 0 ? price : size > 0 ? usd / size : price;
    deal.qty = size;
    deal.feeAsset = "USDC";
    const std::string type = trade.get("type").str();
    deal.liquidation = contains(type, "liquidation") || contains(type, "deleverage");
    deal.id = trade.get("trade_id").str();
    f.addTrade(m, market, std::move(deal));
}
