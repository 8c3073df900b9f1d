// Binance and Aster frames and depth snapshots are hostile input: any run of
// them must leave a sound book, whatever the update ids claim.
#include "marketdata/binance_proto.h"

#include <cstddef>
#include <cstdint>

#include "proto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const codes[] = {"BNF", "BNS", "ASF", "ASS"};
    Exch market = 0;
    parseMarket(codes[data[0] % 4], market);
    BinanceProto p(market);
    SymbolInfo s;
    s.market = market;
    s.symbol = "BTCUSDT";
    Market m(s);
    fuzzproto::run(p, m, data + 1, size - 1);
    return 0;
}
