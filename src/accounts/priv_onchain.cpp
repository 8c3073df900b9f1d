#include "accounts/priv_onchain.h"

#include <cmath>
#include <string_view>

#include "accounts/fast_model.h"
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
    const bool trigger = o.get("isTrigger").truthy() || jNum(o, "triggerPx") > 0 ||
                         (type.kind == J::strKind && !type.text.empty() && type.text != "Limit");
    if (trigger) {
        f.dropOrders(m, coin);
        return;
    }
    const std::string id = o.get("oid").str();
    if (id.empty()) return;
    const double remaining = e.get("status").str() == "open" ? jNum(o, "sz") : 0;
    f.setOrder(m, coin, id, o.get("side").str() == "B", jNum(o, "limitPx"), remaining);
    f.changed(m, coin);
}

void hyperFill(Exch m, const J& x, bool snapshot) {
    const std::string coin = x.get("coin").str();
    if (coin.empty() || spotCoin(coin) != spotMarket(m)) return;
    FastModel& f = fastModel();
    const bool buy = x.get("side").str() == "B";
    const double price = jNum(x, "px"), qty = jNum(x, "sz");
    const std::int64_t ms = whole(jNum(x, "time"));
    if (!snapshot) {
        f.addFill(m, coin, buy, price, qty, ms, 0);
        if (!spotMarket(m) && x.has("startPosition")) f.hlUpdate(m, coin, jNum(x, "startPosition"), buy, price, qty);
    }
    StreamDeal deal;
    deal.ms = ms;
    deal.buy = buy;
    deal.price = price;
    deal.qty = qty;
    deal.fee = jNum(x, "fee");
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
            if (e.kind == J::objKind) hyperOrder(m, e);
    } else if (channel == "userFills") {
        const J& data = msg.get("data");
        const bool snapshot = data.get("isSnapshot").truthy();
        for (const J& x : data.get("fills").items)
            if (x.kind == J::objKind) hyperFill(m, x, snapshot);
        if (snapshot) fastModel().dealsComplete(m);
    }
}

void lighter(Exch m, const J& msg, std::int64_t account) {
    if (!validMarket(m)) return;
    const std::string type = msg.get("type").str();
    if (contains(type, "account_all_orders")) {
        walk(msg.get("orders"), [m](const std::string& key, const J& o) { applyLighterOrder(m, key, o); });
        return;
    }
    if (!contains(type, "account_all")) return;
    FastModel& f = fastModel();
    if (!spotMarket(m)) {
        walk(msg.get("positions"), [&](const std::string& key, const J& p) {
            double qty = jNum(p, "position");
            if (p.get("sign").num(1) < 0) qty = -qty;
            f.setPosition(m, marketOf(key, p), qty, jNum(p, "avg_entry_price"));
        });
    } else {
        walk(msg.get("assets"), [&](const std::string&, const J& a) {
            const std::string symbol = a.get("symbol").str();
            if (!symbol.empty()) f.setBalance(m, symbol, jNum(a, "balance") + jNum(a, "locked_balance"));
        });
    }
    walk(msg.get("trades"), [&](const std::string& key, const J& t) { applyLighterTrade(m, account, key, t); });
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
    const double remaining = status == "open" || status == "pending" ? jNum(order, "remaining_base_amount") : 0;
    f.setOrder(m, market, id, !order.get("is_ask").truthy(), jNum(order, "price"), remaining);
    f.changed(m, market);
}

void applyLighterTrade(Exch m, std::int64_t account, const std::string& key, const J& trade) {
    const bool buy = whole(trade.get("bid_account_id").num(-1)) == account;
    if (!buy && whole(trade.get("ask_account_id").num(-1)) != account) return;   // two other accounts
    constexpr std::int64_t lastSecondStamp = 99999999999;
    const std::int64_t t = whole(trade.get("timestamp").num(0));
    const bool inSeconds = t >= 1 && t <= lastSecondStamp;
    const std::int64_t ms = inSeconds ? t * 1000 : t;
    const double size = jNum(trade, "size"), price = jNum(trade, "price");
    const std::string market = marketOf(key, trade);
    FastModel& f = fastModel();
    f.addFill(m, market, buy, price, size, ms, 0);
    if (t <= lastSecondStamp) return;
    StreamDeal deal;
    deal.ms = ms;
    deal.buy = buy;
    deal.price = price > 0 ? price : size > 0 ? jNum(trade, "usd_amount") / size : price;
    deal.qty = size;
    deal.feeAsset = "USDC";
    const std::string type = trade.get("type").str();
    deal.liquidation = contains(type, "liquidation") || contains(type, "deleverage");
    deal.id = trade.get("trade_id").str();
    f.addTrade(m, market, std::move(deal));
}
