// OKX frames are hostile input: any run of them must leave a sound book, for
// spot and for contracts with a multiplier.
#include "marketdata/okx_proto.h"

#include <cstddef>
#include <cstdint>

#include "proto_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool spot = data[0] & 1;
    Exch market = 0;
    parseMarket(spot ? "OKS" : "OKF", market);
    OkxProto p(market);
    SymbolInfo s;
    s.market = p.market;
    s.symbol = spot ? "BTC-USDT" : "BTC-USDT-SWAP";
    s.multiplier = spot ? 1 : 0.01;
    Market m(s);
    fuzzproto::run(p, m, data + 1, size - 1);
    return 0;
}
