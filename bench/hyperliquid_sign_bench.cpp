// Times a Hyperliquid order action as the connector signs it (the wire with
// its price and size texts, the order action, its MessagePack bytes and
// connection id, the EIP-712 digest, the signature and the compact body text)
// against the bare ecdsaSign of the same digest in the same run.
// Target: at most 10 % on top of the bare signature.
#include <cstdio>
#include <string>

#include "core/format.h"
#include "core/markets.h"
#include "net/hash.h"
#include "net/secp256k1.h"
#include "paired_timing.h"
#include "venues/hyperliquid_live.h"
#include "venues/hyperliquid_sign.h"

namespace {

volatile std::size_t sink;

J orderAction(const SymbolInfo& s, double price, double qty) {
    J wire = J::object({});
    wire.set("a", J(4));
    wire.set("b", J(true));
    wire.set("p", J(hlPxText(s, price)));
    wire.set("s", J(HyperliquidLive::sizeText(s, qty)));
    wire.set("r", J(false));
    wire.set("t", HyperliquidLive::defaultTif());
    J action = J::object({});
    action.set("type", J("order"));
    action.set("orders", J::array({std::move(wire)}));
    action.set("grouping", J("na"));
    return action;
}

}  // namespace

int main() {
    const Bytes key = hexBytes("0x0123456789012345678901234567890123456789012345678901234567890123");
    SymbolInfo eth;
    parseMarket("HLF", eth.market);
    eth.symbol = "ETH";
    eth.step = 0.0001;
    const std::int64_t nonce = 1677777606040;
    const Bytes digest = hlL1SignHash(hlConnectionId(orderAction(eth, 1670.1, 0.0147), nonce), true);
    const Paired t = timePaired([&](int) { sink = ecdsaSign(digest, key).r.size(); },
                                [&](int) {
                                    const J body = HyperliquidLive::signedBody(orderAction(eth, 1670.1, 0.0147), nonce, key);
                                    sink = body.dump().size();
                                },
                                300);
    std::printf("bare ecdsaSign of the digest              %8.0f ns\n", t.base);
    std::printf("order action from its wire to the body    %8.0f ns  ratio %5.3f  (target <= 1.10: %s)\n", t.work,
                t.ratio, t.ratio <= 1.10 ? "met" : "MISSED");
    return 0;
}
