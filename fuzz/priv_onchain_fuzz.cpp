// The private side of Hyperliquid and Lighter: the account streams into the
// socket-fed account state (and Lighter's client order index map), and the
// connectors' replies (Hyperliquid's info and exchange answers, Lighter's
// account, order and transaction replies).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/priv_sockets.h"
#include "priv_fuzz.h"
#include "venues/hyperliquid_live.h"
#include "venues/lighter_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    privfuzz::setUp();
    static const char* const codes[] = {"HLF", "HLS", "LTF", "LTS"};
    const int route = data[0] % 8;
    const Exch m = privfuzz::market(codes[route % 4]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + 2, size - 2);
    const bool lighter = route % 4 >= 2, spot = route % 2 == 1;
    if (route < 4) {
        if (lighter) {
            auto coi = std::make_shared<LighterLive::Coi>();
            for (const std::string& frame : parts) lighterPrivHandler(m, 5, coi, frame);
        } else {
            for (const std::string& frame : parts) hyperliquidPrivHandler(m, frame);
        }
        return 0;
    }
    privfuzz::Rig::get().serve(parts);
    if (lighter) {
        LighterLive v("apipriv", 5, 9);
        privfuzz::rest(v, spot ? privfuzz::symbol(m, "2048", "ETH", "USDC") : privfuzz::symbol(m, "1", "BTC", "USDC"),
                       data[1]);
    } else {
        static const std::string agent = "0x0123456789012345678901234567890123456789012345678901234567890123";
        HyperliquidLive v(agent, "0x00000000000000000000000000000000000000aa");
        privfuzz::rest(v, spot ? privfuzz::symbol(m, "@107", "HYPE", "USDC") : privfuzz::symbol(m, "BTC", "BTC", "USDC"),
                       data[1]);
    }
    return 0;
}
