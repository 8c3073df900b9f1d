// The private side of Hyperliquid and Lighter: the account streams into the
// socket-fed account state (and Lighter's client order index map), and the
// connectors' replies (Hyperliquid's info and exchange answers, Lighter's
// account, order and transaction replies).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "accounts/priv_sockets.h"
#include "priv_fuzz.h"
#include "venues/hyperliquid_live.h"
#include "venues/lighter_live.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < privfuzz::headBytes) return 0;
    privfuzz::setUp();
    static const char* const codes[] = {"HLF", "HLS", "LTF", "LTS"};
    const int route = data[0] % 8;
    const Exch m = privfuzz::market(codes[route % 4]);
    privfuzz::freshState(m);
    const auto parts = privfuzz::parts(data + privfuzz::headBytes, size - privfuzz::headBytes);
    const bool lighter = route % 4 >= 2;
    if (route < 4) {
        if (lighter) {
            auto coi = std::make_shared<LighterLive::Coi>();
            for (const std::string& frame : parts) lighterPrivHandler(m, 5, coi, frame);
        } else {
            for (const std::string& frame : parts) hyperliquidPrivHandler(m, frame);
        }
        return 0;
    }
    // Bit 3 of the route byte clear: the instrument lists and the nonce are
    // answered as the exchange would, so that the input's replies reach the
    // order and account readers; set: every reply is the input's.
    privfuzz::Rig::Canned canned;
    if ((data[0] & 8) == 0)
        canned = [](const std::string& url, const std::string& body) -> std::optional<std::string> {
            if (url.find("/nextNonce") != std::string::npos) return R"({"code":200,"account_index":5,"nonce":40})";
            if (body.find(R"("type":"meta")") != std::string::npos)
                return R"({"universe":[{"name":"ETH","szDecimals":4,"maxLeverage":25},)"
                       R"({"name":"BTC","szDecimals":5,"maxLeverage":40}]})";
            if (body.find(R"("type":"perpDexs")") != std::string::npos) return "[null]";
            if (body.find(R"("type":"spotMeta")") != std::string::npos)
                return R"({"tokens":[{"name":"USDC","index":0,"szDecimals":8},{"name":"HYPE","index":150,"szDecimals":2}],)"
                       R"("universe":[{"name":"@107","index":107,"tokens":[150,0]}]})";
            return std::nullopt;
        };
    privfuzz::Rig::get().serve(parts, std::move(canned));
    if (lighter) {
        LighterLive v("apipriv", 5, 9);
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    } else {
        static const std::string agent = "0x0123456789012345678901234567890123456789012345678901234567890123";
        HyperliquidLive v(agent, "0x00000000000000000000000000000000000000aa");
        privfuzz::rest(v, privfuzz::symbolOf(m), data[1], data[2]);
    }
    return 0;
}
