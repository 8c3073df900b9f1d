// Kraken spot market data (KRS) over the exchange's version-2 WebSocket: the
// "book" channel (a snapshot, then level changes) and the "trade" channel on
// one socket, so the market runs on the shared sockets. The book holds at most
// krakenDepth levels a side. Owned by the market's feed; called under the feed
// mutex.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

constexpr std::size_t krakenDepth = 1000;
constexpr int32_t krakenPingMs = 20000;

// The pair text of the market: base coin "/" quote coin ("BTC/USD").
std::string krakenPair(Market& m);
// {"method":METHOD,"params":{"channel":"book","symbol":["PAIR"],"depth":1000}}
std::string krakenSubText(const SymbolInfo& s, std::string_view method);
std::string krakenSubText(Market& m, std::string_view method);   // of m's pair, read under its mutex

// Milliseconds since 1970 of an ISO 8601 UTC time ("2023-09-25T07:49:37.708706Z");
// `fallbackMs` for a text that is too short or does not read.
int64_t krakenTimeMs(std::string_view text, int64_t fallbackMs);

class KrakenProto : public Proto {
public:
    std::vector<SockSpec> sockSpecs(Market& m) override;
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

private:
    void book(const J& msg, Market& m);
    void trades(const J& msg, Market& m);

    ProtoLog log_;
};
