// Market data of Bitget futures and spot: the "books" channel streams a full
// snapshot and then updates chained by sequence numbers; a break is healed by
// subscribing the book again, which brings a fresh snapshot. The "trade"
// channel on the same socket feeds the tape. No REST snapshot.
// One instance per market, owned by its feed; called under the feed mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// Instrument type and id of a catalogue symbol: futures symbols are written
// "USDT-FUTURES:BTCUSDT"; a symbol without ":" is a spot one.
struct BitgetInst {
    std::string type;
    std::string id;
};
BitgetInst bitgetInst(std::string_view symbol);

class BitgetProto final : public Proto {
public:
    static constexpr int32_t pingEveryMs = 25000;
    // A book asked for (subscribed, or the pair after a gap) and not come
    // yet is asked for again after this long, not at every update: the
    // exchange counts subscriptions per hour.
    static constexpr int64_t bookAskAgainMs = 5000;
    static constexpr int64_t notAsked = INT64_MIN;

    explicit BitgetProto(Exch market);   // BGF or BGS
    ~BitgetProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    // Always true: a gap or a level that does not read asks for the book
    // again through `replies`.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const Exch market;
    int64_t lastSeq = -1;      // "seq" of the last book message applied; -1: no book held
    std::string bookArg;       // {"instType":..,"channel":"books","instId":..}, set by sockSpecs
    int64_t askedAtMs = notAsked;   // feed clock of the last request of a snapshot still to come

private:
    ProtoLog log_;
};
