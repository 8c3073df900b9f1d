// Kraken spot market data (KRS) over the exchange's version-2 WebSocket: the
// "book" channel (a snapshot, then level changes) and the "trade" channel on
// one socket, so the market runs on the shared sockets. The book holds at most
// krakenDepth levels a side; each book message's checksum is checked against
// it. Owned by the market's feed; called under the feed mutex.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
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

// Kraken's book checksum: CRC32 (unsigned) of the 10 best asks, lowest first,
// then the 10 best bids, highest first; each level adds its price and then
// its quantity, each printed with the given decimals, the point removed and
// the leading zeros stripped.
uint32_t krakenChecksum(const std::map<double, double, std::greater<double>>& bids,
                        const std::map<double, double>& asks, int priceDecimals, int qtyDecimals);

class KrakenProto : public Proto {
public:
    std::vector<SockSpec> sockSpecs(Market& m) override;
    // False for a book message that does not read or whose checksum does not
    // match the book it leaves: the shared socket then subscribes the market
    // again and the exchange's next snapshot replaces the book.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

private:
    bool book(const J& msg, Market& m);
    void trades(const J& msg, Market& m);

    ProtoLog log_;
    bool toldNoPrecision_ = false;   // the feed log says once that checksums go unchecked
};
