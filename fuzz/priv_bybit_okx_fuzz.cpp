// The private side of Bybit and OKX: the private streams into the
// socket-fed account state, and the connectors' REST replies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/priv_sockets.h"
#include "priv_fuzz.h"
#include "venues/bybit_live.h"
#include "venues/okx_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < privfuzz::headBytes) return 0;
    privfuzz::setUp();
    static const char* const codes[] = {"BYF", "BYS", "OKF", "OKS"};
    const int route = data[0] % 8;
    const Exch m = privfuzz::market(codes[route % 4]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + privfuzz::headBytes, size - privfuzz::headBytes);
    const bool okx = route % 4 >= 2;
    if (route < 4) {
        const PrivSock::Send send = [](const std::string&) {};
        for (const std::string& frame : parts) {
            std::string note;
            if (okx)
                okxPrivHandler(m, frame, send, note);
            else
                bybitPrivHandler(m, frame, send, note);
        }
        return 0;
    }
    privfuzz::Rig::get().serve(parts);
    if (okx) {
        OkxLive v("key", "secret", "pass");
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    } else {
        BybitLive v("key", "secret");
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    }
    return 0;
}
