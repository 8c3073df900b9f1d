// Lighter frames, perpetual and spot: any run of them leaves a sound book
// and tape, and every reply is a channel text of the book channel.
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(20, "1", 1, data, size);
    protofuzz::run(21, "2048", 1, data, size);
    SymbolInfo info;
    info.market = 20;
    info.symbol = "1";
    Market m(info);
    auto p = makeProto(20);
    std::vector<std::string> replies;
    for (const std::string_view frame : protofuzz::chunks(data, size)) {
        replies.clear();
        if (!p->onMessage(0, frame.data(), frame.size(), m, replies)) std::abort();
        for (const auto& r : replies)
            if (r != R"({"type":"unsubscribe","channel":"order_book/1"})" &&
                r != R"({"type":"subscribe","channel":"order_book/1"})")
                std::abort();
    }
    return 0;
}
