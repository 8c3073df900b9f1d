// Bybit frames are hostile input: any run of them must leave a sound book and
// a book depth the exchange offers.
#include "marketdata/bybit_proto.h"

#include <cstddef>
#include <cstdint>

#include "proto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool spot = data[0] & 1;
    BybitProto p(spot);
    SymbolInfo s;
    s.market = p.market;
    s.symbol = "BTCUSDT";
    Market m(s);
    fuzzproto::run(p, m, data + 1, size - 1);
    if (p.depth != 1000 && p.depth != 200 && p.depth != 50) __builtin_trap();
    return 0;
}
