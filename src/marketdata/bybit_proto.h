// Market data of Bybit linear futures and spot: one public socket carries the
// full-depth book (its own snapshot, then deltas), the best bid and ask, and
// the public trades; no REST snapshot. Deltas must follow one another by
// "u"; a gap resyncs. A refused book depth steps down.
// One instance per market, owned by its feed; called under the feed mutex.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/markets.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

class BybitProto final : public Proto {
public:
    static constexpr int32_t futuresDepth = 1000;
    static constexpr int32_t spotDepth = 200;
    static constexpr int32_t smallestDepth = 50;
    static constexpr int32_t pingEveryMs = 20000;

    explicit BybitProto(bool spot);
    ~BybitProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    // False on a gap in the deltas' "u" or an unreadable level: the feed
    // resyncs and the next snapshot of the stream rebuilds the book.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const bool spot;
    const Exch market;            // BYS or BYF
    int32_t depth;                // lowered after a refusal, for the life of the instance
    int64_t lastUpdateId = -1;    // -1: no book snapshot since the connect (or since a gap)
    // The last best prices of orderbook.1, which runs ahead of the depth
    // stream: a depth frame that crosses them loses its crossed levels.
    double fastBid = NAN, fastAsk = NAN;

private:
    ProtoLog log_;
};
