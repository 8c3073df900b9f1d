#include "venues/venue.h"

#include "net/clock.h"
#include "venues/exchange_keys.h"

std::string Venue::balanceNote(const SymbolInfo&) { return {}; }
std::int64_t Venue::ordersReadAt(const SymbolInfo&) { return 0; }
std::int64_t Venue::balanceReadAt(const SymbolInfo&) { return 0; }
bool Venue::hasClientIds() { return false; }
std::string Venue::newClientId() { return {}; }
bool Venue::canAmend() { return false; }

void Venue::amend(const SymbolInfo&, const std::string&, const std::string&, bool, double, double, bool) {
    throw LiveError("биржа не меняет заявку");
}

void Venue::amendBatch(const SymbolInfo& s, const std::vector<BatchAmend>& items, std::vector<std::string>& ids,
                       std::vector<std::string>& errors) {
    ids.assign(items.size(), {});
    errors.assign(items.size(), {});
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchAmend& a = items[i];
        try {
            amend(s, a.orderId, a.clientId, a.buy, a.price, a.qty, a.reduceOnly);
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    }
}

void Venue::cancelByClientId(const SymbolInfo&, const std::string&) {
    throw LiveError("биржа не снимает по своему номеру");
}

void Venue::placeBatch(const SymbolInfo& s, const std::vector<BatchOrder>& items, std::vector<std::string>& ids,
                       std::vector<std::string>& errors) {
    ids.assign(items.size(), {});
    errors.assign(items.size(), {});
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchOrder& b = items[i];
        lastOrderId.clear();
        nextClientId = b.clientId;
        try {
            limit(s, b.buy, b.price, b.qty, b.reduceOnly);
            ids[i] = lastOrderId;
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
        nextClientId.clear();
    }
}

bool Venue::stop(const SymbolInfo&, bool, double, double, bool, double) { return false; }

PositionStop Venue::placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice) {
    const bool spot = s.market >= 0 && s.market < marketCount && marketTable[s.market].spot;
    return {stop(s, buy, trigger, qty, !spot, refPrice), false};
}

bool saysNoOrders(std::string_view error) {
    std::string low(error);
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* text : {"no order", "not exist", "unknown order"})
        if (low.find(text) != std::string::npos) return true;
    return false;
}

OrdersRead Venue::readOpenOrders(const SymbolInfo& s) { return {openOrders(s), false, {}}; }

void Venue::cancelAll(const SymbolInfo& s) {
    for (const UOrder& o : openOrders(s)) cancel(s, o);
}

void Venue::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    for (const UOrder& o : list) cancel(s, o);
}

void Venue::setLeverage(const SymbolInfo&, int) {}
int Venue::leverage(const SymbolInfo&) { return 0; }
int Venue::maxLeverage(const SymbolInfo&) { return 0; }
double Venue::priceLimit(const SymbolInfo&, bool, double) { return NAN; }
bool Venue::marketIsCapped() { return false; }
std::vector<PosRow> Venue::positions(Exch) { return {}; }

std::vector<OpenOrderRow> Venue::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    std::vector<OpenOrderRow> out;
    for (const SymbolInfo& s : instruments) {
        if (s.market != market) continue;
        for (const UOrder& o : openOrders(s)) {
            OpenOrderRow r;
            r.symbol = s.symbol;
            r.order.id = o.id;
            r.order.buy = o.buy;
            r.order.price = o.price;
            r.order.qty = o.qty;
            r.order.stop = o.stop;
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<CoinBal> Venue::coinBalances(Exch) { return {}; }
bool Venue::unifiedWallet() { return false; }
bool Venue::equityIncludesCoins() { return false; }
