// Market data of Binance and Aster, futures and spot (one public interface,
// four markets): combined depth and trade streams, the book seeded from a REST
// depth snapshot and kept in order by the stream's update ids.
// One instance per market, owned by its feed; called on the feed's threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/markets.h"
#include "marketdata/diff_proto.h"
#include "marketdata/proto_log.h"
#include "marketdata/stream_lag.h"


// What differs between the four markets beyond their hosts.
struct BinanceWire {
    const char* restPrefix;     // before "/depth"
    int32_t fullLimit;          // levels of the full snapshot
    int32_t quickLimit;         // levels of the quick one; 0: none
    const char* depthStream;    // after the lower-case symbol
    const char* tradeStream;
    int32_t mode;               // DiffProto continuity mode
    int32_t refreshMs;          // periodic re-seed; 0: none
    bool waitsForStream;        // the snapshot waits for a buffered update
};
// The row of BNF, BNS, ASF or ASS; null for any other market.
const BinanceWire* binanceWire(Exch market);

class BinanceProto final : public DiffProto {
public:
    explicit BinanceProto(Exch market);   // one of the four markets
    ~BinanceProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    SnapReq snapshotUrl(Market& m) override;
    bool applySnapshot(const std::string& body, Market& m) override;
    SnapReq quickUrl(Market& m) override;
    bool streamReady() override;
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const Exch market;

private:
    SnapReq depthReq(Market& m, int32_t limit) const;

    const BinanceWire& wire_;
    ProtoLog log_;
};
