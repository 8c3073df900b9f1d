// BingX frames, plain or gzip, futures and spot: any run of them leaves a
// sound book, and the only answers are "Pong" and the depth stream's
// unsubscribe and subscribe texts.
#include <cstdlib>

#include "marketdata/bingx_proto.h"
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(14, "BTC-USDT", 1, data, size);
    protofuzz::run(15, "BTC-USDT", 1, data, size);
    for (int market : {14, 15}) {
        SymbolInfo info;
        info.market = market;
        info.symbol = "BTC-USDT";
        Market m(info);
        auto p = makeProto(market);
        p->onOpen(0, m);
        const std::string unsub = bingxSubText(m, "unsub"), sub = bingxSubText(m, "sub");
        std::vector<std::string> replies;
        for (std::string_view part : protofuzz::chunks(data, size)) {
            replies.clear();
            p->onMessage(0, part.data(), part.size(), m, replies);
            if (replies.size() == 1 && replies[0] == "Pong") continue;
            if (replies.empty() || (replies.size() == 2 && replies[0] == unsub && replies[1] == sub)) continue;
            std::abort();
        }
    }
    return 0;
}
