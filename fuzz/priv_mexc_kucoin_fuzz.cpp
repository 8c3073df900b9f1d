// The private side of MEXC and KuCoin: MEXC's futures JSON pushes (with the
// connector's socket order cache) and spot protobuf pushes, KuCoin's private
// messages, into the socket-fed account state; and the connectors' REST
// replies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/priv_sockets.h"
#include "marketdata/sock_orders.h"
#include "priv_fuzz.h"
#include "venues/kucoin_live.h"
#include "venues/mexc_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < privfuzz::headBytes) return 0;
    privfuzz::setUp();
    static const char* const codes[] = {"MXF", "MXS", "KCF", "KCS"};
    const int route = data[0] % 8;
    const Exch m = privfuzz::market(codes[route % 4]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + privfuzz::headBytes, size - privfuzz::headBytes);
    const bool kucoin = route % 4 >= 2, spot = route % 2 == 1;
    const SymbolInfo s = privfuzz::symbolOf(m);
    if (route < 4) {
        if (kucoin) {
            for (const std::string& frame : parts) kucoinPrivHandler(m, frame);
        } else if (spot) {
            for (const std::string& frame : parts) mexcSpotPrivHandler(m, frame);
        } else {
            auto orders = std::make_shared<SockOrders>();
            orders->replace(s.symbol, {}, privfuzz::Rig::get().now.load(), 0.0001);
            for (const std::string& frame : parts) {
                std::string note;
                mexcFutPrivHandler(m, orders, frame, note);
            }
        }
        return 0;
    }
    privfuzz::Rig::get().serve(parts);
    if (kucoin) {
        KucoinLive v("key", "secret", "pass");
        privfuzz::rest(v, s, data[1], data[2]);
    } else {
        MexcLive v("key", "secret");
        privfuzz::rest(v, s, data[1], data[2]);
    }
    return 0;
}
