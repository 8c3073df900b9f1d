// BingX market data for perpetual futures (BXF) and spot (BXS): a depth stream
// that opens with the whole book ("all") and goes on with numbered changes, the
// trades, and on futures a 20-level picture every 100 ms and the best bid and
// ask that sharpen the top. Every frame comes gzip-compressed; the exchange's
// "Ping" is answered with "Pong". Owned by the market's feed; called under the
// feed mutex.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// {"id":"d","reqType":TYPE,"dataType":"SYM@incrDepth"}; TYPE "sub" or "unsub".
std::string bingxSubText(const SymbolInfo& s, std::string_view reqType);
std::string bingxSubText(Market& m, std::string_view reqType);   // of m's symbol, read under its mutex

// The (price, quantity) pairs of a book side in order, from raw level text
// (book mode), an object of price texts to quantities, or an array of
// [price, quantity, ...] arrays. A price that does not read is NaN; so is a
// quantity that is neither a number, a numeric text nor a boolean (1 or 0).
LevelScan bingxLevels(const J& side, const std::function<void(double price, double qty)>& f);

class BingxProto : public Proto {
public:
    explicit BingxProto(int market);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const bool futures;

private:
    void depth(const J& data, Market& m, std::vector<std::string>& replies);
    void top20(const J& data, Market& m, std::vector<std::string>& replies);
    void ticker(const J& data, Market& m);
    void trades(const J& data, Market& m);

    int market_;
    int64_t lastId_ = -1;      // of the last applied depth message; -1 until a whole book
    double bidEdge_;           // lowest bid of the last 20-level picture; NaN when none
    double askEdge_;           // highest ask of it
    int64_t lastTickerId_ = 0;
    // Best prices of the ticker or the picture, which run ahead of the depth
    // stream: a frame that crosses them loses its own crossed levels.
    double fastBid_ = NAN, fastAsk_ = NAN;
    ProtoLog log_;
};
