// A connector's cache of a symbol's open orders: a REST read answers for
// sockOrdersFreshMs, while the private stream keeps the plain orders of a
// listed symbol current. Owned by its connector (shared with the stream's
// handlers); every operation takes `mu` for its whole run, and no other lock
// is taken under it. Symbols are the exchange's own symbol texts.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/uorder.h"

constexpr std::int64_t sockOrdersFreshMs = 15000;   // a REST read answers for this long

class SockOrders {
public:
    // One order the socket reported; ignored for a symbol not listed. A
    // quantity of 0 or less (or none) removes the id; stops are never changed.
    void put(const std::string& symbol, const std::string& id, bool buy, double price, double qty);
    // A fresh REST list whose read began at readMs: stop orders in list
    // order, the others by id; the symbol is listed from then on.
    void replace(const std::string& symbol, const std::vector<UOrder>& list, std::int64_t readMs, double multiplier);
    // The symbol's orders by id followed by its stops, while its REST read is
    // at most sockOrdersFreshMs old; false leaves `out` unchanged.
    bool recent(const std::string& symbol, std::int64_t nowMs, std::vector<UOrder>& out);
    // The symbol is no longer listed (every symbol for an empty text): the
    // next read goes to REST.
    void drop(const std::string& symbol);
    // Contract size recorded with the symbol's last REST list; none before.
    std::optional<double> multiplier(const std::string& symbol);

    // Under mu; tests read and set them directly.
    std::mutex mu;
    std::map<std::string, std::map<std::string, UOrder>> orders;   // symbol -> order id -> plain order
    std::map<std::string, std::vector<UOrder>> stops;              // the last REST list's stop orders
    std::map<std::string, std::int64_t> listedAt;                  // symbol -> start of its last REST read
    std::map<std::string, double> multipliers;                     // futures contract -> base units per contract
};
