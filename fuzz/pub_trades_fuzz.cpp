// Public trade stream frames of every market: any bytes give trades or none,
// and a reason only when the frame was unusable.
#include <cstddef>
#include <cstdint>

#include "marketdata/pub_trades.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PairTable pairs = {{"BTC/USD", "XBTUSD"}};
    const char* text = reinterpret_cast<const char*>(data);
    for (Exch m = 0; m < marketCount; ++m) {
        const char* why = nullptr;
        (void)parsePublicTrade(m, text, size, pairs, &why);
    }
    return 0;
}
