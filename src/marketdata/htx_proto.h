// HTX market data for linear swaps (HXF) and spot (HXS): every depth message
// carries the whole published book, spot also the 20 best levels in between;
// frames come gzip-compressed and the exchange pings the client. Owned by the
// market's feed; called under the feed mutex.
#pragma once
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// {"sub":TOPIC,"id":ID}
std::string htxSubText(std::string_view topic, std::string_view id);

class HtxProto : public Proto {
public:
    HtxProto(int market, bool spot);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const bool spot;

private:
    int market_;
    // Best prices of the last 20-level update, which runs ahead of the full
    // book: a full book that crosses them loses its crossed levels.
    double fastBid_ = NAN, fastAsk_ = NAN;
    ProtoLog log_;
};
