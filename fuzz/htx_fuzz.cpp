// HTX frames, plain or gzip, futures and spot; a ping's answer is always a
// pong text.
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(23, "BTC-USDT", 0.001, data, size);
    protofuzz::run(24, "btcusdt", 1, data, size);
    std::vector<std::string> replies;
    SymbolInfo info;
    info.market = 24;
    Market m(info);
    auto p = makeProto(24);
    p->onMessage(0, reinterpret_cast<const char*>(data), size, m, replies);
    for (const auto& r : replies)
        if (r.rfind("{\"pong\":", 0) != 0 || r.back() != '}') std::abort();
    return 0;
}
