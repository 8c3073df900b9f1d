// Kraken v2 frames are hostile input: any run of them leaves a sound book of
// at most 1000 levels a side and a tape of finite trades, and asks for no
// reply.
#include <cstdlib>

#include "marketdata/kraken_proto.h"
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(22, "XBTUSD", 1, data, size);
    SymbolInfo info;
    info.market = 22;
    info.symbol = "XBTUSD";
    info.base = "BTC";
    info.quote = "USD";
    Market m(info);
    KrakenProto p;
    std::vector<std::string> replies;
    for (std::string_view part : protofuzz::chunks(data, size)) {
        p.onMessage(0, part.data(), part.size(), m, replies);
        if (!replies.empty()) std::abort();
        std::lock_guard lk(m.mu);
        if (m.bids.size() > krakenDepth || m.asks.size() > krakenDepth) std::abort();
    }
    (void)krakenTimeMs(std::string_view(reinterpret_cast<const char*>(data), size), 0);
    return 0;
}
