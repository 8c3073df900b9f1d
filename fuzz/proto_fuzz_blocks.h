// Shared body of the protocol fuzz targets that take blocks: the input is a
// snapshot body and stream frames separated by a blank line; whatever they hold, the book must
// stay ordered, uncrossed and free of NaN, zero and infinite levels, and the
// tape must hold only trades with a finite price and quantity.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/market.h"
#include "marketdata/proto.h"

namespace protofuzz {

inline std::vector<std::string_view> chunks(const uint8_t* data, std::size_t size) {
    std::vector<std::string_view> out;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const auto cut = all.find("\n\n");
        out.push_back(all.substr(0, cut));
        if (cut == std::string_view::npos) break;
        all.remove_prefix(cut + 2);
    }
    return out;
}

inline void checkMarket(Market& m) {
    std::lock_guard lk(m.mu);
    for (const auto& [p, q] : m.bids)
        if (!std::isfinite(p) || !std::isfinite(q) || !(q > 0)) std::abort();
    for (const auto& [p, q] : m.asks)
        if (!std::isfinite(p) || !std::isfinite(q) || !(q > 0)) std::abort();
    if (!m.bids.empty() && !m.asks.empty() && m.bids.begin()->first >= m.asks.begin()->first) std::abort();
    for (const Trade& t : m.tape)
        if (!std::isfinite(t.price) || !std::isfinite(t.qty)) std::abort();
}

// Snapshot first (also as a refresh), then every frame, each followed by the
// check; `beforeFrames` may prepare the protocol (KuCoin's token).
inline int run(int market, const char* symbol, double mult, const uint8_t* data, std::size_t size,
               const std::function<void(Proto&, std::string_view)>& beforeFrames = {}) {
    std::unique_ptr<Proto> p = makeProto(market);
    if (!p) std::abort();
    SymbolInfo info;
    info.market = market;
    info.symbol = symbol;
    info.multiplier = mult;
    Market m(info);
    const auto parts = chunks(data, size);
    p->onOpen(0, m);
    if (beforeFrames) beforeFrames(*p, parts[0]);
    p->applySnapshot(std::string(parts[0]), m);
    checkMarket(m);
    std::vector<std::string> replies;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!p->onMessage(0, parts[i].data(), parts[i].size(), m, replies)) p->onOpen(0, m);
        checkMarket(m);
        if (i % 7 == 0) {
            p->refreshing = true;
            p->applySnapshot(std::string(parts[0]), m);
            p->refreshing = false;
            checkMarket(m);
        }
    }
    return 0;
}

}  // namespace protofuzz
