// KuCoin token replies, REST books and stream frames, futures and spot. The
// first part of the input is also the token reply: the socket's host and path
// built from it must stay within what the reply held.
#include "marketdata/kucoin_proto.h"
#include "proto_fuzz_blocks.h"

namespace {

void prepare(Proto& p, std::string_view reply) {
    kucoinForgetTokens();
    SockSpec s;
    const ProtoPost post = [&](const std::string&, const std::string&, const std::string&) { return std::string(reply); };
    if (p.prepare(0, s, {}, post)) {
        if (s.path.empty() || s.path[0] != '/' || s.path.find("?token=") == std::string::npos) std::abort();
        if (s.pingMs <= 0) std::abort();
        if (s.host.size() > reply.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(16, "XBTUSDTM", 0.001, data, size, prepare);
    protofuzz::run(17, "BTC-USDT", 1, data, size, prepare);
    return 0;
}
