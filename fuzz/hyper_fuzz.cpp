// Hyperliquid frames are hostile input: frames cut at newlines, the first byte
// of each naming the socket kind it came on ("0".."5"; "R" and a kind: that
// kind reconnected). The merged book must stay ordered, uncrossed and free of
// NaN, zero and infinite levels; the tape holds only finite trades; the frame
// scans of the socket groups never read past a frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/hyper_hub.h"
#include "marketdata/hyper_proto.h"
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HyperProto p(4);
    SymbolInfo info;
    info.market = 4;
    info.symbol = "BTC";
    Market m(info);
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> replies;
    while (!in.empty()) {
        const std::size_t nl = in.find('\n');
        const std::string frame(in.substr(0, nl));   // its own buffer: a read past it is caught
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
        if (frame.empty()) continue;
        if (frame[0] == 'R') {
            p.onOpen(frame.size() > 1 ? frame[1] - '0' : 0, m);
            continue;
        }
        const int kind = frame[0] - '0';
        const char* body = frame.data() + 1;
        const std::size_t len = frame.size() - 1;
        std::string_view coin;
        (void)hyperFrameCoin(body, len, coin);
        (void)hyperFrameTime(body, len, "l2Book");
        (void)hyperFrameTime(body, len, "trades");
        replies.clear();
        (void)p.onMessage(kind, body, len, m, replies);
        protofuzz::checkMarket(m);
    }
    return 0;
}
