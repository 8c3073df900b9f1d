// The open orders of one exchange connection as its private socket reports
// them, per symbol, trusted only while a full REST read of that symbol is
// recent. Shared by the connection (which owns it), its private-stream
// handlers and the order reads; everything under `mu`.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

constexpr int64_t sockOrdersFreshMs = 15000;   // a REST read answers for this long

struct SockOrder {
    bool buy = false;
    double price = 0;
    double qty = 0;   // remaining, base units
};

struct SockOrders {
    std::mutex mu;
    std::map<std::string, std::map<std::string, SockOrder>> orders;   // symbol -> order id -> order
    std::map<std::string, int64_t> fresh;   // symbol -> ms of its last full REST read
    std::map<std::string, double> mult;     // futures contract -> base units per contract

    // `mu` held: adds or replaces the order; a quantity of 0 or less (or
    // none) removes it.
    void put(const std::string& symbol, const std::string& id, bool buy, double price, double qty);
    // `mu` held: the symbol's cache is no longer trusted (every symbol's for
    // an empty text), so the next read goes to REST.
    void dropMark(const std::string& symbol);
};
