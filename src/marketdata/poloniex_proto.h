// Market data of Poloniex spot (PLS): the "book_lv2" channel streams a
// snapshot and then updates chained by ids, the "trades" channel the tape.
// The stream covers only the prices near the top; a REST book read every
// 3000 ms fills in the deeper levels. The protocol keeps the edges of the
// range the stream has touched since its last snapshot (its lowest bid and
// highest ask), so REST levels never replace a price the stream owns.
// Owned by the market's feed; called under the feed mutex.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

class PoloniexProto final : public Proto {
public:
    static constexpr int32_t pingEveryMs = 20000;
    static constexpr int32_t restEveryMs = 3000;
    static constexpr int restDepth = 150;

    PoloniexProto();
    ~PoloniexProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    // Merges a REST book beyond the edges; always true.
    bool applySnapshot(const std::string& body, Market& m) override;
    int32_t refreshMs() override;
    SnapReq refreshUrl(Market& m) override;
    // False when an update does not continue the chain, or a book message
    // carries no id to chain the next one to.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    int64_t lastId = -1;      // "id" of the last applied book message; -1: no snapshot held
    double bidEdge = NAN;     // lowest bid the stream set or removed since its snapshot
    double askEdge = NAN;     // highest ask the stream set or removed since its snapshot

private:
    ProtoLog log_;
};
