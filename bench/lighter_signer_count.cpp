// See lighter_signer_count.h.
#include "lighter_signer_count.h"

#include "lighter_signer_counted.h"

namespace counted {
#include "signer/lighter_tx.h"
}  // namespace counted

std::uint64_t countedOrderSignature(const OrderToSign& o, std::uint8_t sig[80]) {
    using namespace counted;
    const auto key = scalarFromBytes(o.key);
    if (!key) return 0;
    CreateOrderTx t;
    t.head = TxHeader{o.account, o.apiKey, o.expiredAtMs, o.nonce};
    t.marketIndex = o.market;
    t.clientOrderIndex = o.coi;
    t.baseAmount = o.base;
    t.price = o.price;
    t.isAsk = o.ask;
    t.type = o.type;
    t.timeInForce = o.tif;
    t.reduceOnly = o.reduce;
    t.triggerPrice = o.trigger;
    t.orderExpiryMs = o.orderExpiryMs;
    gfProducts = 0;
    const auto digest = txDigest(o.chain, t);
    if (!digest) return 0;
    const SchnorrSig s = schnorrSign(*key, *digest, schnorrNonce(*key, *digest, o.fresh));
    const std::uint64_t n = gfProducts;
    for (std::size_t i = 0; i < s.size(); ++i) sig[i] = s[i];
    return n;
}
