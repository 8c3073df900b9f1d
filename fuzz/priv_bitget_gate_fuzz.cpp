// The private side of Bitget and Gate: the private streams into the
// socket-fed account state (and Gate's socket order cache), and the
// connectors' REST replies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/priv_sockets.h"
#include "marketdata/gate_priv.h"
#include "priv_fuzz.h"
#include "venues/bitget_live.h"
#include "venues/gate_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < privfuzz::headBytes) return 0;
    privfuzz::setUp();
    static const char* const codes[] = {"BGF", "BGS", "GTF", "GTS"};
    const int route = data[0] % 8;
    const Exch m = privfuzz::market(codes[route % 4]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + privfuzz::headBytes, size - privfuzz::headBytes);
    const bool gate = route % 4 >= 2, spot = route % 2 == 1;
    const SymbolInfo s = privfuzz::symbolOf(m);
    if (route < 4) {
        const PrivSock::Send send = [](const std::string&) {};
        if (gate) {
            GatePrivContext ctx;
            ctx.orders = std::make_shared<SockOrders>();
            ctx.orders->replace(s.symbol, {}, privfuzz::Rig::get().now.load(), 1);
            ctx.spot = spot;
            ctx.market = m;
            for (const std::string& frame : parts) {
                std::string note;
                gatePrivMessage(ctx, frame, send, note);
            }
        } else {
            const std::string subscribe = bitgetSubscribe(spot);
            for (const std::string& frame : parts) {
                std::string note;
                bitgetPrivHandler(m, subscribe, frame, send, note);
            }
        }
        return 0;
    }
    privfuzz::Rig::get().serve(parts);
    if (gate) {
        GateLive v("key", "secret");
        privfuzz::rest(v, s, data[1], data[2]);
    } else {
        BitgetLive v("key", "secret", "pass");
        privfuzz::rest(v, s, data[1], data[2]);
    }
    return 0;
}
