#include "accounts/fast_model.h"

#include <algorithm>
#include <chrono>

FastModel::FastModel() {
    for (auto& d : inDoubt) d.store(false);
}

FastModel& fastModel() {
    static FastModel model;
    return model;
}

std::int64_t FastModel::now() const {
    if (clock) return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

static bool validMarket(Exch m) { return m >= 0 && m < marketCount; }

bool FastModel::usableLocked(Exch m) const {
    if (!validMarket(m)) return false;
    const Slot& s = slots[m];
    return !s.disabled && s.streamUp && s.firstData && !inDoubt[m].load();
}

bool FastModel::usable(Exch m) {
    std::lock_guard<std::mutex> lock(mu);
    return usableLocked(m);
}

bool FastModel::hasRecent(Exch m, const std::string& symbol, std::vector<UOrder>& out) {
    std::lock_guard<std::mutex> lock(mu);
    if (!usableLocked(m)) return false;
    Slot& s = slots[m];
    if (!s.symbolsSeen.count(symbol)) return false;
    const std::int64_t t = now();
    auto e = s.expected.find(symbol);
    if (e != s.expected.end()) {
        for (const auto& [id, sent] : e->second) {
            const std::int64_t age = t - sent;
            if (age >= 1500 && age <= 29999) return false;
        }
    }
    auto o = s.orders.find(symbol);
    out = o == s.orders.end() ? std::vector<UOrder>{} : o->second;
    return true;
}

bool FastModel::position(Exch m, bool spot, const std::string& symbol, const std::string& base, VenuePos& out) {
    std::lock_guard<std::mutex> lock(mu);
    if (!usableLocked(m) || !slots[m].posData) return false;
    const Slot& s = slots[m];
    if (spot) {
        auto b = s.balances.find(base);
        out = VenuePos{};
        out.qty = b == s.balances.end() ? 0 : std::max(0.0, b->second);
        return true;
    }
    auto p = s.positions.find(symbol);
    out = p == s.positions.end() ? VenuePos{} : p->second;
    return true;
}

void FastModel::reconcile(Exch m, const std::string& symbol, const std::vector<UOrder>& rest, std::int64_t readMs) {
    if (!validMarket(m)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(mu);
        Slot& s = slots[m];
        std::vector<UOrder>& mine = s.orders[symbol];
        auto has = [](const std::vector<UOrder>& list, const std::string& id) {
            return std::any_of(list.begin(), list.end(), [&](const UOrder& o) { return o.id == id; });
        };
        for (const UOrder& o : mine)
            if (!has(rest, o.id)) lines.push_back(symbol + ": сокет держал заявку " + o.id + ", REST её не видит");
        for (const UOrder& o : rest)
            if (!has(mine, o.id)) lines.push_back(symbol + ": REST видит заявку " + o.id + ", сокет о ней не сообщал");
        mine = rest;
        s.symbolsSeen[symbol] = std::max(s.symbolsSeen[symbol], readMs);
    }
    if (onLog)
        for (const std::string& l : lines) onLog(l);
}

void FastModel::reset(Exch m) {
    if (!validMarket(m)) return;
    std::lock_guard<std::mutex> lock(mu);
    Slot& s = slots[m];
    const bool disabled = s.disabled, up = s.streamUp;
    s = Slot{};
    s.disabled = disabled;
    s.streamUp = up;
}

void FastModel::setOrder(Exch m, const std::string& symbol, const std::string& orderId, bool buy, double price,
                         double remainingQty) {
    if (!validMarket(m)) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<UOrder>& list = slots[m].orders[symbol];
        auto it = std::find_if(list.begin(), list.end(), [&](const UOrder& o) { return o.id == orderId; });
        if (!(remainingQty > 0)) {
            if (it != list.end()) list.erase(it);
        } else {
            if (it == list.end()) it = list.insert(list.end(), UOrder{});
            it->id = orderId;
            it->buy = buy;
            it->price = price;
            it->qty = remainingQty;
        }
        auto e = slots[m].expected.find(symbol);
        if (e != slots[m].expected.end()) e->second.erase(orderId);
    }
    touched(m, symbol);
}

void FastModel::expectOrder(Exch m, const std::string& symbol, const std::string& orderId) {
    if (!validMarket(m) || orderId.empty()) return;
    std::lock_guard<std::mutex> lock(mu);
    Slot& s = slots[m];
    const auto& list = s.orders[symbol];
    if (std::any_of(list.begin(), list.end(), [&](const UOrder& o) { return o.id == orderId; })) return;
    const std::int64_t t = now();
    for (auto& [sym, ids] : s.expected)
        for (auto it = ids.begin(); it != ids.end();) it = t - it->second > 60000 ? ids.erase(it) : std::next(it);
    s.expected[symbol][orderId] = t;
}

std::vector<FastFill> FastModel::fillsOf(Exch m, const std::string& symbol, std::int64_t sinceMs) {
    std::vector<FastFill> out;
    if (!validMarket(m)) return out;
    std::lock_guard<std::mutex> lock(mu);
    auto f = slots[m].fills.find(symbol);
    if (f == slots[m].fills.end()) return out;
    for (const FastFill& x : f->second)
        if (x.ms >= sinceMs) out.push_back(x);
    return out;
}

void FastModel::setListener(const void* owner, std::function<void(Exch, const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(listenerMu);
    listenerOwner = owner;
    listener = std::move(fn);
}

void FastModel::clearListener(const void* owner) {
    std::lock_guard<std::mutex> lock(listenerMu);
    if (listenerOwner != owner) return;
    listenerOwner = nullptr;
    listener = nullptr;
}

void FastModel::touched(Exch m, const std::string& symbol) {
    std::lock_guard<std::mutex> lock(listenerMu);
    if (listener) listener(m, symbol);
}
