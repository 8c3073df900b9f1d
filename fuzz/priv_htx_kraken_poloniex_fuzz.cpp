// The private side of Kraken and Poloniex (private streams into the
// socket-fed account state, connectors' REST replies) and HTX (REST replies;
// its account reaches the program over REST only).
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/priv_sockets.h"
#include "priv_fuzz.h"
#include "venues/htx_live.h"
#include "venues/kraken_live.h"
#include "venues/poloniex_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < privfuzz::headBytes) return 0;
    privfuzz::setUp();
    // Streams: KRS, PLS. Connectors: KRS, PLS, HXF, HXS.
    static const char* const codes[] = {"KRS", "PLS", "KRS", "PLS", "HXF", "HXS"};
    const int route = data[0] % 6;
    const Exch m = privfuzz::market(codes[route]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + privfuzz::headBytes, size - privfuzz::headBytes);
    if (route < 2) {
        const PrivSock::Send send = [](const std::string&) {};
        for (const std::string& frame : parts) {
            std::string note;
            if (route == 0)
                krakenPrivHandler(m, frame, send, note);
            else
                poloniexPrivHandler(m, frame, send, note);
        }
        return 0;
    }
    privfuzz::Rig::get().serve(parts);
    if (route == 2) {
        KrakenLive v("key", "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0");
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    } else if (route == 3) {
        PoloniexLive v("key", "secret");
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    } else {
        HtxLive v("key", "secret");
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    }
    return 0;
}
