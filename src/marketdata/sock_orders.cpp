#include "marketdata/sock_orders.h"

void SockOrders::put(const std::string& symbol, const std::string& id, bool buy, double price, double qty) {
    if (!(qty > 0)) {
        auto it = orders.find(symbol);
        if (it != orders.end()) it->second.erase(id);
        return;
    }
    orders[symbol][id] = SockOrder{buy, price, qty};
}

void SockOrders::dropMark(const std::string& symbol) {
    if (symbol.empty()) {
        fresh.clear();
    } else {
        fresh.erase(symbol);
    }
}
