// Bitget frames are hostile input: any run of them must leave a sound book.
#include "marketdata/bitget_proto.h"

#include <cstddef>
#include <cstdint>

#include "proto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool spot = data[0] & 1;
    Exch market = 0;
    parseMarket(spot ? "BGS" : "BGF", market);
    BitgetProto p(market);
    SymbolInfo s;
    s.market = p.market;
    s.symbol = spot ? "BTCUSDT" : "USDT-FUTURES:BTCUSDT";
    Market m(s);
    (void)p.sockSpecs(m);
    fuzzproto::run(p, m, data + 1, size - 1);
    return 0;
}
