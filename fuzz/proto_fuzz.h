// Shared driver of the protocol fuzz targets: the input is a run of frames cut
// at newlines, handed to one protocol on one market in order. A frame that
// starts with "S" is a REST snapshot body (the next byte, when "r", marks a
// re-seed), one that is just "R" a reconnect. After every step the book must
// hold no NaN price, no level of size zero or less, and never stay crossed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/market.h"
#include "marketdata/proto.h"

namespace fuzzproto {

template <class Side>
void checkSide(const Side& side) {
    for (const auto& [price, qty] : side) {
        if (!(price == price) || !(qty > 0)) __builtin_trap();
    }
}

inline void checkBook(Market& m) {
    std::lock_guard lk(m.mu);
    checkSide(m.bids);
    checkSide(m.asks);
    if (!m.bids.empty() && !m.asks.empty() && m.bids.begin()->first >= m.asks.begin()->first) __builtin_trap();
}

inline void run(Proto& p, Market& m, const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> replies;
    p.onOpen(0, m);
    while (!in.empty()) {
        const std::size_t nl = in.find('\n');
        const std::string_view frame = in.substr(0, nl);
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
        if (frame == "R") {
            p.onOpen(0, m);
        } else if (!frame.empty() && frame[0] == 'S') {
            const bool reseed = frame.size() > 1 && frame[1] == 'r';
            p.refreshing = reseed;
            (void)p.applySnapshot(std::string(frame.substr(reseed ? 2 : 1)), m);
            p.refreshing = false;
        } else {
            replies.clear();
            (void)p.onMessage(0, frame.data(), frame.size(), m, replies);
        }
        checkBook(m);
    }
}

}  // namespace fuzzproto
