// Times a Hyperliquid order action as the connector signs it (the wire with
// its price and size texts, the order action, its MessagePack bytes and
// connection id, the EIP-712 digest, the signature and the compact body text)
// and our bare ecdsaSign of the same digest, each against libsecp256k1
// signing that digest (RFC 6979 nonce, low S, recovery id) in the same run.
// Both signatures are deterministic: r, s and v are checked byte for byte
// first. Targets: our ECDSA at most 2x libsecp256k1, the whole order action
// at most 10 % on top of our bare signature.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstdio>
#include <cstring>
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

// The reference: the compact r || s and the recovery id of the digest.
struct RefSig {
    unsigned char rs[64];
    int recId = -1;
};

RefSig refSign(const secp256k1_context* ctx, const Bytes& digest, const Bytes& key) {
    RefSig out;
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(), nullptr, nullptr)) return out;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.rs, &out.recId, &sig);
    return out;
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
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);

    const RefSig ref = refSign(ctx, digest, key);
    const EcdsaSig ours = ecdsaSign(digest, key);
    const J body = HyperliquidLive::signedBody(orderAction(eth, 1670.1, 0.0147), nonce, key);
    const J refJson = hlSignatureJson(EcdsaSig{Bytes(ref.rs, ref.rs + 32), Bytes(ref.rs + 32, ref.rs + 64), 27 + ref.recId});
    const bool same = ref.recId >= 0 && ours.ok() && std::memcmp(ours.r.data(), ref.rs, 32) == 0 &&
                      std::memcmp(ours.s.data(), ref.rs + 32, 32) == 0 && ours.v == 27 + ref.recId &&
                      body.get("signature").dump() == refJson.dump();
    std::printf("bytes: %s\n", same ? "same" : "DIFFERENT");
    if (!same) {
        std::printf("ours %s\nlibsecp256k1 %s\n", body.get("signature").dump().c_str(), refJson.dump().c_str());
        secp256k1_context_destroy(ctx);
        return 1;
    }

    auto reference = [&](int) { sink = std::size_t(refSign(ctx, digest, key).rs[0]); };
    const Paired bare = timePaired(reference, [&](int) { sink = ecdsaSign(digest, key).r.size(); }, 300);
    const Paired whole = timePaired(reference,
                                    [&](int) {
                                        const J b = HyperliquidLive::signedBody(orderAction(eth, 1670.1, 0.0147), nonce, key);
                                        sink = b.dump().size();
                                    },
                                    300);
    const Paired overBare = timePaired([&](int) { sink = ecdsaSign(digest, key).r.size(); },
                                       [&](int) {
                                           const J b = HyperliquidLive::signedBody(orderAction(eth, 1670.1, 0.0147), nonce, key);
                                           sink = b.dump().size();
                                       },
                                       300);
    secp256k1_context_destroy(ctx);
    std::printf("libsecp256k1 signature of the digest      %8.0f ns\n", bare.base);
    std::printf("bare ecdsaSign of the digest              %8.0f ns  ratio %5.3f  (target <= 2: %s)\n", bare.work,
                bare.ratio, bare.ratio <= 2 ? "met" : "MISSED");
    std::printf("order action from its wire to the body    %8.0f ns  ratio %5.3f  (over our bare ecdsaSign %5.3f, target <= 1.10: %s)\n",
                whole.work, whole.ratio, overBare.ratio, overBare.ratio <= 1.10 ? "met" : "MISSED");
    return 0;
}
