#include "marketdata/gate_priv.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "core/day_log.h"
#include "net/clock.h"

namespace {

std::mutex parseMu;   // installed at start-up, read on the socket threads
GateAccountParse accountParse;

GateAccountParse parser() {
    std::lock_guard lock(parseMu);
    return accountParse;
}


void addField(std::string& desc, const J& item, const char* key, const char* label) {
    if (item.has(key)) desc += label + item.get(key).str();
}

}  // namespace

void setGateAccountParse(GateAccountParse parse) {
    std::lock_guard lock(parseMu);
    accountParse = std::move(parse);
}

GateAccountParse gateAccountParse() { return parser(); }

void gateBalanceLine(std::string& desc, const J& item) {
    desc += " | ";
    for (const char* key : {"currency_pair", "contract", "currency"}) {
        if (item.has(key)) {
            desc += item.get(key).str();
            break;
        }
    }
    addField(desc, item, "event", " ");
    addField(desc, item, "left", " left=");
    addField(desc, item, "filled_total", " filled=");
    addField(desc, item, "available", " avail=");
    if (item.has("size") && !item.has("left")) desc += " size=" + item.get("size").str();
}

void gateSpotOrderParse2(const GatePrivContext& ctx, const J& item) {
    if (!ctx.orders) return;
    const std::string symbol = item.get("currency_pair").str();
    const std::string id = item.get("id").str();
    SockOrders& o = *ctx.orders;
    // A symbol not read over REST yet is ignored by put: the cache is not used anyway.
    if (item.get("event").str() == "finish") {
        o.put(symbol, id, false, 0, 0);
        return;
    }
    // A damaged number leaves the order as it was (the account parser logs it).
    const std::optional<double> left = jChecked(item, "left");
    if (!left) return;
    if (!(*left > 0)) {
        o.put(symbol, id, false, 0, 0);
        return;
    }
    double price = 0;
    try {
        price = jOpt(item, "price", 0);   // a market order names none
    } catch (const BadNumber&) {
        return;
    }
    o.put(symbol, id, item.get("side").str() == "buy", price, *left);
}

void gateFutOrderParse2(const GatePrivContext& ctx, const J& item) {
    if (!ctx.orders) return;
    const std::string contract = item.get("contract").str();
    SockOrders& o = *ctx.orders;
    const std::optional<double> m = o.multiplier(contract);
    if (!m || !(*m > 0)) {
        // Contracts cannot become coins: the next order read goes to REST.
        o.drop(contract);
        return;
    }
    // A damaged number leaves the order as it was (the account parser logs it).
    const bool finished = item.get("status").str() == "finished";
    const std::optional<double> left = finished ? std::optional<double>(0) : jChecked(item, "left");
    const std::optional<double> size = jChecked(item, "size");
    if (!left || !size) return;
    double price = 0;
    try {
        price = jOpt(item, "price", 0);
    } catch (const BadNumber&) {
        return;
    }
    o.put(contract, item.get("id").str(), *size > 0, price, std::fabs(*left) * *m);
}

int gatePrivMessage(const GatePrivContext& ctx, std::string_view frame,
                    const std::function<void(const std::string&)>& /*send*/, std::string& desc) {
    const J msg = J::parse(frame);
    const std::string event = msg.get("event").str();
    if (event == "subscribe" && msg.has("error") && !msg.get("error").isNull()) {
        desc = "Gate: " + msg.get("error").get("message").str();
        return -1;
    }
    if (event != "update") return 0;
    if (const GateAccountParse parse = parser()) {
        try {
            parse(ctx.market, msg);
        } catch (const std::exception& e) {
            DayLog::write(std::string("Gate: событие счёта не разобрано — ") + e.what(), true);
        }
    }
    const std::string channel = msg.get("channel").str();
    const J& result = msg.get("result");
    std::vector<const J*> items;
    if (result.kind == J::arrKind) {
        for (const J& it : result.items) items.push_back(&it);
    } else if (result.kind == J::objKind) {
        items.push_back(&result);
    }
    desc = std::string("Gate ") + (ctx.spot ? "спот" : "фьючерсы") + ": событие " + channel;
    for (const J* it : items) gateBalanceLine(desc, *it);
    for (const J* it : items) {
        if (it->kind != J::objKind) continue;
        if (channel == "spot.orders") {
            gateSpotOrderParse2(ctx, *it);
        } else if (channel == "futures.orders") {
            gateFutOrderParse2(ctx, *it);
        } else if (channel == "spot.priceorders" || channel == "futures.autoorders") {
            std::string symbol = channel == "spot.priceorders" ? it->get("market").str()
                                                               : it->get("initial").get("contract").str();
            if (symbol.empty()) symbol = it->get("contract").str();
            if (ctx.orders) ctx.orders->drop(symbol);
        }
    }
    return 1;
}
