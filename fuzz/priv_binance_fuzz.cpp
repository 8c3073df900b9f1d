// The private side of Binance, Aster and BingX: the user-data streams
// (BingX's gzip frames included) into the socket-fed account state, and the
// connectors' REST replies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/priv_sockets.h"
#include "priv_fuzz.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < privfuzz::headBytes) return 0;
    privfuzz::setUp();
    static const char* const codes[] = {"BNF", "BNS", "ASF", "ASS", "BXF", "BXS"};
    const int route = data[0] % 12;
    const Exch m = privfuzz::market(codes[route % 6]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + privfuzz::headBytes, size - privfuzz::headBytes);
    const bool bingx = route % 6 >= 4, spot = route % 2 == 1;
    if (route < 6) {
        const PrivSock::Send send = [](const std::string&) {};
        for (const std::string& frame : parts) {
            std::string note;
            if (bingx && spot)
                privPingFilter(m, frame, send);
            else if (bingx)
                bingxFutPrivHandler(m, frame, send);
            else if (spot && route == 1)
                binanceSpotHandler(m, frame, note);
            else
                binanceListenKeyHandler(m, frame, note);
        }
        return 0;
    }
    privfuzz::Rig::get().serve(parts);
    const SymbolInfo s = privfuzz::symbolOf(m);
    if (bingx) {
        BingxLive v("key", "secret");
        privfuzz::rest(v, s, data[1], data[2]);
    } else {
        BinanceLive v("key", "secret", route % 6 >= 2);
        privfuzz::rest(v, s, data[1], data[2]);
    }
    return 0;
}
